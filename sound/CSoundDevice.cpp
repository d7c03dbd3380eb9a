#include "sound/CSoundDevice.h"

#include <pthread.h>
#include <system_error>

#include "link/LinkFlags.h"
#include "settings/ExtSettings.h"
#include "settings/Settings.h"
#include "settings/StreamFormat.h"
#include "sound/pulse/PulseSound.h"
#include "sound/ClassicStages.h"
#include "sound/LowLatencyPlayout.h"
#include "sound/Pumps.h"
#include "sound/SoundState.h"

CSoundDevice* soundDevice = nullptr;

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
  if (!path_.capture) path_.capture = std::make_unique<ClassicCapture>();
  if (!path_.playout) path_.playout = std::make_unique<LowLatencyPlayout>();
  playbackStage = path_.playback.get();
  playoutStage = path_.playout.get();
  captureStage = path_.capture.get();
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

int CSoundDevice::Start() {
  if (!statusText.empty() || running_) return 1;
  JoinPumps();  // pumps of the last period that ended by a time-out
  if (reference) reference->Reset();  // nothing of the last period is played any more
  // The pump threads are made before the device goes and wait for it: on a loaded
  // machine making them can hold this thread up for most of a second, and a device
  // already going would meanwhile play on through blocks that no pump fills.
  pumpsGo_.store(0, std::memory_order_relaxed);
  // The choice of playout holds for the whole running period.
  onArrival_ = extSettings.lowLatency && backend_->SetPlayout(playoutStage);
  if (!onArrival_) backend_->SetPlayout(nullptr);
  if (!onArrival_) Launch(playbackPump_, PlaybackThreadProc, "fyx-playback");
  Launch(capturePump_, CaptureThreadProc, "fyx-capture");
  backend_->Start();
  playoutFigures.active.store(onArrival_ ? 1 : 0, std::memory_order_relaxed);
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
