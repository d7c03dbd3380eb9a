// The two ciphers on their own threads at once, as the link threads use them: no
// state (generator, scratch) may be shared between objects.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cipher/CVoiceCipher.h"
#include "TestBytes.h"

namespace {

TEST(CipherThreads, ObjectsOnTwoThreadsDoNotDisturbEachOther) {
  const std::string key = RandomKey(5, 40);
  constexpr int32_t n = 2001;
  // Expected results, worked out on this thread first.
  CVoiceCipher model(key, n);
  std::vector<std::vector<uint8_t>> plain, wire;
  for (uint32_t i = 0; i < 16; ++i) {
    plain.push_back(RandomBytes(i, n));
    wire.push_back(plain.back());
    model.Encipher(wire.back().data(), 8);
  }

  // Build and use both objects on their own threads at the same time.
  bool sendOk = true, receiveOk = true;
  std::thread sending([&] {
    CVoiceCipher cipher(key, n);
    for (std::size_t i = 0; i < plain.size(); ++i) {
      std::vector<uint8_t> block = plain[i];
      cipher.Encipher(block.data(), 8);
      sendOk = sendOk && block == wire[i];
    }
  });
  std::thread receiving([&] {
    CVoiceCipher cipher(key, n);
    for (std::size_t i = 0; i < wire.size(); ++i) {
      std::vector<uint8_t> block = wire[i];
      cipher.Decipher(block.data(), 8);
      receiveOk = receiveOk && block == plain[i];
    }
  });
  sending.join();
  receiving.join();
  EXPECT_TRUE(sendOk);
  EXPECT_TRUE(receiveOk);
}

}  // namespace
