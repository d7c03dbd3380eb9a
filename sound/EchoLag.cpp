#include "sound/EchoLag.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

fftwf_plan Plan(fftwf_plan_s* p) { return reinterpret_cast<fftwf_plan>(p); }

// FFTW's planner keeps state of its own and may be used by one thread at a time
// (only executing a plan is safe from several): making and destroying plans go
// through this lock. Never on the audio path, where plans are only executed.
std::mutex plannerLock;

int32_t PowerOfTwoAtLeast(int64_t n) {
  int32_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace

EchoLag::EchoLag(uint32_t rate) : rate_(rate < 1000 ? 1000 : rate) {
  step_ = int32_t((rate_ + 7999) / 8000);
  inner_ = rate_ / uint32_t(step_);
  window_ = PowerOfTwoAtLeast(int64_t(inner_) * kWindowMs / 1000);
  most_ = int32_t(int64_t(inner_) * kMostLagMs / 1000);
  size_ = PowerOfTwoAtLeast(int64_t(window_) + most_);
  reference_.reset(new float[std::size_t(window_ + most_)]());
  microphone_.reset(new float[std::size_t(window_)]());
  taper_.reset(new float[std::size_t(window_)]);
  for (int32_t i = 0; i < window_; ++i)
    taper_[std::size_t(i)] = float(0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / window_));
  const std::size_t bins = std::size_t(size_ / 2 + 1);
  cross_.reset(new float[2 * bins]());
  timeIn_ = fftwf_alloc_real(std::size_t(size_));
  timeOut_ = fftwf_alloc_real(std::size_t(size_));
  spectrumA_ = reinterpret_cast<float*>(fftwf_alloc_complex(bins));
  spectrumB_ = reinterpret_cast<float*>(fftwf_alloc_complex(bins));
  if (!timeIn_ || !timeOut_ || !spectrumA_ || !spectrumB_) return;
  const std::lock_guard<std::mutex> planning(plannerLock);
  forward_ = reinterpret_cast<fftwf_plan_s*>(fftwf_plan_dft_r2c_1d(
      size_, timeIn_, reinterpret_cast<fftwf_complex*>(spectrumA_), FFTW_ESTIMATE));
  backward_ = reinterpret_cast<fftwf_plan_s*>(fftwf_plan_dft_c2r_1d(
      size_, reinterpret_cast<fftwf_complex*>(spectrumA_), timeOut_, FFTW_ESTIMATE));
  ok_ = forward_ && backward_;
  Reset();
}

EchoLag::~EchoLag() {
  const std::lock_guard<std::mutex> planning(plannerLock);
  if (forward_) fftwf_destroy_plan(Plan(forward_));
  if (backward_) fftwf_destroy_plan(Plan(backward_));
  fftwf_free(timeIn_);
  fftwf_free(timeOut_);
  fftwf_free(spectrumA_);
  fftwf_free(spectrumB_);
}

void EchoLag::Reset() {
  std::fill_n(reference_.get(), window_ + most_, 0.0f);
  std::fill_n(microphone_.get(), window_, 0.0f);
  std::fill_n(cross_.get(), size_ + 2, 0.0f);
  filled_ = 0;
  seen_ = 0;
  part_ = 0;
  micSum_ = refSum_ = 0;
  windows_ = 0;
  lag_ = -1;
  candidate_ = -1;
  candidateCount_ = 0;
  evaluations_ = 0;
  lastRatio_ = 0;
}

void EchoLag::Add(const int16_t* microphone, const int16_t* reference, int32_t n) {
  if (!ok_) return;
  float* const ref = reference_.get() + most_;  // the current window's reference
  const float scale = 1.0f / float(step_);
  for (int32_t i = 0; i < n; ++i) {
    micSum_ += float(microphone[i]);
    refSum_ += float(reference[i]);
    if (++part_ < step_) continue;
    microphone_[std::size_t(filled_)] = micSum_ * scale;
    ref[filled_] = refSum_ * scale;
    part_ = 0;
    micSum_ = refSum_ = 0;
    ++seen_;
    if (++filled_ < window_) continue;
    if (seen_ >= window_ + most_) Evaluate();
    // The window becomes part of the reference's past.
    std::memmove(reference_.get(), reference_.get() + window_, sizeof(float) * std::size_t(most_));
    filled_ = 0;
  }
}

