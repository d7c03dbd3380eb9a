#include "sound/pulse/DeviceList.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// What one listing collects; the library's callbacks fill it on the calling thread.
struct Listing {
  SoundDeviceLists lists;
  int listsDone = 0;    // lists whose end has come (0..2)
  bool failed = false;  // one of them ended with an error
};

SoundDeviceEntry Entry(const char* name, const char* description) {
  SoundDeviceEntry e;
  e.name = name ? name : "";
  e.description = description && *description ? description : e.name;
  return e;
}

void OnSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* l = static_cast<Listing*>(data);
  if (info && info->name) l->lists.outputs.push_back(Entry(info->name, info->description));
  if (eol) {
    ++l->listsDone;
    l->failed = l->failed || eol < 0;
  }
}

void OnSource(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* l = static_cast<Listing*>(data);
  // A monitor records what a sink plays: not a microphone.
  if (info && info->name && info->monitor_of_sink == PA_INVALID_INDEX)
    l->lists.inputs.push_back(Entry(info->name, info->description));
  if (eol) {
    ++l->listsDone;
    l->failed = l->failed || eol < 0;
  }
}

// Runs `loop` until done() or `deadline`; whether done() holds. Each round waits no
// longer than what is left of the time.
template <class Done>
bool RunUntil(pa_mainloop* loop, Clock::time_point deadline, Done done) {
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (pa_mainloop_prepare(loop, int(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
        pa_mainloop_dispatch(loop) < 0)
      return false;
  }
  return true;
}

}  // namespace

SoundDeviceLists ListSoundDevices(const std::string& server, int waitMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return {};
  Listing listing;
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "FYX");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "fyx");
  pa_context* context = pa_context_new_with_proplist(pa_mainloop_get_api(loop), "FYX", props);
  pa_proplist_free(props);
  bool ok = false;
  if (context &&
      pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const auto settled = [context] {
      const pa_context_state_t s = pa_context_get_state(context);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    };
    if (RunUntil(loop, deadline, settled) && pa_context_get_state(context) == PA_CONTEXT_READY) {
      pa_operation* sinks = pa_context_get_sink_info_list(context, OnSink, &listing);
      pa_operation* sources = pa_context_get_source_info_list(context, OnSource, &listing);
      if (sinks && sources) {
        const auto ended = [&] {
          return listing.listsDone == 2 || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
        };
        ok = RunUntil(loop, deadline, ended) && listing.listsDone == 2 && !listing.failed;
      }
      // Unanswered ones no longer call back into `listing`.
      for (pa_operation* op : {sinks, sources}) {
        if (!op) continue;
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
        pa_operation_unref(op);
      }
    }
  }
  if (context) {
    pa_context_set_state_callback(context, nullptr, nullptr);
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) pa_context_disconnect(context);
    pa_context_unref(context);
  }
  pa_mainloop_free(loop);
  if (!ok) return {};
  listing.lists.reached = true;
  return std::move(listing.lists);
}
