#include "sound/pulse/SideStream.h"

#include <pulse/rtclock.h>

#include <utility>

namespace {

constexpr const char* kName = "FYX";
constexpr const char* kIconName = "fyx";
constexpr const char* kRole = "test";

}  // namespace

SideStream::SideStream(std::string server, int waitMs, const char* threadName)
    : server_(std::move(server)), waitMs_(waitMs), threadName_(threadName) {}

SideStream::~SideStream() { Close(); }

pa_proplist* SideStream::StreamProperties(const char* name) {
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kName);
  pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, kIconName);
  pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, kRole);
  if (name) pa_proplist_sets(props, PA_PROP_MEDIA_NAME, name);
  return props;
}

bool SideStream::OpenStream() {
  if (loop_) Close();
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) {
    SetState(State::kFailed);
    return false;
  }
  pa_threaded_mainloop_set_name(loop_, threadName_);
  SetState(State::kOpening);
  pa_proplist* props = StreamProperties(nullptr);
  context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), kName, props);
  pa_proplist_free(props);
  if (!context_) {
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    SetState(State::kFailed);
    return false;
  }
  pa_context_set_state_callback(context_, OnContextState, this);
  // Before the loop runs nothing else touches these: no lock needed yet.
  limit_ = pa_context_rttime_new(context_, pa_rtclock_now() + pa_usec_t(waitMs_) * PA_USEC_PER_MSEC,
                                 OnTimeLimit, this);
  // Never start a server: a desktop without one shows the meter as unavailable.
  if (pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                         nullptr) < 0)
    SetState(State::kFailed);
  if (pa_threaded_mainloop_start(loop_) < 0) {
    SetState(State::kFailed);
    return false;
  }
  return true;
}

void SideStream::Close() {
  if (!loop_) {
    SetState(State::kClosed);
    return;
  }
  pa_threaded_mainloop_lock(loop_);
  if (stream_) {
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  if (limit_) {
    pa_threaded_mainloop_get_api(loop_)->time_free(limit_);
    limit_ = nullptr;
  }
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  pa_threaded_mainloop_unlock(loop_);
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
  SetState(State::kClosed);
}

void SideStream::Finish() { SetState(State::kFinished); }

void SideStream::Fail() {
  const State s = GetState();
  if (s == State::kFinished || s == State::kFailed) return;
  SetState(State::kFailed);
  // What is left is let go at Close; nothing more of it calls back.
  if (stream_) {
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
  }
}

void SideStream::OnContextState(pa_context* c, void* self) {
  auto* p = static_cast<SideStream*>(self);
  const pa_context_state_t s = pa_context_get_state(c);
  if (s == PA_CONTEXT_READY) {
    if (p->stream_ || p->GetState() != State::kOpening) return;
    p->stream_ = p->MakeStream(c);
    if (!p->stream_) {
      p->Fail();
      return;
    }
    pa_stream_set_state_callback(p->stream_, OnStreamState, p);
    // A stream the server has already settled (it can be before its callback was set).
    OnStreamState(p->stream_, p);
  } else if (!PA_CONTEXT_IS_GOOD(s)) {
    p->Fail();
  }
}

void SideStream::OnStreamState(pa_stream* s, void* self) {
  auto* p = static_cast<SideStream*>(self);
  const pa_stream_state_t st = pa_stream_get_state(s);
  if (st == PA_STREAM_READY) {
    if (p->GetState() != State::kOpening) return;
    p->SetState(State::kRunning);
    p->OnReady(s);
  } else if (!PA_STREAM_IS_GOOD(st)) {
    p->Fail();
  }
}

void SideStream::OnTimeLimit(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  auto* p = static_cast<SideStream*>(self);
  if (p->GetState() == State::kOpening) p->Fail();
}
