// Who may call: the answer policy's decision, the turned-away lines of the status box,
// and the link threads under each policy against a caller on the allow list
// (127.0.0.1) and one who is not (127.0.0.2).

#include <arpa/inet.h>

#include "LinkFixture.h"
#include "link/CallerPolicy.h"
#include "link/TurnedAway.h"
#include "settings/AllowList.h"
#include "sound/RingTone.h"
#include "sound/SoundState.h"

namespace linktest {
namespace {

uint32_t Address(const char* text) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
  return a.s_addr;
}

TEST(CallerPolicy, DecidesByModeAndList) {
  const std::vector<uint32_t> list = {Address("10.0.0.3"), Address("192.168.1.20")};
  struct Case {
    AnswerMode mode;
    const char* caller;
    const std::vector<uint32_t>* allow;
    CallerAnswer expected;
  };
  const std::vector<uint32_t> none;
  const Case cases[] = {
      {AnswerMode::kAll, "10.0.0.3", &list, CallerAnswer::kAnswer},
      {AnswerMode::kAll, "10.0.0.9", &list, CallerAnswer::kAnswer},
      {AnswerMode::kAll, "0.0.0.0", &none, CallerAnswer::kAnswer},
      {AnswerMode::kRing, "10.0.0.3", &list, CallerAnswer::kAnswer},
      {AnswerMode::kRing, "192.168.1.20", &list, CallerAnswer::kAnswer},
      {AnswerMode::kRing, "10.0.0.9", &list, CallerAnswer::kRing},
      {AnswerMode::kRing, "10.0.0.3", &none, CallerAnswer::kRing},
      {AnswerMode::kAllowList, "10.0.0.3", &list, CallerAnswer::kAnswer},
      {AnswerMode::kAllowList, "10.0.0.9", &list, CallerAnswer::kTurnAway},
      {AnswerMode::kAllowList, "3.0.0.10", &list, CallerAnswer::kTurnAway},  // byte order matters
      {AnswerMode::kAllowList, "10.0.0.3", &none, CallerAnswer::kTurnAway},
      // A connection already gone has no address: never on the list.
      {AnswerMode::kAllowList, "0.0.0.0", &list, CallerAnswer::kTurnAway},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("mode ") + std::to_string(int(c.mode)) + ", caller " + c.caller);
    EXPECT_EQ(DecideCaller(c.mode, *c.allow, Address(c.caller)), c.expected);
  }
}

// One line per address per minute, however many attempts; the queue and the memory of
// addresses are bounded, so that a flood from many hosts does not fill the box.
TEST(TurnedAway, OnceAMinutePerAddress) {
  ForgetTurnedAway();
  const auto t0 = std::chrono::steady_clock::now();
  const uint32_t x = Address("10.0.0.9");
  const uint32_t y = Address("10.0.0.10");
  for (int i = 0; i < 1000; ++i) NoteTurnedAway(x, t0 + std::chrono::milliseconds(i * 10));
  NoteTurnedAway(y, t0 + std::chrono::seconds(5));
  EXPECT_EQ(TakeTurnedAwayLines(), (std::vector<std::string>{"Turned away 10.0.0.9 (not on the allow list).\r\n",
                                                             "Turned away 10.0.0.10 (not on the allow list).\r\n"}));
  EXPECT_TRUE(TakeTurnedAwayLines().empty());
  NoteTurnedAway(x, t0 + std::chrono::milliseconds(59999));
  EXPECT_TRUE(TakeTurnedAwayLines().empty());
  NoteTurnedAway(x, t0 + std::chrono::seconds(60));
  EXPECT_EQ(TakeTurnedAwayLines(), std::vector<std::string>{TurnedAwayLine(x)});

  // Many hosts at once: at most kMaxTurnedAwayLines wait.
  ForgetTurnedAway();
  for (uint32_t i = 1; i <= 500; ++i) NoteTurnedAway(htonl(0x0a000000u + i), t0);
  EXPECT_EQ(TakeTurnedAwayLines().size(), kMaxTurnedAwayLines);
  // The address said longest ago is forgotten first; one said lately is still quiet.
  ForgetTurnedAway();
  NoteTurnedAway(x, t0);
  for (uint32_t i = 1; i < kTurnedAwayMemory; ++i) NoteTurnedAway(htonl(0x0b000000u + i), t0 + std::chrono::seconds(1));
  TakeTurnedAwayLines();
  NoteTurnedAway(htonl(0x0b000001u), t0 + std::chrono::seconds(2));
  EXPECT_TRUE(TakeTurnedAwayLines().empty());
  NoteTurnedAway(htonl(0x0c000001u), t0 + std::chrono::seconds(2));  // evicts x, the oldest
  TakeTurnedAwayLines();
  NoteTurnedAway(x, t0 + std::chrono::seconds(3));
  EXPECT_EQ(TakeTurnedAwayLines(), std::vector<std::string>{TurnedAwayLine(x)});
  ForgetTurnedAway();
}

