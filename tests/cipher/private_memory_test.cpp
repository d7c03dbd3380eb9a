// Where the secrets of a private call live: out of core dumps, with no copy of the
// key text, the private key or a sound key left in memory a dump would hold, nothing
// left of them after a failure, and no allocation per block.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "PrivateCall.h"
#include "TestBytes.h"
#include "cipher/Cpace.h"
#include "cipher/LockedSecret.h"
#include "cipher/PrivateBlockStream.h"
#include "settings/DumpFlags.h"

namespace {
std::atomic<long> allocationCount{0};
}  // namespace

// Counts every allocation of this test program.
void* operator new(std::size_t size) {
  allocationCount.fetch_add(1, std::memory_order_acq_rel);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::string_view View(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Derives a key below 64 KiB of stack, deeper than the memory scan's own calls reach,
// so that a copy left on the stack stays there to be found.
[[gnu::noinline]] PrivateKeyResult DeriveDeepDown(std::string_view text) {
  volatile char depth[64 * 1024];
  depth[0] = 0;
  PrivateKeyResult made = PrivateKey::Derive(text, kCheapCost);
  depth[sizeof depth - 1] = depth[0];
  return made;
}

TEST(PrivateMemory, DerivingTheKeyLeavesNoCopyOfTheTextOrTheKeyInDumpedMemory) {
  const UndumpedKey text;
  ASSERT_EQ(CountInDumpableMemory(text.view()), 0u);
  const PrivateKeyResult made = DeriveDeepDown(text.view());
  ASSERT_EQ(made.status, PrivateKeyStatus::kReady);
  EXPECT_TRUE(LeftOutOfCoreDumps(made.key->Bytes().data(), made.key->Bytes().size()));
  EXPECT_EQ(CountInDumpableMemory(text.view()), 0u);
  EXPECT_EQ(CountInDumpableMemory(View(made.key->Bytes())), 0u);
}

[[gnu::noinline]] void HandshakeDeepDown(PrivateHandshake& caller, PrivateHandshake& answerer) {
  volatile char depth[64 * 1024];
  depth[0] = 0;
  RunHandshake(caller, answerer);
  depth[sizeof depth - 1] = depth[0];
}

TEST(PrivateMemory, TheSoundKeyAndTheStreamsStayOutOfDumpedMemory) {
  const auto key = CheapKey("granite cup");
  PrivateHandshake caller(*key, HandshakeRole::kCaller, CallConnection::kCallerSound);
  PrivateHandshake answerer(*key, HandshakeRole::kAnswerer, CallConnection::kCallerSound);
  HandshakeDeepDown(caller, answerer);
  ASSERT_EQ(caller.Result(), HandshakeResult::kSucceeded);
  const auto soundKey = caller.SoundKey();
  EXPECT_TRUE(LeftOutOfCoreDumps(soundKey.data(), soundKey.size()));
  {
    PrivateBlockSender sender(2000);
    PrivateBlockReceiver receiver(2000);
    const auto header = sender.Begin(soundKey);
    ASSERT_TRUE(receiver.Begin(answerer.SoundKey(), header));
    const Record sound = RandomBytes(1, 2000);
    const auto sealed = sender.Seal(sound);
    std::copy(sealed.begin(), sealed.end(), receiver.WireBuffer().begin());
    Record out(2000);
    ASSERT_EQ(receiver.Open(out), BlockResult::kSound);
    EXPECT_EQ(CountInDumpableMemory(View(soundKey)), 0u) << "while the streams run";
  }
  EXPECT_EQ(CountInDumpableMemory(View(soundKey)), 0u);
  EXPECT_EQ(CountInDumpableMemory(View(key->Bytes())), 0u);
  // The password exchange's generator is as good as the key to whoever wants to
  // test guesses at it: no copy of it either (this one is made in locked memory).
  using Element = uint8_t[cpace::kElementBytes];
  LockedSecret<Element> generator;
  LockedSecret<crypto_hash_sha512_state> scratch;
  ASSERT_TRUE(generator.ok() && scratch.ok());
  const uint8_t channel[] = {'F', 'Y', 'X', ' ', 'p', 'r', 'i', 'v', 'a', 't', 'e', ' ',
                             'c', 'a', 'l', 'l', uint8_t(CallConnection::kCallerSound)};
  cpace::Generator(key->Bytes(), channel, {}, *generator, *scratch);
  EXPECT_EQ(CountInDumpableMemory(View(std::span<const uint8_t>(*generator, sizeof(Element)))), 0u);
}

TEST(PrivateMemory, AFailedHandshakeKeepsNoSoundKey) {
  const auto key = CheapKey("granite cup"), other = CheapKey("granite cuP");
  PrivateHandshake caller(*key, HandshakeRole::kCaller, CallConnection::kAnswererSound);
  PrivateHandshake answerer(*other, HandshakeRole::kAnswerer, CallConnection::kAnswererSound);
  RunHandshake(caller, answerer);
  ASSERT_EQ(caller.Result(), HandshakeResult::kKeyMismatch);
  for (const PrivateHandshake* side : {&caller, &answerer}) {
    EXPECT_EQ(Record(side->SoundKey().begin(), side->SoundKey().end()), Record(32, 0));
  }
}

TEST(PrivateMemory, SealingAndOpeningBlocksAllocatesNothing) {
  const uint8_t soundKey[PrivateHandshake::kSoundKeyBytes] = {1, 2, 3};
  for (int32_t n : {250, 2001, 4000}) {
    SCOPED_TRACE(n);
    PrivateBlockSender sender(n);
    PrivateBlockReceiver receiver(n);
    Record sound = RandomBytes(2, n);
    Record out(static_cast<std::size_t>(n));
    ASSERT_TRUE(receiver.Begin(std::span<const uint8_t, 32>(soundKey), sender.Begin(std::span<const uint8_t, 32>(soundKey))));
    const long before = allocationCount.load(std::memory_order_acquire);
    for (int i = 0; i < 16; ++i) {
      const auto sealed = sender.Seal(sound);
      std::copy(sealed.begin(), sealed.end(), receiver.WireBuffer().begin());
      ASSERT_EQ(receiver.Open(out), BlockResult::kSound);
    }
    EXPECT_EQ(allocationCount.load(std::memory_order_acquire), before);
  }
  // The counter does see the streams' own allocations when they are made.
  const long before = allocationCount.load(std::memory_order_acquire);
  { PrivateBlockSender sender(250); }
  EXPECT_GT(allocationCount.load(std::memory_order_acquire), before);
}

}  // namespace
