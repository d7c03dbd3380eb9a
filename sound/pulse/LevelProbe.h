#pragma once
// The microphone's level while no call runs: a record stream of its own on the chosen
// source (SideStream), measured in windows of kWindowMs. Opened by the microphone test
// while it is shown and no call runs, closed when it is hidden or a call starts.

#include <string>

#include "sound/SoundLevel.h"
#include "sound/pulse/SideStream.h"

class LevelProbe final : public SideStream {
 public:
  static constexpr uint32_t kRate = 16000;  // the probe's own format: mono 16-bit
  static constexpr int kWindowMs = 50;      // one level per window of recorded sound
  static constexpr int kOpenWaitMs = 3000;

  explicit LevelProbe(std::string server = {}, int waitMs = kOpenWaitMs);
  ~LevelProbe() override;

  // User-interface thread: records from `device` (the server's name of a source;
  // empty for its default) from now on, closing what was open; returns at once. The
  // state says how it goes (SideStream::State); the level counts from 0 again.
  bool Open(const std::string& device);
  using SideStream::Close;

  // Any thread: the level of the latest window and how many windows there were since
  // Open (none while the stream opens or when it failed).
  LevelFigure::Reading Level() const { return level_.Read(); }

 private:
  pa_stream* MakeStream(pa_context* context) override;
  static void OnRead(pa_stream* s, size_t nbytes, void* self);

  std::string device_;
  LevelWindow window_;  // the main loop's
  LevelFigure level_;   // put by the main loop's thread
};
