// The sound stream of one private-call connection: blocks of every block size come
// through whole; a block changed, dropped, reordered, replayed, or from another call
// or connection fails, gives no sound, and so does every block after it.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "PrivateCall.h"
#include "TestBytes.h"
#include "cipher/PrivateBlockStream.h"

namespace {

using Key = std::array<uint8_t, PrivateHandshake::kSoundKeyBytes>;

// The key follows from the seed alone, so two seeds stand for two handshakes, and a test can give
// both ends one key or deliberately different ones.
Key SoundKey(uint32_t seed) {
  Key key;
  const Record bytes = RandomBytes(seed, int(key.size()));
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// One stream's wire: its header, then each message as sent.
struct Wire {
  Record header;
  // In sending order, so the index is the block number. With `end` set, the end message is the
  // last entry: three sounds give indexes 0 to 2 and the end at 3.
  std::vector<Record> messages;
};

// `sounds` sealed by a fresh sender under `key`, then its last message if `end`.
Wire Send(const Key& key, const std::vector<Record>& sounds, int32_t n, bool end = false) {
  // A new sender for every call means a new stream with its own header, even when key and sounds
  // are the same.
  PrivateBlockSender sender(n);
  Wire wire;
  const auto header = sender.Begin(key);
  wire.header.assign(header.begin(), header.end());
  for (const Record& sound : sounds) {
    const auto sealed = sender.Seal(sound);
    EXPECT_EQ(sealed.size(), std::size_t(n) + PrivateBlockSender::kExtraBytes);
    wire.messages.emplace_back(sealed.begin(), sealed.end());
  }
  if (end) {
    const auto last = sender.End();
    wire.messages.emplace_back(last.begin(), last.end());
  }
  return wire;
}

// Entry i of both vectors belongs to message i, whether it opened or failed.
struct Received {
  std::vector<BlockResult> results;
  std::vector<Record> sounds;
};

// Opens every message in turn and does not stop at a failure, so a test can see what the receiver
// does with the blocks after it. Begin must succeed even for a changed header of the right length;
// the change shows only when the first message is opened.
Received Receive(const Key& key, const Record& header, const std::vector<Record>& messages, int32_t n) {
  PrivateBlockReceiver receiver(n);
  Received got;
  EXPECT_TRUE(receiver.Begin(key, header));
  for (const Record& message : messages) {
    EXPECT_EQ(message.size(), receiver.WireBytes());
    // Open takes no message argument: it works on what lies in the receiver's own wire buffer, so
    // each message has to be copied there first.
    std::copy(message.begin(), message.end(), receiver.WireBuffer().begin());
    // Filled with a nonzero pattern so that a zeroed result proves Open cleared the buffer, rather
    // than left it untouched.
    Record sound(std::size_t(n), 0xA5);
    got.results.push_back(receiver.Open(sound));
    got.sounds.push_back(sound);
  }
  return got;
}

std::vector<Record> Sounds(int count, int32_t n) {
  std::vector<Record> sounds;
  // A seed of its own for each block makes the sounds differ, so a swapped or repeated block
  // cannot pass for the right one.
  for (int i = 0; i < count; ++i) sounds.push_back(RandomBytes(uint32_t(100 + i), n));
  return sounds;
}

TEST(PrivateBlockStream, EveryBlockSizeComesThroughWholeAndTheEndIsSeen) {
  // Every block size the settings can give: an eighth of a second at 2000 to 16000 Hz,
  // 8 or 16 bits.
  const Key key = SoundKey(1);
  // The limits work out as 2000 Hz * 1 byte / 8 = 250 and 16000 Hz * 2 bytes / 8 = 4000; odd sizes
  // between them are run too.
  for (int32_t n = 250; n <= 4000; ++n) {
    const std::vector<Record> sounds = Sounds(3, n);
    const Wire wire = Send(key, sounds, n, true);
    const Received got = Receive(key, wire.header, wire.messages, n);
    // Three sounds and the end message. The checks in this loop are ASSERTs, so the first size
    // that fails ends the test instead of repeating the failure for thousands of sizes.
    ASSERT_EQ(got.results.size(), 4u);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(got.results[std::size_t(i)], BlockResult::kSound) << "n " << n << " block " << i;
      ASSERT_EQ(got.sounds[std::size_t(i)], sounds[std::size_t(i)]) << "n " << n << " block " << i;
    }
    ASSERT_EQ(got.results[3], BlockResult::kEnded) << "n " << n;
    ASSERT_EQ(got.sounds[3], Record(std::size_t(n), 0)) << "the end carries no sound";
  }
}

TEST(PrivateBlockStream, TheSameSoundNeverLooksTheSameOnTheWire) {
  const Key key = SoundKey(1);
  const Record sound = RandomBytes(5, 500);
  // Both streams start with the same sound under the same key, so their first messages can differ
  // only through the stream itself.
  const Wire a = Send(key, {sound, sound}, 500), b = Send(key, {sound}, 500);
  EXPECT_NE(a.messages[0], a.messages[1]) << "two blocks of one stream";
  EXPECT_NE(a.header, b.header);
  EXPECT_NE(a.messages[0], b.messages[0]) << "two streams under one key";
}

TEST(PrivateBlockStream, AnyChangeInTheStreamFailsFromThatBlockOn) {
  constexpr int32_t n = 2000;
  const Key key = SoundKey(7);
  const std::vector<Record> sounds = Sounds(5, n);
  const Wire wire = Send(key, sounds, n, true);
  // Sent without an end, as only its block 2 is borrowed below.
  const Wire earlierCall = Send(SoundKey(8), sounds, n);  // another handshake, another key
  const Wire sameKeyOtherStream = Send(key, sounds, n);   // a stream's header is its own
  struct Case {
    const char* what;
    // Edits the receiver's copies of the header and messages in place; the recorded wire stays
    // intact for the next case.
    std::function<void(Record& header, std::vector<Record>& messages)> change;
    Key receiverKey;
    // An index into the messages after the change. A block replayed after itself at index 1 lands
    // at index 2, so 0 and 1 still open and 2 is the first to fail.
    int failsAt;  // the first message that must fail; all before it are sound
  };
  // Captures both positions by value, because the returned function runs long after this call has
  // ended. The XOR turns over exactly one bit.
  auto flip = [](std::size_t message, std::size_t at) {
    return [=](Record&, std::vector<Record>& m) { m[message][at] ^= 0x10; };
  };
  // The untouched wire holds sounds at 0 to 4 and the end at 5. A case that fails at 6 therefore
  // lets the whole stream through, end included, before the extra block.
  const Case cases[] = {
      {"bit flipped in the first byte", flip(0, 0), key, 0},
      {"bit flipped in the middle of block 2", flip(2, n / 2), key, 2},
      {"bit flipped in the tag of block 1", flip(1, n + 16), key, 1},
      {"bit flipped in the end", flip(5, 3), key, 5},
      {"bit flipped in the header", [](Record& h, std::vector<Record>&) { h[5] ^= 1; }, key, 0},
      {"block 1 dropped", [](Record&, std::vector<Record>& m) { m.erase(m.begin() + 1); }, key, 1},
      {"blocks 2 and 3 swapped", [](Record&, std::vector<Record>& m) { std::swap(m[2], m[3]); }, key, 2},
      {"block 1 replayed after itself", [](Record&, std::vector<Record>& m) { m.insert(m.begin() + 2, m[1]); }, key,
       2},
      {"block 3 replayed at the start", [](Record&, std::vector<Record>& m) { m.insert(m.begin(), m[3]); }, key, 0},
      {"a block from an earlier call", [&](Record&, std::vector<Record>& m) { m[2] = earlierCall.messages[2]; }, key, 2},
      {"another stream's header under the same key",
       [&](Record& h, std::vector<Record>&) { h = sameKeyOtherStream.header; }, key, 0},
      {"a block of another stream under the same key",
       [&](Record&, std::vector<Record>& m) { m[1] = sameKeyOtherStream.messages[1]; }, key, 1},
      {"a block after the end", [&](Record&, std::vector<Record>& m) { m.push_back(m[4]); }, key, 6},
      {"another sound key", [](Record&, std::vector<Record>&) {}, SoundKey(9), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record header = wire.header;
    std::vector<Record> messages = wire.messages;
    c.change(header, messages);
    // This message is genuine and opened at the start of an unchanged stream, so its failure here
    // shows that the receiver does not recover.
    messages.push_back(wire.messages[0]);  // and anything after a failure fails too
    const Received got = Receive(c.receiverKey, header, messages, n);
    for (std::size_t i = 0; i < got.results.size(); ++i) {
      SCOPED_TRACE(i);
      // Only a case failing after index 5 still has the genuine end there; in the others, index 5
      // lies at or past the failure.
      const bool isEnd = i == 5 && c.failsAt > 5;
      if (int(i) < c.failsAt) {
        EXPECT_EQ(got.results[i], isEnd ? BlockResult::kEnded : BlockResult::kSound);
        if (!isEnd) {
          // Comparing by index holds because no change moves a message ahead of failsAt. The end
          // is left out, since `sounds` has only five entries.
          EXPECT_EQ(got.sounds[i], sounds[i]);
        }
      } else {
        EXPECT_EQ(got.results[i], BlockResult::kTampered);
        EXPECT_EQ(got.sounds[i], Record(std::size_t(n), 0)) << "no sound from a failed block";
      }
    }
  }
}

TEST(PrivateBlockStream, AReceiverWithoutAGoodBeginningGivesNoSound) {
  PrivateBlockReceiver receiver(250);
  EXPECT_FALSE(receiver.Begin(SoundKey(1), Record(PrivateBlockReceiver::kHeaderBytes - 1, 0))) << "header cut short";
  Record sound(250, 0xA5);
  // The refused Begin leaves the receiver without a stream, so Open must fail whatever the wire
  // buffer holds, and still clear the caller's sound.
  EXPECT_EQ(receiver.Open(sound), BlockResult::kTampered);
  EXPECT_EQ(sound, Record(250, 0));
}

TEST(PrivateBlockStream, ASenderGivesNothingToSendBeforeItsBeginningOrAfterItsEnd) {
  const Record sound = RandomBytes(1, 250);
  PrivateBlockSender sender(250);
  // An empty result is how the sender refuses; callers have to check for it before sending.
  EXPECT_TRUE(sender.Seal(sound).empty());
  EXPECT_TRUE(sender.End().empty());
  ASSERT_FALSE(sender.Begin(SoundKey(1)).empty());
  EXPECT_EQ(sender.Seal(sound).size(), 250 + PrivateBlockSender::kExtraBytes);
  // The end is as long as a sound message, so its length on the wire does not give it away.
  EXPECT_EQ(sender.End().size(), 250 + PrivateBlockSender::kExtraBytes);
  EXPECT_TRUE(sender.Seal(sound).empty());
  EXPECT_TRUE(sender.End().empty());
}

}  // namespace
