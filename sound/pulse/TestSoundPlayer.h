#pragma once
// Plays the test sound (sound/TestSound) once on the chosen speaker through a playback
// stream of its own (SideStream), apart from the call: during a call it is heard beside
// the far side's voice on this speaker only, and never reaches what is sent.

#include <string>
#include <vector>

#include "sound/pulse/SideStream.h"

class TestSoundPlayer final : public SideStream {
 public:
  static constexpr uint32_t kRate = 48000;  // mono 16-bit
  static constexpr int kOpenWaitMs = 3000;

  explicit TestSoundPlayer(std::string server = {}, int waitMs = kOpenWaitMs);
  ~TestSoundPlayer() override;

  // User-interface thread: plays the test sound from its start on `device` (the
  // server's name of a sink; empty for its default), ending one still playing; returns
  // at once. State kRunning while it plays, kFinished once it has played out, kFailed
  // when it cannot be played.
  bool Play(const std::string& device);
  // User-interface thread: ends what plays. Harmless when nothing does.
  void Stop() { Close(); }

  // The samples it plays (for checks).
  const std::vector<int16_t>& Sound() const { return sound_; }

 private:
  pa_stream* MakeStream(pa_context* context) override;
  void OnReady(pa_stream* s) override;
  static void OnDrained(pa_stream* s, int success, void* self);

  std::vector<int16_t> sound_;
  std::string device_;
};
