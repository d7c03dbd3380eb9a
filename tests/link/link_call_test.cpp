// Calls between the real link threads and a test peer on loopback: both roles,
// every wire form, blocks both ways, discarding, a peer that takes blocks slowly,
// and the ways a call ends.

#include "LinkFixture.h"

namespace linktest {
namespace {

enum class Role { kAnswering, kCalling };

struct CallCase {
  Role role;
  Wire wire;
};

std::string CallCaseName(const ::testing::TestParamInfo<CallCase>& info) {
  return std::string(info.param.role == Role::kAnswering ? "Answering" : "Calling") +
         WireName(info.param.wire);
}

class LinkCall : public LinkFixture, public ::testing::WithParamInterface<CallCase> {};

// A whole call in either role: the link's blocks reach the peer and the peer's blocks
// reach ReceiveRing bit for bit after deciphering, also when the peer's blocks come
// in pieces; the call ends from either side and the link reports its end.
TEST_P(LinkCall, CarriesBlocksBothWaysBitExact) {
  const CallCase c = GetParam();
  UseWire(c.wire);
  PeerListeners listeners;
  if (c.role == Role::kCalling) {
    listeners = PeerListens();
    ASSERT_TRUE(listeners.onPort1 && listeners.onPort2);
  }
  StartLink();
  EXPECT_FALSE(LinkConnected());

  Call call;
  if (c.role == Role::kAnswering) {
    // A caller on port1 alone brings no message, and no sound: nothing captured
    // leaves before both connections of the call are up and lead to one host.
    call.fromLink = testpeer::DialWhenListening(settings.port1);
    ASSERT_TRUE(call.fromLink);
    ASSERT_TRUE(PutSendBlock(Block(1)));
    EXPECT_FALSE(testpeer::Readable(call.fromLink.get(), 200ms)) << "sound before the call";
    EXPECT_EQ(window_.Count(WM_PEER_CALLED), 0);
    EXPECT_FALSE(LinkConnected()) << "one connection is no call";
    // The caller on port2 is announced before a single byte has come; the block that
    // waited then goes out first.
    call.toLink = testpeer::DialWhenListening(settings.port2);
    ASSERT_TRUE(call.toLink);
    EXPECT_TRUE(window_.WaitFor(WM_PEER_CALLED));
    EXPECT_EQ(Decipher(testpeer::ReceiveExactly(call.fromLink, std::size_t(blockSize))), Block(1));
    EXPECT_TRUE(Eventually([] { return LinkConnected(); }));
    // Both listeners are closed during a call: a third party is refused.
    EXPECT_FALSE(testpeer::Dial(settings.port1));
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_FALSE(testpeer::Dial(settings.port2));
    EXPECT_EQ(errno, ECONNREFUSED);
  } else {
    call = LinkCalls(listeners);
    ASSERT_TRUE(call.toLink && call.fromLink);
    EXPECT_TRUE(Eventually([] { return LinkConnected(); }));
    ASSERT_TRUE(PutSendBlock(Block(1)));
    EXPECT_EQ(Decipher(testpeer::ReceiveExactly(call.fromLink, std::size_t(blockSize))), Block(1));
  }

  // The link to the peer: each block once, in order, in its wire form.
  for (uint32_t n = 2; n < 12; ++n) {
    ASSERT_TRUE(PutSendBlock(Block(n)));
    const Bytes wire = testpeer::ReceiveExactly(call.fromLink, std::size_t(blockSize));
    ASSERT_EQ(wire.size(), std::size_t(blockSize)) << "block " << n;
    if (c.wire != Wire::kPlain) {
      EXPECT_NE(wire, Block(n)) << "block " << n << " went out in the clear";
    }
    EXPECT_EQ(Decipher(wire), Block(n)) << "block " << n;
  }

  // The peer to the link, whole and cut into pieces at awkward places.
  const std::vector<std::vector<std::size_t>> cuts = {
      {}, {1}, {7, 993}, {1999}, {500, 1000, 1500}, {1, 2, 3, 4, 5}};
  uint32_t n = 100;
  for (const auto& cut : cuts) {
    const Bytes wire = Encipher(Block(n));
    std::size_t from = 0;
    for (std::size_t to : cut) {
      ASSERT_TRUE(testpeer::SendAll(call.toLink, wire.data() + from, to - from));
      from = to;
      std::this_thread::sleep_for(3ms);
    }
    ASSERT_TRUE(testpeer::SendAll(call.toLink, wire.data() + from, wire.size() - from));
    const std::optional<Bytes> got = TakeReceiveBlock();
    ASSERT_TRUE(got) << "block " << n;
    EXPECT_EQ(*got, Block(n)) << "block " << n;
    ++n;
  }
  EXPECT_EQ(window_.Count(WM_LINK_CLOSED), 0);
  EXPECT_TRUE(lostNote.Empty());

  if (c.role == Role::kAnswering) {
    call.toLink.Reset();  // the peer hangs up
    EXPECT_TRUE(window_.WaitFor(WM_LINK_CLOSED));
    EXPECT_TRUE(testpeer::SeesEnd(call.fromLink));
  } else {
    StopLink();  // DISCONNECT
    EXPECT_TRUE(window_.WaitFor(WM_LINK_CLOSED));
    EXPECT_TRUE(testpeer::SeesEnd(call.fromLink));
    EXPECT_TRUE(testpeer::SeesEnd(call.toLink));
    EXPECT_EQ(window_.Count(WM_PEER_CALLED), 0);
  }
  JoinLink();
  EXPECT_EQ(window_.Count(WM_LINK_CLOSED), 1);
}

INSTANTIATE_TEST_SUITE_P(
    RolesAndWires, LinkCall,
    ::testing::Values(CallCase{Role::kAnswering, Wire::kPlain},
                      CallCase{Role::kAnswering, Wire::kDefaultKey},
                      CallCase{Role::kAnswering, Wire::kUserKey},
                      CallCase{Role::kCalling, Wire::kPlain},
                      CallCase{Role::kCalling, Wire::kDefaultKey},
                      CallCase{Role::kCalling, Wire::kUserKey}),
    CallCaseName);

// Waits until lostNote has been set, and empties it.
bool LossNoted() {
  return Eventually([] { return std::string(lostNote.Take()) == ">>>received some block lost!\r\n"; });
}

using LinkDiscard = LinkFixture;

// With the ring full, each whole block that arrives is dropped (and noted); part of
// a block is left waiting, untouched, until the rest has come; once the ring has room again
// the next blocks are stored intact, so the stream stayed framed.
TEST_F(LinkDiscard, DropsWholeBlocksWhileTheRingIsFull) {
  UseWire(Wire::kDefaultKey);
  settings.bufferCount = 3;  // room for two blocks
  linkLimits.transferMs = 200;
  StartLink();
  Call call = PeerCalls();
  ASSERT_TRUE(call.toLink && call.fromLink);

  ASSERT_TRUE(testpeer::SendAll(call.toLink, Encipher(Block(0))));
  ASSERT_TRUE(testpeer::SendAll(call.toLink, Encipher(Block(1))));
  ASSERT_TRUE(Eventually([] { return ReceiveRing.IsFull(); }));

  const Bytes b2 = Encipher(Block(2));
  ASSERT_TRUE(testpeer::SendAll(call.toLink, b2.data(), 1200));
  // Longer than the receive limit: a read begun on the part would give up midway.
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(lostNote.Empty()) << "part of a block was dropped";
  ASSERT_TRUE(testpeer::SendAll(call.toLink, b2.data() + 1200, b2.size() - 1200));
  EXPECT_TRUE(LossNoted());
  for (uint32_t n = 3; n < 5; ++n) {
    ASSERT_TRUE(testpeer::SendAll(call.toLink, Encipher(Block(n))));
    EXPECT_TRUE(LossNoted()) << "block " << n;
  }
  EXPECT_EQ(ReceiveRing.FillLevel(), 2);

  EXPECT_EQ(TakeReceiveBlock(), Block(0));
  EXPECT_EQ(TakeReceiveBlock(), Block(1));
  for (uint32_t n = 5; n < 9; ++n) {
    ASSERT_TRUE(testpeer::SendAll(call.toLink, Encipher(Block(n))));
    EXPECT_EQ(TakeReceiveBlock(), Block(n));
  }
  EXPECT_TRUE(lostNote.Empty());
  EXPECT_EQ(window_.Count(WM_LINK_CLOSED), 0);
}

// A clear request with room in the ring drops one whole block: the one after the
// block the thread is already waiting for. While only part of that block has come,
// nothing is stored and the request stands; the drop withdraws it.
TEST_F(LinkDiscard, ClearRequestDropsOneWholeBlock) {
  UseWire(Wire::kUserKey);
  StartLink();
  Call call = PeerCalls();
  ASSERT_TRUE(call.toLink && call.fromLink);
  ASSERT_TRUE(testpeer::SendAll(call.toLink, Encipher(Block(0))));
  EXPECT_EQ(TakeReceiveBlock(), Block(0));

  // The thread now waits in a receive step: that block is still stored.
  clearRequest.store(1, std::memory_order_release);
  ASSERT_TRUE(testpeer::SendAll(call.toLink, Encipher(Block(1))));
  EXPECT_EQ(TakeReceiveBlock(), Block(1));

  const Bytes b2 = Encipher(Block(2));
  ASSERT_TRUE(testpeer::SendAll(call.toLink, b2.data(), 1999));
  std::this_thread::sleep_for(60ms);
  EXPECT_TRUE(lostNote.Empty());
  EXPECT_EQ(clearRequest.load(std::memory_order_acquire), 1);
  EXPECT_TRUE(ReceiveRing.IsEmpty());
  ASSERT_TRUE(testpeer::SendAll(call.toLink, b2.data() + 1999, 1));
  EXPECT_TRUE(LossNoted());
  EXPECT_TRUE(Eventually([] { return clearRequest.load(std::memory_order_acquire) == 0; }));

  for (uint32_t n = 3; n < 6; ++n) {
    ASSERT_TRUE(testpeer::SendAll(call.toLink, Encipher(Block(n))));
    EXPECT_EQ(TakeReceiveBlock(), Block(n));
  }
  EXPECT_TRUE(ReceiveRing.IsEmpty());
  EXPECT_TRUE(lostNote.Empty());
}

// Every way a peer can end a call ends the link: it closes its sending or its
// receiving connection (the link's next send fails, without SIGPIPE, or, with
// nothing to send, the link sees the close), it falls silent past the receive
// limit, or it stops reading until the writability wait or the send limit gives up.
// The link closes its other connection and reports, with the reason the window
// shows: a close is a hang-up, silence the receive limit; a peer that only stops
// reading is not told apart.
TEST_F(LinkFixture, EndsWhenThePeerGoes) {
  struct Case {
    const char* what;
    int transferMs, writableMs;
    bool feed;         // keep SendRing topped up
    bool fillReceive;  // fill ReceiveRing first, so the receiving side only discards
    int peerReceiveBuffer;
    void (*act)(Call&);
    LinkEnd reason;
  };
  const Case cases[] = {
      {"closes its sending connection", 4000, 4000, false, false, 0, [](Call& c) { c.toLink.Reset(); },
       LinkEnd::kHungUp},
      {"closes its receiving connection", 4000, 4000, true, false, 0, [](Call& c) { c.fromLink.Reset(); },
       LinkEnd::kHungUp},
      {"falls silent", 300, 4000, false, false, 0, [](Call&) {}, LinkEnd::kReceiveLimit},
      {"stops reading", 300, 300, true, true, 4096, [](Call&) {}, LinkEnd::kNone},
      // Nothing to send, and nothing comes within the 5 s the test waits: only the
      // sending side's watch on its connection can end this call in time.
      {"closes its receiving connection while there is nothing to send", 20000, 4000, false, false, 0,
       [](Call& c) { c.fromLink.Reset(); }, LinkEnd::kHungUp},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    linkLimits.transferMs = k.transferMs;
    linkLimits.writableMs = k.writableMs;
    const int closedBefore = window_.Count(WM_LINK_CLOSED);
    StartLink();
    Call call = PeerCalls(k.peerReceiveBuffer);
    ASSERT_TRUE(call.toLink && call.fromLink);
    ASSERT_TRUE(Eventually([] { return LinkConnected(); }));  // the call is up
    if (k.fillReceive) {
      for (uint32_t n = 0; n < uint32_t(settings.bufferCount - 1); ++n) {
        ASSERT_TRUE(testpeer::SendAll(call.toLink, Block(n)));
      }
      ASSERT_TRUE(Eventually([] { return ReceiveRing.IsFull(); }));
    }
    std::optional<Feeder> feeder;
    if (k.feed) feeder.emplace(0);
    k.act(call);
    EXPECT_TRUE(window_.WaitFor(WM_LINK_CLOSED, closedBefore + 1));
    EXPECT_EQ(int(LinkEndReason()), int(k.reason));
    EXPECT_NE(LinkPeer(), 0u) << "the call's host is kept after its end";
    if (feeder) feeder->Stop();
    if (call.fromLink) {
      EXPECT_TRUE(testpeer::SeesEnd(call.fromLink));
    }
    if (call.toLink) {
      EXPECT_TRUE(testpeer::SeesEnd(call.toLink));
    }
    JoinLink();
  }
}

// A peer that takes the blocks more slowly than they come (here: not at all for a
// while) gets them late by no more than SendRing and a block or so in the kernel:
// the rest wait in the ring, whose size bounds the delay, instead of piling up in
// the send buffer. When it reads again, the blocks come whole and in order.
TEST_F(LinkFixture, AStalledPeerHoldsBlocksInTheRing) {
  StartLink();
  Call call = PeerCalls(4096);
  ASSERT_TRUE(call.toLink && call.fromLink);
  Feeder feeder(0);
  ASSERT_TRUE(Eventually([] { return SendRing.IsFull(); }));
  std::this_thread::sleep_for(300ms);  // time for the link to hand over all it would
  feeder.Stop();
  const uint32_t fed = feeder.Fed();
  // The peer's small window holds a few blocks, the kernel about one more; a send
  // buffer left to fill would take about a hundred.
  EXPECT_LE(feeder.HandedOver(), 12u) << fed << " blocks fed";
  for (uint32_t n = 0; n < fed; ++n) {
    const Bytes b = testpeer::ReceiveExactly(call.fromLink, std::size_t(blockSize));
    ASSERT_EQ(b.size(), std::size_t(blockSize)) << "block " << n;
    ASSERT_EQ(testpeer::BlockNumber(b.data()), n);
  }
  StopLink();
  JoinLink();
}

// A peer that takes nothing for a whole writability wait (a cut link, or one that
// stopped reading) makes the whole send buffer count again: the link hands blocks
// over until it is full, and only then ends by the writability wait.
TEST_F(LinkFixture, APeerThatTakesNothingFillsTheWholeBuffer) {
  linkLimits.writableMs = 300;
  const int closedBefore = window_.Count(WM_LINK_CLOSED);
  StartLink();
  Call call = PeerCalls(4096);
  ASSERT_TRUE(call.toLink && call.fromLink);
  Feeder feeder(0);
  EXPECT_TRUE(window_.WaitFor(WM_LINK_CLOSED, closedBefore + 1));
  JoinLink();
  feeder.Stop();
  EXPECT_GE(feeder.HandedOver(), 50u) << "the link ended before the send buffer was full";
}

// A dial that fails (the peer refuses on both ports, or the address is no IPv4
// text) ends the link without moving a block, and says why.
TEST_F(LinkFixture, EndsWhenTheDialFails) {
  // Sockets bound to the ports but not listening refuse every caller, and keep the
  // link's own listeners from answering its dials.
  const Fd refuse1 = testpeer::BindOnly(settings.port1);
  const Fd refuse2 = testpeer::BindOnly(settings.port2);
  ASSERT_TRUE(refuse1 && refuse2);
  const struct {
    const char* address;
    LinkEnd reason;
  } cases[] = {
      {"127.0.0.1", LinkEnd::kRefused},
      {"not an address", LinkEnd::kDialFailed},
      {"127.0.0.256", LinkEnd::kDialFailed},
      {"", LinkEnd::kDialFailed},
  };
  for (const auto& [address, reason] : cases) {
    SCOPED_TRACE(address);
    const int closedBefore = window_.Count(WM_LINK_CLOSED);
    StartLink();
    ASSERT_TRUE(PutSendBlock(Block(7)));
    std::strcpy(peerAddress, address);
    StopListening();
    EXPECT_TRUE(window_.WaitFor(WM_LINK_CLOSED, closedBefore + 1));
    EXPECT_FALSE(LinkConnected());
    EXPECT_EQ(int(LinkEndReason()), int(reason));
    EXPECT_EQ(LinkPeer(), 0u);
    JoinLink();
    EXPECT_EQ(SendRing.FillLevel(), 1) << "a block left the ring";
    EXPECT_EQ(window_.Count(WM_PEER_CALLED), 0);
  }
}

}  // namespace
}  // namespace linktest
