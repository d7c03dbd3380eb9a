#pragma once
// What the sound device needs of the platform's sound layer: the default playback
// and capture devices, one looping buffer of 16 blocks on each, a wake-up per block
// with the block's index, start and stop, and access to one block at a time.
//
// The real layer is platform/PulseSound; tests put a simulated one in its place.

#include <cstdint>

#include "settings/StreamFormat.h"

class PlayoutStage;

inline constexpr int kSoundBlocks = 16;  // blocks per looping buffer

// One looping buffer of 16 blocks: block i starts at byte i * blockSize. Its cursor
// (the play or capture position) is moved by the device's own clock; every time it
// reaches the start of a block, that block's index is queued for the pump.
class SoundBuffer {
 public:
  virtual ~SoundBuffer() = default;

  // The pump of this buffer (one thread at a time). Returns the index (0..15) of the
  // next block whose start the cursor reached, in the order they were reached, waiting
  // at most timeoutMs for one (a buffer may allow its device longer for the first one
  // after a start). Returns -1 on time-out, on failure and once the buffer has been
  // stopped.
  virtual int WaitNotification(int timeoutMs) = 0;

  // The pump of this buffer. Hands out the `length` bytes at `offset`, which must be
  // the start of a block, with length at most blockSize; *lockedLength receives the
  // usable length. Returns null (and *lockedLength 0) when the block cannot be had at
  // this moment. Never blocks. A successful Lock must be followed by Unlock of the
  // same region before the next Lock.
  virtual uint8_t* Lock(int32_t offset, int32_t length, int32_t* lockedLength) = 0;

  // The pump of this buffer: gives back a region from Lock with its locked length.
  // What was written to a playback block is played when the cursor gets there.
  virtual void Unlock(uint8_t* region, int32_t lockedLength) = 0;
};

// The construction steps of the device, in the order they are taken.
enum class SoundStep {
  kOpenPlaybackDevice,   // reach the default playback device
  kSetCooperativeLevel,  // tell the system who is using it and what for
  kCreatePlaybackBuffer, // the looping playback buffer in the stream format
  kOpenCaptureDevice,    // reach the default capture device
  kCreateCaptureBuffer,  // the looping capture buffer in the stream format
  kPlaybackNotify,       // the wake-up queue of the playback buffer
  kCaptureNotify,        // the wake-up queue of the capture buffer
  kPlaybackPositions,    // the 16 block starts of the playback buffer
  kCapturePositions,     // the 16 block starts of the capture buffer
};

// What every step is given.
struct SoundSetup {
  StreamFormat format;      // mono linear PCM, 8 or 16 bits
  int32_t bufferBytes = 0;  // two seconds: 2 * avgBytesPerSecond
  int32_t blockSize = 0;    // bufferBytes / 16
  uint8_t silence = 0;      // the byte value of silence: 128 for 8-bit, 0 for 16-bit
};

class SoundBackend {
 public:
  virtual ~SoundBackend() = default;

  // User-interface thread, construction only: takes one construction step. The
  // steps are taken once each in the order of SoundStep, stopping at the first that
  // fails. Returns whether it succeeded. May block while the system answers (it
  // gives up after a few seconds).
  virtual bool Open(SoundStep step, const SoundSetup& setup) = 0;

  // The two buffers; they exist from construction on (also when a step failed) and
  // live as long as the backend.
  virtual SoundBuffer* Playback() = 0;
  virtual SoundBuffer* Capture() = 0;

  // User-interface thread, after every step succeeded and while no pump runs: both
  // buffers loop from where their cursors stand, their pending notifications gone.
  // When the connection to the system was lost since, it is made anew first; if that
  // fails the buffers stay silent and their pumps time out. May block like Open.
  virtual void Start() = 0;

  // User-interface thread, while stopped: from the next Start on, the playback device
  // is fed by `playout` whenever it asks for sound, in short periods, and the capture
  // device records in short fragments; the looping playback buffer then stays
  // stopped (its pump has nothing to do). Null goes back to the looping buffer.
  // Returns whether the layer can do it; one that cannot keeps the looping buffer.
  virtual bool SetPlayout(PlayoutStage* playout) { return playout == nullptr; }

  // User-interface thread: both buffers stop; from its return on no notification is
  // queued and every WaitNotification (also one in progress) returns -1 at once,
  // until the next Start. Harmless when stopped. Does not wait for the system.
  virtual void Stop() = 0;
};
