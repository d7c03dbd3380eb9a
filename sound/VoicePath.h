#pragma once
// The stages a sound device's voice path passes through, chosen when the device is
// made: one for received blocks on their way to the loudspeaker (with the playback
// pump, or on the device's demand for low-latency playback), one for captured
// blocks on their way to the link, and, for a capture stage that needs it, the tap
// of what was played. The device owns them for its whole life.

#include <memory>

#include "sound/CaptureStage.h"
#include "sound/PlayoutStage.h"
#include "sound/PlaybackStage.h"
#include "sound/ReferenceTap.h"

struct VoicePath {
  std::unique_ptr<PlaybackStage> playback;  // null: ClassicPlayback
  // Playout on the device's demand, used instead of the playback pump and its stage
  // for a call with low-latency playback on (null: LowLatencyPlayout).
  std::unique_ptr<PlayoutStage> playout;
  std::unique_ptr<CaptureStage> capture;    // null: ClassicCapture
  // Null: nothing keeps what was played. Given, the playback pump puts every block it
  // wrote into it, and the device empties it at each start; a capture stage reads it
  // through a pointer of its own.
  std::unique_ptr<ReferenceTap> reference;
};
