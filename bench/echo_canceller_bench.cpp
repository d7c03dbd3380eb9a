// The built-in echo canceller's stage on one 125 ms block, with its reference from the
// tap and an echo in the microphone: the time it takes per block (the delay it adds on
// top of what it holds back) and, over the 8 blocks of a second, the share of one
// core. Counters: cpu_percent (share of a core), hold_ms (what the stage holds back).
// Both libraries at 4000, 8000, 11025, 12345 and 16000 Hz.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "link/BlockRing.h"
#include "settings/Settings.h"
#include "settings/StreamFormat.h"
#include "sound/EchoCanceller.h"
#include "sound/EchoCapture.h"
#include "sound/ReferenceTap.h"

namespace {

float Speechy(int64_t n, int32_t rate) {
  // noise in syllables of 200 ms with pauses of 100 ms
  if (n % (rate * 3 / 10) >= rate / 5) return 0;
  uint32_t x = uint32_t(n) * 2654435761u;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  return float(int32_t(x % 16001) - 8000) * 0.5f;
}

void Stage(benchmark::State& state, EchoLibrary library) {
  const int32_t rate = int32_t(state.range(0));
  if (!EchoLibraryBuilt(library)) {
    state.SkipWithError("the library is not part of this build");
    return;
  }
  settings = Settings{};
  settings.sampleRate = rate;
  SetBlockSizeFromSettings();
  SendRing.Reset();
  SoundSetup setup;
  setup.format = StreamFormatFor(rate, 16);
  setup.bufferBytes = int32_t(2 * setup.format.avgBytesPerSecond);
  setup.blockSize = blockSize;
  const int32_t block = blockSize / 2;
  ReferenceTap tap;
  EchoCapture stage;
  EchoConfig config;
  config.library = library;
  config.rate = uint32_t(rate);
  config.blockFrames = block;
  if (!stage.Prepare(config, &tap, 0)) {
    state.SkipWithError("no canceller");
    return;
  }
  stage.Begin(setup);
  std::vector<int16_t> played(static_cast<std::size_t>(block)), mic(static_cast<std::size_t>(block));
  int64_t k = 0;
  const int64_t blockNs = 125'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    for (int32_t i = 0; i < block; ++i) {
      played[std::size_t(i)] = int16_t(Speechy(k * block + i, rate));
      mic[std::size_t(i)] = int16_t(0.5f * Speechy(k * block + i - rate / 50, rate));
    }
    BlockTime p;
    p.position = (k + 1) * blockSize;
    p.cursor = k * blockSize;
    p.cursorNs = 1'000'000'000 + k * blockNs;
    tap.Put(p, reinterpret_cast<const uint8_t*>(played.data()), blockSize);
    BlockTime t;
    t.position = k * blockSize;
    t.cursor = t.position + blockSize;
    t.cursorNs = 1'000'000'000 + (k + 1) * blockNs;
    while (!SendRing.IsEmpty()) SendRing.AdvanceRead();
    state.ResumeTiming();
    stage.Wants(t);
    stage.Take(reinterpret_cast<const uint8_t*>(mic.data()), blockSize, t);
    ++k;
  }
  state.counters["hold_ms"] = 1000.0 * stage.DelayFrames() / rate;
  // 8 blocks a second: the time per block (iteration) times 8 is the share of a core;
  // the counter is the time over iterations / 800, in per cent.
  state.counters["cpu_percent"] = benchmark::Counter(
      double(state.iterations()) / 800, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EchoSpeex(benchmark::State& state) { Stage(state, EchoLibrary::kSpeex); }
void BM_EchoWebrtc(benchmark::State& state) { Stage(state, EchoLibrary::kWebrtc); }

}  // namespace

BENCHMARK(BM_EchoSpeex)->Arg(4000)->Arg(8000)->Arg(11025)->Arg(12345)->Arg(16000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EchoWebrtc)->Arg(4000)->Arg(8000)->Arg(11025)->Arg(12345)->Arg(16000)->Unit(benchmark::kMicrosecond);
