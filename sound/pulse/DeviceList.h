#pragma once
// The sound server's devices, for the user to choose from: its sinks (speakers) and
// its sources (microphones; a sink's monitor is not one and is left out), each by the
// server's name (what is kept in the extended settings file) and its description
// (what the user reads). Asked on a connection of its own, made and ended for the
// one listing, so it does not touch the call's sound.

#include <string>
#include <vector>

struct SoundDeviceEntry {
  std::string name;         // the server's name, e.g. "alsa_output.pci-0000_00_1f.3.analog-stereo"
  std::string description;  // e.g. "Built-in Audio Analog Stereo"; the name when the server gives none
};

struct SoundDeviceLists {
  bool reached = false;  // the server answered both lists; false: both are empty
  std::vector<SoundDeviceEntry> outputs;  // sinks, in the server's order
  std::vector<SoundDeviceEntry> inputs;   // sources but monitors, in the server's order
};

inline constexpr int kDeviceListWaitMs = 2000;

// Asks the server at `server` ("unix:/path/native"; empty: the session's default
// server, as the sound device finds it) for its sinks and sources. Never starts a
// server. Blocks the calling thread until both lists have come, the server has
// refused or gone, or `waitMs` has passed; in the last two cases the result is empty
// with `reached` false. Any thread; uses no state of the program.
SoundDeviceLists ListSoundDevices(const std::string& server = {}, int waitMs = kDeviceListWaitMs);
