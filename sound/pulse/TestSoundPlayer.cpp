#include "sound/pulse/TestSoundPlayer.h"

#include <utility>

#include "sound/TestSound.h"

namespace {

constexpr pa_sample_spec kFormat{PA_SAMPLE_S16LE, TestSoundPlayer::kRate, 1};

}  // namespace

TestSoundPlayer::TestSoundPlayer(std::string server, int waitMs)
    : SideStream(std::move(server), waitMs, "fyx-test-sound"), sound_(MakeTestSound(kRate)) {}

TestSoundPlayer::~TestSoundPlayer() { Close(); }

bool TestSoundPlayer::Play(const std::string& device) {
  Close();
  device_ = device;
  return OpenStream();
}

pa_stream* TestSoundPlayer::MakeStream(pa_context* context) {
  pa_proplist* props = StreamProperties("FYX test sound");
  pa_stream* s = pa_stream_new_with_proplist(context, "FYX test sound", &kFormat, nullptr, props);
  pa_proplist_free(props);
  if (!s) return nullptr;
  // The server's buffer sizes: the whole sound is written at once, and the drain asked
  // for right after starts it, shorter as it is than the stream's prebuffer. (Without
  // a prebuffer the server never reports the drain done.)
  if (pa_stream_connect_playback(s, device_.empty() ? nullptr : device_.c_str(), nullptr, PA_STREAM_NOFLAGS,
                                 nullptr, nullptr) < 0) {
    pa_stream_unref(s);
    return nullptr;
  }
  return s;
}

void TestSoundPlayer::OnReady(pa_stream* s) {
  // The library copies the samples; the stream then plays them out and says so.
  if (pa_stream_write(s, sound_.data(), sound_.size() * sizeof(int16_t), nullptr, 0, PA_SEEK_RELATIVE) < 0) {
    Fail();
    return;
  }
  pa_operation* op = pa_stream_drain(s, OnDrained, this);
  if (!op) {
    Fail();
    return;
  }
  pa_operation_unref(op);
}

void TestSoundPlayer::OnDrained(pa_stream*, int success, void* self) {
  auto* p = static_cast<TestSoundPlayer*>(self);
  if (success && p->GetState() == State::kRunning) p->Finish();
}
