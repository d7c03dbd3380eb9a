#pragma once
// A TCP stream socket whose blocking calls give up after fixed limits and end at
// once when the owner's CancelSignal is raised.
//
// Results follow the socket layer the link threads were written for: Receive gives
// the bytes received, 0 when the peer closed, -1 on error, time-out or cancel; Send
// gives the whole length or -1. Once the signal is raised, Accept, Connect, Receive,
// ReceiveAll, Send and WaitWritable fail at once, and the hang-up waits return at
// once. Each object is used by one thread at a time. Every send is made with
// MSG_NOSIGNAL, so a closed peer never raises SIGPIPE.

#include <cstdint>

#include "link/CancelSignal.h"
#include "link/WakeSignal.h"

// The time limits of the link, in milliseconds. The defaults are the production
// values; tests may lower them.
struct TimeLimits {
  int acceptMs = 100;      // one Accept attempt
  int transferMs = 20000;  // one Receive or Send
  int handshakeMs = 2000;  // a private call's handshake on one connection, all of it
  int writableMs = 10000;  // WaitWritable
  int pollMs = 10;         // the receiving thread's pause while it waits to discard a block
  int idleMs = 1000;       // the sending thread's longest wait for a block (it is woken when one comes)
};

class CTimedSocket {
 public:
  // `limits` and `cancel` must outlive the socket.
  CTimedSocket(const TimeLimits& limits, const CancelSignal& cancel);
  ~CTimedSocket();  // closes
  CTimedSocket(const CTimedSocket&) = delete;
  CTimedSocket& operator=(const CTimedSocket&) = delete;

  // Opens a listener on `port` of every local IPv4 address, with SO_REUSEADDR so a
  // port just left by a previous link can be taken at once, and a backlog of 5.
  // Returns false (socket closed) when the port cannot be bound or listened on.
  bool Listen(int port);

  // Waits up to acceptMs for a caller on this listener. Returns true with the
  // connection in `target` (whose previous socket is closed). Returns false after
  // the limit, at once when cancelled, and - so that a retry loop cannot spin -
  // only after the rest of the limit when the listener is closed or accepting failed.
  bool Accept(CTimedSocket& target);

  // Waits on a listener until a caller is waiting, `wake` or the owner's signal is
  // raised: no periodic wake-ups while nobody calls. Returns true when the listener
  // has an event (a caller waits, or an error Accept will meet), false when woken.
  // Without usable signals it waits at most acceptMs.
  bool WaitForCaller(const CancelSignal& wake);

  // Dials `address` (dotted-decimal IPv4) at `port`. Waits until connected (true) or
  // failed (false), with no limit of its own beyond the kernel's; false at once when
  // cancelled or when the address is not a valid dotted-decimal IPv4 text.
  bool Connect(const char* address, int port);

  // Receives up to `length` (> 0) bytes. Returns 1..length, 0 when the peer has
  // closed, -1 on error, cancel, or when no byte arrived within transferMs.
  int Receive(void* buffer, int length);

  // Receives up to `length` (> 0) bytes, waiting at most `ms` (>= 0) for the first.
  // Returns 1..length, 0 when the peer has closed, -1 on error, cancel or when
  // nothing came in time; LastError tells which (ETIMEDOUT, ECANCELED, the socket's).
  int ReceiveWithin(void* buffer, int length, int ms);

  // Receives exactly `length` (> 0) bytes into `buffer`, all of them within one
  // transferMs from the call, however they come: a far end that sends a byte now and
  // then cannot stretch one block without end. Returns `length`; 0 when the peer
  // closed first; -1 on error, cancel, or when not all had come within transferMs.
  // On 0 and -1 the buffer holds the part that came.
  int ReceiveAll(void* buffer, int length);

  // Hands all `length` bytes to the kernel. Returns `length` once all are handed
  // over; -1 on error, cancel, or when that has not happened within transferMs
  // (part of the data may have gone out: SentBytes says how much).
  int Send(const void* data, int length);
  // How many bytes the last Send handed to the kernel.
  int SentBytes() const { return sent_; }

