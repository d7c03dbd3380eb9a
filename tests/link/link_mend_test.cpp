// The link's guarantees between calls: no dial after a stop, prompt ends of
// blocked calls, one link at a time, plain slots after a failed send, empty rings
// at a new call, both connections of a call from one host (nothing to another),
// and a listening port that cannot be had.

#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "LinkFixture.h"

namespace linktest {
namespace {

using Millis = std::chrono::milliseconds;

Millis Since(Clock::time_point start) {
  return std::chrono::duration_cast<Millis>(Clock::now() - start);
}

// Only CONNECT (StopListening) makes a listening link dial peerAddress; DISCONNECT
// on an idle line (StopLink) and closing the window (JoinLink) do not ring the
// last peer.
TEST_F(LinkFixture, DialsOnlyAfterStopListening) {
  struct Case {
    const char* what;
    void (*act)();
    bool dials;
  };
  const Case cases[] = {
      {"StopLink", [] { StopLink(); }, false},
      {"JoinLink", [] { JoinLink(); }, false},
      {"StopListening", [] { StopListening(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeerListeners peer = PeerListens();
    ASSERT_TRUE(peer.onPort1 && peer.onPort2);
    const int closedBefore = window_.Count(WM_LINK_CLOSED);
    StartLink();
    // Both threads are in their accept loops once they have noted the held ports.
    ASSERT_TRUE(Eventually([] { return !bindNote.Empty(); }));
    std::this_thread::sleep_for(50ms);
    c.act();
    if (c.dials) {
      // Held open: a closed one would end the link before the other thread dials.
      const Fd toLink = testpeer::AcceptWithin(peer.onPort1);
      const Fd fromLink = testpeer::AcceptWithin(peer.onPort2);
      EXPECT_TRUE(toLink);
      EXPECT_TRUE(fromLink);
      StopLink();
    }
    EXPECT_TRUE(window_.WaitFor(WM_LINK_CLOSED, closedBefore + 1));
    JoinLink();
    if (!c.dials) {
      EXPECT_FALSE(testpeer::Readable(peer.onPort1.get(), 200ms)) << "dialled port1";
      EXPECT_FALSE(testpeer::Readable(peer.onPort2.get(), 200ms)) << "dialled port2";
    }
    bindNote.Take();
  }
}

// Fills a listener's accept queue, so that the next dial to it hangs in the handshake.
std::vector<Fd> FillAcceptQueue(int port) {
  std::vector<Fd> fillers;
  for (int i = 0; i < 16; ++i) {
    Fd f = testpeer::Dial(port, 400ms);
    if (!f) return fillers;  // this one hangs: the queue is full
    fillers.push_back(std::move(f));
  }
  return {};
}

// With the production limits (10 s writability wait, 20 s transfers, the kernel's
// own limit on a dial), StopLink still ends a link at once wherever its threads are
// blocked: in a receive, waiting for room to send, or in a dial that hangs.
TEST_F(LinkFixture, StopLinkEndsBlockedCallsAtOnce) {
  enum class Blocked { kReceive, kSend, kDial };
  const std::pair<Blocked, const char*> cases[] = {
      {Blocked::kReceive, "receive"}, {Blocked::kSend, "send"}, {Blocked::kDial, "dial"}};
  for (const auto& [blocked, what] : cases) {
    SCOPED_TRACE(what);
    linkLimits = TimeLimits{};
    const int closedBefore = window_.Count(WM_LINK_CLOSED);
    PeerListeners peer;
    std::vector<Fd> fillers1, fillers2;
    Call call;
    std::optional<Feeder> feeder;
    if (blocked == Blocked::kDial) {
      peer = PeerListens(0);
      ASSERT_TRUE(peer.onPort1 && peer.onPort2);
      fillers1 = FillAcceptQueue(settings.port1);
      fillers2 = FillAcceptQueue(settings.port2);
      ASSERT_FALSE(fillers1.empty() || fillers2.empty()) << "could not fill the accept queues";
    }
    StartLink();
    if (blocked == Blocked::kDial) {
      ASSERT_TRUE(Eventually([] { return !bindNote.Empty(); }));
      StopListening();
      std::this_thread::sleep_for(400ms);  // both threads are dialling now
      EXPECT_EQ(window_.Count(WM_LINK_CLOSED), closedBefore) << "the dial did not hang";
    } else {
      const int calledBefore = window_.Count(WM_PEER_CALLED);
      call = PeerCalls(blocked == Blocked::kSend ? 4096 : 0);
      ASSERT_TRUE(call.toLink && call.fromLink);
      ASSERT_TRUE(window_.WaitFor(WM_PEER_CALLED, calledBefore + 1));
      if (blocked == Blocked::kSend) {
        feeder.emplace(0);
        // The ring stays full once the socket buffers are.
        Clock::time_point fullFrom = Clock::now();
        const auto fullLong = [&] {
          if (!SendRing.IsFull()) fullFrom = Clock::now();
          return Since(fullFrom) > 300ms;
        };
        ASSERT_TRUE(Eventually(fullLong, 8000ms));
      } else {
        std::this_thread::sleep_for(100ms);
      }
    }
    const auto start = Clock::now();
    StopLink();
    EXPECT_TRUE(window_.WaitFor(WM_LINK_CLOSED, closedBefore + 1, 3000ms));
    // What the stop made fail (a cancelled dial, receive or send) tells of no reason.
    EXPECT_EQ(int(LinkEndReason()), int(LinkEnd::kNone));
    JoinLink();
    EXPECT_LT(Since(start), 3000ms);
    if (feeder) feeder->Stop();
    if (call.toLink) {
      EXPECT_TRUE(testpeer::SeesEnd(call.toLink));
    }
    bindNote.Take();
  }
}

// StartLink during a call whose threads are blocked ends and joins that link first;
// the new link then carries a call of its own, and nothing of the old one stops it.
TEST_F(LinkFixture, StartLinkEndsThePreviousLinkFirst) {
  linkLimits = TimeLimits{};
  StartLink();
  Call first = PeerCalls();
  ASSERT_TRUE(first.toLink && first.fromLink);
  ASSERT_TRUE(window_.WaitFor(WM_PEER_CALLED));
  std::this_thread::sleep_for(100ms);  // the receiving thread waits for a block

  const auto start = Clock::now();
  StartLink();
  EXPECT_LT(Since(start), 3000ms);
  EXPECT_EQ(window_.Count(WM_LINK_CLOSED), 1);
  EXPECT_TRUE(testpeer::SeesEnd(first.toLink));
  EXPECT_TRUE(testpeer::SeesEnd(first.fromLink));

  Call second = PeerCalls();
  ASSERT_TRUE(second.toLink && second.fromLink);
  EXPECT_TRUE(window_.WaitFor(WM_PEER_CALLED, 2));
  for (uint32_t n = 0; n < 4; ++n) {
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(PutSendBlock(Block(n)));
    EXPECT_EQ(testpeer::ReceiveExactly(second.fromLink, std::size_t(blockSize)), Block(n));
    ASSERT_TRUE(testpeer::SendAll(second.toLink, Block(100 + n)));
    EXPECT_EQ(TakeReceiveBlock(), Block(100 + n));
  }
  EXPECT_EQ(window_.Count(WM_LINK_CLOSED), 1);
}

// A block whose sending failed stays plain in its slot, as do the blocks behind
// it; the blocks that did go out were enciphered once each.
TEST_F(LinkFixture, SlotsStayPlainWhenSendingFails) {
  UseWire(Wire::kDefaultKey);
  linkLimits.transferMs = 300;
  linkLimits.writableMs = 300;
  StartLink();
  Call call = PeerCalls(4096);
  ASSERT_TRUE(call.toLink && call.fromLink);
  // A full receive ring keeps the receiving side discarding, so the send side ends the call.
  for (uint32_t n = 0; n < uint32_t(settings.bufferCount - 1); ++n) {
    ASSERT_TRUE(testpeer::SendAll(call.toLink, Encipher(Block(n))));
  }
  ASSERT_TRUE(Eventually([] { return ReceiveRing.IsFull(); }));

  Feeder feeder(0);
  for (uint32_t n = 0; n < 5; ++n) {
    EXPECT_EQ(Decipher(testpeer::ReceiveExactly(call.fromLink, std::size_t(blockSize))), Block(n));
  }
  // The peer reads no more; the link gives up within the lowered limits.
  EXPECT_TRUE(window_.WaitFor(WM_LINK_CLOSED, 1, 10000ms));
  feeder.Stop();
  JoinLink();

  ASSERT_FALSE(SendRing.IsEmpty());
  const int n = settings.bufferCount;
  const int end = captureIndex.load(std::memory_order_acquire);
  for (int i = sendIndex.load(std::memory_order_acquire); i != end; i = (i + 1) % n) {
    const uint8_t* slot = SendRing.Slot(i);
    EXPECT_EQ(Bytes(slot, slot + blockSize), Block(testpeer::BlockNumber(slot))) << "slot " << i;
  }
}

// Nothing of one call reaches the next: blocks left in either ring are gone when
// the next link starts, and the next peer first hears and sends its own blocks.
TEST_F(LinkFixture, NewCallStartsWithEmptyRings) {
  StartLink();
  Call first = PeerCalls(4096);
  ASSERT_TRUE(first.toLink && first.fromLink);
  for (uint32_t n = 500; n < 503; ++n) ASSERT_TRUE(testpeer::SendAll(first.toLink, Block(n)));
  ASSERT_TRUE(Eventually([] { return ReceiveRing.FillLevel() == 3; }));
  Feeder feeder(900);  // keeps capturing past the end of the call, as a pump may
  first.toLink.Reset();
  ASSERT_TRUE(window_.WaitFor(WM_LINK_CLOSED));
  ASSERT_TRUE(Eventually([] { return SendRing.IsFull(); }));
  feeder.Stop();  // the window stops the sound device before the next link

  StartLink();
  EXPECT_TRUE(SendRing.IsEmpty());
  EXPECT_TRUE(ReceiveRing.IsEmpty());
  EXPECT_EQ(SendRing.FillLevel(), 0);
  EXPECT_EQ(ReceiveRing.FillLevel(), 0);

  Call second = PeerCalls();
  ASSERT_TRUE(second.toLink && second.fromLink);
  ASSERT_TRUE(PutSendBlock(Block(1000)));
  EXPECT_EQ(testpeer::ReceiveExactly(second.fromLink, std::size_t(blockSize)), Block(1000));
  ASSERT_TRUE(testpeer::SendAll(second.toLink, Block(2000)));
  EXPECT_EQ(TakeReceiveBlock(), Block(2000));
}

// The two connections of a call come from two hosts: a connection on port1 from
// another host than the caller's (a second caller, a scanner that holds on, one left
// half-connected) gets not a byte of the user's voice and is closed, and the caller's
// call goes ahead: its own connection on port1 waits in the listener's queue meanwhile.
TEST_F(LinkFixture, TwoHostsAreNotOneCall) {
  struct Case {
    const char* what;
    int strangersFirst;  // other hosts on port1 before the caller's port2 connection
    bool strangerAfter;  // one more between the caller's port2 and port1 connections
  };
  const Case cases[] = {
      {"another host holds port1, then the caller comes", 1, false},
      {"the caller on port2, then another host on port1, then the caller on port1", 0, true},
      {"three other hosts wait on port1, then the caller comes", 3, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const int called = window_.Count(WM_PEER_CALLED);
    const int closed = window_.Count(WM_LINK_CLOSED);
    StartLink();
    ASSERT_TRUE(PutSendBlock(Block(70)));  // captured while the call is being made
    std::vector<Fd> strangers;
    const char* const from[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    for (int i = 0; i < k.strangersFirst; ++i) {
      strangers.push_back(testpeer::DialWhenListening(settings.port1, 3000ms, 0, from[i]));
      ASSERT_TRUE(strangers.back());
    }
    std::this_thread::sleep_for(100ms);  // the link accepts the first of them
    Call call;
    call.toLink = testpeer::DialWhenListening(settings.port2);
    ASSERT_TRUE(call.toLink);
    ASSERT_TRUE(window_.WaitFor(WM_PEER_CALLED, called + 1)) << "not taken for a call";
    if (k.strangerAfter) {
      strangers.push_back(testpeer::DialWhenListening(settings.port1, 3000ms, 0, from[3]));
      ASSERT_TRUE(strangers.back());
      std::this_thread::sleep_for(100ms);
    }
    call.fromLink = testpeer::DialWhenListening(settings.port1);
    ASSERT_TRUE(call.fromLink);
    EXPECT_EQ(testpeer::ReceiveExactly(call.fromLink, std::size_t(blockSize)), Block(70));
    ASSERT_TRUE(PutSendBlock(Block(71)));
    EXPECT_EQ(testpeer::ReceiveExactly(call.fromLink, std::size_t(blockSize)), Block(71));
    ASSERT_TRUE(testpeer::SendAll(call.toLink, Block(170)));
    EXPECT_EQ(TakeReceiveBlock(), Block(170));
    EXPECT_TRUE(LinkConnected());
    for (const Fd& s : strangers) {
      EXPECT_EQ(testpeer::BytesBeforeEnd(s), 0) << "voice went to a host the call is not with";
    }
    EXPECT_EQ(window_.Count(WM_LINK_CLOSED), closed) << "the call ended";
    JoinLink();
  }
}

double ProcessCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A port held by another program is named in a note (once while it stays held), the
// accept loop waits at its pace instead of spinning, and the port is taken up as
// soon as it is free again.
TEST_F(LinkFixture, PortInUseIsNotedAndRetriedAtTheAcceptPace) {
  for (const bool first : {true, false}) {
    const int port = first ? settings.port1 : settings.port2;
    SCOPED_TRACE(port);
    linkLimits = TimeLimits{};
    Fd holder = testpeer::ListenOn(port);
    ASSERT_TRUE(holder);
    bindNote.Take();
    StartLink();
    const std::string expected = ">>>TCPPort" + std::to_string(port) + " cannot be opened (in use?)\r\n";
    std::string note;
    ASSERT_TRUE(Eventually([&] { return !(note = bindNote.Take()).empty(); }));
    EXPECT_EQ(note, expected);

    const double cpuBefore = ProcessCpuSeconds();
    std::this_thread::sleep_for(600ms);
    EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 0.15) << "the accept loop spins";
    EXPECT_TRUE(bindNote.Empty()) << "noted again while the port stayed held";

    holder.Reset();
    if (first) {
      Fd fromLink = testpeer::DialWhenListening(port);
      ASSERT_TRUE(fromLink);
      // The call is made with the caller's second connection; then the block goes out.
      Fd toLink = testpeer::DialWhenListening(settings.port2);
      ASSERT_TRUE(toLink);
      ASSERT_TRUE(PutSendBlock(Block(3)));
      EXPECT_EQ(testpeer::ReceiveExactly(fromLink, std::size_t(blockSize)), Block(3));
    } else {
      const int calledBefore = window_.Count(WM_PEER_CALLED);
      Fd toLink = testpeer::DialWhenListening(port);
      ASSERT_TRUE(toLink);
      EXPECT_TRUE(window_.WaitFor(WM_PEER_CALLED, calledBefore + 1));
    }
    JoinLink();
  }
}

}  // namespace
}  // namespace linktest

namespace linktest {
namespace {

// Voluntary context switches of the thread named `name`, or -1 when there is none.
long Switches(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string c;
    std::getline(comm, c);
    if (c != name) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

}  // namespace

// Waiting link threads sleep until something happens (a caller, a block to send, the
// end of the waiting, the end of the link) instead of looking on a clock: an idle
// machine stays idle, and a block leaves as soon as it is captured.
TEST_F(LinkFixture, IdleThreadsSleepUntilSomethingHappens) {
  linkLimits = TimeLimits{};  // the production limits
  StartLink();
  ASSERT_TRUE(Eventually([] { return Switches("fyx-send") >= 0 && Switches("fyx-receive") >= 0; }));
  std::this_thread::sleep_for(200ms);
  long send = Switches("fyx-send"), receive = Switches("fyx-receive");
  std::this_thread::sleep_for(1000ms);
  EXPECT_LE(Switches("fyx-send") - send, 3) << "the listening sender wakes on its own";
  EXPECT_LE(Switches("fyx-receive") - receive, 3) << "the listening receiver wakes on its own";

  Call call = PeerCalls();
  ASSERT_TRUE(call.toLink && call.fromLink);
  ASSERT_TRUE(window_.WaitFor(WM_PEER_CALLED));
  std::this_thread::sleep_for(200ms);
  send = Switches("fyx-send");
  std::this_thread::sleep_for(1000ms);
  EXPECT_LE(Switches("fyx-send") - send, 3) << "the sender polls its empty ring";

  const auto put = Clock::now();
  ASSERT_TRUE(PutSendBlock(Block(7)));
  EXPECT_EQ(testpeer::ReceiveExactly(call.fromLink, std::size_t(blockSize)), Block(7));
  EXPECT_LT(Clock::now() - put, 500ms) << "a captured block waits for the sender's idle limit";
}

}  // namespace linktest
