#include "sound/pulse/PulseSound.h"

#include <pulse/rtclock.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "settings/ExtSettings.h"
#include "sound/ArrivalWake.h"
#include "sound/PlayoutStage.h"
#include "sound/SoundState.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr const char* kName = "FYX";
constexpr const char* kIconName = "fyx";
constexpr const char* kRole = "phone";
constexpr const char* kEchoFilter = "echo-cancel";  // filter.want: the server's echo canceller

// Whether a sink or source is an echo canceller: PulseAudio's module-echo-cancel by
// its driver; PipeWire's echo-cancel module, whose devices its pulse server names after
// it (echo-cancel-sink, echo-cancel-source), by the name.
bool IsEchoCanceller(const char* driver, const char* name) {
  if (driver && std::strstr(driver, "module-echo-cancel")) return true;
  return name && (std::strstr(name, "echo-cancel") || std::strstr(name, "echo_cancel"));
}

bool ContextSettled(pa_context* c) {
  const pa_context_state_t s = pa_context_get_state(c);
  return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
}

bool StreamSettled(pa_stream* s) {
  const pa_stream_state_t st = pa_stream_get_state(s);
  return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
}

// Drops our interest in an operation; the library finishes or cancels it.
void Forget(pa_operation* op) {
  if (op) pa_operation_unref(op);
}

}  // namespace

PulseSound::PulseSound(std::string server, int serverWaitMs)
    : server_(std::move(server)), serverWaitMs_(serverWaitMs) {}

PulseSound::~PulseSound() {
  if (!loop_) return;
  arrivalWake.Listen(-1);
  {
    const Locked hold(*this);
    StopTiming();
    DropStreams();
    DropContext();
  }
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

bool PulseSound::StartLoop() {
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) return false;
  pa_threaded_mainloop_set_name(loop_, "fyx-sound");  // for ps, top and debuggers
  // The receiving thread's nudges, watched from the start (nothing nudges it before a
  // call is fed on arrival).
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ >= 0) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    if (!api->io_new(api, wakeFd_, PA_IO_EVENT_INPUT, OnArrival, this)) {
      close(wakeFd_);
      wakeFd_ = -1;
    }
  }
  if (pa_threaded_mainloop_start(loop_) < 0) {
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    return false;
  }
  return true;
}

template <class Done>
bool PulseSound::WaitFor(Done done) {
  if (done()) return true;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  timeUp_ = false;
  pa_time_event* e = pa_context_rttime_new(
      context_, pa_rtclock_now() + pa_usec_t(serverWaitMs_) * PA_USEC_PER_MSEC, OnTimeLimit, this);
  while (!done() && !timeUp_) Wait();
  if (e) api->time_free(e);
  return done();
}

template <class Done>
bool PulseSound::Complete(pa_operation* op, Done done) {
  if (!op) return false;
  WaitFor(done);
  if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
  pa_operation_unref(op);
  return done();
}

template <class Info>
void PulseSound::OnDeviceInfo(pa_context*, const Info* info, int eol, void* self) {
  auto* p = static_cast<PulseSound*>(self);
  if (info) p->deviceKnown_ = true;
  if (eol) p->answer_ = eol > 0 ? 1 : 0;
  p->Signal();
}

void PulseSound::OnTimeLimit(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  auto* p = static_cast<PulseSound*>(self);
  p->timeUp_ = true;
  p->Signal();
}

void PulseSound::OnContextState(pa_context*, void* self) {
  static_cast<PulseSound*>(self)->Signal();
}

void PulseSound::OnStreamState(pa_stream*, void* self) {
  static_cast<PulseSound*>(self)->Signal();
}

void PulseSound::OnSuccess(pa_context*, int success, void* self) {
  auto* p = static_cast<PulseSound*>(self);
  p->answer_ = success ? 1 : 0;
  p->Signal();
}

// A request or recorded sound from the server itself means that its device is going.
void PulseSound::OnWrite(pa_stream*, size_t nbytes, void* self) {
  auto* p = static_cast<PulseSound*>(self);
  p->playback_.MarkGoing();
  if (p->playout_) return;  // fed on arrival: the requests need no answer
  p->Write(nbytes);
}

void PulseSound::OnArrival(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self) {
  // The nudges since the last one are taken together: one push writes every block
  // that has arrived.
  if (ArrivalWake::Take(fd) == 0) return;
  static_cast<PulseSound*>(self)->Push();
}