  // Hands all `length` bytes to the kernel only if it takes them at once, without
  // waiting, and also once the owner's signal is raised: for a last word on a
  // connection that is being closed. Returns `length`, or -1 when they did not all
  // go (part of them may have gone out).
  int SendAtOnce(const void* data, int length);

  // Waits up to writableMs until the connection can take more data: 1 when it can,
  // 0 on time-out, -1 on error or cancel.
  int WaitWritable();

  // Looks at the bytes waiting without removing them and without waiting: the count
  // waiting (at most `length`), 0 when the peer has closed, -1 when nothing waits or
  // on error.
  int Peek(void* buffer, int length);

  // Socket options; failures are ignored (nothing happens on a closed socket).
  void SetNoDelay();
  void SetSendBuffer(int bytes);
  void SetReceiveBuffer(int bytes);
  // The connection counts as able to take more data (WaitWritable) only while fewer
  // than `bytes` handed over are still waiting to go out (TCP_NOTSENT_LOWAT).
  void SetUnsentLimit(int bytes);
  // Bytes handed over that have not gone out yet (SIOCOUTQNSD); -1 when unknown.
  int UnsentBytes() const;

  // The IPv4 address of the far end (network byte order); 0 when not connected.
  uint32_t PeerAddress() const;
  // True when connected to `address` (dotted-decimal IPv4 text); false when not
  // connected, connected elsewhere, or the text is no such address.
  bool FarEndIs(const char* address) const;

  // The two waits below are for a connection whose far end is not meant to send
  // (this side only writes to it). They look for its end only: the far end closing
  // it (or shutting its sending half), a reset, or an error. Bytes the far end sends
  // anyway stay unread and do not end a wait, so a far end that writes cannot make
  // a caller's loop spin. Both return true when the connection has ended (or is
  // closed, or the wait itself failed) and false otherwise.

  // Waits without a time limit until the connection ends (true), or `wake`,
  // `alsoWake` (when given) or the owner's signal is raised (false; at once when one
  // already is). Without usable signals it gives up after acceptMs (false), so that
  // the caller looks at its state again.
  bool WaitForHangUp(const CancelSignal& wake, const CancelSignal* alsoWake = nullptr);

  // Waits up to `ms` until the connection ends (true), or `wake` is notified (its
  // mark is cleared), the owner's signal is raised or the time is up (false).
  bool WaitForWakeOrHangUp(WakeSignal& wake, int ms);

  // Why the last Connect, ReceiveAll or Send of this socket failed: the socket layer's
  // error (ECONNREFUSED, ETIMEDOUT for a dial the kernel gave up, ECONNRESET, ...),
  // ETIMEDOUT as well when one of our own limits ran out, ECANCELED when cancelled,
  // EINVAL for an address that is no IPv4 text; 0 after a success.
  int LastError() const { return error_; }

  bool IsOpen() const { return fd_ >= 0; }
  // The descriptor (-1 when closed), for inspection only.
  int Handle() const { return fd_; }
  void Close();

 private:
  // Waits up to `ms` (-1: no limit) for `events` on the socket. 1 ready, 0 time-out,
  // -1 cancelled or poll failed.
  int WaitFor(short events, int ms);
  // Keep `error` as LastError and return false; or clear it and return true.
  bool Failed(int error) {
    error_ = error;
    return false;
  }
  // The same for a transfer: -1.
  int TransferFailed(int error) {
    error_ = error;
    return -1;
  }
  bool Succeeded() {
    error_ = 0;
    return true;
  }
  // The common part of the two hang-up waits: polls the connection for its end, the
  // owner's signal and the two descriptors (-1: none) for up to `ms` (-1: no limit).
  // True when the connection ended; `woken` tells whether `wakeFd` became readable.
  bool WaitForEnd(int wakeFd, int alsoWakeFd, int ms, bool& woken);

  const TimeLimits& limits_;
  const CancelSignal& cancel_;
  int fd_ = -1;
  int error_ = 0;
  int sent_ = 0;
};
