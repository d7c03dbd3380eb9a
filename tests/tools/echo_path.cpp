// fyx-echo-path: the acoustic echo of a room, as a filter on raw sound.
//
//   fyx-echo-path [--rate HZ] [--delay-ms MS] [--gain-db DB] [--room-ms MS]
//                 [--seed N] [--delay-file PATH] [--direct]
//
// Reads raw signed 16-bit little-endian mono sound at --rate (16000) from standard
// input and writes, as soon as it has read it, the same sound as a room would bring
// it back to a microphone: through a fixed impulse response of --room-ms (150) ms,
// --delay-ms (0) later, --gain-db (-6) dB down (against the sound, the response having
// unit energy). The response is a direct path followed by exponentially decaying noise
// (60 dB down at its end) from a generator seeded with --seed (1), so every run has
// the same room. --direct leaves the room out (a unit impulse), for measuring the
// delay of the way in and out. On SIGUSR1 the delay (milliseconds) and the room
// ("room" or "direct") are read anew from --delay-file, as "40 room"; the delay line
// then jumps there.
//
// The rig plays what a host's speaker plays (its monitor, through parec) through it
// into the host's microphone (the null sink the microphone hears, through pacat).

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t reload = 0;
void OnUsr1(int) { reload = 1; }

std::vector<float> Room(int rate, double ms, uint32_t seed, bool direct) {
  if (direct) return {1.0f};
  const int n = std::max(1, int(rate * ms / 1000));
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0, 1);
  const double tau = ms / 1000 / std::log(1000.0);  // 60 dB down at the end
  std::vector<float> h(static_cast<std::size_t>(n));
  double energy = 0;
  for (int i = 0; i < n; ++i) {
    h[std::size_t(i)] = i == 0 ? 1.0f : 0.5f * noise(random) * float(std::exp(-(double(i) / rate) / tau));
    energy += double(h[std::size_t(i)]) * h[std::size_t(i)];
  }
  for (float& x : h) x = float(x / std::sqrt(energy));
  return h;
}

bool ReadDelay(const std::string& path, double* ms, bool* direct) {
  std::ifstream in(path);
  double v = 0;
  std::string room;
  if (!(in >> v >> room) || v < 0 || v > 2000 || (room != "room" && room != "direct")) return false;
  *ms = v;
  *direct = room == "direct";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rate = 16000;
  double delayMs = 0, gainDb = -6, roomMs = 150;
  uint32_t seed = 1;
  bool direct = false;
  std::string delayFile;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "fyx-echo-path: %s wants a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--rate") rate = std::atoi(value());
    else if (a == "--delay-ms") delayMs = std::atof(value());
    else if (a == "--gain-db") gainDb = std::atof(value());
    else if (a == "--room-ms") roomMs = std::atof(value());
    else if (a == "--seed") seed = uint32_t(std::strtoul(value(), nullptr, 10));
    else if (a == "--delay-file") delayFile = value();
    else if (a == "--direct") direct = true;
    else {
      std::fprintf(stderr, "fyx-echo-path: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (rate <= 0 || delayMs < 0) return 2;
  signal(SIGUSR1, OnUsr1);
  std::vector<float> h = Room(rate, roomMs, seed, direct);
  const std::vector<float> room = Room(rate, roomMs, seed, false);
  const float gain = float(std::pow(10.0, gainDb / 20));
  // The past the response and the longest delay need, as a ring.
  const std::size_t span = room.size() + std::size_t(rate) * 2 + 1;
  std::vector<float> past(span, 0.0f);
  std::size_t now = 0;  // samples read
  auto delay = std::size_t(std::lround(delayMs * rate / 1000));
  std::vector<uint8_t> in(4096);
  std::vector<int16_t> out;
  uint8_t odd = 0;
  bool haveOdd = false;
  for (;;) {
    const ssize_t got = read(0, in.data(), in.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (reload) {
      reload = 0;
      double ms = 0;
      bool only = false;
      if (!delayFile.empty() && ReadDelay(delayFile, &ms, &only)) {
        delay = std::size_t(std::lround(ms * rate / 1000));
        h = only ? std::vector<float>{1.0f} : room;
      }
    }
    out.clear();
    for (ssize_t k = 0; k < got; ++k) {
      if (!haveOdd) {
        odd = in[std::size_t(k)];
        haveOdd = true;
        continue;
      }
      haveOdd = false;
      const int16_t s = int16_t(uint16_t(odd) | uint16_t(in[std::size_t(k)]) << 8);
      past[now % span] = s;
      double acc = 0;
      for (std::size_t d = 0; d < h.size(); ++d) {
        const std::size_t back = delay + d;
        if (back > now) break;
        acc += double(h[d]) * past[(now - back) % span];
      }
      ++now;
      out.push_back(int16_t(std::lround(std::fmax(-32768.0, std::fmin(32767.0, acc * gain)))));
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(out.data());
    std::size_t left = out.size() * 2;
    while (left > 0) {
      const ssize_t w = write(1, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return 0;
      p += w;
      left -= std::size_t(w);
    }
  }
  return 0;
}
