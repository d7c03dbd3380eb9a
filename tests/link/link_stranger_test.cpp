// Connections that are not a call, and what the link does with them: a stranger on
// port1 while the user dials, connections to port1 closed at once (port scans,
// probes, failed calls), and a caller that sends a byte now and then.

#include "LinkFixture.h"
#include "PrivateNetwork.h"

namespace linktest {
namespace {

using Millis = std::chrono::milliseconds;
using testpeer::RemoteHost;

Millis Since(Clock::time_point start) {
  return std::chrono::duration_cast<Millis>(Clock::now() - start);
}

// Fills the accept queue of a listener of the remote host (backlog 0), so that the
// next dial to it hangs in the handshake. Empty when it could not be filled.
std::vector<Fd> FillRemoteQueue(int port) {
  std::vector<Fd> fillers;
  for (int i = 0; i < 16; ++i) {
    Fd f = testpeer::DialTo(RemoteHost::kAddress, port, 400ms);
    if (!f) return fillers;  // this one hangs: the queue is full
    fillers.push_back(std::move(f));
  }
  return {};
}

// A stranger holds port1, reading, when the user dials another host, with sound
// running since CONNECT. The stranger gets not a byte and is closed at CONNECT,
// even while the dial still hangs; the dialled call goes ahead with the blocks that
// waited. A connection on port1 from the dialled host itself is kept as the call's.
TEST_F(LinkFixture, AStrangerOnPort1GetsNothingWhenTheUserDials) {
  std::string why;
  const RemoteHost* remote = RemoteHost::Get(why);
  if (remote == nullptr) GTEST_SKIP() << "no second host: " << why;
  enum class Dialled { kAnswers, kHangs, kAlreadyOnPort1 };
  const std::pair<Dialled, const char*> cases[] = {
      {Dialled::kAnswers, "the dialled host answers"},
      {Dialled::kHangs, "the dial hangs"},
      {Dialled::kAlreadyOnPort1, "the dialled host is already on port1"},
  };
  for (const auto& [dialled, what] : cases) {
    SCOPED_TRACE(what);
    std::strcpy(peerAddress, RemoteHost::kAddress);
    const int closed = window_.Count(WM_LINK_CLOSED);
    const Fd onPort1 = remote->ListenOn(settings.port1);
    const Fd onPort2 = remote->ListenOn(settings.port2, dialled == Dialled::kHangs ? 0 : 5);
    ASSERT_TRUE(onPort1 && onPort2);
    std::vector<Fd> fillers;
    if (dialled == Dialled::kHangs) {
      fillers = FillRemoteQueue(settings.port2);
      ASSERT_FALSE(fillers.empty()) << "could not fill the accept queue";
    }
    StartLink();
    Fd stranger, early;
    if (dialled == Dialled::kAlreadyOnPort1) {
      early = remote->Dial(settings.port1);
      ASSERT_TRUE(early);
    } else {
      stranger = testpeer::DialWhenListening(settings.port1, 3000ms, 0, "127.0.0.2");
      ASSERT_TRUE(stranger);
    }
    std::this_thread::sleep_for(100ms);  // the link accepts it

    StopListening();  // CONNECT; the sound device starts
    for (uint32_t n = 1; n <= 3; ++n) ASSERT_TRUE(PutSendBlock(Block(n)));
    if (stranger) {
      EXPECT_EQ(testpeer::BytesBeforeEnd(stranger), 0) << "voice went to a host the user did not call";
    }

    if (dialled == Dialled::kHangs) {
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ(window_.Count(WM_LINK_CLOSED), closed) << "the dial did not hang";
      EXPECT_FALSE(LinkConnected());
      EXPECT_EQ(SendRing.FillLevel(), 3) << "a block left the ring";
      StopLink();
      EXPECT_TRUE(window_.WaitFor(WM_LINK_CLOSED, closed + 1));
      JoinLink();
      continue;
    }
    Call call;
    call.toLink = testpeer::AcceptWithin(onPort1);
    ASSERT_TRUE(call.toLink);
    if (dialled == Dialled::kAlreadyOnPort1) {
      call.fromLink = std::move(early);
      EXPECT_FALSE(testpeer::Readable(onPort2.get(), 200ms)) << "dialled port2 as well";
    } else {
      call.fromLink = testpeer::AcceptWithin(onPort2);
      ASSERT_TRUE(call.fromLink);
    }
    for (uint32_t n = 1; n <= 3; ++n) {
      EXPECT_EQ(testpeer::ReceiveExactly(call.fromLink, std::size_t(blockSize)), Block(n));
    }
    ASSERT_TRUE(testpeer::SendAll(call.toLink, Block(100)));
    EXPECT_EQ(TakeReceiveBlock(), Block(100));
    EXPECT_TRUE(LinkConnected());
    EXPECT_EQ(window_.Count(WM_LINK_CLOSED), closed);
    JoinLink();
  }
}

// Ends a connection the way a port scanner, a monitoring probe or a failed call does.
enum class Goes { kClose, kReset, kBytesThenClose, kHalfClose };

void Go(Fd& s, Goes how) {
  switch (how) {
    case Goes::kClose:
      s.Reset();
      break;
    case Goes::kReset: {
      const linger l{1, 0};
      ::setsockopt(s.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
      s.Reset();
      break;
    }
    case Goes::kBytesThenClose: {
      const uint8_t hello[] = "GET / HTTP/1.0\r\n\r\n";
      testpeer::SendAll(s, hello, sizeof hello);
      s.Reset();
      break;
    }
    case Goes::kHalfClose:
      ::shutdown(s.get(), SHUT_WR);
      break;
  }
}

// A connection to port1 that ends before a call is made (a scan, a probe, a caller
// whose other connection failed) leaves nothing behind: port1 stays open, and the
// next call comes through at once with the blocks captured meanwhile, also after
// many such connections in a row and while sound runs.
TEST_F(LinkFixture, ConnectionsClosedAtOnceOnPort1LeaveItListening) {
  struct Case {
    const char* what;
    Goes how;
    int times;
  };
  const Case cases[] = {
      {"closed", Goes::kClose, 1},
      {"reset", Goes::kReset, 1},
      {"a few bytes, then closed", Goes::kBytesThenClose, 1},
      {"its sending half shut", Goes::kHalfClose, 1},
      {"twenty scans in a row", Goes::kClose, 20},
  };
  uint32_t n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const int called = window_.Count(WM_PEER_CALLED);
    StartLink();
    for (int i = 0; i < k.times; ++i) {
      Fd scan = testpeer::DialWhenListening(settings.port1, 3000ms, 0, "127.0.0.2");
      ASSERT_TRUE(scan) << "port1 refused attempt " << i;
      Go(scan, k.how);
      if (scan) {
        EXPECT_EQ(testpeer::BytesBeforeEnd(scan), 0) << "the link kept the connection";
      }
    }
    ASSERT_TRUE(PutSendBlock(Block(++n)));
    // No retries on port1: it must take the call's connection at the first attempt.
    Call call;
    call.toLink = testpeer::DialWhenListening(settings.port2);
    ASSERT_TRUE(call.toLink);
    ASSERT_TRUE(window_.WaitFor(WM_PEER_CALLED, called + 1));
    call.fromLink = testpeer::Dial(settings.port1);
    ASSERT_TRUE(call.fromLink) << "port1 not listening";
    EXPECT_EQ(testpeer::ReceiveExactly(call.fromLink, std::size_t(blockSize)), Block(n));
    ASSERT_TRUE(testpeer::SendAll(call.toLink, Block(1000 + n)));
    EXPECT_EQ(TakeReceiveBlock(), Block(1000 + n));
    JoinLink();
  }
}

// The receive limit holds for each block as a whole: a caller that sends a byte now
// and then (each read would be in time) is cut off once a block has not come whole
// within the limit, and its bytes are never played. A peer whose blocks each come in
// pieces but in time goes on, however long the call.
TEST_F(LinkFixture, ABlockMustComeWholeWithinTheReceiveLimit) {
  linkLimits.transferMs = 800;
  {
    SCOPED_TRACE("a byte every 50 ms");
    const int closed = window_.Count(WM_LINK_CLOSED);
    StartLink();
    const auto start = Clock::now();
    Call call = PeerCalls();
    ASSERT_TRUE(call.toLink && call.fromLink);
    const uint8_t byte = 0x55;
    // The trickle goes on until the link has closed the connection or ended.
    while (window_.Count(WM_LINK_CLOSED) == closed && Since(start) < 5000ms) {
      if (!testpeer::SendAll(call.toLink, &byte, 1)) break;
      std::this_thread::sleep_for(50ms);
    }
    const Millis took = Since(start);
    EXPECT_LT(took, 5000ms) << "the trickle held the call";
    EXPECT_GE(took, 800ms) << "cut off before the limit";
    EXPECT_TRUE(window_.WaitFor(WM_LINK_CLOSED, closed + 1));
    EXPECT_TRUE(ReceiveRing.IsEmpty());
    EXPECT_TRUE(testpeer::SeesEnd(call.fromLink));
    JoinLink();
  }
  {
    SCOPED_TRACE("blocks in four pieces, each block well within the limit");
    const int closed = window_.Count(WM_LINK_CLOSED);
    StartLink();
    Call call = PeerCalls();
    ASSERT_TRUE(call.toLink && call.fromLink);
    const auto start = Clock::now();
    const std::size_t quarter = std::size_t(blockSize) / 4;
    for (uint32_t n = 0; Since(start) < 2000ms; ++n) {
      const Bytes b = Block(n);
      for (std::size_t from = 0; from < b.size(); from += quarter) {
        ASSERT_TRUE(testpeer::SendAll(call.toLink, b.data() + from, std::min(quarter, b.size() - from)));
        std::this_thread::sleep_for(40ms);
      }
      EXPECT_EQ(TakeReceiveBlock(), b) << "block " << n;
    }
    EXPECT_EQ(window_.Count(WM_LINK_CLOSED), closed) << "a call in time was cut off";
    JoinLink();
  }
}

}  // namespace
}  // namespace linktest
