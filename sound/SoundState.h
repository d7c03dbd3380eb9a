#pragma once
// What the sound side shares with the rest of the program: whether the device runs,
// the note of the playback side, the figures of low-latency playout and the level of
// what is sent.

#include <atomic>
#include <cstdint>

#include "link/Note.h"
#include "sound/SoundLevel.h"
#include "sound/TextNote.h"

// 1 while the sound device runs; the pumps run while it is set. A 0/1 value stored
// with release and loaded with acquire order.
extern std::atomic<int32_t> audioRunning;

// Set by the playback side when it had to play silence (or conceal a gap) for an
// empty ring.
extern Note killedNote;

inline constexpr const char* kKilledNoteText = ">>>some voice block killed!\r\n";

// Set by the sound layer at the start of a call that asked for the sound server's echo
// canceller (echo mode "server") when the server gave none; shown once by the status
// monitor.
extern Note serverEchoNote;

inline constexpr const char* kServerEchoNoteText =
    ">>>the sound server gave no echo canceller (echo mode: server)\r\n";

// Set by the sound layer when the device chosen for a direction ([devices] output= or
// input=) is not there, at the start of a call or when the server moves the call's
// stream off it because it has gone: the call goes on on the default device, which the
// note names (kOutputGoneNote or kInputGoneNote with the device's name). At most once
// per call and direction; shown by the status monitor while the call is up.
extern TextNote outputDeviceNote;
extern TextNote inputDeviceNote;

inline constexpr const char* kOutputGoneNote = ">>>the chosen output device is gone; using the default (%s)\r\n";
inline constexpr const char* kInputGoneNote = ">>>the chosen input device is gone; using the default (%s)\r\n";

// 1 while the user has muted the microphone: the capture side sends silence in its
// place (the blocks keep flowing). Not a setting: 0 at every start. Stored with
// release and loaded with acquire order.
extern std::atomic<int32_t> microphoneMuted;

// The caller (IPv4, network byte order) whose call rings and has not been answered
// yet; 0 when there is none. While it is set, the capture side sends silence in the
// microphone's place, as when muted, so that the caller's receive limit holds, and the
// receiving thread plays the ring in place of what the caller sends. Stored by the
// receiving thread before it tells the window of the caller; cleared by the window
// when the call is answered or ends, and by StartLink. Release stores, acquire loads.
extern std::atomic<uint32_t> unansweredCaller;

// Whether the capture side sends silence in the microphone's place: muted, or a call
// not answered yet. Capture pump, once per block.
inline bool MicrophoneSilenced() {
  return microphoneMuted.load(std::memory_order_acquire) != 0 ||
         unansweredCaller.load(std::memory_order_acquire) != 0;
}

// Low-latency playout's figures, for the status box; each a plain value stored and
// loaded with relaxed order (nothing else is published through them).
struct PlayoutFigures {
  // 1 while the running sound device plays out on arrival; 0 otherwise.
  std::atomic<int32_t> active{0};
  // The current playout delay in milliseconds: from a block's arrival until its first
  // sample is heard (what waits ahead of it in the ring and in the stream).
  std::atomic<int32_t> delayMs{0};
  // Blocks that came late since the call began (each concealed).
  std::atomic<int32_t> lateBlocks{0};
  // Times since the call began that the server's stream ran dry before a request was
  // answered (the library's thread was held up, not the network): heard as a gap that
  // no late block explains.
  std::atomic<int32_t> underruns{0};
};
extern PlayoutFigures playoutFigures;

// The level of the last block the capture side put into SendRing, as it went there
// (after the echo canceller; silence while the microphone is muted): the microphone
// meter's figure during a call. Put by the capture stage once per block, cleared when
// the sound device starts; a block dropped for a full ring leaves it as it was.
extern LevelFigure sentSoundLevel;
