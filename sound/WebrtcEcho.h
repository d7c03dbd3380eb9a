#pragma once
// The echo canceller on WebRTC's audio processing (0.3): its echo canceller (with the
// extended filter at 16 kHz) and its own estimate of the echo's delay, after a
// high-pass filter, and as an option its noise suppression. 10 ms frames at 8000 Hz for calls
// up to 8000 Hz, at 16000 Hz above.

#include <memory>

#include "sound/EchoCanceller.h"

// Null when the library is not built or refuses that format.
std::unique_ptr<EchoCanceller> MakeWebrtcEcho(const EchoConfig& config);
bool WebrtcEchoBuilt();