void PulseSound::OnTimingTick(pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* self) {
  auto* p = static_cast<PulseSound*>(self);
  if (!p->playout_ || !p->StreamReady(p->playStream_) || !p->context_) return;  // ends with the stream
  Forget(pa_stream_update_timing_info(p->playStream_, nullptr, nullptr));
  pa_context_rttime_restart(p->context_, e, pa_rtclock_now() + pa_usec_t(kTimingMs) * PA_USEC_PER_MSEC);
}

void PulseSound::StopTiming() {
  if (!timingEvent_) return;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  api->time_free(timingEvent_);
  timingEvent_ = nullptr;
}

int64_t PulseSound::ReadIndex() {
  const int64_t frame = int64_t(pa_frame_size(&sampleFormat_));
  pa_usec_t heard = 0;
  const pa_timing_info* timing = pa_stream_get_timing_info(playStream_);
  int64_t at = 0;
  if (timing && pa_stream_get_time(playStream_, &heard) >= 0) {
    // The time heard now lies the device's latency behind where it reads.
    at = int64_t(pa_usec_to_bytes(heard + timing->sink_usec, &sampleFormat_));
  } else {
    // No timing yet (the first moments of the stream): it reads since it was started.
    at = int64_t(pa_usec_to_bytes(pa_rtclock_now() - startedUs_, &sampleFormat_));
  }
  return at - at % frame;
}

void PulseSound::WriteAt(const uint8_t* data, int64_t bytes, int64_t index) {
  // The library copies the sound into a block of its shared pool: one message and one
  // hand-back a push.
  pa_stream_write(playStream_, data, size_t(bytes), nullptr, index, PA_SEEK_ABSOLUTE);
}

void PulseSound::Push() {
  if (!playout_ || !StreamReady(playStream_) || !pushBuffer_) return;
  const int64_t frame = int64_t(pa_frame_size(&sampleFormat_));
  const int64_t read = ReadIndex();
  const int64_t ahead = std::clamp<int64_t>((soundEnd_ - read) / frame, -(int64_t(1) << 30), int64_t(1) << 30);
  const PushedSound p = playout_->Push(pushBuffer_.get(), pushFrames_, int32_t(ahead), read / frame);
  if (p.frames <= 0) return;
  const int64_t start = soundEnd_ + int64_t(p.startFrames) * frame;
  WriteAt(pushBuffer_.get(), int64_t(p.frames) * frame, start);
  soundEnd_ = start + int64_t(p.soundFrames) * frame;
}

// Called once for every piece of recorded sound that comes; `nbytes` is all that
// waits in the stream. What waits is taken only when it completes a block (the pump
// has nothing to do before), so a block's pieces are handed back to the server
// together: each piece taken is one more message to the server and one more wake-up
// of its thread, and the rig's microphone, like a desktop's, brings several pieces
// every 20 ms. A block's end is taken as soon as it is here, as before.
void PulseSound::OnRead(pa_stream*, size_t nbytes, void* self) {
  auto* p = static_cast<PulseSound*>(self);
  p->capture_.MarkGoing();
  if (++p->heldPieces_ < kMostHeldPieces && p->capture_.Running() &&
      nbytes < size_t(p->capture_.UntilNotify()))
    return;
  p->heldPieces_ = 0;
  p->Read(nbytes);
}

bool PulseSound::Connect() {
  pa_proplist* props = ApplicationProperties();
  context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), kName, props);
  pa_proplist_free(props);
  if (!context_) return false;
  pa_context_set_state_callback(context_, OnContextState, this);
  if (pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(), PA_CONTEXT_NOFLAGS,
                         nullptr) < 0)
    return false;
  return WaitFor([this] { return ContextSettled(context_); }) &&
         pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool PulseSound::HasDefaultDevice(bool sink) {
  const auto stillGood = [this] { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); };
  answer_ = -1;
  askSource_ = !sink;
  deviceName_.clear();
  pa_operation* op = pa_context_get_server_info(
      context_,
      [](pa_context*, const pa_server_info* info, void* self) {
        auto* p = static_cast<PulseSound*>(self);
        const char* name = nullptr;
        if (info) name = p->askSource_ ? info->default_source_name : info->default_sink_name;
        p->deviceName_ = name ? name : "";
        p->answer_ = info ? 1 : 0;
        p->Signal();
      },
      this);
  Complete(op, [&] { return answer_ >= 0 || !stillGood(); });
  if (answer_ != 1 || deviceName_.empty()) return false;
  return DeviceKnown(sink, deviceName_);
}

