// The private-call handshake of one connection: two sides with the same private key
// agree on a sound key; another key, a classic peer, and records changed, cut short,
// replayed or carried over from the other connection end it with the right result on
// each side, and never with a sound key.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PrivateCall.h"
#include "TestBytes.h"
#include "cipher/CVoiceCipher.h"
#include "cipher/PrivateHandshake.h"

namespace {

constexpr auto kCaller = HandshakeRole::kCaller;
constexpr auto kAnswerer = HandshakeRole::kAnswerer;
constexpr auto kCallerSound = CallConnection::kCallerSound;
constexpr auto kAnswererSound = CallConnection::kAnswererSound;

Record KeyOf(const PrivateHandshake& h) { return Record(h.SoundKey().begin(), h.SoundKey().end()); }

class PrivateHandshakeTest : public ::testing::Test {
 protected:
  std::unique_ptr<PrivateKey> key = CheapKey("granite cup");
};

TEST_F(PrivateHandshakeTest, BothSidesOfEachConnectionAgreeOnASoundKeyNewForEveryConnectionAndCall) {
  std::vector<Record> keys;
  for (int call = 0; call < 2; ++call) {
    for (CallConnection connection : {kCallerSound, kAnswererSound}) {
      PrivateHandshake caller(*key, kCaller, connection), answerer(*key, kAnswerer, connection);
      const HandshakeOutcome outcome = RunHandshake(caller, answerer);
      ASSERT_EQ(outcome.caller, HandshakeResult::kSucceeded);
      ASSERT_EQ(outcome.answerer, HandshakeResult::kSucceeded);
      ASSERT_EQ(outcome.records.size(), 4u) << "hello, reply and the two proofs";
      for (const Record& r : outcome.records) EXPECT_EQ(r.size(), PrivateHandshake::kRecordBytes);
      EXPECT_EQ(KeyOf(caller), KeyOf(answerer));
      EXPECT_EQ(caller.Wanted(), 0u);
      EXPECT_EQ(answerer.Wanted(), 0u);
      keys.push_back(KeyOf(caller));
    }
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_NE(keys[i], Record(keys[i].size(), 0));
    for (std::size_t j = i + 1; j < keys.size(); ++j) EXPECT_NE(keys[i], keys[j]) << i << " " << j;
  }
}

TEST_F(PrivateHandshakeTest, RecordsMayArriveInAnyPieces) {
  for (std::size_t chunk : {1u, 7u, 79u, 81u}) {
    SCOPED_TRACE(chunk);
    PrivateHandshake caller(*key, kCaller, kAnswererSound), answerer(*key, kAnswerer, kAnswererSound);
    const HandshakeOutcome outcome = RunHandshake(caller, answerer, nullptr, chunk);
    EXPECT_EQ(outcome.caller, HandshakeResult::kSucceeded);
    EXPECT_EQ(outcome.answerer, HandshakeResult::kSucceeded);
    EXPECT_EQ(KeyOf(caller), KeyOf(answerer));
  }
}

TEST_F(PrivateHandshakeTest, BytesAfterTheLastRecordAreLeftForTheSoundStream) {
  PrivateHandshake caller(*key, kCaller, kCallerSound), answerer(*key, kAnswerer, kCallerSound);
  HandshakeStep hello = caller.Start();
  answerer.Start();
  HandshakeStep reply = answerer.Receive(hello.send);
  HandshakeStep callerProof = caller.Receive(reply.send);
  HandshakeStep answererProof = answerer.Receive(callerProof.send);
  ASSERT_EQ(answererProof.result, HandshakeResult::kSucceeded);
  Record piece(answererProof.send.begin(), answererProof.send.end());
  piece.insert(piece.end(), {1, 2, 3, 4, 5});
  const HandshakeStep last = caller.Receive(piece);
  EXPECT_EQ(last.result, HandshakeResult::kSucceeded);
  EXPECT_EQ(last.taken, PrivateHandshake::kRecordBytes);
  EXPECT_EQ(caller.Receive(piece).taken, 0u) << "takes nothing once over";
}

TEST_F(PrivateHandshakeTest, AnotherPrivateKeyIsAKeyMismatchOnBothSides) {
  const auto other = CheapKey("granite cuP");
  for (bool callerHasOther : {false, true}) {
    SCOPED_TRACE(callerHasOther);
    PrivateHandshake caller(callerHasOther ? *other : *key, kCaller, kCallerSound);
    PrivateHandshake answerer(callerHasOther ? *key : *other, kAnswerer, kCallerSound);
    const HandshakeOutcome outcome = RunHandshake(caller, answerer);
    EXPECT_EQ(outcome.answerer, HandshakeResult::kKeyMismatch);
    EXPECT_EQ(outcome.caller, HandshakeResult::kKeyMismatch) << "told by the answerer's refusal";
    ASSERT_EQ(outcome.records.size(), 4u);
    EXPECT_EQ(caller.SoundKey()[0] | answerer.SoundKey()[0], 0);
  }
}

// What a classic FYX sends on a connection: sound blocks at once, enciphered or not.
std::vector<Record> ClassicBlocks() {
  std::vector<Record> blocks;
  Record noise = RandomBytes(3, 1000);
  CVoiceCipher cipher("granite cup", 1000);
  cipher.Encipher(noise.data(), 2);
  blocks.push_back(noise);               // enciphered
  blocks.push_back(Record(250, 0x80));   // 8-bit silence, encryption off
  blocks.push_back(Record(4000, 0x00));  // 16-bit silence
  Record fyx(500, 0);
  std::memcpy(fyx.data(), "FYX", 3);     // starts like the magic, then goes astray
  blocks.push_back(fyx);
  return blocks;
}

TEST_F(PrivateHandshakeTest, AClassicPeerIsToldApartAtItsFirstWrongByteOnEitherSide) {
  for (const Record& block : ClassicBlocks()) {
    const std::string_view magic = "FYX-PC";
    std::size_t wrongAt = 0;
    while (block[wrongAt] == uint8_t(magic[wrongAt])) ++wrongAt;
    {
      // A classic caller's sound reaches a private answerer.
      PrivateHandshake answerer(*key, kAnswerer, kCallerSound);
      answerer.Start();
      std::size_t fed = 0;
      HandshakeStep step;
      while (step.result == HandshakeResult::kInProgress && fed < block.size()) {
        step = answerer.Receive(std::span<const uint8_t>(block.data() + fed, 1));
        fed += step.taken;
      }
      EXPECT_EQ(step.result, HandshakeResult::kNotPrivatePeer);
      EXPECT_EQ(fed, wrongAt + 1);
      EXPECT_TRUE(step.send.empty()) << "a classic peer is sent nothing";
    }
    {
      // A classic answerer's sound reaches a private caller in place of a reply.
      PrivateHandshake caller(*key, kCaller, kAnswererSound);
      caller.Start();
      const HandshakeStep step = caller.Receive(block);
      EXPECT_EQ(step.result, HandshakeResult::kNotPrivatePeer);
      EXPECT_TRUE(step.send.empty()) << "no proof for a classic peer";
    }
  }
}

TEST_F(PrivateHandshakeTest, AnotherVersionIsToldApartFromTampering) {
  PrivateHandshake caller(*key, kCaller, kCallerSound), answerer(*key, kAnswerer, kCallerSound);
  const HandshakeOutcome outcome = RunHandshake(caller, answerer, [](int index, Record& r) {
    if (index == kHelloRecord) r[6] = PrivateHandshake::kVersion + 1;
  });
  EXPECT_EQ(outcome.answerer, HandshakeResult::kOtherVersion);
  EXPECT_EQ(outcome.caller, HandshakeResult::kPeerEnded);
}

// The expected results of a bit flipped at `at` in record `index`, by the part of the
// record it falls in. A flipped CPace share is refused by its reader at once when it
// no longer encodes an element, else later, when the proofs' transcripts differ: the
// side that sent it may then see either (`orElse`).
struct FlipExpectation {
  HandshakeResult caller, answerer;
  HandshakeResult orElse = HandshakeResult::kInProgress;  // the other result the sender may see
};

FlipExpectation ExpectedForFlip(int index, std::size_t at) {
  using R = HandshakeResult;
  const bool magic = at < 6, version = at == 6, header = at < 16, fieldA = at >= 16 && at < 48;
  switch (index) {
    case kHelloRecord:  // judged by the answerer, its first record
      if (magic) return {R::kPeerEnded, R::kNotPrivatePeer};
      if (version) return {R::kPeerEnded, R::kOtherVersion};
      if (fieldA) return {R::kTampered, R::kTampered};  // the proofs' transcripts differ
      if (!header) return {R::kPeerEnded, R::kTampered, R::kTampered};
      return {R::kPeerEnded, R::kTampered};
    case kReplyRecord:  // judged by the caller, its first record
      if (magic) return {R::kNotPrivatePeer, R::kPeerEnded};
      if (version) return {R::kOtherVersion, R::kPeerEnded};
      if (fieldA) return {R::kTampered, R::kTampered};
      if (!header) return {R::kTampered, R::kPeerEnded, R::kTampered};
      return {R::kTampered, R::kPeerEnded};
    case kCallerProofRecord:  // the answerer refuses and says why
      if (header || fieldA) return {R::kTampered, R::kTampered};
      return {R::kKeyMismatch, R::kKeyMismatch};  // a wrong tag is a wrong key, as far as anyone can tell
    default:  // the answerer's proof: the answerer is through, the caller is not
      if (header || fieldA) return {R::kTampered, R::kSucceeded};
      return {R::kKeyMismatch, R::kSucceeded};
  }
}

TEST_F(PrivateHandshakeTest, ABitFlippedAnywhereInAnyRecordFailsWithTheResultOfThatPart) {
  for (int index = 0; index < 4; ++index) {
    for (std::size_t at = 0; at < PrivateHandshake::kRecordBytes; ++at) {
      SCOPED_TRACE(testing::Message() << "record " << index << " byte " << at);
      PrivateHandshake caller(*key, kCaller, kCallerSound), answerer(*key, kAnswerer, kCallerSound);
      HandshakeOutcome outcome = RunHandshake(caller, answerer, [&](int i, Record& r) {
        if (i == index) r[at] ^= uint8_t(1u << (at % 8));
      });
      const FlipExpectation want = ExpectedForFlip(index, at);
      // The sender of a flipped share is the caller for the hello, the answerer for the reply.
      HandshakeResult& sender = index == kHelloRecord ? outcome.caller : outcome.answerer;
      if (want.orElse != HandshakeResult::kInProgress && sender == want.orElse) sender = index == kHelloRecord ? want.caller : want.answerer;
      EXPECT_EQ(outcome.caller, want.caller);
      EXPECT_EQ(outcome.answerer, want.answerer);
      if (outcome.caller != HandshakeResult::kSucceeded) {
        EXPECT_EQ(KeyOf(caller), Record(32, 0));
      }
    }
  }
}

TEST_F(PrivateHandshakeTest, ARecordCutShortIsTamperingAndOneLeftOutEndsTheHandshake) {
  using R = HandshakeResult;
  struct Case {
    int index;
    std::size_t keep;  // bytes of the record that arrive before the connection ends
    R caller, answerer;
  };
  const Case cases[] = {
      {kHelloRecord, 0, R::kPeerEnded, R::kPeerEnded},  // a caller that dials and hangs up
      {kHelloRecord, 1, R::kPeerEnded, R::kTampered},
      {kHelloRecord, 47, R::kPeerEnded, R::kTampered},
      {kReplyRecord, 0, R::kPeerEnded, R::kPeerEnded},
      {kReplyRecord, 79, R::kTampered, R::kPeerEnded},
      {kCallerProofRecord, 0, R::kPeerEnded, R::kPeerEnded},
      {kCallerProofRecord, 16, R::kPeerEnded, R::kTampered},
      {kAnswererProofRecord, 0, R::kPeerEnded, R::kSucceeded},
      {kAnswererProofRecord, 48, R::kTampered, R::kSucceeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "record " << c.index << " cut to " << c.keep);
    PrivateHandshake caller(*key, kCaller, kAnswererSound), answerer(*key, kAnswerer, kAnswererSound);
    const HandshakeOutcome outcome = RunHandshake(caller, answerer, [&](int i, Record& r) {
      if (i == c.index) r.resize(c.keep);
    });
    EXPECT_EQ(outcome.caller, c.caller);
    EXPECT_EQ(outcome.answerer, c.answerer);
  }
}

// The records of a complete handshake on `connection`, as recorded by a listener.
std::vector<Record> Recorded(const PrivateKey& key, CallConnection connection) {
  PrivateHandshake caller(key, kCaller, connection), answerer(key, kAnswerer, connection);
  HandshakeOutcome outcome = RunHandshake(caller, answerer);
  EXPECT_EQ(outcome.caller, HandshakeResult::kSucceeded);
  return outcome.records;
}

TEST_F(PrivateHandshakeTest, RecordsFromAnEarlierCallOrTheOtherConnectionAreTampering) {
  using R = HandshakeResult;
  const std::vector<Record> earlier = Recorded(*key, kCallerSound);
  const std::vector<Record> otherConnection = Recorded(*key, kAnswererSound);
  struct Case {
    const char* what;
    const std::vector<Record>* from;
    int index;
    R caller, answerer;
  };
  const Case cases[] = {
      {"earlier hello", &earlier, kHelloRecord, R::kTampered, R::kTampered},
      {"earlier reply", &earlier, kReplyRecord, R::kTampered, R::kTampered},
      {"earlier caller proof", &earlier, kCallerProofRecord, R::kTampered, R::kTampered},
      {"earlier answerer proof", &earlier, kAnswererProofRecord, R::kTampered, R::kSucceeded},
      {"other connection's hello", &otherConnection, kHelloRecord, R::kPeerEnded, R::kTampered},
      {"other connection's reply", &otherConnection, kReplyRecord, R::kTampered, R::kPeerEnded},
      {"other connection's caller proof", &otherConnection, kCallerProofRecord, R::kTampered, R::kTampered},
      {"other connection's answerer proof", &otherConnection, kAnswererProofRecord, R::kTampered, R::kSucceeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrivateHandshake caller(*key, kCaller, kCallerSound), answerer(*key, kAnswerer, kCallerSound);
    const HandshakeOutcome outcome =
        RunHandshake(caller, answerer, [&](int i, Record& r) { if (i == c.index) r = (*c.from)[std::size_t(c.index)]; });
    EXPECT_EQ(outcome.caller, c.caller);
    EXPECT_EQ(outcome.answerer, c.answerer);
  }
}

TEST_F(PrivateHandshakeTest, AnEarlierCallReplayedWholeToAnAnswererDoesNotGetThrough) {
  const std::vector<Record> earlier = Recorded(*key, kCallerSound);
  PrivateHandshake answerer(*key, kAnswerer, kCallerSound);
  answerer.Start();
  const HandshakeStep reply = answerer.Receive(earlier[kHelloRecord]);
  ASSERT_EQ(reply.result, HandshakeResult::kInProgress);
  EXPECT_NE(Record(reply.send.begin(), reply.send.end()), earlier[kReplyRecord]) << "a fresh key pair every call";
  const HandshakeStep proof = answerer.Receive(earlier[kCallerProofRecord]);
  EXPECT_EQ(proof.result, HandshakeResult::kTampered);
  EXPECT_EQ(Record(answerer.SoundKey().begin(), answerer.SoundKey().end()), Record(32, 0));
}

TEST_F(PrivateHandshakeTest, ForgedRecordsWithAWellFormedHeaderAreTampering) {
  using R = HandshakeResult;
  const std::vector<Record> good = Recorded(*key, kCallerSound);
  struct Case {
    const char* what;
    int index;
    std::function<void(Record&)> forge;
    R caller, answerer;
  };
  const Case cases[] = {
      // X25519 points of small order give no shared secret.
      {"hello with a zero public key", kHelloRecord, [](Record& r) { std::fill(r.begin() + 16, r.begin() + 48, 0); },
       R::kPeerEnded, R::kTampered},
      {"reply with a zero public key", kReplyRecord, [](Record& r) { std::fill(r.begin() + 16, r.begin() + 48, 0); },
       R::kTampered, R::kPeerEnded},
      // The caller's own hello sent back to it.
      {"hello reflected as the reply", kReplyRecord, [&](Record& r) { r = good[kHelloRecord]; }, R::kTampered,
       R::kPeerEnded},
      // A refusal in place of the reply, or one that carries more than a reason.
      {"refusal as the reply", kReplyRecord, [](Record& r) { std::fill(r.begin() + 7, r.end(), 0), r[7] = 5, r[8] = 1, r[9] = 1; },
       R::kTampered, R::kPeerEnded},
      {"refusal with a tag", kAnswererProofRecord, [](Record& r) { r[7] = 5, r[9] = 1; }, R::kTampered, R::kSucceeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrivateHandshake caller(*key, kCaller, kCallerSound), answerer(*key, kAnswerer, kCallerSound);
    const HandshakeOutcome outcome = RunHandshake(caller, answerer, [&](int i, Record& r) { if (i == c.index) c.forge(r); });
    EXPECT_EQ(outcome.caller, c.caller);
    EXPECT_EQ(outcome.answerer, c.answerer);
  }
}

}  // namespace
