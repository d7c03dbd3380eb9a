// What the sound layer adds on top of the block structure, on a private PulseAudio
// daemon with null devices (tests/tools/pulse-daemon), and the processor time the
// process spends per second of a running device.
//
// Playback: what was handed out but not yet played, less the playback buffer's
// notification lag (which counts a block start as reached only that much after
// handing it out): what is left is how much earlier than being heard the pump learns
// of a block (negative: later). Capture: the server's account of what was recorded
// but not yet handed to the emulated buffer.
//
// Each iteration's "time" is one latency sample (manual time), so the report's
// mean is the mean latency; the counters give the largest sample. Recorded audio
// reaches the client in fragments (PulseSound::kRecordFragmentMs), so capture adds
// up to one fragment on top of its figure.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "link/BlockRing.h"
#include "settings/Settings.h"
#include "sound/CSoundDevice.h"
#include "sound/pulse/PulseSound.h"
#include "sound/PulseServer.h"

namespace {

// One daemon and one running device for the whole run.
struct Rig {
  PulseServer server;
  PulseSound* sound = nullptr;
  std::unique_ptr<CSoundDevice> device;
  bool ok = false;

  Rig() {
    settings.bufferCount = 16;
    if (!server.Start()) {
      std::fprintf(stderr, "no sound server: %s\n", server.Error().c_str());
      return;
    }
    auto backend = std::make_unique<PulseSound>(server.Address());
    sound = backend.get();
    device = std::make_unique<CSoundDevice>(std::move(backend));
    ok = device->statusText.empty();
    if (ok) {
      device->Start();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }
  ~Rig() {
    if (device) device->Stop();
  }
  // Keeps the rings moving as the link would.
  static void Drain() {
    while (!SendRing.IsEmpty()) SendRing.AdvanceRead();
    while (!ReceiveRing.IsFull()) ReceiveRing.AdvanceWrite();
  }
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

template <class Sample>
void Latency(benchmark::State& state, Sample sample) {
  Rig& rig = TheRig();
  if (!rig.ok) {
    state.SkipWithError("no sound server or the device did not open");
    return;
  }
  double worst = -1e9;
  for (auto _ : state) {
    Rig::Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(37));
    std::optional<int64_t> us;
    for (int attempt = 0; attempt < 5 && !us; ++attempt) us = sample(rig);  // no timing yet
    if (!us) {
      state.SkipWithError("the server gave no latency");
      return;
    }
    worst = std::max(worst, double(*us) / 1000.0);
    // Manual time must not be negative; the counters carry the signed figures.
    state.SetIterationTime(std::max(0.0, double(*us) / 1e6));
    state.counters["mean_ms"] += double(*us) / 1000.0;
  }
  state.counters["worst_ms"] = worst;
  state.counters["mean_ms"] = benchmark::Counter(state.counters["mean_ms"], benchmark::Counter::kAvgIterations);
}

std::optional<int64_t> Known(int64_t us) { return us < 0 ? std::nullopt : std::optional<int64_t>(us); }

void BM_PlaybackLatency(benchmark::State& state) {
  Latency(state, [](Rig& rig) -> std::optional<int64_t> {
    if (const auto us = Known(rig.sound->PlaybackLatencyUs())) return *us - rig.sound->PlaybackLagUs();
    return std::nullopt;
  });
}
void BM_CaptureLatency(benchmark::State& state) {
  Latency(state, [](Rig& rig) { return Known(rig.sound->RecordLatencyUs()); });
}

// Processor time of the whole process (the pumps, the library's thread and this
// loop standing in for the link) per second of wall time while the device runs.
void BM_RunningCpu(benchmark::State& state) {
  Rig& rig = TheRig();
  if (!rig.ok) {
    state.SkipWithError("no sound server or the device did not open");
    return;
  }
  const auto cpu = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  double share = 0;
  for (auto _ : state) {
    const double c0 = cpu();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
      Rig::Drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    share = (cpu() - c0) / wall;
    state.SetIterationTime(wall);
  }
  state.counters["cpu_percent"] = share * 100.0;
}

}  // namespace

BENCHMARK(BM_PlaybackLatency)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureLatency)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunningCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
