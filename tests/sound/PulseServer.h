#pragma once
// Test helpers for a real PulseAudio server: a private daemon per test process
// (started with tests/tools/pulse-daemon), a tone fed into its virtual microphone,
// a recording of one of its sources, and the analysis of a recorded tone.

#include <pulse/sample.h>
#include <pulse/simple.h>
#include <pulse/timeval.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// Whether `pred` comes true within `limit`, looking every 5 ms: what the server and
// the library's thread do is waited for, never slept through.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class PulseServer {
 public:
  PulseServer();  // makes the test process the reaper of the daemons it starts
  ~PulseServer();  // stops the daemon and removes its directory

  // Starts the daemon (again, at the same address after Stop or Kill), with the
  // microphone fed from `micFile` over and over when one is given. With `filters`
  // it loads filters (the echo canceller) on a stream's request, as a desktop's
  // PulseAudio does; without, it is a server configured not to. Returns false with a
  // reason in Error() when it cannot.
  bool Start(const std::string& micFile = {}, bool filters = true);
  // A file in the daemon's directory.
  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }
  // Ends the daemon in an orderly way / at once (SIGKILL), and waits for it.
  void Stop();
  void Kill();

  const std::string& Address() const { return address_; }
  // The running daemon's process id; 0 when there is none.
  pid_t Pid() const;
  const std::string& Error() const { return error_; }
  // Runs a shell command against the server (PULSE_SERVER set); its standard output.
  std::string Run(const std::string& command) const;

 private:
  std::string dir_;
  std::string address_;
  std::string error_;
};

// Plays a sine tone of whole hertz into the virtual microphone ("fyx_mic_feed") until
// destroyed, at half of full scale. The server itself makes the tone (its module-sine),
// so a test process that a loaded machine holds up cannot starve the microphone.
class ToneFeeder {
 public:
  static constexpr double kAmplitude = 0.5;
  ToneFeeder(const std::string& server, double frequency);
  ~ToneFeeder();
  ToneFeeder(const ToneFeeder&) = delete;
  ToneFeeder& operator=(const ToneFeeder&) = delete;
  // The tone is still loaded on the server (false once the server has gone).
  bool Running() const;

 private:
  std::string server_;
  std::string module_;  // the server's index of the tone's module; empty on failure
};

// A recording of `source` at `rate` (its left channel), from construction on. What
// the server records waits in the stream until Read takes it, so the samples count
// from the moment of connection, however late the test thread reads them.
class SourceRecorder {
 public:
  SourceRecorder(const std::string& server, const char* source, uint32_t rate);
  ~SourceRecorder();
  SourceRecorder(const SourceRecorder&) = delete;
  SourceRecorder& operator=(const SourceRecorder&) = delete;
  bool Ok() const { return stream_ != nullptr; }  // false when the server refused
  // The next `seconds` of the recording as samples in -1..1; empty on failure.
  std::vector<double> Read(double seconds);

 private:
  pa_simple* stream_ = nullptr;
  uint32_t rate_;
};

// Writes a mono 16-bit WAV file of a sine tone.
bool WriteToneWav(const std::string& path, uint32_t rate, double frequency, double amplitude,
                  double seconds);

// Samples in -1..1 from a block in the stream format (8-bit unsigned or 16-bit LE).
void AppendSamples(std::vector<double>& out, const uint8_t* bytes, int32_t length, int32_t bits);
// The stream-format bytes of a sine tone, sample n0 onward (phase-continuous).
void ToneBytes(uint8_t* out, int32_t length, int32_t bits, double frequency, double amplitude,
               uint32_t rate, int64_t& n0);

struct ToneFit {
  double frequency = 0;       // Hz, from the rising zero crossings
  double rms = 0;             // of all samples
  double worstPeriodError = 0;  // largest difference of one period from the mean, in samples
  int periods = 0;
};
ToneFit FitTone(const std::vector<double>& samples, uint32_t rate);
