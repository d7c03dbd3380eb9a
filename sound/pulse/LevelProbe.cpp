#include "sound/pulse/LevelProbe.h"

#include <utility>

namespace {

constexpr pa_sample_spec kFormat{PA_SAMPLE_S16LE, LevelProbe::kRate, 1};

}  // namespace

LevelProbe::LevelProbe(std::string server, int waitMs) : SideStream(std::move(server), waitMs, "fyx-level") {}

LevelProbe::~LevelProbe() { Close(); }

bool LevelProbe::Open(const std::string& device) {
  Close();
  device_ = device;
  window_.Reset(int32_t(kRate) * kWindowMs / 1000);
  level_.Clear();
  return OpenStream();
}

pa_stream* LevelProbe::MakeStream(pa_context* context) {
  pa_proplist* props = StreamProperties("FYX microphone level");
  pa_stream* s = pa_stream_new_with_proplist(context, "FYX microphone level", &kFormat, nullptr, props);
  pa_proplist_free(props);
  if (!s) return nullptr;
  pa_stream_set_read_callback(s, OnRead, this);
  pa_buffer_attr attr{};
  attr.maxlength = uint32_t(-1);
  attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
  attr.fragsize = uint32_t(pa_usec_to_bytes(pa_usec_t(kWindowMs) * PA_USEC_PER_MSEC / 2, &kFormat));
  if (pa_stream_connect_record(s, device_.empty() ? nullptr : device_.c_str(), &attr,
                               PA_STREAM_ADJUST_LATENCY) < 0) {
    pa_stream_unref(s);
    return nullptr;
  }
  return s;
}

void LevelProbe::OnRead(pa_stream* s, size_t, void* self) {
  auto* p = static_cast<LevelProbe*>(self);
  const void* data = nullptr;
  size_t n = 0;
  while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &n) == 0 && n > 0) {
    // A hole (data null) is sound the server did not have: not counted.
    if (data) p->window_.Add(static_cast<const int16_t*>(data), int32_t(n / 2), [p](SoundLevel level) {
      p->level_.Put(level);
    });
    pa_stream_drop(s);
  }
}
