#include "sound/CSoundDevice.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "link/LinkFlags.h"
#include "settings/ExtSettings.h"
#include "settings/Settings.h"
#include "settings/StreamFormat.h"
#include "sound/pulse/PulseSound.h"
#include "sound/ClassicStages.h"
#include "sound/EchoCapture.h"
#include "sound/LowLatencyPlayout.h"
#include "sound/PlayoutTap.h"
#include "sound/Pumps.h"
#include "sound/SoundState.h"

CSoundDevice* soundDevice = nullptr;

namespace {
constexpr int64_t kEchoLeadMs = 6;
}  // namespace

namespace {

// The construction steps in order, each with the message it leaves when it fails.
struct OpenStep {
  SoundStep step;
  const char* message;
};
constexpr OpenStep kOpenSteps[] = {
    {SoundStep::kOpenPlaybackDevice, "DirectSoundCreate error.\r\n"},
    {SoundStep::kSetCooperativeLevel, "SetCooperativeLevel error.\r\n"},
    {SoundStep::kCreatePlaybackBuffer, "CreateSoundBuffer error.\r\n"},
    {SoundStep::kOpenCaptureDevice, "DirectSoundCaptureCreate error.\r\n"},
    {SoundStep::kCreateCaptureBuffer, "CreateCaptureBuffer error.\r\n"},
    {SoundStep::kPlaybackNotify, "DirectSoundNotify error.\n"},
    {SoundStep::kCaptureNotify, "DirectSoundNotify error.\n"},
    {SoundStep::kPlaybackPositions, "SetNotificationPositions error.\r\n"},
    {SoundStep::kCapturePositions, "SetNotificationPositions error.\r\n"},
};

}  // namespace

CSoundDevice::CSoundDevice() : CSoundDevice(std::make_unique<PulseSound>()) {}

CSoundDevice::CSoundDevice(std::unique_ptr<SoundBackend> backend)
    : CSoundDevice(std::move(backend), VoicePath{}) {}

CSoundDevice::CSoundDevice(std::unique_ptr<SoundBackend> backend, VoicePath path)
    : backend_(std::move(backend)), path_(std::move(path)) {
  if (!path_.playback) path_.playback = std::make_unique<ClassicPlayback>();
  ownCapture_ = path_.capture != nullptr;
  if (!path_.capture) path_.capture = std::make_unique<ClassicCapture>();
  if (!path_.playout) path_.playout = std::make_unique<LowLatencyPlayout>();
  playbackStage = path_.playback.get();
  playoutStage = path_.playout.get();
  captureStage = path_.capture.get();
  classicCapture_ = captureStage;
  reference = path_.reference.get();
  Open();
}

void CSoundDevice::Open() {
  setup.format = StreamFormatFor(settings.sampleRate, settings.sampleBits);
  setup.bufferBytes = int32_t(2u * setup.format.avgBytesPerSecond);
  setup.blockSize = blockSize;  // set with the settings
  setup.silence = SilenceFor(settings.sampleBits);
  silence = setup.silence;
  for (int i = 0; i < kSoundBlocks; ++i) {
    playbackPositions[i] = i * blockSize;
    capturePositions[i] = i * blockSize;
  }
  playbackBuffer = backend_->Playback();
  captureBuffer = backend_->Capture();
  for (const OpenStep& s : kOpenSteps) {
    if (!backend_->Open(s.step, setup)) {
      statusText += s.message;
      return;
    }
  }
}

CSoundDevice::~CSoundDevice() {
  Stop();
  JoinPumps();
}

template <class Proc>
void CSoundDevice::Launch(std::thread& thread, Proc proc, const char* name) {
  runningPumps_.fetch_add(1, std::memory_order_acq_rel);
  try {
    thread = std::thread([this, proc, name] {
      pthread_setname_np(pthread_self(), name);  // named for ps, top and debuggers
      pumpsGo_.wait(0, std::memory_order_acquire);  // until the device goes
      proc(this);
      runningPumps_.fetch_sub(1, std::memory_order_acq_rel);
    });
  } catch (const std::system_error&) {
    // No thread to be had: that direction stays without a pump until the next start.
    runningPumps_.fetch_sub(1, std::memory_order_acq_rel);
  }
}

