#pragma once
// The sound device: one looping two-second playback buffer and one capture buffer
// of 16 blocks each on the default devices, and the two pumps that move blocks
// between them and the rings.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "sound/SoundBackend.h"
#include "sound/VoicePath.h"

class EchoCapture;
class PlayoutTap;

class CSoundDevice {
 public:
  // Opens the default devices in the stream format of the settings, in blocks of
  // blockSize. Never throws; on failure statusText holds the failed step's message.
  CSoundDevice();
  // The same on the given sound layer (tests use a simulated one).
  explicit CSoundDevice(std::unique_ptr<SoundBackend> backend);
  // The same with the given stages on the voice path; those left null are the
  // classic ones.
  CSoundDevice(std::unique_ptr<SoundBackend> backend, VoicePath path);
  // Stops the device if it still runs (joining the pumps), then releases the layer.
  ~CSoundDevice();
  CSoundDevice(const CSoundDevice&) = delete;
  CSoundDevice& operator=(const CSoundDevice&) = delete;

  // Launches the playback and capture pumps, starts both buffers, sets audioRunning
  // and lets the pumps go. With low-latency playback on in extSettings (and a sound
  // layer that can), the playback device is fed by the playout stage on its demand
  // instead, with no playback pump, and playoutFigures.active is set. With the
  // built-in echo canceller chosen in extSettings (and no capture stage of the path's
  // own), the capture pump goes through the echo-cancelling stage, which reads what is
  // played from a reference tap of the device's (or the path's); the canceller is
  // made here, before the pumps, when the settings changed since the last call, on
  // WebRTC's audio processing where it is built, else on libspeexdsp. For measurements,
  // the environment's FYX_ECHO_LIBRARY (speex or webrtc) picks the library and
  // FYX_ECHO_SHIFT_MS moves the reference by that many milliseconds.
  // Harmless on a failed device (nothing starts) and on a running one (no second
  // pair of pumps). May block while the sound server is reconnected. Returns 1.
  int Start();
  // Stops both buffers, clears audioRunning and joins the pumps, which the stop wakes
  // at once. Harmless when already stopped or failed. Returns 1.
  int Stop();

  std::string statusText;  // "" when ready, else the message of the first failed step

  // What the pumps use; set by construction and constant afterwards.
  SoundBuffer* playbackBuffer = nullptr;
  SoundBuffer* captureBuffer = nullptr;
  int32_t playbackPositions[kSoundBlocks] = {};  // offset of block i: i * blockSize
  int32_t capturePositions[kSoundBlocks] = {};
  uint8_t silence = 0;  // the sample format's silence byte: 128 for 8-bit, 0 for 16-bit
  SoundSetup setup;     // what the construction steps were given
  PlaybackStage* playbackStage = nullptr;  // never null
  CaptureStage* captureStage = nullptr;    // never null
  ReferenceTap* reference = nullptr;       // null when the path has no tap
  PlayoutStage* playoutStage = nullptr;    // never null

  // Whether the current running period plays out on arrival. User-interface thread.
  bool PlaysOnArrival() const { return onArrival_; }
  // Whether the current running period cancels the echo with the built-in canceller,
  // and its stage (null before the first such period). User-interface thread; the
  // stage's figures only while no pump runs.
  bool CancelsEcho() const { return cancelsEcho_; }
  const EchoCapture* EchoStage() const { return echoCapture_.get(); }

  // Pumps of the current running period that have not ended yet (0..2). Any thread.
  int RunningPumps() const { return runningPumps_.load(std::memory_order_acquire); }

  // The silence byte of a sample width.
  static uint8_t SilenceFor(int32_t sampleBits) { return sampleBits == 8 ? 128 : 0; }

 private:
  void Open();
  void JoinPumps();
  // Makes ready the echo-cancelling stage for a period (onArrival_ known); whether it
  // can run.
  bool PrepareEcho();
  // Starts a pump thread of the given name (at most 15 characters).
  template <class Proc>
  void Launch(std::thread& thread, Proc proc, const char* name);

  std::unique_ptr<SoundBackend> backend_;
  VoicePath path_;
  std::thread playbackPump_;
  std::thread capturePump_;
  std::atomic<int> runningPumps_{0};
  std::atomic<int> pumpsGo_{0};  // 1 once the device of this period goes
  bool running_ = false;  // user-interface thread only
  bool onArrival_ = false;  // user-interface thread only
  bool cancelsEcho_ = false;  // user-interface thread only
  bool ownCapture_ = false;   // the path brought its own capture stage
  // The built-in echo canceller's parts, made at the first call that wants them.
  std::unique_ptr<EchoCapture> echoCapture_;
  std::unique_ptr<ReferenceTap> echoTap_;
  std::unique_ptr<PlayoutTap> playoutTap_;
  CaptureStage* classicCapture_ = nullptr;
};

// The one sound device, created by the main window; null before.
extern CSoundDevice* soundDevice;
