#pragma once
// The stages a sound device's voice path passes through, chosen when the device is
// made: one for received blocks on their way to the loudspeaker, one for captured
// blocks on their way to the link, and, for a capture stage that needs it, the tap
// of what was played. The device owns them for its whole life.

#include <memory>

#include "sound/CaptureStage.h"
#include "sound/PlaybackStage.h"
#include "sound/ReferenceTap.h"

struct VoicePath {
  std::unique_ptr<PlaybackStage> playback;  // null: ClassicPlayback
  std::unique_ptr<CaptureStage> capture;    // null: ClassicCapture
  // Null: nothing keeps what was played. Given, the playback pump puts every block it
  // wrote into it, and the device empties it at each start; a capture stage reads it
  // through a pointer of its own.
  std::unique_ptr<ReferenceTap> reference;
};
