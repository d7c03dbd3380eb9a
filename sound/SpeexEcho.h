#pragma once
// The echo canceller on libspeexdsp: its multi-delay adaptive filter over the
// echo's tail, then its preprocessor, which takes out what echo the filter left
// (and, as an option, noise). Works at the call's own rate; a frame is the divisor
// of the block nearest 10 ms (12.5 ms at 8 and 16 kHz), so that blocks hold whole
// frames and the stage adds no delay, or 10 ms when no divisor lies near.

#include <memory>

#include "sound/EchoCanceller.h"

// Null when the library refuses that format.
std::unique_ptr<EchoCanceller> MakeSpeexEcho(const EchoConfig& config);

// The frame the speex canceller takes for a block of `blockFrames` at `rate`.
int32_t SpeexEchoFrame(uint32_t rate, int32_t blockFrames);