bool PulseSound::DeviceKnown(bool sink, const std::string& name) {
  const auto stillGood = [this] { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); };
  answer_ = -1;
  deviceKnown_ = false;
  pa_operation* op =
      sink ? pa_context_get_sink_info_by_name(context_, name.c_str(), OnDeviceInfo<pa_sink_info>, this)
           : pa_context_get_source_info_by_name(context_, name.c_str(), OnDeviceInfo<pa_source_info>, this);
  Complete(op, [&] { return answer_ >= 0 || !stillGood(); });
  return answer_ == 1 && deviceKnown_;
}

bool PulseSound::Identify() {
  pa_proplist* props = ApplicationProperties();
  pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, kRole);
  answer_ = -1;
  pa_operation* op = pa_context_proplist_update(context_, PA_UPDATE_REPLACE, props, OnSuccess, this);
  pa_proplist_free(props);
  Complete(op, [this] { return answer_ >= 0 || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); });
  return answer_ == 1;
}

pa_proplist* PulseSound::ApplicationProperties() {
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kName);
  pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, kIconName);
  return props;
}

pa_stream* PulseSound::NewStream() {
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_MEDIA_NAME, kName);
  pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, kRole);
  pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, kIconName);
  if (streamsForServerEcho_) pa_proplist_sets(props, PA_PROP_FILTER_WANT, kEchoFilter);
  pa_stream* s = pa_stream_new_with_proplist(context_, kName, &sampleFormat_, nullptr, props);
  pa_proplist_free(props);
  if (s) pa_stream_set_state_callback(s, OnStreamState, this);
  return s;
}

uint32_t PulseSound::BytesFor(int ms) const {
  return uint32_t(pa_usec_to_bytes(pa_usec_t(ms) * PA_USEC_PER_MSEC, &sampleFormat_));
}

bool PulseSound::AwaitReady(pa_stream* s) {
  return WaitFor([s] { return StreamSettled(s); }) && StreamReady(s);
}

bool PulseSound::ConnectPlayback(const char* device) {
  playStream_ = NewStream();
  if (!playStream_) return false;
  pa_stream_set_write_callback(playStream_, OnWrite, this);
  pa_stream_set_moved_callback(playStream_, OnMoved, this);
  pa_stream_set_underflow_callback(playStream_, OnUnderflow, this);
  pa_buffer_attr attr{};
  attr.maxlength = uint32_t(-1);
  attr.tlength = BytesFor(kPlaybackTargetMs);
  attr.prebuf = 0;  // never wait for a full buffer: an underrun goes on at once
  attr.minreq = BytesFor(kPlaybackRequestMs);
  attr.fragsize = uint32_t(-1);
  auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
  if (playout_) {
    // Fed on arrival: the server asks once every kLowRequestBlocks blocks (it makes
    // the target two requests, whatever is asked for; nothing answers the requests,
    // and each is a wake-up), keeps the device's own latency at its least (no latency
    // asked for, and a target of two requests leaves none for the device; measured on
    // the rig, about 1 ms), and the library carries the server's timing forward
    // between fetches.
    const uint32_t block =
        uint32_t(setup_.blockSize) - uint32_t(setup_.blockSize) % uint32_t(pa_frame_size(&sampleFormat_));
    attr.minreq = uint32_t(kLowRequestBlocks) * block;
    attr.tlength = BytesFor(kLowTargetMs);
    flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING);
  }
  if (pa_stream_connect_playback(playStream_, device, &attr, flags, nullptr, nullptr) < 0 ||
      !AwaitReady(playStream_))
    return false;
  // The server holds its stream buffer between full (right after a request is
  // answered) and one request short of it (when it asks): what was handed out is
  // heard about that much later. No more than a block less a request, so that a
  // request never reaches the block after the one just reached.
  if (const pa_buffer_attr* held = pa_stream_get_buffer_attr(playStream_)) {
    const int64_t queued = int64_t(held->tlength) - int64_t(held->minreq) / 2;
    playback_.SetNotifyLag(int32_t(std::min(queued, int64_t(setup_.blockSize) - held->minreq)));
  }
  return true;
}

