/*
 * Runs a private PulseAudio daemon for sound tests and makes, records and measures tones.
 * PulseServer drives the daemon through shell commands, and the address from a successful Start is
 * what the tone feeder and the recorder connect to. Recorded samples, or stream blocks turned into
 * samples, go to FitTone for measuring. Failures come back as false, empty text, an empty vector
 * or a null stream, so callers must check for them.
 */
#include "sound/PulseServer.h"

#include <pulse/simple.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>

namespace {

// The exit status is dropped, so callers judge success by the text alone. A pipe that cannot be
// opened gives an empty string.
std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Single quotes keep spaces and dollar signs from the shell, but the text must hold no single
// quote itself.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// A shell command against the server at `address`: its standard output.
std::string RunOn(const std::string& address, const std::string& command) {
  return Capture("PULSE_SERVER=" + Quote(address) + " " + command + " 2>/dev/null");
}

// Reaps daemons and feeders that ended (they are our children once their starter
// script has exited).
void Reap() {
  // Zero (children still running) and -1 (no children) both end the loop, so it never blocks. It
  // takes any ended child, so a status wanted elsewhere must be collected first.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// Gives 0 when the file is missing or holds no number, which callers take as no daemon.
pid_t DaemonPid(const std::string& dir) {
  std::ifstream in(dir + "/daemon.pid");
  pid_t pid = 0;
  in >> pid;
  return pid;
}

}  // namespace

PulseServer::PulseServer() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const char* tmp = std::getenv("TMPDIR");
  // A TMPDIR that is unset, empty or 40 characters or longer gives way to /tmp; Linux limits a
  // Unix socket path to 108 bytes.
  std::string base = tmp && *tmp && std::string(tmp).size() < 40 ? tmp : "/tmp";
  std::string pattern = base + "/fyx-pa.XXXXXX";
  // mkdtemp fills in the X's in place. On failure dir_ stays empty, and Start, Stop and Pid test
  // for that.
  if (::mkdtemp(pattern.data())) dir_ = pattern;
}

PulseServer::~PulseServer() {
  // Stop comes before the removal, since it finds the daemon through the files in this directory.
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

bool PulseServer::Start(const std::string& micFile, bool filters) {
  if (dir_.empty()) {
    error_ = "no temporary directory for the daemon";
    return false;
  }
  if (::access(PULSE_DAEMON_TOOL, X_OK) != 0 || Capture("command -v pulseaudio").empty()) {
    error_ = "pulseaudio or " PULSE_DAEMON_TOOL " is not available";
    return false;
  }
  // The daemon goes away by itself should this process end without stopping it.
  std::string command = "PULSE_DAEMON_OWNER=" + std::to_string(::getpid()) +
                        (filters ? " " : " PULSE_DAEMON_FILTERS=0 ") + std::string(PULSE_DAEMON_TOOL) +
                        " start " + Quote(dir_);
  if (!micFile.empty()) command += " " + Quote(micFile);
  // Error output is merged in so that a failed start can explain itself in error_.
  std::string out = Capture(command + " 2>&1");
  Reap();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // The address is the last line, whatever was printed before it: "note\nunix:/x" gives "unix:/x".
  // A single line is taken whole.
  const std::size_t line = out.rfind('\n');
  const std::string last = line == std::string::npos ? out : out.substr(line + 1);
  if (last.rfind("unix:", 0) != 0) {
    std::ifstream log(dir_ + "/daemon.log");
    error_ = "the PulseAudio daemon did not start: " + out + "\n" +
             std::string(std::istreambuf_iterator<char>(log), {});
    return false;
  }
  address_ = last;
  return true;
}

void PulseServer::Stop() {
  if (dir_.empty()) return;
  // Read before the stop command, after which the pid file may be gone.
  const pid_t pid = DaemonPid(dir_);
  Capture(std::string(PULSE_DAEMON_TOOL) + " stop " + Quote(dir_) + " 2>&1");
  // Waits until the daemon has really ended. If it was already reaped, waitpid fails at once and
  // nothing hangs.
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  Reap();
}

pid_t PulseServer::Pid() const { return dir_.empty() ? 0 : DaemonPid(dir_); }

void PulseServer::Kill() {
  const pid_t pid = Pid();
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // A killed daemon cannot clean up after itself; a stale file would make Pid() report a dead
  // process, whose number may later belong to another.
  std::filesystem::remove(dir_ + "/daemon.pid");
}

std::string PulseServer::Run(const std::string& command) const {
  return RunOn(address_, command);
}

ToneFeeder::ToneFeeder(const std::string& server, double frequency) : server_(server) {
  std::string index = RunOn(server_, "pactl load-module module-sine sink=fyx_mic_feed frequency=" +
                                         std::to_string(std::lround(frequency)));
  while (!index.empty() && std::isspace(static_cast<unsigned char>(index.back()))) index.pop_back();
  // Only a plain number counts as a module index; anything else leaves module_ empty, and the
  // destructor then unloads nothing.
  if (!index.empty() && index.find_first_not_of("0123456789") == std::string::npos) module_ = index;
}

ToneFeeder::~ToneFeeder() {
  if (!module_.empty()) RunOn(server_, "pactl unload-module " + module_);
}

bool ToneFeeder::Running() const {
  if (module_.empty()) return false;
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "\n" + a temporary string.
  std::string list(1, '\n');
  // The newline in front lets the first module match like the others. Searching for newline, index
  // and tab keeps module 2 from matching 12.
  list += RunOn(server_, "pactl list short modules");
  std::string line(1, '\n');
  line += module_;
  line += "\tmodule-sine\t";
  return list.find(line) != std::string::npos;
}

SourceRecorder::SourceRecorder(const std::string& server, const char* source, uint32_t rate)
    : rate_(rate) {
  // Two channels, of which Read keeps the left: a server that downmixes a stereo
  // monitor to mono may average the channels (PulseAudio) or add them at -3 dB each
  // (PipeWire), which reads a mono signal played on both 3 dB high; one channel of the
  // two is the signal itself on both.
  const pa_sample_spec format{PA_SAMPLE_S16LE, rate, 2};
  pa_buffer_attr attr{};
  attr.maxlength = uint32_t(-1);
  attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
  // Asks for pieces of 20 ms, so short reads need not wait for a large one: at 48000 Hz that is
  // 960 frames of 4 bytes, 3840 bytes.
  attr.fragsize = uint32_t(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &format));
  int error = 0;
  stream_ = pa_simple_new(server.c_str(), "fyx-test", PA_STREAM_RECORD, source, "recording",
                          &format, nullptr, &attr, &error);
}

