#pragma once
// The sound layer on PulseAudio's client library (also served by PipeWire): one
// threaded main loop (its thread named "fyx-sound") and one context, a playback
// stream on the default sink (or the chosen one) and a record stream on the default
// source (or the chosen one), each behind an emulated looping buffer (LoopBuffer)
// whose cursor the server's requests and recordings move, so the buffers follow the
// devices' own clocks. Everything the library does runs under the main loop's lock.
//
// How the construction steps map onto the library:
//   kOpenPlaybackDevice   the main loop runs and the context "FYX" is connected and
//                         ready, and the server names a default sink it knows
//                         (fails when there is no server)
//   kSetCooperativeLevel  the server accepts the client's properties (application
//                         name and icon, media.role "phone")
//   kCreatePlaybackBuffer the two-second array and the playback stream "FYX" in the
//                         stream format, connected (corked) to the default sink
//   kOpenCaptureDevice    the server names a default source it knows
//   kCreateCaptureBuffer  the two-second array and the record stream "FYX",
//                         connected (corked) to the default source
//   kPlaybackNotify,      the wake-up queue (an eventfd) of each buffer
//   kCaptureNotify
//   kPlaybackPositions,   the 16 block starts fit in each buffer
//   kCapturePositions
// Every wait for the server is limited to a few seconds, so a server that accepts
// the connection but does not answer fails its step instead of hanging.
//
// Latency: the playback stream asks for a target length of kPlaybackTargetMs in all
// with requests of kPlaybackRequestMs and no prebuffering, so an underrun never
// pauses it; the record stream asks for fragments of kRecordFragmentMs, and what it
// brings is taken from it as it completes a block (kMostHeldPieces). The playback
// buffer counts a block start as reached only once what the server keeps queued has
// been handed out past it (SetNotifyLag). Until the first request or recorded sound
// marks a buffer's device as going (LoopBuffer::MarkGoing), the pumps' waits allow
// for a device that starts late. When the server goes away the cursors stop, so the
// pumps time out; Stop() ends both streams and the next Start() opens new ones (on a
// new context when the old one failed). The reasons: docs/sound-design.md.
//
// With a playout stage set (SetPlayout), the playback stream is fed on arrival: the
// receiving thread nudges the main loop's thread (ArrivalWake, an eventfd watched by
// the loop) after each block, and that thread asks the stage for what to write
// (PlayoutStage::Push) and writes it where the stage says, by the stream's own index.
// The server asks for sound only once every kLowRequestBlocks blocks (requests of
// that many blocks, which nothing answers), so between blocks nothing wakes the
// thread but the recorded sound and the server's hand-back of what it played. Where the device reads is
// the server's timing, fetched once every kTimingMs and carried forward by the
// library between fetches (interpolated); it is also the speaker's clock for the
// stage. The stage's margin starts at kLowMarginMs; the record stream asks for
// fragments of kLowFragmentMs; the looping playback buffer stays stopped. Streams made
// for the other way are made anew at Start.
//
// The server's echo canceller: with the echo mode "server" in extSettings when Start
// is called, both streams also carry filter.want "echo-cancel" (beside media.role
// "phone"); a PulseAudio server with module-filter-heuristics and module-filter-apply
// (as its default.pa loads them) then loads module-echo-cancel for the pair and moves
// both streams onto its sink and source. Start then asks the server where the two
// streams are: unless both are on an echo canceller, serverEchoNote is set for that
// call. Streams made for the other mode are made anew at Start; the streams made at
// construction never ask for it (no canceller runs before the first call).
//
// Devices: the streams made at construction go to the defaults; Start connects each
// stream to the device chosen in extSettings ([devices] output= and input=; empty: the
// default) and makes the streams anew when they were made for others. A chosen device
// the server does not know then is left for the default, and the direction's device
// note (outputDeviceNote, inputDeviceNote) names the device used. During a call the
// server moves a stream whose device goes away onto another one (the streams never ask
// not to be moved); when a stream was moved off its chosen device and the server no
// longer knows that device, the same note is set. At most one note per call and
// direction.

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <memory>
#include <string>

#include "sound/pulse/LoopBuffer.h"
#include "sound/SoundBackend.h"