bool PulseSound::ConnectRecord(const char* device) {
  recordStream_ = NewStream();
  if (!recordStream_) return false;
  pa_stream_set_read_callback(recordStream_, OnRead, this);
  pa_stream_set_moved_callback(recordStream_, OnMoved, this);
  pa_buffer_attr attr{};
  attr.maxlength = uint32_t(-1);
  attr.tlength = uint32_t(-1);
  attr.prebuf = uint32_t(-1);
  attr.minreq = uint32_t(-1);
  attr.fragsize = BytesFor(playout_ ? kLowFragmentMs : kRecordFragmentMs);
  const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
  return pa_stream_connect_record(recordStream_, device, &attr, flags) >= 0 && AwaitReady(recordStream_);
}

bool PulseSound::OnEchoCanceller(pa_stream* s, bool playback) {
  const auto stillGood = [this] { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); };
  const uint32_t stream = pa_stream_get_index(s);
  if (stream == PA_INVALID_INDEX) return false;
  // Where the server has the stream now (a filter may have moved it since it connected).
  answer_ = -1;
  deviceIndex_ = PA_INVALID_INDEX;
  pa_operation* op =
      playback ? pa_context_get_sink_input_info(
                     context_, stream,
                     [](pa_context*, const pa_sink_input_info* info, int eol, void* self) {
                       auto* p = static_cast<PulseSound*>(self);
                       if (info) p->deviceIndex_ = info->sink;
                       if (eol) p->answer_ = eol > 0 ? 1 : 0;
                       p->Signal();
                     },
                     this)
               : pa_context_get_source_output_info(
                     context_, stream,
                     [](pa_context*, const pa_source_output_info* info, int eol, void* self) {
                       auto* p = static_cast<PulseSound*>(self);
                       if (info) p->deviceIndex_ = info->source;
                       if (eol) p->answer_ = eol > 0 ? 1 : 0;
                       p->Signal();
                     },
                     this);
  Complete(op, [&] { return answer_ >= 0 || !stillGood(); });
  if (answer_ != 1 || deviceIndex_ == PA_INVALID_INDEX) return false;
  // What that device is.
  answer_ = -1;
  deviceIsEcho_ = false;
  op = playback ? pa_context_get_sink_info_by_index(
                      context_, deviceIndex_,
                      [](pa_context*, const pa_sink_info* info, int eol, void* self) {
                        auto* p = static_cast<PulseSound*>(self);
                        if (info) p->deviceIsEcho_ = IsEchoCanceller(info->driver, info->name);
                        if (eol) p->answer_ = eol > 0 ? 1 : 0;
                        p->Signal();
                      },
                      this)
                : pa_context_get_source_info_by_index(
                      context_, deviceIndex_,
                      [](pa_context*, const pa_source_info* info, int eol, void* self) {
                        auto* p = static_cast<PulseSound*>(self);
                        if (info) p->deviceIsEcho_ = IsEchoCanceller(info->driver, info->name);
                        if (eol) p->answer_ = eol > 0 ? 1 : 0;
                        p->Signal();
                      },
                      this);
  Complete(op, [&] { return answer_ >= 0 || !stillGood(); });
  return answer_ == 1 && deviceIsEcho_;
}

bool PulseSound::BothOnEchoCanceller() {
  return OnEchoCanceller(playStream_, true) && OnEchoCanceller(recordStream_, false);
}

bool PulseSound::StreamReady(pa_stream* s) const {
  return s && pa_stream_get_state(s) == PA_STREAM_READY;
}

void PulseSound::DropStreams() {
  // A device check still asked of the server is about these streams only.
  for (pa_operation*& check : moveCheck_) {
    if (!check) continue;
    pa_operation_cancel(check);
    pa_operation_unref(check);
    check = nullptr;
  }
  bool halfMade = false;  // a stream the server has not yet answered cannot be disconnected
  for (pa_stream** s : {&playStream_, &recordStream_}) {
    if (!*s) continue;
    halfMade = halfMade || pa_stream_get_state(*s) == PA_STREAM_CREATING;
    pa_stream_set_state_callback(*s, nullptr, nullptr);
    pa_stream_set_write_callback(*s, nullptr, nullptr);
    pa_stream_set_read_callback(*s, nullptr, nullptr);
    pa_stream_set_moved_callback(*s, nullptr, nullptr);
    pa_stream_set_underflow_callback(*s, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(*s))) pa_stream_disconnect(*s);
    pa_stream_unref(*s);
    *s = nullptr;
  }
  // Ending the context ends such a stream too; the next Start connects anew.
  if (halfMade) DropContext();
}

