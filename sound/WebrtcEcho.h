#pragma once
// The echo canceller on WebRTC's audio processing (0.3): its echo canceller with the
// default filter, after a high-pass filter, and as an option its noise suppression.
// 10 ms frames at 8000 Hz for calls up to 8000 Hz (with the canceller's own estimate
// of the echo's delay), at 16000 Hz above, where the echo's lag behind the reference
// is found (EchoLag) and taken out of the reference before the canceller sees it.

#include <memory>

#include "sound/EchoCanceller.h"

// Null when the library is not built or refuses that format.
std::unique_ptr<EchoCanceller> MakeWebrtcEcho(const EchoConfig& config);
bool WebrtcEchoBuilt();