SourceRecorder::~SourceRecorder() {
  if (stream_) pa_simple_free(stream_);
}

std::vector<double> SourceRecorder::Read(double seconds) {
  // Two values per frame: half a second at 48000 Hz needs 48000 values and returns 24000 samples.
  // The read blocks until all have arrived.
  std::vector<int16_t> raw(2 * std::size_t(double(rate_) * seconds));
  std::vector<double> out;
  int error = 0;
  if (stream_ && pa_simple_read(stream_, raw.data(), raw.size() * 2, &error) >= 0)
    for (std::size_t i = 0; i < raw.size(); i += 2) out.push_back(double(raw[i]) / 32768.0);
  return out;
}

bool WriteToneWav(const std::string& path, uint32_t rate, double frequency, double amplitude,
                  double seconds) {
  const auto frames = uint32_t(double(rate) * seconds);
  std::ofstream out(path, std::ios::binary);
  const auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.put(char((v >> (8 * i)) & 0xFF));
  };
  const auto put16 = [&](uint16_t v) {
    out.put(char(v & 0xFF));
    out.put(char(v >> 8));
  };
  out.write("RIFF", 4);
  // The 36 is 4 bytes for "WAVE", 24 for the format chunk and 8 for the data chunk's header.
  put32(36 + frames * 2);
  out.write("WAVEfmt ", 8);
  put32(16);
  put16(1);         // linear PCM
  put16(1);         // mono
  put32(rate);
  put32(rate * 2);  // bytes per second
  put16(2);         // bytes per frame
  put16(16);        // bits per sample
  out.write("data", 4);
  put32(frames * 2);
  for (uint32_t n = 0; n < frames; ++n)
    put16(uint16_t(int16_t(std::lround(32767.0 * amplitude *
                                       std::sin(2 * std::numbers::pi * frequency * n / rate)))));
  return bool(out);
}

void AppendSamples(std::vector<double>& out, const uint8_t* bytes, int32_t length, int32_t bits) {
  if (bits == 8) {
    // Unsigned bytes rest at 128: 0 becomes -1 and 255 about 0.992.
    for (int32_t i = 0; i < length; ++i) out.push_back((double(bytes[i]) - 128.0) / 128.0);
  } else {
    // An odd byte at the end is ignored.
    for (int32_t i = 0; i + 1 < length; i += 2)
      out.push_back(double(int16_t(uint16_t(bytes[i] | (bytes[i + 1] << 8)))) / 32768.0);
  }
}

void ToneBytes(uint8_t* out, int32_t length, int32_t bits, double frequency, double amplitude,
               uint32_t rate, int64_t& n0) {
  const int32_t width = bits / 8;
  // n0 advances once per sample, so passing the same counter to the next block continues the wave
  // without a jump. The width must not be 0, or the loop would not advance.
  for (int32_t i = 0; i + width <= length; i += width) {
    const double v = amplitude * std::sin(2 * std::numbers::pi * frequency * double(n0++) / rate);
    if (bits == 8) {
      out[i] = uint8_t(128 + std::lround(127.0 * v));
    } else {
      const auto s = uint16_t(int16_t(std::lround(32767.0 * v)));
      out[i] = uint8_t(s & 0xFF);
      out[i + 1] = uint8_t(s >> 8);
    }
  }
}

ToneFit FitTone(const std::vector<double>& samples, uint32_t rate) {
  ToneFit fit;
  if (samples.size() < 2) return fit;
  double sum = 0;
  for (double v : samples) sum += v * v;
  fit.rms = std::sqrt(sum / double(samples.size()));
  std::vector<double> crossings;  // rising zero crossings, in samples
  // A straight line between the two samples places the crossing: -0.25 then 0.75 crosses a quarter
  // of the way. The first is strictly negative, so the divisor is never zero.
  for (std::size_t i = 1; i < samples.size(); ++i)
    if (samples[i - 1] < 0 && samples[i] >= 0)
      crossings.push_back(double(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]));
  // Two periods are the least that can differ from their mean. With fewer, only rms is filled in.
  if (crossings.size() < 3) return fit;
  fit.periods = int(crossings.size()) - 1;
  // Crossings at 10 and 90 with 10 periods between them give 8 samples, which is 1000 Hz at a rate
  // of 8000.
  const double period = (crossings.back() - crossings.front()) / fit.periods;
  fit.frequency = double(rate) / period;
  for (std::size_t i = 1; i < crossings.size(); ++i)
    fit.worstPeriodError = std::max(fit.worstPeriodError, std::abs(crossings[i] - crossings[i - 1] - period));
  return fit;
}