void PulseSound::DropContext() {
  if (!context_) return;
  pa_context_set_state_callback(context_, nullptr, nullptr);
  if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

bool PulseSound::Reconnect() {
  DropStreams();
  streamsForPlayout_ = playout_ != nullptr;
  streamsForServerEcho_ = serverEcho_;
  playDevice_ = outputWanted_;
  recordDevice_ = inputWanted_;
  if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) {
    DropContext();
    if (!Connect() || !Identify()) return false;
  }
  // A chosen device the server does not know (unplugged, renamed) leaves the stream on
  // the default one, and the call says so.
  const bool outputGone = !playDevice_.empty() && !DeviceKnown(true, playDevice_);
  if (!ConnectPlayback(outputGone || playDevice_.empty() ? nullptr : playDevice_.c_str())) return false;
  if (outputGone) NoteDeviceGone(true);
  const bool inputGone = !recordDevice_.empty() && !DeviceKnown(false, recordDevice_);
  if (!ConnectRecord(inputGone || recordDevice_.empty() ? nullptr : recordDevice_.c_str())) return false;
  if (inputGone) NoteDeviceGone(false);
  return true;
}

void PulseSound::NoteDeviceGone(bool playback) {
  bool& noted = playback ? outputNoted_ : inputNoted_;
  if (noted) return;
  noted = true;
  pa_stream* s = playback ? playStream_ : recordStream_;
  const char* now = s ? pa_stream_get_device_name(s) : nullptr;
  char text[TextNote::kSize];
  std::snprintf(text, sizeof text, playback ? kOutputGoneNote : kInputGoneNote, now ? now : "?");
  (playback ? outputDeviceNote : inputDeviceNote).Set(text);
}

void PulseSound::OnUnderflow(pa_stream*, void* self) {
  if (static_cast<PulseSound*>(self)->playout_)
    playoutFigures.underruns.fetch_add(1, std::memory_order_relaxed);
}

void PulseSound::OnMoved(pa_stream* s, void* self) {
  auto* p = static_cast<PulseSound*>(self);
  if (s == p->playStream_) p->CheckChosenDevice(true);
  if (s == p->recordStream_) p->CheckChosenDevice(false);
}

// The server moves a stream when the user moves it, when a filter takes it over, and
// when its device goes away; only the last is news. Whether the chosen device is still
// there is asked here and answered in OnDeviceCheck.
void PulseSound::CheckChosenDevice(bool playback) {
  const std::string& chosen = playback ? playDevice_ : recordDevice_;
  if (chosen.empty() || (playback ? outputNoted_ : inputNoted_)) return;
  const char* now = pa_stream_get_device_name(playback ? playStream_ : recordStream_);
  if (now && chosen == now) return;  // back on it
  pa_operation*& check = moveCheck_[playback ? 0 : 1];
  if (check) {
    pa_operation_cancel(check);
    pa_operation_unref(check);
  }
  checkFound_[playback ? 0 : 1] = false;
  check = playback ? pa_context_get_sink_info_by_name(context_, chosen.c_str(),
                                                      OnDeviceCheck<pa_sink_info, true>, this)
                   : pa_context_get_source_info_by_name(context_, chosen.c_str(),
                                                        OnDeviceCheck<pa_source_info, false>, this);
}

template <class Info, bool kPlayback>
void PulseSound::OnDeviceCheck(pa_context* c, const Info* info, int eol, void* self) {
  auto* p = static_cast<PulseSound*>(self);
  const int i = kPlayback ? 0 : 1;
  if (info) p->checkFound_[i] = true;
  if (eol == 0) return;
  if (p->moveCheck_[i]) {
    pa_operation_unref(p->moveCheck_[i]);
    p->moveCheck_[i] = nullptr;
  }
  if (!p->checkFound_[i] && eol < 0 && pa_context_errno(c) == PA_ERR_NOENTITY) p->NoteDeviceGone(kPlayback);
}

