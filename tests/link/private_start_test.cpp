// The start of a private call's connection: the handshake driven over two timed
// sockets on loopback, against a peer with the same key, another key, a classic
// FYX's blocks, a silent peer and one that hangs up; and which side each link
// thread is on each connection.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "cipher/PrivateCall.h"
#include "link/PrivateStart.h"
#include "TestPeer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Two timed sockets joined on loopback: `dialler` dialled `answerer`.
class PrivateStartTest : public ::testing::Test {
 public:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_DFL);
    limits_.acceptMs = 100;
    limits_.transferMs = 2000;
    const int port = testpeer::FreePort();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(listener_.Listen(port));
    auto dialled = std::async(std::launch::async, [&] { return dialler_.Connect("127.0.0.1", port); });
    bool accepted = false;
    for (int i = 0; i < 100 && !accepted; ++i) accepted = listener_.Accept(answerer_);
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(dialled.get());
    listener_.Close();
  }

  // Both sides' starts, each on a thread of its own, on connection `connection`.
  std::pair<PrivateStart, PrivateStart> RunBoth(const PrivateKey& callerKey, const PrivateKey& answererKey,
                                                CallConnection connection = CallConnection::kCallerSound) {
    PrivateHandshake caller(callerKey, HandshakeRole::kCaller, connection);
    PrivateHandshake answerer(answererKey, HandshakeRole::kAnswerer, connection);
    auto theirs = std::async(std::launch::async, [&] { return RunPrivateStart(answerer_, answerer, kLimitMs); });
    const PrivateStart ours = RunPrivateStart(dialler_, caller, kLimitMs);
    return {ours, theirs.get()};
  }

  static constexpr int kLimitMs = 2000;  // the production limit
  TimeLimits limits_;
  CancelSignal cancel_;
  CTimedSocket listener_{limits_, cancel_};
  CTimedSocket dialler_{limits_, cancel_};
  CTimedSocket answerer_{limits_, cancel_};
};

TEST_F(PrivateStartTest, SameKeySucceedsBothWaysAndLeavesWhatFollowsUnread) {
  const auto key = CheapKey("a key of our own");
  for (CallConnection connection : {CallConnection::kCallerSound, CallConnection::kAnswererSound}) {
    SCOPED_TRACE(int(connection));
    PrivateHandshake caller(*key, HandshakeRole::kCaller, connection);
    PrivateHandshake answerer(*key, HandshakeRole::kAnswerer, connection);
    // The answerer's side sends its stream's first bytes right after its proof, as
    // the sending thread does: they must wait for the caller's stream, unread.
    auto theirs = std::async(std::launch::async, [&] {
      const PrivateStart start = RunPrivateStart(answerer_, answerer, kLimitMs);
      const uint8_t after[3] = {7, 8, 9};
      if (start.result == HandshakeResult::kSucceeded) answerer_.Send(after, 3);
      return start;
    });
    const PrivateStart ours = RunPrivateStart(dialler_, caller, kLimitMs);
    const PrivateStart answered = theirs.get();
    EXPECT_EQ(ours.result, HandshakeResult::kSucceeded);
    EXPECT_EQ(answered.result, HandshakeResult::kSucceeded);
    EXPECT_EQ(PrivateStartEnd(ours), LinkEnd::kNone);
    ASSERT_EQ(ours.result, HandshakeResult::kSucceeded);
    EXPECT_TRUE(std::equal(caller.SoundKey().begin(), caller.SoundKey().end(), answerer.SoundKey().begin()));
    uint8_t next[3] = {};
    ASSERT_EQ(dialler_.ReceiveAll(next, 3), 3);
    EXPECT_EQ(next[0], 7);
    EXPECT_EQ(next[2], 9);
  }
}

TEST_F(PrivateStartTest, AnotherKeyEndsBothSidesWithTheKeyMismatch) {
  const auto ours = CheapKey("a key of our own");
  const auto other = CheapKey("another key");
  const auto [caller, answerer] = RunBoth(*ours, *other);
  EXPECT_EQ(caller.result, HandshakeResult::kKeyMismatch);
  EXPECT_EQ(answerer.result, HandshakeResult::kKeyMismatch);
  EXPECT_EQ(PrivateStartEnd(caller), LinkEnd::kKeyMismatch);
  EXPECT_EQ(PrivateStartEnd(answerer), LinkEnd::kKeyMismatch);
  EXPECT_FALSE(caller.timedOut);
}