class CallerPolicyLink : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    ForgetTurnedAway();
    unansweredCaller.store(0);
  }
  void TearDown() override {
    LinkFixture::TearDown();
    SetCallerPolicy(AnswerMode::kAll, {});
    unansweredCaller.store(0);
    ForgetTurnedAway();
  }
  // The peer calls from `from` (127.0.0.x): port2, then port1.
  Call CallFrom(const char* from) {
    Call c;
    c.toLink = testpeer::DialWhenListening(settings.port2, 3000ms, 0, from);
    c.fromLink = testpeer::DialWhenListening(settings.port1, 3000ms, 0, from);
    return c;
  }
};

// Under allowlist a caller off the list is closed on both ports at once, having got
// nothing, the window hears of no caller, and the status box is told once; the link
// keeps listening and answers the caller on the list.
TEST_F(CallerPolicyLink, AllowListTurnsOthersAwayAtOnce) {
  SetCallerPolicy(AnswerMode::kAllowList, {Address("127.0.0.1")});
  StartLink();
  ASSERT_TRUE(PutSendBlock(Block(1)));
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    Call stranger = CallFrom("127.0.0.2");
    ASSERT_TRUE(stranger.toLink);
    ASSERT_TRUE(stranger.fromLink);
    EXPECT_EQ(testpeer::BytesBeforeEnd(stranger.fromLink), 0);
    EXPECT_EQ(testpeer::BytesBeforeEnd(stranger.toLink), 0);
  }
  EXPECT_EQ(window_.Count(WM_PEER_CALLED), 0);
  EXPECT_EQ(TakeTurnedAwayLines(), std::vector<std::string>{"Turned away 127.0.0.2 (not on the allow list).\r\n"});

  Call call = CallFrom("127.0.0.1");
  ASSERT_TRUE(window_.WaitFor(WM_PEER_CALLED));
  EXPECT_EQ(unansweredCaller.load(), 0u);
  EXPECT_EQ(testpeer::ReceiveExactly(call.fromLink, std::size_t(blockSize)), Block(1));
  ASSERT_TRUE(testpeer::SendAll(call.toLink, Block(2)));
  EXPECT_EQ(TakeReceiveBlock(), Block(2));
  EXPECT_TRUE(TakeTurnedAwayLines().empty());
}

// Under ring a caller off the list is held before the window hears of it: until the
// call is answered its blocks are replaced by the ring, then they are played again.
// A caller on the list is answered at once.
TEST_F(CallerPolicyLink, RingHoldsACallerOffTheListUntilAnswered) {
  struct Case {
    const char* from;
    bool rings;
  };
  uint32_t n = 0;
  for (const Case& c : {Case{"127.0.0.2", true}, Case{"127.0.0.1", false}}) {
    SCOPED_TRACE(c.from);
    SetCallerPolicy(AnswerMode::kRing, {Address("127.0.0.1")});
    const int called = window_.Count(WM_PEER_CALLED);
    StartLink();
    EXPECT_EQ(unansweredCaller.load(), 0u);
    Call call = CallFrom(c.from);
    ASSERT_TRUE(window_.WaitFor(WM_PEER_CALLED, called + 1));
    // Stored before the message was posted.
    EXPECT_EQ(unansweredCaller.load(), c.rings ? Address(c.from) : 0u);
    EXPECT_EQ(LinkCaller(), Address(c.from));
    ASSERT_TRUE(testpeer::SendAll(call.toLink, Block(++n)));
    const std::optional<Bytes> first = TakeReceiveBlock();
    ASSERT_TRUE(first);
    if (c.rings) {
      // A third host cannot join the call that rings: port2 no longer listens, and on
      // port1 it gets nothing and is closed (or refused).
      EXPECT_FALSE(testpeer::Dial(settings.port2, 300ms, 0, "127.0.0.3"));
      if (Fd third = testpeer::Dial(settings.port1, 300ms, 0, "127.0.0.3")) {
        ASSERT_TRUE(PutSendBlock(Block(500)));
        EXPECT_EQ(testpeer::BytesBeforeEnd(third), 0);
        EXPECT_EQ(testpeer::ReceiveExactly(call.fromLink, std::size_t(blockSize)), Block(500));
      }
      Bytes ring(std::size_t(blockSize), 0);
      RingTone(settings.sampleRate, settings.sampleBits).Fill(ring.data(), blockSize);
      EXPECT_EQ(*first, ring) << "the caller was played before the call was answered";
      unansweredCaller.store(0, std::memory_order_release);  // 応答
      ASSERT_TRUE(testpeer::SendAll(call.toLink, Block(++n)));
      EXPECT_EQ(TakeReceiveBlock(), Block(n));
    } else {
      EXPECT_EQ(*first, Block(n));
    }
    JoinLink();
    // The next link starts with nobody waiting.
    unansweredCaller.store(Address("10.0.0.1"));
    StartLink();
    EXPECT_EQ(unansweredCaller.load(), 0u);
    JoinLink();
  }
}

}  // namespace
}  // namespace linktest
