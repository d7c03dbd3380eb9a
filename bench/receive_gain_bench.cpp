// The receive gain on the largest block (4000 bytes), for both sample widths. Each
// block must be scaled in a small part of its 125 ms.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sound/ReceiveGain.h"

static void BM_Gain16(benchmark::State& state) {
  std::vector<uint8_t> block(4000);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 131);
  for (auto _ : state) {
    ApplyGain(block.data(), int32_t(block.size()), 16, 1.08243216);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}
BENCHMARK(BM_Gain16);

static void BM_Gain8(benchmark::State& state) {
  std::vector<uint8_t> block(2000);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 131);
  for (auto _ : state) {
    ApplyGain(block.data(), int32_t(block.size()), 8, 0.9223681599999999);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}
BENCHMARK(BM_Gain8);
