#pragma once
// How long after its reference the echo comes back into the microphone: the lag of
// the room's direct path behind the played sound as the canceller is given it (the
// devices' delays the clock lines leave out, and the way through the room).
//
// A generalized cross-correlation with phase transform: the microphone's and the
// reference's spectra over windows of kWindowMs, crossed and summed while the
// reference carries sound, then whitened (every frequency counted alike, so a voice's
// pitch does not make a peak of its own period) and taken back to the time domain,
// where the echo's direct path is a sharp peak at its lag, to the sample. The
// microphone's window (tapered, since its edges would meet the reference's end at a
// lag of 0 and make a peak there) is matched against the reference from kMostLagMs
// before it to its end, so every lag from 0 to kMostLagMs is seen whole. The lag is the earliest
// lag within kEarlierMs before the highest peak that reaches kPartOfPeak of it and
// kStandsOut times the correlation's RMS: the direct path need not be the strongest
// (in the rig's room, whose tail is noise, a tap a few ms later often is; a reflection
// may be), and a reference given late is fatal to the canceller, early harmless.
//
// Above 8000 Hz the two are first taken down to the nearest rate of 8000 Hz or less
// by averaging every `step` samples (the lag is still found to a sample of that rate:
// a quarter of a millisecond at most, well within what the canceller is given ahead).
// Once the lag is known it is evaluated every kKnownEvery windows, on the spectra
// summed so far.
//
// It is known (Lag() >= 0) once the peak stands out of the rest of the correlation by
// kPeakRatio on kFirstCount evaluations in a row that agree to within kAgreeMs (the
// first windows alone can show a false peak); from then on it moves only when
// kMovedCount evaluations in a row agree on a lag more than kMoveMs from it (every
// move makes the canceller learn the room anew; what it is given ahead of the lag
// covers less). Old spectra fade with kForgetPerWindow, so a moved echo is found
// again within seconds. Far speech alone makes the lag known within about a second
// of it; the near end's speech and noise in the microphone only slow it.
//
// Made (with its FFTs, by FFTW) on the user-interface thread; Reset and Add allocate
// nothing, take no lock and do not wait. One thread.

#include <cstdint>
#include <memory>

struct fftwf_plan_s;

class EchoLag {
 public:
  static constexpr int32_t kWindowMs = 128;   // the microphone's window (a power of two's samples)
  static constexpr int32_t kMostLagMs = 250;  // the longest lag looked for
  static constexpr int32_t kEarlierMs = 20;
  static constexpr float kPartOfPeak = 0.25f;
  static constexpr float kStandsOut = 4.0f;  // against the correlation's RMS
  static constexpr float kPeakRatio = 6.0f;  // the peak against the correlation's RMS
  static constexpr int32_t kAgreeMs = 1;
  static constexpr int32_t kFirstCount = 3;
  static constexpr int32_t kMovedCount = 3;
  static constexpr int32_t kMoveMs = 5;
  static constexpr int32_t kKnownEvery = 8;
  static constexpr float kForgetPerWindow = 0.97f;
  // A window whose reference is quieter than this (RMS of 16-bit samples) adds
  // nothing: the far end is silent.
  static constexpr float kQuietReference = 100.0f;

  // For sound at `rate` Hz (at least 1000).
  explicit EchoLag(uint32_t rate);
  ~EchoLag();
  EchoLag(const EchoLag&) = delete;
  EchoLag& operator=(const EchoLag&) = delete;

  // Whether it could be made (FFTW gave its plans).
  bool Ok() const { return ok_; }

  // Forgets everything: a new call.
  void Reset();

  // `n` samples of the microphone and of the reference given with them, in step.
  void Add(const int16_t* microphone, const int16_t* reference, int32_t n);

  // The echo's lag behind the reference in samples (at the rate it was made for), or
  // -1 while not known.
  int32_t Lag() const { return lag_; }
  // Evaluations done since Reset (one a window with sound in the reference).
  int32_t Evaluations() const { return evaluations_; }
  // The last evaluation's peak against the correlation's RMS.
  float LastPeakRatio() const { return lastRatio_; }

 private:
  void Evaluate();

  uint32_t rate_;   // as given
  int32_t step_;    // input samples averaged into one
  uint32_t inner_;  // the rate it works at: rate_ / step_
  int32_t window_;  // the microphone's window, samples
  int32_t most_;    // the longest lag, samples
  int32_t size_;    // the FFT's
  bool ok_ = false;
  // The last window_ + most_ reference samples and window_ of the microphone, as
  // rings filled up to a window at a time.
  std::unique_ptr<float[]> reference_;
  std::unique_ptr<float[]> microphone_;
  std::unique_ptr<float[]> taper_;  // a Hann window over the microphone's
  int32_t filled_ = 0;   // microphone samples of the current window
  int64_t seen_ = 0;     // samples (at inner_) since Reset
  int32_t part_ = 0;     // input samples summed towards the next one
  float micSum_ = 0;
  float refSum_ = 0;
  int32_t windows_ = 0;  // windows with sound since the lag became known
  float* timeIn_ = nullptr;   // FFTW's buffers
  float* timeOut_ = nullptr;
  float* spectrumA_ = nullptr;  // interleaved complex, size_ / 2 + 1
  float* spectrumB_ = nullptr;
  std::unique_ptr<float[]> cross_;  // the summed cross spectrum, interleaved complex
  fftwf_plan_s* forward_ = nullptr;
  fftwf_plan_s* forwardB_ = nullptr;
  fftwf_plan_s* backward_ = nullptr;
  int32_t lag_ = -1;
  int32_t candidate_ = -1;
  int32_t candidateCount_ = 0;
  int32_t evaluations_ = 0;
  float lastRatio_ = 0;
};
