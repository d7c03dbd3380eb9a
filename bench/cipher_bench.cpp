// Speed of the voice cipher: the key schedule once per object at start-up, and the
// transform of one block on the link threads (8 blocks a second each way).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "cipher/CVoiceCipher.h"

namespace {

constexpr const char* kKey = "granite cup";

std::vector<uint8_t> NoiseBlock(int32_t n) {
  std::mt19937 engine(1);
  std::vector<uint8_t> block(static_cast<std::size_t>(n));
  for (auto& b : block) b = uint8_t(engine());
  return block;
}

// Arg: block length.
void BM_KeySchedule(benchmark::State& state) {
  const auto n = int32_t(state.range(0));
  for (auto _ : state) {
    CVoiceCipher cipher(kKey, n);
    benchmark::DoNotOptimize(cipher.Permutation().data());
  }
}
BENCHMARK(BM_KeySchedule)->Arg(4000)->Arg(2000)->Unit(benchmark::kMillisecond);

// Args: block length, rounds. Portable: the plain kernels, as on a processor
// without SSE4.1.
template <bool Decipher, bool Portable>
void BM_Transform(benchmark::State& state) {
  const auto n = int32_t(state.range(0));
  const auto rounds = int32_t(state.range(1));
  CVoiceCipher cipher(kKey, n);
  if (Portable) cipher.UsePortableKernels();
  std::vector<uint8_t> block = NoiseBlock(n);
  for (auto _ : state) {
    if (Decipher) {
      cipher.Decipher(block.data(), rounds);
    } else {
      cipher.Encipher(block.data(), rounds);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void BM_Encipher(benchmark::State& state) { BM_Transform<false, false>(state); }
void BM_Decipher(benchmark::State& state) { BM_Transform<true, false>(state); }
void BM_EncipherPortable(benchmark::State& state) { BM_Transform<false, true>(state); }
void BM_DecipherPortable(benchmark::State& state) { BM_Transform<true, true>(state); }

#define FYX_BLOCK_CASES ->Args({2000, 2})->Args({4000, 8})->Args({4000, 128})->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_Encipher) FYX_BLOCK_CASES;
BENCHMARK(BM_Decipher) FYX_BLOCK_CASES;
BENCHMARK(BM_EncipherPortable) FYX_BLOCK_CASES;
BENCHMARK(BM_DecipherPortable) FYX_BLOCK_CASES;
#undef FYX_BLOCK_CASES

}  // namespace
