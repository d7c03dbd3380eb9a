#include "sound/DriftEstimator.h"

#include <algorithm>
#include <cmath>

void DriftEstimator::Reset(int32_t blockFrames) {
  blockFrames_ = blockFrames;
  Restart();
  ratio_ = 1.0;
  measured_ = false;
}

void DriftEstimator::Restart() {
  head_ = 0;
  count_ = 0;
  off_ = 0;
  slope_ = 0;
}

void DriftEstimator::Arrival(int64_t block, int64_t localFrames) {
  if (slope_ > 0) {
    const double expected = lineX_ + (double(block) - lineK_) / slope_;
    if (std::abs(double(localFrames) - expected) > blockFrames_ / 2.0) {
      if (++off_ < kWindow / 4) return;
      Restart();
    } else {
      off_ = 0;
    }
  }
  std::size_t at = std::size_t(head_);
  if (count_ < kWindow) {
    at = std::size_t((head_ + count_) % kWindow);
    ++count_;
  } else {
    head_ = (head_ + 1) % kWindow;
  }
  at_[at] = localFrames;
  block_[at] = block;
  if (count_ >= kEnough) Fit();
}

void DriftEstimator::Fit() {
  // Block number k (far frames k * blockFrames) against arrival time x, both taken
  // about their means; both relative to the oldest arrival keep the sums exact enough.
  const std::size_t oldest = std::size_t(head_);
  const double n = count_;
  double sumX = 0, sumK = 0;
  for (int i = 0; i < count_; ++i) {
    const std::size_t j = std::size_t((head_ + i) % kWindow);
    sumX += double(at_[j] - at_[oldest]);
    sumK += double(block_[j] - block_[oldest]);
  }
  const double meanX = sumX / n;
  const double meanK = sumK / n;
  double sxx = 0, sxk = 0;
  for (int i = 0; i < count_; ++i) {
    const std::size_t j = std::size_t((head_ + i) % kWindow);
    const double dx = double(at_[j] - at_[oldest]) - meanX;
    sxx += dx * dx;
    sxk += dx * (double(block_[j] - block_[oldest]) - meanK);
  }
  if (sxx <= 0 || sxk <= 0) return;
  slope_ = sxk / sxx;
  lineX_ = double(at_[oldest]) + meanX;
  lineK_ = double(block_[oldest]) + meanK;
  const double ratio = slope_ * blockFrames_;
  ratio_ = std::clamp(ratio, 1.0 - kLimit, 1.0 + kLimit);
  measured_ = true;
}
