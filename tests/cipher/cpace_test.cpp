// The password exchange against the test vectors that the CPace draft publishes for
// ristretto255 and SHA-512 (draft-irtf-cfrg-cpace-21, appendix B.3): the generator,
// both shares, the shared element, the session key, and the shares it must refuse.
// And what a side that answered with a wrong guess ends up holding.

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "cipher/Cpace.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const std::string& hex) {
  Bytes out(hex.size() / 2);
  std::size_t length = 0;
  EXPECT_EQ(sodium_hex2bin(out.data(), out.size(), hex.c_str(), hex.size(), nullptr, &length, nullptr), 0);
  out.resize(length);
  return out;
}

Bytes Of(const uint8_t* p, std::size_t n) { return Bytes(p, p + n); }

// The draft's inputs.
const Bytes kPrs = Hex("50617373776F7264");  // "Password"
const Bytes kCi = Hex("0B415F696E69746961746F720B425F726573706F6E646572");
const Bytes kSid = Hex("7E4B4791D6A8EF019B936C79FB7F2C57");
const Bytes kYa = Hex("DA3D23700A9E5699258AEF94DC060DFDA5EBB61F02A5EA77FAD53F4FF0976D08");
const Bytes kYb = Hex("D2316B454718C35362D83D69DF6320F38578ED5984651435E2949762D900B80D");
const Bytes kADa = Hex("414461");
const Bytes kADb = Hex("414462");

class CpaceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
  crypto_hash_sha512_state scratch{};
};

TEST_F(CpaceTest, TheDraftsVectorsFromGeneratorToSessionKey) {
  uint8_t g[cpace::kElementBytes];
  cpace::Generator(kPrs, kCi, kSid, g, scratch);
  EXPECT_EQ(Of(g, sizeof g), Hex("222B6B195FE84B1652BADB6F6A3AE3D24341E7306967F0B8115B40D5698C7E56"));
  EXPECT_EQ(sodium_is_zero(reinterpret_cast<const uint8_t*>(&scratch), sizeof scratch), 1) << "the hash state is cleared";

  uint8_t ya[cpace::kElementBytes], yb[cpace::kElementBytes];
  ASSERT_TRUE(cpace::Share(kYa.data(), g, ya));
  ASSERT_TRUE(cpace::Share(kYb.data(), g, yb));
  EXPECT_EQ(Of(ya, 32), Hex("D6BAC480F2C386C394EFC7C47ADB9925DCD2630B64F240C50F8D0EEC482B9157"));
  EXPECT_EQ(Of(yb, 32), Hex("3EA7E0B19560D7C0B0F5734F63B955286DFA8232B5EBE63324E2D9E7433F7258"));

  uint8_t ka[cpace::kElementBytes], kb[cpace::kElementBytes];
  ASSERT_TRUE(cpace::SharedElement(kYa.data(), yb, ka));
  ASSERT_TRUE(cpace::SharedElement(kYb.data(), ya, kb));
  const Bytes k = Hex("80B69A8A76457AB6A4D7F887A4BF6B55A2F80AC19C333F917A05FC9887C8B40F");
  EXPECT_EQ(Of(ka, 32), k);
  EXPECT_EQ(Of(kb, 32), k);

  uint8_t isk[cpace::kIskBytes];
  cpace::IntermediateKey(kSid, ka, ya, kADa, yb, kADb, isk, scratch);
  EXPECT_EQ(Of(isk, sizeof isk), Hex("B69EFFBF61B51D56401C0F65601ABE428DE8206FEAAF0E32198896DCAE7B35CD"
                                     "2B38950A39DFD5D4A79164614C2984F7DAA460B588C1E80C3FA2068AF7900447"));
  EXPECT_EQ(sodium_is_zero(reinterpret_cast<const uint8_t*>(&scratch), sizeof scratch), 1);
}

TEST_F(CpaceTest, SharesThatAreNoElementOrGiveTheIdentityAreRefused) {
  const Bytes s = Hex("7CD0E075FA7955BA52C02759A6C90DBBFC10E6D40AEA8D283E407D88CF538A05");
  uint8_t k[cpace::kElementBytes];
  ASSERT_TRUE(cpace::SharedElement(s.data(), Hex("2C3C6B8C4F3800E7AEF6864025B4ED79BD599117E427C41BD47D93D654B4A51C").data(), k))
      << "the draft's valid share";
  EXPECT_EQ(Of(k, 32), Hex("7C13645FE790A468F62C39BEB7388E541D8405D1ADE69D1778C5FE3E7F6B600E"));
  for (const char* invalid : {"2B3C6B8C4F3800E7AEF6864025B4ED79BD599117E427C41BD47D93D654B4A51C",  // no element
                              "0000000000000000000000000000000000000000000000000000000000000000"}) {  // identity
    SCOPED_TRACE(invalid);
    std::fill(std::begin(k), std::end(k), 0xAA);
    EXPECT_FALSE(cpace::SharedElement(s.data(), Hex(invalid).data(), k));
    EXPECT_EQ(sodium_is_zero(k, sizeof k), 1) << "nothing is left of a refused exchange";
  }
}

TEST_F(CpaceTest, OnlyTheSameSecretOnTheSameChannelGivesBothSidesOneElement) {
  const Bytes other = Hex("50617373776F7265");  // one bit from the draft's password
  const Bytes otherChannel = Hex("0B415F696E69746961746F720B425F726573706F6E646573");
  struct Case {
    const char* what;
    const Bytes& prs;
    const Bytes& ci;
    bool agree;
  };
  const Case cases[] = {
      {"same secret, same channel", kPrs, kCi, true},
      {"a wrong guess at the secret", other, kCi, false},
      {"the same secret on another channel", kPrs, otherChannel, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t ga[32], gb[32], sa[32], sb[32], ya[32], yb[32], ka[32], kb[32];
    cpace::Generator(kPrs, kCi, {}, ga, scratch);
    cpace::Generator(c.prs, c.ci, {}, gb, scratch);
    cpace::NewScalar(sa);
    cpace::NewScalar(sb);
    ASSERT_TRUE(cpace::Share(sa, ga, ya));
    ASSERT_TRUE(cpace::Share(sb, gb, yb));
    // All the answering side can compute is its own scalar times the share it got,
    // whatever secret it tries afterwards: with a wrong guess that is not what the
    // caller keyed its proof with.
    ASSERT_TRUE(cpace::SharedElement(sa, yb, ka));
    ASSERT_TRUE(cpace::SharedElement(sb, ya, kb));
    EXPECT_EQ(Of(ka, 32) == Of(kb, 32), c.agree);
  }
}

}  // namespace