bool PulseSound::Open(SoundStep step, const SoundSetup& setup) {
  switch (step) {
    case SoundStep::kOpenPlaybackDevice: {
      setup_ = setup;
      sampleFormat_.format = setup.format.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
      sampleFormat_.rate = setup.format.samplesPerSecond;
      sampleFormat_.channels = uint8_t(setup.format.channels);
      if (!pa_sample_spec_valid(&sampleFormat_) || loop_) return false;
      if (!StartLoop()) return false;
      const Locked hold(*this);
      return Connect() && HasDefaultDevice(true);
    }
    case SoundStep::kSetCooperativeLevel: {
      if (!loop_) return false;
      const Locked hold(*this);
      return context_ && Identify();
    }
    case SoundStep::kCreatePlaybackBuffer: {
      if (!loop_ || !playback_.Create(setup.bufferBytes, setup.silence)) return false;
      const Locked hold(*this);
      return context_ && ConnectPlayback(nullptr);
    }
    case SoundStep::kOpenCaptureDevice: {
      if (!loop_) return false;
      const Locked hold(*this);
      return context_ && HasDefaultDevice(false);
    }
    case SoundStep::kCreateCaptureBuffer: {
      if (!loop_ || !capture_.Create(setup.bufferBytes, setup.silence)) return false;
      const Locked hold(*this);
      return context_ && ConnectRecord(nullptr);
    }
    case SoundStep::kPlaybackNotify:
      return playback_.OpenNotification();
    case SoundStep::kCaptureNotify:
      return capture_.OpenNotification();
    case SoundStep::kPlaybackPositions:
      return playback_.SetPositions(setup.blockSize);
    case SoundStep::kCapturePositions:
      opened_ = capture_.SetPositions(setup.blockSize);
      return opened_;
  }
  return false;
}

bool PulseSound::SetPlayout(PlayoutStage* playout) {
  playoutWanted_ = playout;
  return true;
}

void PulseSound::Start() {
  if (!opened_) return;
  const Locked hold(*this);
  playout_ = playoutWanted_;
  serverEcho_ = extSettings.echoMode == EchoMode::kServer;
  outputWanted_ = extSettings.outputDevice;
  inputWanted_ = extSettings.inputDevice;
  outputNoted_ = false;
  inputNoted_ = false;
  playoutFigures.underruns.store(0, std::memory_order_relaxed);
  if (!StreamReady(playStream_) || !StreamReady(recordStream_) ||
      streamsForPlayout_ != (playout_ != nullptr) || streamsForServerEcho_ != serverEcho_ ||
      playDevice_ != outputWanted_ || recordDevice_ != inputWanted_)
    Reconnect();
  // The server moves streams that want a filter when they connect, so by now both are
  // where they will stay. A call without sound says nothing of the echo canceller.
  onServerEcho_ = false;
  if (serverEcho_ && StreamReady(playStream_) && StreamReady(recordStream_)) {
    onServerEcho_ = BothOnEchoCanceller();
    if (!onServerEcho_) serverEchoNote.Set(kServerEchoNoteText);
  }
  // What the buffers held from the last call is not played or sent again.
  playback_.Clear();
  capture_.Clear();
  if (playout_) {
    const auto frames = [this](uint32_t bytes) { return int32_t(bytes / pa_frame_size(&sampleFormat_)); };
    // The margin starts at kLowMarginMs; the sound written lies in the stream, so the
    // stage counts no queue of the layer's own.
    playout_->Begin(setup_, frames(BytesFor(kLowMarginMs)), 0);
    if (!pushBuffer_) {
      // Room for the few blocks of a burst that a push keeps, resampled, and the tail.
      const int32_t blockFrames = frames(uint32_t(setup_.blockSize));
      pushFrames_ = 6 * blockFrames + 512;
      pushBuffer_.reset(new uint8_t[std::size_t(pushFrames_) * pa_frame_size(&sampleFormat_)]());
    }
    soundEnd_ = 0;
  } else {
    playback_.Start();
  }
  capture_.Start();
  heldPieces_ = 0;
  for (pa_stream* s : {playStream_, recordStream_})
    if (StreamReady(s)) Forget(pa_stream_cork(s, 0, nullptr, nullptr));
  if (playout_ && StreamReady(playStream_)) {
    // Fed on arrival: the timing from now on, once every kTimingMs; then the nudges.
    startedUs_ = pa_rtclock_now();
    Forget(pa_stream_update_timing_info(playStream_, nullptr, nullptr));
    StopTiming();
    timingEvent_ = pa_context_rttime_new(context_, startedUs_ + pa_usec_t(kTimingMs) * PA_USEC_PER_MSEC,
                                         OnTimingTick, this);
    arrivalWake.Listen(wakeFd_);
  }
  // Requests the server made while the stream was stopped are answered now.
  if (StreamReady(playStream_) && !playout_) {
    const size_t n = pa_stream_writable_size(playStream_);
    if (n != size_t(-1) && n > 0) Write(n);
  }
}

