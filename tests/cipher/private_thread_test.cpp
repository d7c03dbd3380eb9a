// The two link threads of a call share one private key, each running the handshake
// and the stream of its own connection at the same time.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "PrivateCall.h"
#include "TestBytes.h"
#include "cipher/PrivateBlockStream.h"

namespace {

// One connection: its handshake, then `blocks` blocks of sound through its stream.
void RunConnection(const PrivateKey& key, CallConnection connection, int blocks, bool& ok) {
  PrivateHandshake caller(key, HandshakeRole::kCaller, connection);
  PrivateHandshake answerer(key, HandshakeRole::kAnswerer, connection);
  const HandshakeOutcome outcome = RunHandshake(caller, answerer);
  ok = outcome.caller == HandshakeResult::kSucceeded && outcome.answerer == HandshakeResult::kSucceeded;
  constexpr int32_t n = 2000;
  PrivateBlockSender sender(n);
  PrivateBlockReceiver receiver(n);
  const auto header = sender.Begin(connection == CallConnection::kCallerSound ? caller.SoundKey() : answerer.SoundKey());
  ok = ok && receiver.Begin(connection == CallConnection::kCallerSound ? answerer.SoundKey() : caller.SoundKey(), header);
  const Record sound = RandomBytes(uint32_t(connection), n);
  Record out(sound.size());
  for (int i = 0; i < blocks && ok; ++i) {
    const auto sealed = sender.Seal(sound);
    std::copy(sealed.begin(), sealed.end(), receiver.WireBuffer().begin());
    ok = receiver.Open(out) == BlockResult::kSound && out == sound;
  }
}

TEST(PrivateThreads, BothConnectionsOfACallRunAtOnceOnOneKey) {
  const auto key = CheapKey("granite cup");
  for (int call = 0; call < 5; ++call) {
    bool ok[2] = {false, false};
    std::thread a(RunConnection, std::cref(*key), CallConnection::kCallerSound, 40, std::ref(ok[0]));
    std::thread b(RunConnection, std::cref(*key), CallConnection::kAnswererSound, 40, std::ref(ok[1]));
    a.join();
    b.join();
    EXPECT_TRUE(ok[0] && ok[1]) << "call " << call;
  }
}

}  // namespace
