#pragma once
// A stream of its own on the sound server, beside the call's, for the microphone
// test: a threaded main loop, a context and one stream, all made in the background,
// so that the user-interface thread never waits for the server. A server that is
// missing (it is never started for us), does not answer within the time limit, has
// no such device or goes away leaves the stream failed. Everything of the library
// runs under the main loop's lock. The level probe and the test sound are made on it.

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>
#include <string>

class SideStream {
 public:
  enum class State : int32_t {
    kClosed,    // nothing open
    kOpening,   // connecting to the server and making the stream
    kRunning,   // the stream is ready and carries sound
    kFinished,  // the stream has done what it was for (the test sound has played out)
    kFailed,    // no server, no answer in time, no such device, or the server went away
  };

  SideStream(const SideStream&) = delete;
  SideStream& operator=(const SideStream&) = delete;

  // Any thread.
  State GetState() const { return State(state_.load(std::memory_order_acquire)); }

 protected:
  // `server`: a server address ("unix:/path/native"), empty for the session's default
  // (PULSE_SERVER, client.conf, the runtime directory). `waitMs`: the most the opening
  // may take. `threadName`: the main loop thread's (at most 15 characters).
  SideStream(std::string server, int waitMs, const char* threadName);
  // The derived class's destructor calls Close(), so that no callback of the library
  // reaches a part of it already gone.
  virtual ~SideStream();

  // User-interface thread, while closed: starts the main loop and asks the server for
  // a connection; returns at once (state kOpening). Once the context is ready the main
  // loop makes the stream with MakeStream, and once that is ready the state is
  // kRunning and OnReady is called. False (state kFailed) when the main loop cannot be
  // had.
  bool OpenStream();
  // User-interface thread: ends the stream, the context and the main loop's thread,
  // and waits for that thread (which never waits for the server). Harmless when
  // closed. State kClosed afterwards.
  void Close();

  // The main loop's thread, lock held: makes and connects the stream on `context`
  // (its state callback is set here afterwards); null when the library refuses.
  virtual pa_stream* MakeStream(pa_context* context) = 0;
  // The main loop's thread, lock held: the stream is ready.
  virtual void OnReady(pa_stream*) {}
  // The main loop's thread, lock held: the stream has done what it was for / cannot.
  void Finish();
  void Fail();

  // The stream's and the application's properties of every side stream: the client
  // "FYX" with its icon, and media.role "test", which no filter or policy of the
  // server acts on; `name` is the stream's media.name. The caller frees them.
  static pa_proplist* StreamProperties(const char* name);

 private:
  void SetState(State s) { state_.store(int32_t(s), std::memory_order_release); }
  static void OnContextState(pa_context* c, void* self);
  static void OnStreamState(pa_stream* s, void* self);
  static void OnTimeLimit(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* self);

  std::string server_;
  int waitMs_;
  const char* threadName_;
  std::atomic<int32_t> state_{int32_t(State::kClosed)};
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;   // lock held
  pa_stream* stream_ = nullptr;     // lock held
  pa_time_event* limit_ = nullptr;  // lock held
};
