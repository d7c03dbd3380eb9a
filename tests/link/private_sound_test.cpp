// The sound of a private call on one connection, over two timed sockets on loopback:
// the stream's last message reads as a hang-up, a connection that ends without it as
// a cut, and a last message that is not this stream's own as tampering. The last
// message goes even after the link was stopped, after what a failed send left of a
// block, and never waits.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>

#include <array>
#include <functional>
#include <future>
#include <vector>

#include "link/PrivateSound.h"
#include "TestPeer.h"

namespace {

constexpr int32_t kBlock = 2000;
using Key = std::array<uint8_t, PrivateHandshake::kSoundKeyBytes>;

Key NewKey() {
  Key key;
  randombytes_buf(key.data(), key.size());
  return key;
}

std::vector<uint8_t> Sound(uint8_t seed) {
  std::vector<uint8_t> block(kBlock);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(seed + i * 7);
  return block;
}

// One connection: `out_` (the sending thread's socket, with a signal of its own, as
// the link's is raised on a stop) dialled `in_` (the receiving thread's).
class PrivateSoundTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    ::signal(SIGPIPE, SIG_DFL);
    limits_.transferMs = 3000;
    const int port = testpeer::FreePort();
    ASSERT_GT(port, 0);
    CTimedSocket listener(limits_, inCancel_);
    ASSERT_TRUE(listener.Listen(port));
    auto dialled = std::async(std::launch::async, [&] { return out_.Connect("127.0.0.1", port); });
    bool accepted = false;
    for (int i = 0; i < 100 && !accepted; ++i) accepted = listener.Accept(in_);
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(dialled.get());
  }

  // Begins a stream under `key` on both ends: the header over the connection.
  void Begin(PrivateBlockSender& sealer, PrivateBlockReceiver& opener, const Key& key) {
    const auto header = sealer.Begin(key);
    ASSERT_EQ(int(header.size()), int(PrivateBlockSender::kHeaderBytes));
    ASSERT_EQ(out_.Send(header.data(), int(header.size())), int(header.size()));
    uint8_t got[PrivateBlockReceiver::kHeaderBytes];
    ASSERT_EQ(in_.ReceiveAll(got, int(sizeof got)), int(sizeof got));
    ASSERT_TRUE(opener.Begin(key, got));
  }

  void SendBlock(PrivateBlockSender& sealer, uint8_t seed) {
    const auto sound = Sound(seed);
    const auto wire = sealer.Seal(sound);
    ASSERT_EQ(out_.Send(wire.data(), int(wire.size())), int(wire.size()));
  }

  // Receives blocks until the stream ends; returns why, with the blocks in `blocks`.
  LinkEnd ReceiveUntilEnd(PrivateBlockReceiver& opener, std::vector<std::vector<uint8_t>>& blocks) {
    for (;;) {
      std::vector<uint8_t> sound(kBlock, 0x55);
      LinkEnd why = LinkEnd::kNone;
      if (!ReceivePrivateMessage(in_, opener, sound, why)) {
        // A message that came whole but did not open leaves no sound of it.
        if (why == LinkEnd::kHungUp || why == LinkEnd::kTampered) {
          EXPECT_EQ(sound, std::vector<uint8_t>(kBlock, 0)) << "a message that did not open left sound";
        }
        return why;
      }
      blocks.push_back(sound);
      if (blocks.size() > 100) return LinkEnd::kNone;
    }
  }

  TimeLimits limits_;
  CancelSignal outCancel_;
  CancelSignal inCancel_;
  CTimedSocket out_{limits_, outCancel_};
  CTimedSocket in_{limits_, inCancel_};
};

TEST_F(PrivateSoundTest, TheLastMessageSentAfterTheStopReadsAsAHangUp) {
  PrivateBlockSender sealer(kBlock);
  PrivateBlockReceiver opener(kBlock);
  Begin(sealer, opener, NewKey());
  SendBlock(sealer, 1);
  SendBlock(sealer, 2);
  out_.SetUnsentLimit(kBlock);  // as the sending thread holds it during a call
  outCancel_.Raise();           // the link is stopped here: DISCONNECT
  EXPECT_TRUE(SendPrivateEnd(out_, sealer));
  out_.Close();
  std::vector<std::vector<uint8_t>> blocks;
  EXPECT_EQ(ReceiveUntilEnd(opener, blocks), LinkEnd::kHungUp);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], Sound(1));
  EXPECT_EQ(blocks[1], Sound(2));
}

TEST_F(PrivateSoundTest, TheRestOfABlockThatFailedGoesBeforeTheLastMessage) {
  PrivateBlockSender sealer(kBlock);
  PrivateBlockReceiver opener(kBlock);
  Begin(sealer, opener, NewKey());
  const auto sound = Sound(9);
  const auto wire = sealer.Seal(sound);
  ASSERT_EQ(out_.Send(wire.data(), 700), 700);  // the send that failed took 700 bytes
  outCancel_.Raise();
  EXPECT_TRUE(SendPrivateEnd(out_, sealer, wire.subspan(700)));
  out_.Close();
  std::vector<std::vector<uint8_t>> blocks;
  EXPECT_EQ(ReceiveUntilEnd(opener, blocks), LinkEnd::kHungUp);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], Sound(9));
}

