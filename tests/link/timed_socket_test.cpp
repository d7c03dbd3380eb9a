// The timed socket on its own: the results of each call, its limits, and its
// cancellation from another thread.

#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <signal.h>

#include <future>
#include <thread>
#include <vector>

#include "link/CTimedSocket.h"
#include "link/WakeSignal.h"
#include "TestPeer.h"

namespace {

using namespace std::chrono_literals;
using testpeer::Clock;
using testpeer::Fd;
using Millis = std::chrono::milliseconds;

Millis Since(Clock::time_point start) {
  return std::chrono::duration_cast<Millis>(Clock::now() - start);
}

int IntOption(int fd, int level, int name) {
  int v = 0;
  socklen_t size = sizeof v;
  ::getsockopt(fd, level, name, &v, &size);
  return v;
}

class TimedSocketTest : public ::testing::Test {
 public:
  void SetUp() override {
    // A write to a dead connection must come back as an error, never end the process.
    ::signal(SIGPIPE, SIG_DFL);
    limits_.acceptMs = 50;
    limits_.transferMs = 300;
    limits_.writableMs = 300;
    port_ = testpeer::FreePort();
    ASSERT_GT(port_, 0);
  }

  // A connection accepted by a timed listener from a plain peer socket.
  void Connect(int peerReceiveBuffer = 0) {
    ASSERT_TRUE(listener_.Listen(port_));
    peer_ = testpeer::Dial(port_, 2000ms, peerReceiveBuffer);
    ASSERT_TRUE(peer_);
    ASSERT_TRUE(listener_.Accept(conn_));
  }