// A classic FYX sends its first sound block at once, whichever side it is on; the
// private side fails at its first byte, well before the limit.
TEST_F(PrivateStartTest, AClassicPeersBlockEndsEitherSideAsNotPrivate) {
  const auto key = CheapKey("a key of our own");
  const std::vector<uint8_t> block(2000, 0x5a);
  for (HandshakeRole role : {HandshakeRole::kCaller, HandshakeRole::kAnswerer}) {
    SCOPED_TRACE(int(role));
    CTimedSocket& ours = role == HandshakeRole::kCaller ? dialler_ : answerer_;
    CTimedSocket& classic = role == HandshakeRole::kCaller ? answerer_ : dialler_;
    ASSERT_EQ(classic.Send(block.data(), int(block.size())), int(block.size()));
    PrivateHandshake handshake(*key, role, CallConnection::kCallerSound);
    const PrivateStart start = RunPrivateStart(ours, handshake, kLimitMs);
    EXPECT_EQ(start.result, HandshakeResult::kNotPrivatePeer);
    EXPECT_FALSE(start.timedOut);
    EXPECT_EQ(PrivateStartEnd(start), LinkEnd::kNotPrivatePeer);
    // What the classic side got from a private caller is one hello, short of a block.
    uint8_t drain[4096];
    while (classic.Peek(drain, sizeof drain) > 0) classic.Receive(drain, sizeof drain);
    while (ours.Peek(drain, sizeof drain) > 0) ours.Receive(drain, sizeof drain);
  }
}

// A peer that says nothing (a classic FYX's receiving side, or a stalled host) is
// given up at the limit, not at the 20 s of a block.
TEST_F(PrivateStartTest, ASilentPeerIsGivenUpAtTheLimit) {
  const auto key = CheapKey("a key of our own");
  for (HandshakeRole role : {HandshakeRole::kCaller, HandshakeRole::kAnswerer}) {
    SCOPED_TRACE(int(role));
    PrivateHandshake handshake(*key, role, CallConnection::kAnswererSound);
    const auto begun = Clock::now();
    const PrivateStart start =
        RunPrivateStart(role == HandshakeRole::kCaller ? dialler_ : answerer_, handshake, kLimitMs);
    const auto took = Clock::now() - begun;
    EXPECT_TRUE(start.timedOut);
    EXPECT_EQ(PrivateStartEnd(start), LinkEnd::kPrivateTimeout);
    EXPECT_GE(took, std::chrono::milliseconds(kLimitMs));
    // Bounded by the limit, not by transferMs: generous for a loaded machine.
    EXPECT_LT(took, std::chrono::milliseconds(kLimitMs) + 1500ms);
  }
}

TEST_F(PrivateStartTest, APeerThatHangsUpMidwayEndsItAsAHangUp) {
  const auto key = CheapKey("a key of our own");
  PrivateHandshake caller(*key, HandshakeRole::kCaller, CallConnection::kCallerSound);
  auto closer = std::async(std::launch::async, [&] {
    uint8_t hello[PrivateHandshake::kRecordBytes];
    answerer_.ReceiveAll(hello, sizeof hello);
    answerer_.Close();
  });
  const PrivateStart start = RunPrivateStart(dialler_, caller, kLimitMs);
  closer.get();
  EXPECT_EQ(start.result, HandshakeResult::kPeerEnded);
  EXPECT_FALSE(start.timedOut);
  EXPECT_EQ(PrivateStartEnd(start), LinkEnd::kHungUp);
}

TEST_F(PrivateStartTest, ACancelledStartSaysNothing) {
  const auto key = CheapKey("a key of our own");
  PrivateHandshake answerer(*key, HandshakeRole::kAnswerer, CallConnection::kCallerSound);
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    cancel_.Raise();
  });
  const PrivateStart start = RunPrivateStart(answerer_, answerer, 60000);
  stopper.join();
  EXPECT_FALSE(start.timedOut);
  EXPECT_EQ(start.result, HandshakeResult::kPeerEnded);
}