TEST_F(PrivateSoundTest, AConnectionThatEndsWithoutTheLastMessageWasCut) {
  struct Case {
    const char* name;
    std::function<void(CTimedSocket&, PrivateBlockSender&)> end;
    LinkEnd why;
  };
  const std::vector<Case> cases = {
      {"closed after a block", [](CTimedSocket& s, PrivateBlockSender&) { s.Close(); }, LinkEnd::kCut},
      {"reset after a block",
       [](CTimedSocket& s, PrivateBlockSender&) {
         const linger hard{1, 0};
         ::setsockopt(s.Handle(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
         s.Close();
       },
       LinkEnd::kCut},
      {"closed in the middle of a block",
       [](CTimedSocket& s, PrivateBlockSender& sealer) {
         const auto sound = Sound(3);
         const auto wire = sealer.Seal(sound);
         s.Send(wire.data(), 1000);
         s.Close();
       },
       LinkEnd::kCut},
      {"the last message cut short",
       [](CTimedSocket& s, PrivateBlockSender& sealer) {
         const auto last = sealer.End();
         s.Send(last.data(), int(last.size()) - 1);
         s.Close();
       },
       LinkEnd::kCut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    PrivateBlockSender sealer(kBlock);
    PrivateBlockReceiver opener(kBlock);
    Begin(sealer, opener, NewKey());
    SendBlock(sealer, 1);
    c.end(out_, sealer);
    std::vector<std::vector<uint8_t>> blocks;
    EXPECT_EQ(ReceiveUntilEnd(opener, blocks), c.why);
    EXPECT_EQ(blocks.size(), 1u);
  }
}

TEST_F(PrivateSoundTest, AStopOrALimitOnThisSideIsNoCut) {
  PrivateBlockSender sealer(kBlock);
  PrivateBlockReceiver opener(kBlock);
  Begin(sealer, opener, NewKey());
  limits_.transferMs = 100;  // nothing more comes: the receive limit
  std::vector<uint8_t> sound(kBlock);
  LinkEnd why = LinkEnd::kCut;
  EXPECT_FALSE(ReceivePrivateMessage(in_, opener, sound, why));
  EXPECT_EQ(why, LinkEnd::kReceiveLimit);
  inCancel_.Raise();  // the link stopped here
  EXPECT_FALSE(ReceivePrivateMessage(in_, opener, sound, why));
  EXPECT_EQ(why, LinkEnd::kNone);
}

TEST_F(PrivateSoundTest, ALastMessageNotOfThisStreamIsTampering) {
  struct Case {
    const char* name;
    // The message put where the live stream's second one goes.
    std::function<std::vector<uint8_t>(PrivateBlockSender& live)> forge;
  };
  const std::vector<Case> cases = {
      {"an earlier call's, from the same place in its stream",
       [](PrivateBlockSender&) {
         PrivateBlockSender earlier(kBlock);
         earlier.Begin(NewKey());
         const auto sound = Sound(4);
         earlier.Seal(sound);
         const auto last = earlier.End();
         return std::vector<uint8_t>(last.begin(), last.end());
       }},
      {"this stream's, one bit changed",
       [](PrivateBlockSender& live) {
         const auto last = live.End();
         std::vector<uint8_t> forged(last.begin(), last.end());
         forged[30] ^= 0x01;
         return forged;
       }},
      {"this stream's first block sent again (no last message at all)",
       [](PrivateBlockSender&) { return std::vector<uint8_t>(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    PrivateBlockSender live(kBlock);
    PrivateBlockReceiver opener(kBlock);
    Begin(live, opener, NewKey());
    const auto sound = Sound(4);
    const auto first = live.Seal(sound);
    const std::vector<uint8_t> sent(first.begin(), first.end());
    ASSERT_EQ(out_.Send(sent.data(), int(sent.size())), int(sent.size()));
    std::vector<uint8_t> forged = c.forge(live);
    if (forged.empty()) forged = sent;
    ASSERT_EQ(out_.Send(forged.data(), int(forged.size())), int(forged.size()));
    std::vector<std::vector<uint8_t>> blocks;
    EXPECT_EQ(ReceiveUntilEnd(opener, blocks), LinkEnd::kTampered);
    EXPECT_EQ(blocks.size(), 1u);
  }
}

TEST_F(PrivateSoundTest, TheLastMessageNeverWaitsForAFullBuffer) {
  limits_.transferMs = 60000;  // a send that waited would hold the test for a minute
  PrivateBlockSender sealer(kBlock);
  PrivateBlockReceiver opener(kBlock);
  Begin(sealer, opener, NewKey());
  out_.SetSendBuffer(4096);
  in_.SetReceiveBuffer(4096);
  // The far side reads nothing: fill every buffer on the way.
  std::vector<uint8_t> junk(4096);
  while (out_.SendAtOnce(junk.data(), int(junk.size())) == int(junk.size())) {
  }
  outCancel_.Raise();
  EXPECT_FALSE(SendPrivateEnd(out_, sealer));
}

}  // namespace
