#pragma once
// The capture and playback pumps: one block per notification between the sound
// device's looping buffers and the stages of its voice path (by default the classic
// ones, which move blocks to and from the rings). Each pump keeps the clock of its
// buffer and tells its stage where every block lies on it.

class CSoundDevice;

// Notifications wait at most this long; a wait that times out ends the pump.
inline constexpr int kPumpWaitMs = 1000;

// The playback pump. Runs on its own thread while audioRunning is set; `device`
// must outlive it. Begins its stage, then at notification r has it prepare block
// (r + 1) % 16, one block ahead of the cursor, locks that block and has the stage
// fill it, and puts what was written into the device's reference tap, if any. A
// failed lock skips the cycle. With the classic stage the block is the one at
// playIndex (then advanced), or, when ReceiveRing is empty, silence, with killedNote
// set. Ends when a wait fails or times out, or when it finds audioRunning clear
// after a cycle. No allocation, no lock of its own.
void PlaybackThreadProc(CSoundDevice* device);

// The capture pump. Runs like the playback pump. At notification r it offers block
// (r + 15) % 16, the block just completed, to its stage, and when the stage wants it
// locks it and hands it over; a failed lock drops the block. With the classic stage
// the block goes into the SendRing slot at captureIndex (then advanced), and a full
// ring drops it without a lock.
void CaptureThreadProc(CSoundDevice* device);
