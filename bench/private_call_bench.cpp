// What a private call costs: the key's derivation once at start-up, the handshake of
// one connection (both sides, in one process, no network; and as the link threads
// run it, over a loopback connection, with the stream's header: what a call's set-up
// gains), and one block sealed and opened on the link threads (8 blocks a second each
// way).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <future>
#include <random>
#include <vector>

#include "cipher/PrivateBlockStream.h"
#include "cipher/PrivateHandshake.h"
#include "cipher/PrivateKey.h"
#include "link/CTimedSocket.h"
#include "link/PrivateStart.h"

namespace {

std::vector<uint8_t> NoiseBlock(int32_t n) {
  std::mt19937 engine(1);
  std::vector<uint8_t> block(static_cast<std::size_t>(n));
  for (auto& b : block) b = uint8_t(engine());
  return block;
}

const PrivateKey& Key() {
  static const PrivateKeyResult made = PrivateKey::Derive("granite cup");
  return *made.key;
}

void BM_PrivateKeyDerivation(benchmark::State& state) {
  for (auto _ : state) {
    PrivateKeyResult made = PrivateKey::Derive("granite cup");
    benchmark::DoNotOptimize(made.key.get());
  }
}
BENCHMARK(BM_PrivateKeyDerivation)->Unit(benchmark::kMillisecond)->Iterations(5);

// Both sides of one connection's handshake: key pairs, the four records, the keys.
void BM_Handshake(benchmark::State& state) {
  const PrivateKey& key = Key();
  for (auto _ : state) {
    PrivateHandshake caller(key, HandshakeRole::kCaller, CallConnection::kCallerSound);
    PrivateHandshake answerer(key, HandshakeRole::kAnswerer, CallConnection::kCallerSound);
    const HandshakeStep hello = caller.Start();
    answerer.Start();
    const HandshakeStep reply = answerer.Receive(hello.send);
    const HandshakeStep callerProof = caller.Receive(reply.send);
    const HandshakeStep answererProof = answerer.Receive(callerProof.send);
    const HandshakeStep done = caller.Receive(answererProof.send);
    if (done.result != HandshakeResult::kSucceeded) state.SkipWithError("handshake failed");
    benchmark::DoNotOptimize(caller.SoundKey().data());
  }
}
BENCHMARK(BM_Handshake)->Unit(benchmark::kMicrosecond);

// One connection's start as the link threads make it: both sides' handshakes over a
// loopback TCP connection (the caller here, the answerer on a thread of its own), then
// the sender's stream header and the receiver's Begin. The connection is made once.
void BM_StartOverLoopback(benchmark::State& state) {
  const PrivateKey& key = Key();
  const TimeLimits limits;
  const CancelSignal cancel;
  CTimedSocket listener(limits, cancel), caller(limits, cancel), answerer(limits, cancel);
  int port = 0;
  for (port = 47000; port < 47100 && !listener.Listen(port); ++port) {
  }
  auto dialled = std::async(std::launch::async, [&] { return caller.Connect("127.0.0.1", port); });
  bool accepted = false;
  for (int i = 0; i < 100 && !accepted; ++i) accepted = listener.Accept(answerer);
  if (!accepted || !dialled.get()) {
    state.SkipWithError("no loopback connection");
    return;
  }
  caller.SetNoDelay();
  answerer.SetNoDelay();
  for (auto _ : state) {
    auto theirs = std::async(std::launch::async, [&] {
      PrivateHandshake handshake(key, HandshakeRole::kAnswerer, CallConnection::kCallerSound);
      if (RunPrivateStart(answerer, handshake, 2000).result != HandshakeResult::kSucceeded) return false;
      PrivateBlockReceiver opener(2000);
      uint8_t header[PrivateBlockReceiver::kHeaderBytes];
      return answerer.ReceiveAll(header, int(sizeof header)) == int(sizeof header) &&
             opener.Begin(handshake.SoundKey(), header);
    });
    PrivateHandshake handshake(key, HandshakeRole::kCaller, CallConnection::kCallerSound);
    const bool ours = RunPrivateStart(caller, handshake, 2000).result == HandshakeResult::kSucceeded;
    PrivateBlockSender sealer(2000);
    const std::span<const uint8_t> header = sealer.Begin(handshake.SoundKey());
    const bool sent = caller.Send(header.data(), int(header.size())) == int(header.size());
    if (!(theirs.get() && ours && sent)) state.SkipWithError("start failed");
  }
}
BENCHMARK(BM_StartOverLoopback)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Arg: block size.
void BM_SealBlock(benchmark::State& state) {
  const auto n = int32_t(state.range(0));
  const uint8_t soundKey[PrivateHandshake::kSoundKeyBytes] = {7};
  PrivateBlockSender sender(n);
  sender.Begin(std::span<const uint8_t, PrivateHandshake::kSoundKeyBytes>(soundKey));
  const std::vector<uint8_t> block = NoiseBlock(n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sender.Seal(block).data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_SealBlock)->Arg(250)->Arg(2000)->Arg(4000)->Unit(benchmark::kMicrosecond);

// Opens a run of sealed blocks in order (sealed beforehand, a fresh run when used up).
void BM_OpenBlock(benchmark::State& state) {
  const auto n = int32_t(state.range(0));
  const uint8_t soundKey[PrivateHandshake::kSoundKeyBytes] = {7};
  const auto key = std::span<const uint8_t, PrivateHandshake::kSoundKeyBytes>(soundKey);
  constexpr int kRun = 4096;
  std::vector<std::vector<uint8_t>> sealed;
  std::vector<uint8_t> header;
  {
    PrivateBlockSender sender(n);
    const auto h = sender.Begin(key);
    header.assign(h.begin(), h.end());
    const std::vector<uint8_t> block = NoiseBlock(n);
    for (int i = 0; i < kRun; ++i) {
      const auto s = sender.Seal(block);
      sealed.emplace_back(s.begin(), s.end());
    }
  }
  std::vector<uint8_t> sound(static_cast<std::size_t>(n));
  auto receiver = std::make_unique<PrivateBlockReceiver>(n);
  receiver->Begin(key, header);
  int next = 0;
  for (auto _ : state) {
    if (next == kRun) {
      state.PauseTiming();
      receiver = std::make_unique<PrivateBlockReceiver>(n);
      receiver->Begin(key, header);
      next = 0;
      state.ResumeTiming();
    }
    std::copy(sealed[std::size_t(next)].begin(), sealed[std::size_t(next)].end(), receiver->WireBuffer().begin());
    ++next;
    if (receiver->Open(sound) != BlockResult::kSound) state.SkipWithError("block failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_OpenBlock)->Arg(250)->Arg(2000)->Arg(4000)->Unit(benchmark::kMicrosecond);

}  // namespace
