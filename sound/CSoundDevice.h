#pragma once
// The sound device: one looping two-second playback buffer and one capture buffer
// of 16 blocks each on the default devices, and the two pumps that move blocks
// between them and the rings.

#include <string>

class CSoundDevice {
 public:
  // Opens the default devices in the stream format of the settings and sets
  // blockSize. Never throws; on failure statusText holds the failed step's message.
  CSoundDevice();
  virtual ~CSoundDevice();  // after Stop(); joins nothing that still runs

  // Starts both buffers, sets audioRunning, launches the playback and capture pumps.
  // Harmless on a failed device. Returns 1.
  int Start();
  // Stops both buffers, clears audioRunning and joins the pumps (within a second).
  // Harmless when already stopped or failed. Returns 1.
  int Stop();

  std::string statusText;  // "" when ready, else the message of the first failed step

  // (further members: the sound helper's choice)
};

// The one sound device, created by the main window; null before.
extern CSoundDevice* soundDevice;
