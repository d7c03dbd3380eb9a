#pragma once
// The capture and playback pumps: one block per notification between the sound
// device's looping buffers and the rings.

class CSoundDevice;

// Notifications wait at most this long; a wait that times out ends the pump.
inline constexpr int kPumpWaitMs = 1000;

// The playback pump, the consumer of ReceiveRing (playIndex). Runs on its own thread
// while audioRunning is set; `device` must outlive it. At notification r it fills
// block (r + 1) % 16, one block ahead of the cursor: with the block at playIndex
// (then advanced), or, when the ring is empty, with silence, setting killedNote. A
// failed lock skips the cycle. Ends when a wait fails or times out, or when it finds
// audioRunning clear after a cycle. No allocation, no lock.
void PlaybackThreadProc(CSoundDevice* device);

// The capture pump, the producer of SendRing (captureIndex). Runs like the playback
// pump. At notification r it copies block (r + 15) % 16, the block just completed,
// into the slot at captureIndex (then advanced); a full ring or a failed lock drops
// the block.
void CaptureThreadProc(CSoundDevice* device);
