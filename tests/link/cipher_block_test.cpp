// The link threads' entry points: the encryption switch and the choice of rounds.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cipher/TestBytes.h"
#include "link/CipherBlock.h"
#include "settings/Settings.h"
#include "settings/StreamFormat.h"

namespace {

// Checks which transformation EncipherBlock and DecipherBlock apply to a block for given global
// settings. The two functions take only a data pointer, so key choice, rounds, block size and
// cipher objects all reach them through globals, which the fixture saves and restores around each
// test. A test sets the settings first, then builds the ciphers if it needs them, then compares
// blocks byte for byte.
class CipherBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedSettings_ = settings;
    savedKey_ = defaultCommonKey;
    savedBlockSize_ = blockSize;
    blockSize = 2000;
  }
  // The global cipher pointers do not own their objects: they are cleared here, before the
  // fixture's destructor frees sender_ and receiver_.
  void TearDown() override {
    sendCipher = nullptr;
    receiveCipher = nullptr;
    settings = savedSettings_;
    defaultCommonKey = savedKey_;
    blockSize = savedBlockSize_;
  }
  // Builds both ciphers from the effective key, as the main window does.
  void BuildCiphers() {
    // Assigning frees the cipher of the previous case, so sendCipher dangles until it is set again
    // below.
    sender_ = std::make_unique<CVoiceCipher>(EffectiveKeyText(), blockSize);
    receiver_ = std::make_unique<CVoiceCipher>(EffectiveKeyText(), blockSize);
    sendCipher = sender_.get();
    receiveCipher = receiver_.get();
  }

  std::unique_ptr<CVoiceCipher> sender_, receiver_;

 private:
  Settings savedSettings_;
  std::string savedKey_;
  int32_t savedBlockSize_ = 0;
};

TEST_F(CipherBlockTest, EncryptionOffPassesBlocksWithoutTouchingTheCiphers) {
  settings.encryption = 0;
  for (int32_t useDefaultKey : {0, 1}) {
    settings.useDefaultKey = useDefaultKey;
    sendCipher = nullptr;  // neither object may be used
    receiveCipher = nullptr;
    const std::vector<uint8_t> x = RandomBytes(1, blockSize);
    std::vector<uint8_t> block = x;
    EncipherBlock(block.data());
    EXPECT_EQ(block, x);
    DecipherBlock(block.data());
    EXPECT_EQ(block, x);
  }
}

TEST_F(CipherBlockTest, RoundsFollowTheKeyChoice) {
  struct Case {
    int32_t useDefaultKey;
    int32_t cipherRounds;
    int32_t rounds;  // what must be applied
  };
  const Case cases[] = {
      {1, 8, 2}, {1, 128, 2}, {1, 0, 2},   // the default key: always two rounds
      {0, 8, 8}, {0, 1, 1},   {0, 128, 128},
      {0, 0, 0},  // a hand-edited 0: blocks pass unchanged both ways
  };
  settings.encryption = 1;
  defaultCommonKey = "noctule";
  settings.userKey = "granite cup";
  for (const Case& c : cases) {
    SCOPED_TRACE("useDefaultKey " + std::to_string(c.useDefaultKey) + ", cipherRounds " +
                 std::to_string(c.cipherRounds));
    settings.useDefaultKey = c.useDefaultKey;
    settings.cipherRounds = c.cipherRounds;
    BuildCiphers();
    // Built from the literal key rather than EffectiveKeyText, so a wrong key choice shows up as
    // well as a wrong round count.
    CVoiceCipher check(c.useDefaultKey ? "noctule" : "granite cup", blockSize);

    const std::vector<uint8_t> x = RandomBytes(uint32_t(c.cipherRounds + 7), blockSize);
    std::vector<uint8_t> expected = x;
    check.Encipher(expected.data(), c.rounds);
    std::vector<uint8_t> block = x;
    EncipherBlock(block.data());
    // The round trip below would also succeed if both directions used the same wrong rounds; this
    // comparison rules that out. With {1, 128, 2}, the block must match two rounds, not 128.
    EXPECT_EQ(block, expected);
    DecipherBlock(block.data());
    EXPECT_EQ(block, x);
  }
}

}  // namespace
