#pragma once
// The ratio between the far side's sound clock and the local speaker's, from when
// the far side's blocks arrive: each block carries a fixed number of the far side's
// frames, and its arrival is placed on the local clock as the number of frames the
// speaker had played by then. Blocks that come in a burst after an outage say
// nothing of the far clock; the caller leaves them out (the block numbers say which
// are missing). The slope of a straight line fitted through the last
// few seconds of arrivals (least squares) is the far side's frames per local frame;
// the network's jitter averages out over the window. No allocation after
// construction; one thread.

#include <array>
#include <cstdint>

class DriftEstimator {
 public:
  static constexpr int kWindow = 192;    // arrivals kept: 24 s of ⅛ s blocks
  static constexpr int kEnough = 16;     // arrivals needed for an estimate: 2 s
  static constexpr double kLimit = 0.02; // the ratio is kept within 1 ± this

  // `blockFrames`: the far side's frames in one block.
  void Reset(int32_t blockFrames);

  // Block `block` (counted from 0 at the start of the call, increasing) arrived when
  // the speaker had played `localFrames` (non-decreasing). Once there is a fit, an
  // arrival more than half a block off its line is left out, as a link's hiccup; when
  // a window's worth of arrivals in a row lie off it, the line no longer holds and
  // the fit starts afresh with them.
  void Arrival(int64_t block, int64_t localFrames);

  // The link was out: the arrivals so far say nothing of those to come (a burst after
  // an outage is no measure of the far clock). The last estimate stays in force until
  // the window has filled enough again.
  void Restart();

  // The far side's frames per local frame: 1 until enough arrivals were seen, then the
  // latest fit (within 1 ± kLimit).
  double Ratio() const { return ratio_; }
  bool Measured() const { return measured_; }

 private:
  void Fit();

  int32_t blockFrames_ = 0;
  std::array<int64_t, kWindow> at_{};     // arrival times, oldest first from head_
  std::array<int64_t, kWindow> block_{};  // and the blocks that arrived
  int head_ = 0;
  int count_ = 0;
  int off_ = 0;            // arrivals in a row off the line
  double lineX_ = 0;       // the fitted line: it passes through (lineK_, lineX_)
  double lineK_ = 0;
  double slope_ = 0;       // blocks per local frame; 0: no line
  double ratio_ = 1.0;
  bool measured_ = false;
};