bool CSoundDevice::PrepareEcho() {
  EchoConfig config;
  // WebRTC's where it is built: on the rig it took the echo out by 40 dB and more from
  // the first second, against 20 to 35 dB after seconds for speex (docs/echo.md).
  config.library = EchoLibraryBuilt(EchoLibrary::kWebrtc) ? EchoLibrary::kWebrtc : EchoLibrary::kSpeex;
  if (const char* library = std::getenv("FYX_ECHO_LIBRARY")) {
    for (EchoLibrary l : {EchoLibrary::kSpeex, EchoLibrary::kWebrtc})
      if (std::strcmp(library, EchoLibraryName(l)) == 0) config.library = l;
  }
  config.rate = setup.format.samplesPerSecond;
  config.blockFrames = setup.blockSize / (setup.format.blockAlign > 0 ? setup.format.blockAlign : 1);
  config.noiseSuppression = extSettings.noiseSuppression;
  if (!echoCapture_) echoCapture_ = std::make_unique<EchoCapture>();
  // What the playback buffer's notifications leave out: the pump is told of a block
  // start when half a request of the server's queue is still ahead of it (see
  // sound/pulse). Playout on arrival tells the tap the time of hearing itself. On top,
  // the reference is taken kEchoLeadMs later than the clocks say, for what their lines
  // may lie late (docs/echo.md): a reference a little early costs the filter a few
  // taps, one late loses the echo's first part.
  constexpr int64_t kMs = 1'000'000;
  int64_t shiftNs = kEchoLeadMs * kMs - (onArrival_ ? 0 : int64_t(PulseSound::kPlaybackRequestMs) * kMs / 2);
  if (const char* extra = std::getenv("FYX_ECHO_SHIFT_MS")) shiftNs += int64_t(std::atof(extra) * 1e6);
  return echoCapture_->Prepare(config, reference, shiftNs);
}

int CSoundDevice::Start() {
  if (!statusText.empty() || running_) return 1;
  JoinPumps();  // pumps of the last period that ended by a time-out
  // The built-in echo canceller's choice, like that of the playout, holds for the whole
  // running period. It needs what is played: the path's tap, or the device's own.
  const bool echo = extSettings.echoMode == EchoMode::kBuiltin && !ownCapture_;
  reference = path_.reference.get();
  if (echo && !reference) {
    if (!echoTap_) echoTap_ = std::make_unique<ReferenceTap>();
    reference = echoTap_.get();
  }
  if (reference) reference->Reset();  // nothing of the last period is played any more
  // The pump threads are made before the device goes and wait for it: on a loaded
  // machine making them can hold this thread up for most of a second, and a device
  // already going would meanwhile play on through blocks that no pump fills.
  pumpsGo_.store(0, std::memory_order_relaxed);
  // The choice of playout holds for the whole running period; with the canceller what
  // it renders goes into the tap too.
  PlayoutStage* playout = playoutStage;
  if (echo) {
    if (!playoutTap_ || playoutTap_->Inner() != playoutStage || playoutTap_->Tap() != reference)
      playoutTap_ = std::make_unique<PlayoutTap>(playoutStage, reference);
    playout = playoutTap_.get();
  }
  onArrival_ = extSettings.lowLatency && backend_->SetPlayout(playout);
  if (!onArrival_) backend_->SetPlayout(nullptr);
  cancelsEcho_ = echo && PrepareEcho();
  if (echo && !cancelsEcho_) {  // no canceller to be had: the classic way
    reference = path_.reference.get();
    if (onArrival_) backend_->SetPlayout(playoutStage);
  }
  captureStage = cancelsEcho_ ? static_cast<CaptureStage*>(echoCapture_.get()) : classicCapture_;
  if (!onArrival_) Launch(playbackPump_, PlaybackThreadProc, "fyx-playback");
  Launch(capturePump_, CaptureThreadProc, "fyx-capture");
  backend_->Start();
  playoutFigures.active.store(onArrival_ ? 1 : 0, std::memory_order_relaxed);
  sentSoundLevel.Clear();  // before the pumps go: nothing of the last call is shown
  running_ = true;
  // Before the pumps go: a pump that found it clear would end at once.
  audioRunning.store(1, std::memory_order_release);
  pumpsGo_.store(1, std::memory_order_release);
  pumpsGo_.notify_all();
  return 1;
}

int CSoundDevice::Stop() {
  if (running_) backend_->Stop();
  audioRunning.store(0, std::memory_order_release);
  playoutFigures.active.store(0, std::memory_order_relaxed);
  running_ = false;
  JoinPumps();
  return 1;
}

void CSoundDevice::JoinPumps() {
  if (playbackPump_.joinable()) playbackPump_.join();
  if (capturePump_.joinable()) capturePump_.join();
}