  // Fills every buffer between the connection and the peer (which never reads).
  void FillBuffers() {
    std::vector<char> chunk(65536, 'x');
    while (::send(conn_.Handle(), chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
  }

  // The peer ends with a reset instead of an orderly close.
  void ResetPeer() {
    const linger l{1, 0};
    ::setsockopt(peer_.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    peer_.Reset();
    std::this_thread::sleep_for(20ms);
  }

  TimeLimits limits_;
  CancelSignal cancel_;
  int port_ = 0;
  CTimedSocket listener_{limits_, cancel_};
  CTimedSocket conn_{limits_, cancel_};
  Fd peer_;
};

TEST_F(TimedSocketTest, AcceptTakesACallerOrGivesUpAfterItsLimit) {
  // No listener at all: fails, but only after the limit, so a retry loop is paced.
  auto start = Clock::now();
  EXPECT_FALSE(listener_.Accept(conn_));
  EXPECT_GE(Since(start), 45ms);

  ASSERT_TRUE(listener_.Listen(port_));
  start = Clock::now();
  EXPECT_FALSE(listener_.Accept(conn_));
  EXPECT_GE(Since(start), 45ms);
  EXPECT_FALSE(conn_.IsOpen());

  peer_ = testpeer::Dial(port_);
  ASSERT_TRUE(peer_);
  EXPECT_TRUE(listener_.Accept(conn_));
  EXPECT_TRUE(conn_.IsOpen());
  ASSERT_TRUE(testpeer::SendAll(peer_, reinterpret_cast<const uint8_t*>("hi"), 2));
  char b[2];
  EXPECT_EQ(conn_.Receive(b, 2), 2);
}

TEST_F(TimedSocketTest, ListenerSharesNoPortButRetakesOneJustLeft) {
  ASSERT_TRUE(listener_.Listen(port_));
  CTimedSocket second(limits_, cancel_);
  EXPECT_FALSE(second.Listen(port_));
  EXPECT_FALSE(second.IsOpen());

  // Close our end first, so the accepted connection lingers in TIME_WAIT on the port.
  peer_ = testpeer::Dial(port_);
  ASSERT_TRUE(listener_.Accept(conn_));
  conn_.Close();
  ASSERT_TRUE(testpeer::SeesEnd(peer_));
  peer_.Reset();
  listener_.Close();
  EXPECT_TRUE(second.Listen(port_));
}

TEST_F(TimedSocketTest, ReceiveResults) {
  struct Case {
    const char* what;
    void (*act)(TimedSocketTest&);
    int result;
  };
  const Case cases[] = {
      {"bytes waiting", [](TimedSocketTest& t) {
         ASSERT_TRUE(testpeer::SendAll(t.peer_, reinterpret_cast<const uint8_t*>("abcde"), 5));
       }, 5},
      {"peer closed", [](TimedSocketTest& t) { t.peer_.Reset(); }, 0},
      {"peer reset", [](TimedSocketTest& t) { t.ResetPeer(); }, -1},
      {"nothing within the limit", [](TimedSocketTest&) {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Connect();
    c.act(*this);
    char buffer[16];
    const auto start = Clock::now();
    EXPECT_EQ(conn_.Receive(buffer, sizeof buffer), c.result);
    if (std::string(c.what) == "nothing within the limit") {
      EXPECT_GE(Since(start), 290ms);
    }
    conn_.Close();
    listener_.Close();
    peer_.Reset();
  }
}

// A whole length within one limit, whatever pieces it comes in: a far end that sends
// a byte now and then, each in time for a single read, still runs into the limit.
TEST_F(TimedSocketTest, ReceiveAllTakesTheWholeLengthWithinOneLimit) {
  struct Case {
    const char* what;
    void (*feed)(const Fd& peer, const std::vector<uint8_t>& data);
    int result;
    Millis atLeast;
  };
  const Case cases[] = {
      {"all at once", [](const Fd& p, const std::vector<uint8_t>& d) { testpeer::SendAll(p, d); },
       2000, 0ms},
      {"four pieces well within the limit", [](const Fd& p, const std::vector<uint8_t>& d) {
         for (std::size_t from = 0; from < d.size(); from += 500) {
           testpeer::SendAll(p, d.data() + from, 500);
           std::this_thread::sleep_for(40ms);
         }
       }, 2000, 0ms},
      {"a byte every 40 ms", [](const Fd& p, const std::vector<uint8_t>& d) {
         for (std::size_t i = 0; i < 15; ++i) {
           testpeer::SendAll(p, d.data() + i, 1);
           std::this_thread::sleep_for(40ms);
         }
       }, -1, 290ms},
      {"part, then the peer closes", [](const Fd& p, const std::vector<uint8_t>& d) {
         testpeer::SendAll(p, d.data(), 700);
         std::this_thread::sleep_for(40ms);
         ::shutdown(p.get(), SHUT_WR);
       }, 0, 0ms},
      {"nothing", [](const Fd&, const std::vector<uint8_t>&) {}, -1, 290ms},
  };
  std::vector<uint8_t> data(2000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Connect();
    std::thread feeder([&] { c.feed(peer_, data); });
    std::vector<uint8_t> got(data.size());
    const auto start = Clock::now();
    EXPECT_EQ(conn_.ReceiveAll(got.data(), int(got.size())), c.result);
    const Millis took = Since(start);
    feeder.join();
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, 2000ms);
    if (c.result > 0) {
      EXPECT_EQ(got, data);
    }
    conn_.Close();
    listener_.Close();
    peer_.Reset();
  }
}

// The hang-up waits, on a connection only we write to, end when the far end goes
// (closes, resets, shuts its sending half), and only then or when woken: bytes it
// sends do not end them, so a stranger that writes cannot make a caller spin.
TEST_F(TimedSocketTest, HangUpWaitsEndWhenTheFarEndGoes) {
  struct FarEnd {
    const char* what;
    void (*act)(TimedSocketTest&);
    bool ends;
  };
  const FarEnd cases[] = {
      {"closes", [](TimedSocketTest& t) { t.peer_.Reset(); }, true},
      {"resets", [](TimedSocketTest& t) { t.ResetPeer(); }, true},
      {"shuts its sending half", [](TimedSocketTest& t) { ::shutdown(t.peer_.get(), SHUT_WR); }, true},
      {"sends bytes", [](TimedSocketTest& t) {
         ASSERT_TRUE(testpeer::SendAll(t.peer_, reinterpret_cast<const uint8_t*>("noise"), 5));
       }, false},
      {"stays quiet", [](TimedSocketTest&) {}, false},
  };
  for (const FarEnd& c : cases) {
    for (const bool ringWait : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (ringWait ? ", WaitForWakeOrHangUp" : ", WaitForHangUp"));
      Connect();
      CancelSignal wake;
      WakeSignal ring;
      std::thread far([&] {
        std::this_thread::sleep_for(50ms);
        c.act(*this);
        std::this_thread::sleep_for(550ms);
        if (ringWait) ring.Notify(); else wake.Raise();
      });
      const auto start = Clock::now();
      const bool ended = ringWait ? conn_.WaitForWakeOrHangUp(ring, 20000) : conn_.WaitForHangUp(wake);
      const Millis took = Since(start);
      far.join();
      EXPECT_EQ(ended, c.ends);
      if (c.ends) {
        EXPECT_LT(took, 550ms) << "the far end's going was not seen";
      } else {
        EXPECT_GE(took, 500ms) << "ended before the wake-up";
      }
      conn_.Close();
      listener_.Close();
      peer_.Reset();
    }
  }
}

// The other ways out of the hang-up waits: the second signal, the owner's signal, a
// signal raised before the wait, the time limit, a closed connection. A notification
// is used up by the wait it ends.
TEST_F(TimedSocketTest, HangUpWaitsEndWhenWokenOrTimedOut) {
  Connect();
  CancelSignal wake, alsoWake, raised;
  raised.Raise();
  auto start = Clock::now();
  EXPECT_FALSE(conn_.WaitForHangUp(wake, &raised));
  EXPECT_LT(Since(start), 250ms);

  std::thread t([&] {
    std::this_thread::sleep_for(200ms);
    alsoWake.Raise();
  });
  start = Clock::now();
  EXPECT_FALSE(conn_.WaitForHangUp(wake, &alsoWake));
  EXPECT_GE(Since(start), 150ms);
  t.join();

  WakeSignal ring;
  start = Clock::now();
  EXPECT_FALSE(conn_.WaitForWakeOrHangUp(ring, 200));
  EXPECT_GE(Since(start), 190ms);
  ring.Notify();
  start = Clock::now();
  EXPECT_FALSE(conn_.WaitForWakeOrHangUp(ring, 5000));
  EXPECT_LT(Since(start), 1000ms);
  start = Clock::now();
  EXPECT_FALSE(conn_.WaitForWakeOrHangUp(ring, 200)) << "the notification was not used up";
  EXPECT_GE(Since(start), 190ms);

  t = std::thread([&] {
    std::this_thread::sleep_for(200ms);
    cancel_.Raise();
  });
  start = Clock::now();
  EXPECT_FALSE(conn_.WaitForHangUp(wake));
  EXPECT_GE(Since(start), 150ms);
  EXPECT_LT(Since(start), 3000ms);
  t.join();
  EXPECT_FALSE(conn_.WaitForWakeOrHangUp(ring, 20000));  // cancelled: at once
  conn_.Close();
  EXPECT_TRUE(conn_.WaitForHangUp(wake));
  EXPECT_TRUE(conn_.WaitForWakeOrHangUp(ring, 20000));
}

TEST_F(TimedSocketTest, FarEndIsTheConnectedAddressOnly) {
  EXPECT_FALSE(conn_.FarEndIs("127.0.0.1")) << "not connected";
  Connect();
  EXPECT_TRUE(conn_.FarEndIs("127.0.0.1"));
  for (const char* other : {"127.0.0.2", "0.0.0.0", "", "localhost", "127.0.0.1 "}) {
    EXPECT_FALSE(conn_.FarEndIs(other)) << other;
  }
  EXPECT_FALSE(conn_.FarEndIs(nullptr));
}

TEST_F(TimedSocketTest, SendHandsOverAllOrFails) {
  Connect(4096);
  std::vector<uint8_t> block(2000, 0x5A);
  EXPECT_EQ(conn_.Send(block.data(), int(block.size())), 2000);
  EXPECT_EQ(testpeer::ReceiveExactly(peer_, 2000), block);

  // A peer that never reads: more than all the buffers hold cannot be handed over.
  std::vector<uint8_t> big(16 << 20, 1);
  const auto start = Clock::now();
  EXPECT_EQ(conn_.Send(big.data(), int(big.size())), -1);
  EXPECT_GE(Since(start), 290ms);

  // A reset peer: an error each time, and never SIGPIPE (this process keeps its
  // default SIGPIPE action, which would end it).
  ResetPeer();
  EXPECT_EQ(conn_.Send(block.data(), int(block.size())), -1);
  EXPECT_EQ(conn_.Send(block.data(), int(block.size())), -1);
}

TEST_F(TimedSocketTest, WaitWritableResults) {
  Connect(4096);
  EXPECT_EQ(conn_.WaitWritable(), 1);
  FillBuffers();
  const auto start = Clock::now();
  EXPECT_EQ(conn_.WaitWritable(), 0);
  EXPECT_GE(Since(start), 290ms);
  ResetPeer();
  EXPECT_EQ(conn_.WaitWritable(), -1);
  conn_.Close();
  EXPECT_EQ(conn_.WaitWritable(), -1);
}

// With an unsent limit, data the peer has not taken yet makes the connection wait,
// though the send buffer still has room; once the peer reads, it can take more.
TEST_F(TimedSocketTest, UnsentLimitHoldsBackWhileDataWaits) {
  Connect(4096);
  conn_.SetSendBuffer(200000);
  std::vector<char> waiting(32768, 'x');
  ASSERT_EQ(::send(conn_.Handle(), waiting.data(), waiting.size(), MSG_DONTWAIT | MSG_NOSIGNAL),
            ssize_t(waiting.size()));
  EXPECT_EQ(conn_.WaitWritable(), 1) << "without a limit the buffer's room counts";
  conn_.SetUnsentLimit(2000);
  EXPECT_EQ(conn_.WaitWritable(), 0);
  EXPECT_EQ(testpeer::ReceiveExactly(peer_, waiting.size()).size(), waiting.size());
  EXPECT_EQ(conn_.WaitWritable(), 1);
}

// What has not gone out is counted, and nothing once the peer has taken it all; the
// sending thread goes back to its unsent limit by this count after an outage.
TEST_F(TimedSocketTest, UnsentBytesCountsWhatHasNotGoneOut) {
  Connect(4096);
  conn_.SetSendBuffer(200000);
  EXPECT_EQ(conn_.UnsentBytes(), 0);
  std::vector<char> waiting(32768, 'x');
  ASSERT_EQ(::send(conn_.Handle(), waiting.data(), waiting.size(), MSG_DONTWAIT | MSG_NOSIGNAL),
            ssize_t(waiting.size()));
  EXPECT_GT(conn_.UnsentBytes(), 2000);
  EXPECT_EQ(testpeer::ReceiveExactly(peer_, waiting.size()).size(), waiting.size());
  const auto start = Clock::now();
  while (conn_.UnsentBytes() != 0 && Since(start) < 2000ms) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(conn_.UnsentBytes(), 0);
  conn_.Close();
  EXPECT_EQ(conn_.UnsentBytes(), -1);
}

TEST_F(TimedSocketTest, PeekLooksWithoutTakingOrWaiting) {
  Connect();
  char b[8] = {};
  const auto start = Clock::now();
  EXPECT_EQ(conn_.Peek(b, 8), -1);  // nothing waits
  EXPECT_LT(Since(start), 1000ms);
  ASSERT_TRUE(testpeer::SendAll(peer_, reinterpret_cast<const uint8_t*>("12345"), 5));
  ASSERT_TRUE(testpeer::Readable(conn_.Handle(), 1000ms));
  EXPECT_EQ(conn_.Peek(b, 8), 5);
  EXPECT_EQ(conn_.Peek(b, 3), 3);
  EXPECT_EQ(conn_.Receive(b, 8), 5);  // still there
  EXPECT_EQ(std::string(b, 5), "12345");
  peer_.Reset();
  ASSERT_TRUE(testpeer::Readable(conn_.Handle(), 1000ms));
  EXPECT_EQ(conn_.Peek(b, 8), 0);  // closed
}

TEST_F(TimedSocketTest, ConnectResults) {
  ASSERT_TRUE(listener_.Listen(port_));
  EXPECT_TRUE(conn_.Connect("127.0.0.1", port_));
  const Fd refusing = testpeer::BindOnly(testpeer::FreePort());
  sockaddr_in a{};
  socklen_t size = sizeof a;
  ::getsockname(refusing.get(), reinterpret_cast<sockaddr*>(&a), &size);
  EXPECT_FALSE(conn_.Connect("127.0.0.1", ntohs(a.sin_port)));
  EXPECT_FALSE(conn_.IsOpen());
  for (const char* bad : {"", "localhost", "1.2.3", "256.0.0.1", "127.0.0.1 "}) {
    EXPECT_FALSE(conn_.Connect(bad, port_)) << bad;
  }
}

TEST_F(TimedSocketTest, OptionsAreSet) {
  Connect();
  conn_.SetNoDelay();
  conn_.SetSendBuffer(200000);
  conn_.SetReceiveBuffer(200000);
  EXPECT_EQ(IntOption(conn_.Handle(), IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_GE(IntOption(conn_.Handle(), SOL_SOCKET, SO_SNDBUF), 200000);
  EXPECT_GE(IntOption(conn_.Handle(), SOL_SOCKET, SO_RCVBUF), 200000);
}

// One connection with the production limits and a signal of its own.
struct CancelRig {
  explicit CancelRig(int port) {
    if (!listener.Listen(port)) return;
    peer = testpeer::Dial(port, 2000ms, 4096);
    listener.Accept(conn);
  }
  // Fills every buffer between the connection and the peer (which never reads).
  void FillBuffers() {
    std::vector<char> chunk(65536, 'x');
    while (::send(conn.Handle(), chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
  }
  TimeLimits limits;
  CancelSignal cancel;
  CTimedSocket listener{limits, cancel};
  CTimedSocket conn{limits, cancel};
  Fd peer;
};

// With the production limits, raising the signal from another thread ends every
// blocked call at once with its failure result, and later calls fail at once.
TEST_F(TimedSocketTest, CancelEndsEveryBlockedCall) {
  struct Case {
    const char* what;
    int (*call)(CancelRig&, int port);
  };
  const Case cases[] = {
      {"Receive", [](CancelRig& r, int) { char b[8]; return r.conn.Receive(b, 8); }},
      {"Send", [](CancelRig& r, int) {
         r.FillBuffers();
         std::vector<uint8_t> b(2000, 1);
         return r.conn.Send(b.data(), 2000);
       }},
      {"WaitWritable", [](CancelRig& r, int) {
         r.FillBuffers();
         return r.conn.WaitWritable();
       }},
      {"Connect", [](CancelRig& r, int port) {
         // A listener whose accept queue is full drops the handshake: the dial hangs.
         const Fd full = testpeer::ListenOn(port, 0);
         std::vector<Fd> fillers;
         while (fillers.size() < 16) {
           Fd f = testpeer::Dial(port, 400ms);
           if (!f) break;
           fillers.push_back(std::move(f));
         }
         if (fillers.size() == 16) return -2;  // the queue did not fill
         return r.conn.Connect("127.0.0.1", port) ? 1 : -1;
       }},
      {"Sleep", [](CancelRig& r, int) { return r.cancel.Sleep(20000) ? -1 : 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CancelRig rig(port_);
    ASSERT_TRUE(rig.conn.IsOpen());
    const int other = testpeer::FreePort();
    std::thread raiser([&] {
      std::this_thread::sleep_for(300ms);
      rig.cancel.Raise();
    });
    const auto start = Clock::now();
    const int result = c.call(rig, other);
    raiser.join();
    EXPECT_EQ(result, -1);
    EXPECT_LT(Since(start), 3000ms);
    EXPECT_GE(Since(start), 250ms) << "gave up before the signal";
    CTimedSocket target(rig.limits, rig.cancel);
    EXPECT_FALSE(rig.listener.Accept(target));
    char b[8];
    EXPECT_EQ(rig.conn.Receive(b, 8), -1);
    EXPECT_FALSE(rig.conn.Connect("127.0.0.1", port_));
  }
}

}  // namespace
