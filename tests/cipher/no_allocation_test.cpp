// The transform runs on the audio path: it must not allocate.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "cipher/CVoiceCipher.h"
#include "TestBytes.h"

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

TEST(NoAllocation, TransformAllocatesNothing) {
  for (int32_t n : {33, 250, 2001, 4000}) {
    CVoiceCipher cipher("granite cup", n);
    std::vector<uint8_t> block = RandomBytes(1, n);
    const long before = allocationCount.load(std::memory_order_acquire);
    for (int32_t rounds : {1, 2, 8, 128}) {
      cipher.Encipher(block.data(), rounds);
      cipher.Decipher(block.data(), rounds);
    }
    EXPECT_EQ(allocationCount.load(std::memory_order_acquire), before) << "n " << n;
  }
  // The counter does see allocations.
  const long before = allocationCount.load(std::memory_order_acquire);
  { CVoiceCipher cipher("granite cup", 250); }
  EXPECT_GT(allocationCount.load(std::memory_order_acquire), before);
}

}  // namespace
