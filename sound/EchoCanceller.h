#pragma once
// An acoustic echo canceller: takes out of each frame of the microphone what the
// loudspeaker's sound, given frame by frame as it was heard at the moment the frame
// was captured, left in it through the room. Two libraries can do it: libspeexdsp
// (an adaptive filter as long as the echo's tail, and its preprocessor for the
// residual; any sample rate) and WebRTC's audio processing (10 ms frames at 8 or
// 16 kHz here; the stage resamples other rates). Both come with their own residual
// suppression; noise suppression is an option of each.
//
// Made on the user-interface thread (it allocates); Reset and Process run on the
// capture pump and allocate nothing, take no lock and do not wait.

#include <cstdint>
#include <memory>

enum class EchoLibrary { kSpeex, kWebrtc };

struct EchoConfig {
  EchoLibrary library = EchoLibrary::kSpeex;
  uint32_t rate = 8000;         // the call's sample rate
  int32_t blockFrames = 1000;   // samples in one of the call's blocks
  bool noiseSuppression = false;
  // How much of the echo the adaptive filter covers (speex): the way through the
  // room and what the estimate of the two devices' delays leaves over.
  int32_t tailMs = 250;
};

class EchoCanceller {
 public:
  virtual ~EchoCanceller() = default;

  // The rate it works at (the call's rate, or the nearest one it can do).
  virtual uint32_t Rate() const = 0;
  // Samples in each frame Process takes, at Rate().
  virtual int32_t FrameSamples() const = 0;

  // How long before its echo the canceller wants to be given the played sound: what
  // its filter needs ahead of the room (none for most).
  virtual int32_t LeadMs() const { return 0; }

  // Forgets everything it learnt of the room: a new call begins.
  virtual void Reset() = 0;

  // One frame: `microphone` as captured, `played` what was heard at the moment each
  // of its samples was captured; writes the microphone without the echo to `out`
  // (not one of the other two). FrameSamples() samples each.
  virtual void Process(const int16_t* microphone, const int16_t* played, int16_t* out) = 0;
};

// Whether the library is part of this build.
bool EchoLibraryBuilt(EchoLibrary library);

// A canceller for `config`; null when the library is not built or refuses that format.
std::unique_ptr<EchoCanceller> MakeEchoCanceller(const EchoConfig& config);

// The library's name as the figures and the environment give it: "speex", "webrtc".
const char* EchoLibraryName(EchoLibrary library);