class PulseSound final : public SoundBackend {
 public:
  static constexpr int kPlaybackTargetMs = 90;
  static constexpr int kPlaybackRequestMs = 40;
  static constexpr int kRecordFragmentMs = 40;
  // The server keeps a stream buffer of half the target plus a request (the rest is
  // the device's); that and one request fit in a block of 2000 / kSoundBlocks ms.
  static_assert(kPlaybackTargetMs / 2 + 2 * kPlaybackRequestMs <= 2000 / kSoundBlocks);
  static constexpr int kServerWaitMs = 5000;  // the most any step waits for the server
  static constexpr int kLowMarginMs = 10;  // the low-latency margin's floor and start
  static constexpr int kLowTargetMs = 20;  // the target asked for, fed on arrival
  static constexpr int kLowFragmentMs = 20;
  static constexpr int kLowRequestBlocks = 4;  // the server's requests, fed on arrival
  static constexpr int kTimingMs = 1000;
  // Recorded sound waits in the stream until it completes a block, or until this many
  // pieces of it wait (each is a block of the server's memory held, of which a client
  // may hold only so many).
  static constexpr int kMostHeldPieces = 32;

  // `server`: a PulseAudio server address ("unix:/path/native"); empty for the
  // default server of the session (PULSE_SERVER, client.conf, the runtime dir).
  // `serverWaitMs`: the most any one step waits for the server's answer.
  explicit PulseSound(std::string server = {}, int serverWaitMs = kServerWaitMs);
  ~PulseSound() override;
  PulseSound(const PulseSound&) = delete;
  PulseSound& operator=(const PulseSound&) = delete;

  bool Open(SoundStep step, const SoundSetup& setup) override;
  SoundBuffer* Playback() override { return &playback_; }
  SoundBuffer* Capture() override { return &capture_; }
  bool SetPlayout(PlayoutStage* playout) override;
  void Start() override;
  void Stop() override;

  // For measurements: the server's view of each stream's latency in microseconds
  // (what was written but not yet played; what was recorded but not yet handed over),
  // or -1 when unknown. Any thread but the pumps'.
  int64_t PlaybackLatencyUs();
  // How long after handing out a block start the playback buffer counts it as
  // reached (the notification lag), in microseconds. Any thread, while no Open or
  // Start runs (they set it).
  int64_t PlaybackLagUs() const;
  int64_t RecordLatencyUs();
  // Whether the context and both streams are ready. Any thread.
  bool Connected();
  // Whether the last Start found both streams on the server's echo canceller (false
  // too when it did not ask for it). User-interface thread, while no Start runs.
  bool OnServerEcho() const { return onServerEcho_; }

 private:
  // The main loop's thread and its lock.
  bool StartLoop();
  void Lock() { pa_threaded_mainloop_lock(loop_); }
  void Unlock() { pa_threaded_mainloop_unlock(loop_); }
  void Wait() { pa_threaded_mainloop_wait(loop_); }  // lock held
  void Signal() { pa_threaded_mainloop_signal(loop_, 0); }
  // Holds the main loop's lock for its scope.
  class Locked {
   public:
    explicit Locked(PulseSound& p) : p_(p) { p_.Lock(); }
    ~Locked() { p_.Unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    PulseSound& p_;
  };

  // Each with the main loop locked.
  bool Connect();
  bool HasDefaultDevice(bool sink);
  // Whether the server knows a sink (or a source) of that name; asks it, waiting.
  bool DeviceKnown(bool sink, const std::string& name);
  bool Identify();
  // Each connects its stream to `device` (the server's name), or to the default one
  // when it is null.
  bool ConnectPlayback(const char* device);
  bool ConnectRecord(const char* device);
  bool Reconnect();
  void DropStreams();
  void DropContext();
  bool StreamReady(pa_stream* s) const;
  // Waits (main loop locked) until done() or serverWaitMs_; returns done().
  template <class Done>
  bool WaitFor(Done done);
  // WaitFor(done) on `op` (which may be null: false), then cancels the operation if it
  // still runs and lets it go. Returns done().
  template <class Done>
  bool Complete(pa_operation* op, Done done);
  // The client's own properties (name, icon); the caller frees them.
  static pa_proplist* ApplicationProperties();
  // A new stream "FYX" in the stream format with the stream properties and the state
  // callback; null when the library refuses.
  pa_stream* NewStream();
  // Bytes of `ms` milliseconds in the stream format.
  uint32_t BytesFor(int ms) const;
  // Waits until `s` settles; whether it is ready.
  bool AwaitReady(pa_stream* s);
  // Whether the server has put the playback stream on an echo canceller's sink and
  // the record stream on an echo canceller's source; asks the server, waiting for it.
  bool BothOnEchoCanceller();
  // Whether the device (sink or source) the stream `s` is connected to is an echo
  // canceller, asked of the server.
  bool OnEchoCanceller(pa_stream* s, bool playback);
  int64_t LatencyUs(pa_stream* s);
  // Sets the direction's device note, naming the device its stream is on now, unless
  // it was set already in this call.
  void NoteDeviceGone(bool playback);
  // After the server moved a stream: asks whether its chosen device is still there
  // (without waiting; OnDeviceCheck takes the answer).
  void CheckChosenDevice(bool playback);