void PulseSound::Stop() {
  if (!loop_) {
    playback_.Stop();
    capture_.Stop();
    return;
  }
  const Locked hold(*this);
  // With the lock held no callback runs; every later one finds the buffers stopped.
  playback_.Stop();
  capture_.Stop();
  playout_ = nullptr;
  arrivalWake.Listen(-1);
  StopTiming();
  // Nothing of this call may reach the next one. A corked and flushed stream still
  // keeps the server's resampling history of the last few milliseconds, and a record
  // stream would hand them to the next call as its first sound; so both streams end
  // here and the next Start opens new ones.
  DropStreams();
}

template <class Fill>
void PulseSound::Feed(size_t nbytes, Fill fill) {
  const size_t frame = pa_frame_size(&sampleFormat_);
  while (nbytes >= frame) {
    void* data = nullptr;
    size_t n = nbytes;
    if (pa_stream_begin_write(playStream_, &data, &n) < 0 || !data) return;
    n = std::min(n, nbytes);
    n -= n % frame;
    const size_t given = n == 0 ? 0 : fill(static_cast<uint8_t*>(data), n, frame);
    if (given == 0) {
      pa_stream_cancel_write(playStream_);
      return;
    }
    if (pa_stream_write(playStream_, data, given, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    // Less than asked: the next block is not filled yet; the server asks again.
    if (given < n) return;
    nbytes -= n;
  }
}

void PulseSound::Write(size_t nbytes) {
  if (!playStream_) return;
  if (playout_) {
    Feed(nbytes, [this](uint8_t* out, size_t n, size_t frame) {
      playout_->Render(out, int32_t(n / frame));
      return n;
    });
    return;
  }
  if (!playback_.Running()) return;
  Feed(nbytes, [this](uint8_t* out, size_t n, size_t frame) {
    size_t given = playback_.Play(out, n);
    // Whole frames only (a block need not be a whole number of frames).
    if (const size_t part = given % frame; part != 0) given += playback_.Play(out + given, frame - part);
    return given;
  });
}

void PulseSound::Read(size_t nbytes) {
  if (!recordStream_) return;
  // Takes what the server said is there, and no more: every call into the library
  // costs (it checks for a fork each time), and this runs for every fragment.
  while (nbytes > 0) {
    const void* data = nullptr;
    size_t n = 0;
    if (pa_stream_peek(recordStream_, &data, &n) < 0 || n == 0) return;
    // A gap in the recording (data null) still takes its time: it is recorded as silence.
    capture_.Record(static_cast<const uint8_t*>(data), n);
    pa_stream_drop(recordStream_);
    nbytes -= std::min(n, nbytes);
  }
}

bool PulseSound::Connected() {
  if (!loop_) return false;
  const Locked hold(*this);
  return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY &&
         StreamReady(playStream_) && StreamReady(recordStream_);
}

int64_t PulseSound::LatencyUs(pa_stream* s) {
  if (!StreamReady(s)) return -1;
  answer_ = -1;
  pa_operation* op = pa_stream_update_timing_info(
      s,
      [](pa_stream*, int success, void* self) {
        auto* p = static_cast<PulseSound*>(self);
        p->answer_ = success ? 1 : 0;
        p->Signal();
      },
      this);
  if (!Complete(op, [this] { return answer_ >= 0; })) return -1;
  pa_usec_t usec = 0;
  int negative = 0;
  if (answer_ != 1 || pa_stream_get_latency(s, &usec, &negative) < 0) return -1;
  return negative ? -int64_t(usec) : int64_t(usec);
}

int64_t PulseSound::PlaybackLatencyUs() {
  if (!loop_) return -1;
  const Locked hold(*this);
  return LatencyUs(playStream_);
}

int64_t PulseSound::PlaybackLagUs() const {
  if (!pa_sample_spec_valid(&sampleFormat_)) return 0;
  return int64_t(pa_bytes_to_usec(uint64_t(playback_.NotifyLag()), &sampleFormat_));
}

int64_t PulseSound::RecordLatencyUs() {
  if (!loop_) return -1;
  const Locked hold(*this);
  return LatencyUs(recordStream_);
}