void EchoLag::Evaluate() {
  const int32_t span = window_ + most_;
  double energy = 0;
  for (int32_t i = most_; i < span; ++i) energy += double(reference_[std::size_t(i)]) * reference_[std::size_t(i)];
  if (std::sqrt(energy / window_) < kQuietReference) return;
  if (lag_ >= 0 && ++windows_ % kKnownEvery != 0) return;

  const int32_t bins = size_ / 2 + 1;
  std::memcpy(timeIn_, reference_.get(), sizeof(float) * std::size_t(span));
  std::fill(timeIn_ + span, timeIn_ + size_, 0.0f);
  fftwf_execute_dft_r2c(Plan(forward_), timeIn_, reinterpret_cast<fftwf_complex*>(spectrumA_));
  // The microphone's window tapered: its edges would otherwise meet the reference's
  // end at a lag of 0, which the whitening turns into a peak of its own.
  for (int32_t i = 0; i < window_; ++i) timeIn_[i] = microphone_[std::size_t(i)] * taper_[std::size_t(i)];
  std::fill(timeIn_ + window_, timeIn_ + size_, 0.0f);
  fftwf_execute_dft_r2c(Plan(forward_), timeIn_, reinterpret_cast<fftwf_complex*>(spectrumB_));
  // cross += reference times the microphone's conjugate: its inverse at k is the
  // microphone's window against the reference k samples on, i.e. a lag of most_ - k.
  // Evaluated less often once the lag is known, the past fades as fast in time.
  float forget = kForgetPerWindow;
  if (lag_ >= 0)
    for (int32_t i = 1; i < kKnownEvery; ++i) forget *= kForgetPerWindow;
  float most = 0;
  for (int32_t b = 0; b < bins; ++b) {
    const float ar = spectrumA_[2 * b], ai = spectrumA_[2 * b + 1];
    const float br = spectrumB_[2 * b], bi = spectrumB_[2 * b + 1];
    float& cr = cross_[std::size_t(2 * b)];
    float& ci = cross_[std::size_t(2 * b + 1)];
    cr = forget * cr + (ar * br + ai * bi);
    ci = forget * ci + (ai * br - ar * bi);
    most = std::max(most, cr * cr + ci * ci);
  }
  if (most <= 0) return;
  const float floor = std::sqrt(most) * 1e-6f;
  for (int32_t b = 0; b < bins; ++b) {
    const float cr = cross_[std::size_t(2 * b)], ci = cross_[std::size_t(2 * b + 1)];
    const float m = std::sqrt(cr * cr + ci * ci) + floor;
    spectrumA_[2 * b] = cr / m;
    spectrumA_[2 * b + 1] = ci / m;
  }
  fftwf_execute(Plan(backward_));
  ++evaluations_;

  // Lags 0..most_ are at k = most_ - lag.
  int32_t best = 0;
  float peak = 0;
  double sum = 0;
  for (int32_t lag = 0; lag <= most_; ++lag) {
    const float v = std::fabs(timeOut_[most_ - lag]);
    sum += double(v) * v;
    if (v > peak) {
      peak = v;
      best = lag;
    }
  }
  const float rms = float(std::sqrt(sum / (most_ + 1)));
  lastRatio_ = rms > 0 ? peak / rms : 0;
  if (lastRatio_ < kPeakRatio) {
    candidateCount_ = 0;
    return;
  }
  // The direct path need not be the strongest: the earliest lag before the peak that
  // stands out as much as a part of it does.
  const int32_t earlier = int32_t(int64_t(inner_) * kEarlierMs / 1000);
  const float enough = std::max(kPartOfPeak * peak, kStandsOut * rms);
  int32_t found = best;
  for (int32_t lag = std::max(0, best - earlier); lag < best; ++lag) {
    if (std::fabs(timeOut_[most_ - lag]) >= enough) {
      found = lag;
      break;
    }
  }
  const int32_t agree = std::max<int32_t>(1, int32_t(int64_t(inner_) * kAgreeMs / 1000));
  if (candidateCount_ > 0 && std::abs(found - candidate_) <= agree) {
    ++candidateCount_;
  } else {
    candidate_ = found;
    candidateCount_ = 1;
  }
  // Back at the rate given, to within step_ samples.
  const int32_t given = candidate_ * step_;
  if (lag_ < 0) {
    if (candidateCount_ >= kFirstCount) lag_ = given;
  } else if (std::abs(given - lag_) > int32_t(int64_t(rate_) * kMoveMs / 1000) && candidateCount_ >= kMovedCount) {
    lag_ = given;
  }
}