  static void OnContextState(pa_context* c, void* self);
  static void OnStreamState(pa_stream* s, void* self);
  static void OnWrite(pa_stream* s, size_t nbytes, void* self);
  static void OnRead(pa_stream* s, size_t nbytes, void* self);
  static void OnTimeLimit(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv,
                          void* self);
  static void OnSuccess(pa_context* c, int success, void* self);
  static void OnMoved(pa_stream* s, void* self);
  static void OnUnderflow(pa_stream* s, void* self);
  static void OnArrival(pa_mainloop_api* api, pa_io_event* e, int fd, pa_io_event_flags_t events, void* self);
  static void OnTimingTick(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* self);
  // Feeding on arrival, main loop locked: writes what the stage hands over.
  void Push();
  // Where the device reads in the playback stream now (bytes of the stream's index).
  int64_t ReadIndex();
  // Writes `bytes` of `data` at `index` of the stream (over what was written there).
  void WriteAt(const uint8_t* data, int64_t bytes, int64_t index);
  void StopTiming();
  // The answer to CheckChosenDevice: the device is gone when the server knows no such one.
  template <class Info, bool kPlayback>
  static void OnDeviceCheck(pa_context* c, const Info* info, int eol, void* self);
  // The answer to a sink or source lookup by name.
  template <class Info>
  static void OnDeviceInfo(pa_context* c, const Info* info, int eol, void* self);

  // Answers a request of nbytes: from the playout stage when one is set, else from the
  // looping playback buffer.
  void Write(size_t nbytes);
  // Hands the server up to nbytes in whole frames, each piece from
  // fill(out, n, frameBytes), which returns how many of the n bytes it wrote; fewer
  // than n ends the round (none: nothing is written).
  template <class Fill>
  void Feed(size_t nbytes, Fill fill);
  // Takes the nbytes the server has handed over.
  void Read(size_t nbytes);

  std::string server_;
  int serverWaitMs_;
  SoundSetup setup_;
  pa_sample_spec sampleFormat_{};
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* playStream_ = nullptr;
  pa_stream* recordStream_ = nullptr;
  bool timeUp_ = false;       // main loop locked
  int answer_ = -1;           // main loop locked: -1 waiting, 0 failed, 1 succeeded
  bool askSource_ = false;    // main loop locked: the server info is asked for the source
  std::string deviceName_;    // main loop locked: the default device just asked for
  bool deviceKnown_ = false;  // main loop locked
  bool opened_ = false;       // every stream step succeeded once
  PlayoutStage* playoutWanted_ = nullptr;  // user-interface thread: for the next Start
  PlayoutStage* playout_ = nullptr;        // main loop locked: feeds the playback stream
  bool streamsForPlayout_ = false;         // main loop locked: how the streams were made
  bool serverEcho_ = false;                // main loop locked: the next streams ask for it
  bool streamsForServerEcho_ = false;      // main loop locked: how the streams were made
  bool onServerEcho_ = false;              // user-interface thread: found by the last Start
  uint32_t deviceIndex_ = PA_INVALID_INDEX;  // main loop locked: a stream's device just asked for
  bool deviceIsEcho_ = false;              // main loop locked: that device is an echo canceller
  // The devices chosen for the next streams (extSettings at Start; empty: the default),
  // and those the streams were made for. Main loop locked.
  std::string outputWanted_;
  std::string inputWanted_;
  std::string playDevice_;
  std::string recordDevice_;
  bool outputNoted_ = false;  // main loop locked: the device note was set in this call
  bool inputNoted_ = false;
  // Main loop locked: the device checks after a move, [0] playback, [1] record, and
  // whether the server named the device in its answer so far.
  pa_operation* moveCheck_[2] = {nullptr, nullptr};
  bool checkFound_[2] = {false, false};
  // Feeding on arrival. The eventfd lives as long as the sound layer (the receiving
  // thread may still nudge it after a call); the rest is main loop locked.
  int wakeFd_ = -1;
  pa_time_event* timingEvent_ = nullptr;
  std::unique_ptr<uint8_t[]> pushBuffer_;  // what one push writes; made at the first Start
  int32_t pushFrames_ = 0;                 // room of pushBuffer_ in frames
  int64_t soundEnd_ = 0;                   // the end of the sound pushed so far (stream index)
  int heldPieces_ = 0;                     // main loop locked: recorded pieces not yet taken
  pa_usec_t startedUs_ = 0;                // when the stream was started
  LoopBuffer playback_;
  LoopBuffer capture_;
};