// The second connection of a call comes to its proofs only once the first has
// succeeded: until then the side under test sends nothing made with the key (the
// caller holds back its proof, the answerer its proof after reading the caller's),
// and a call that ends meanwhile, or the limit, ends the wait. The other side is
// driven here by hand, record by record.
TEST_F(PrivateStartTest, TheSecondConnectionWaitsForTheFirstBeforeItsProofs) {
  const auto key = CheapKey("a key of our own");
  constexpr int kRecord = int(PrivateHandshake::kRecordBytes);
  enum class Then { kFirstSucceeds, kCallEnds, kLimitPasses };
  for (HandshakeRole role : {HandshakeRole::kCaller, HandshakeRole::kAnswerer}) {
    for (Then then : {Then::kFirstSucceeds, Then::kCallEnds, Then::kLimitPasses}) {
      SCOPED_TRACE(testing::Message() << "role " << int(role) << " then " << int(then));
      const bool ours = role == HandshakeRole::kCaller;
      CTimedSocket& mine = ours ? dialler_ : answerer_;
      CTimedSocket& theirs = ours ? answerer_ : dialler_;
      PrivateHandshake tested(*key, role, CallConnection::kAnswererSound);
      PrivateHandshake peer(*key, ours ? HandshakeRole::kAnswerer : HandshakeRole::kCaller,
                            CallConnection::kAnswererSound);
      CancelSignal first, callEnded;
      const KeyTurn turn{first, callEnded};
      const int limitMs = then == Then::kLimitPasses ? 1000 : 20000;
      auto started = std::async(std::launch::async, [&] { return RunPrivateStart(mine, tested, limitMs, &turn); });

      // Up to the point where the tested side would use the key.
      uint8_t record[PrivateHandshake::kRecordBytes];
      HandshakeStep step = peer.Start();
      if (!ours) {
        ASSERT_EQ(theirs.Send(step.send.data(), kRecord), kRecord);  // the hello
      }
      ASSERT_EQ(theirs.ReceiveAll(record, kRecord), kRecord);                 // the hello or the reply
      step = peer.Receive(record);
      ASSERT_EQ(theirs.Send(step.send.data(), kRecord), kRecord);  // the reply or the caller's proof
      EXPECT_EQ(theirs.ReceiveWithin(record, kRecord, 300), -1) << "a proof before the first connection succeeded";
      EXPECT_EQ(started.wait_for(0ms), std::future_status::timeout);

      if (then == Then::kFirstSucceeds) {
        first.Raise();
        ASSERT_EQ(theirs.ReceiveAll(record, kRecord), kRecord);  // the proof held back
        step = peer.Receive(record);
        EXPECT_EQ(step.result, HandshakeResult::kSucceeded);
        if (ours) {
          ASSERT_EQ(theirs.Send(step.send.data(), kRecord), kRecord);  // the answerer's proof
        }
        const PrivateStart start = started.get();
        EXPECT_EQ(start.result, HandshakeResult::kSucceeded);
        EXPECT_EQ(peer.Result(), HandshakeResult::kSucceeded);
      } else {
        if (then == Then::kCallEnds) callEnded.Raise();
        const PrivateStart start = started.get();
        EXPECT_EQ(start.result, HandshakeResult::kPeerEnded);
        EXPECT_EQ(start.timedOut, then == Then::kLimitPasses);
        EXPECT_EQ(PrivateStartEnd(start), then == Then::kLimitPasses ? LinkEnd::kPrivateTimeout : LinkEnd::kHungUp);
      }
      // A fresh pair of sockets for the next case.
      dialler_.Close();
      answerer_.Close();
      SetUp();
    }
  }
}

// The four threads of a call: on each connection one side dialled and one accepted,
// and both must name the same connection with opposite roles.
TEST(PrivateStartSides, EachConnectionHasOneCallerAndOneAnswererOfOneName) {
  struct Thread {
    bool sending;
    bool dialled;
  };
  // The dialling side's sending thread meets the answering side's receiving thread,
  // and its receiving thread the answering side's sending thread.
  const std::pair<Thread, Thread> connections[] = {
      {{true, true}, {false, false}},
      {{false, true}, {true, false}},
  };
  const CallConnection expected[] = {CallConnection::kCallerSound, CallConnection::kAnswererSound};
  for (int i = 0; i < 2; ++i) {
    const auto& [a, b] = connections[i];
    EXPECT_EQ(StartConnection(a.sending, a.dialled), expected[i]);
    EXPECT_EQ(StartConnection(b.sending, b.dialled), expected[i]);
    EXPECT_EQ(StartRole(a.dialled), HandshakeRole::kCaller);
    EXPECT_EQ(StartRole(b.dialled), HandshakeRole::kAnswerer);
  }
}

TEST(PrivateStartEnds, EveryResultHasItsLine) {
  const struct {
    HandshakeResult result;
    bool timedOut;
    LinkEnd end;
  } cases[] = {
      {HandshakeResult::kSucceeded, false, LinkEnd::kNone},
      {HandshakeResult::kNotPrivatePeer, false, LinkEnd::kNotPrivatePeer},
      {HandshakeResult::kOtherVersion, false, LinkEnd::kOtherVersion},
      {HandshakeResult::kKeyMismatch, false, LinkEnd::kKeyMismatch},
      {HandshakeResult::kTampered, false, LinkEnd::kTampered},
      {HandshakeResult::kPeerEnded, false, LinkEnd::kHungUp},
      {HandshakeResult::kUnavailable, false, LinkEnd::kNoPrivateKey},
      // A record cut short by the limit reads as the limit, not as tampering.
      {HandshakeResult::kTampered, true, LinkEnd::kPrivateTimeout},
      {HandshakeResult::kPeerEnded, true, LinkEnd::kPrivateTimeout},
  };
  for (const auto& c : cases) EXPECT_EQ(PrivateStartEnd({c.result, c.timedOut}), c.end) << int(c.result);
}

}  // namespace
