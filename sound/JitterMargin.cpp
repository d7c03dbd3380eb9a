#include "sound/JitterMargin.h"

#include <algorithm>
#include <cmath>

void JitterMargin::Reset() {
  margin_ = rules_.floorFrames;
  calm_ = 0;
}

int32_t JitterMargin::Late(int32_t lateFrames) {
  const double before = margin_;
  const double lacked = std::min(std::max(lateFrames, 0), rules_.lateCapFrames);
  margin_ = std::min<double>(margin_ + lacked + rules_.floorFrames, rules_.ceilingFrames);
  margin_ = std::max<double>(margin_, rules_.floorFrames);
  calm_ = 0;
  return int32_t(margin_ - before + 0.5);
}

void JitterMargin::Pass(int64_t frames) {
  if (frames <= 0) return;
  const int64_t before = calm_;
  calm_ += frames;
  if (calm_ <= rules_.holdFrames || rules_.shrinkFrames <= 0) return;
  // Only the part of this stretch past the hold counts.
  const int64_t shrinking = calm_ - std::max(before, rules_.holdFrames);
  const double above = margin_ - rules_.floorFrames;
  if (above <= 0) return;
  margin_ = rules_.floorFrames + above * std::exp(-double(shrinking) / double(rules_.shrinkFrames));
}
