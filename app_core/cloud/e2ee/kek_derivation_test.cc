// Tests of the parameters of the password-derived key-encryption key, and the derivation that uses
// them.
#include "cloud/e2ee/kek_derivation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/fake_clock.h"

namespace qzv::cloud {
namespace {

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string hex(const Bytes& b) {
  std::string out;
  char buf[3];
  for (auto v : b) {
    std::snprintf(buf, sizeof buf, "%02x", v);
    out += buf;
  }
  return out;
}

TEST(KekDerivation, ParametersAreFixed) {
  const KekDerivationParameters p;
  EXPECT_EQ(p.mac, MacAlgorithm::hmacSha256);
  EXPECT_EQ(p.iterations, 100'000);
  EXPECT_EQ(p.bits, 256);
  EXPECT_EQ(p.pauseEvery, 2'000);
  EXPECT_EQ(p.pause, std::chrono::milliseconds(1));
  EXPECT_EQ(macLength(p), 32);
}

// Expected keys from `openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt iter:100000 PBKDF2`
// and Python's hashlib.pbkdf2_hmac for the same secret and salt.
TEST(KekDerivation, EqualsPbkdf2OfOtherImplementations) {
  struct Case {
    std::string secret, salt, expected;
  };
  const Case cases[] = {
      {"Secret-Pass1!", "player@example.com", "e915d3c825bbeb9cbdb11cfa8037166dba11e247836bac525b6c20058c97ae32"},
      {"Grüß𝄞", "bänd@example.com", "77bded864bfcaf55fac0d03a9d7187cb7b97df32aa72a5a0b23bc1366bd8c943"},
      {"", "", "64a868d4b23af696d3734d0b814d04cdd1ac280128e97653a05f32b49c13a29a"},
  };
  auto& clock = core::installFakeClock();
  for (const auto& c : cases) {
    const auto before = clock.now();
    const auto key = core::runUntilComplete(pbkdf2Sha256({}, bytesOf(c.salt), bytesOf(c.secret)));
    EXPECT_EQ(hex(key), c.expected) << c.secret;
    // One block: the iterations after the first are counted 1 .. 99,999, with a 1 ms wait before
    // each multiple of 2,000.
    EXPECT_EQ(clock.now() - before, std::chrono::milliseconds(49));
  }
}

TEST(KekDerivation, Rfc7914Section11Vectors) {
  core::installFakeClock();
  struct Case {
    std::string secret, salt;
    int iterations;
    std::string expected;
  };
  const Case cases[] = {
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  for (const auto& c : cases) {
    KekDerivationParameters parameters;
    parameters.iterations = c.iterations;
    parameters.bits = 512;
    EXPECT_EQ(hex(core::runUntilComplete(pbkdf2Sha256(parameters, bytesOf(c.salt), bytesOf(c.secret)))), c.expected)
        << c.secret;
  }
}

TEST(KekDerivation, LongerKeysJoinBlocksAndCut) {
  core::installFakeClock();
  KekDerivationParameters p;
  p.iterations = 2;
  p.bits = 40 * 8;  // two blocks, the second cut
  const auto key = core::runUntilComplete(pbkdf2Sha256(p, bytesOf("salt"), bytesOf("password")));
  // hashlib.pbkdf2_hmac('sha256', b'password', b'salt', 2, 40)
  EXPECT_EQ(hex(key), "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43830651afcb5c862f");
}

TEST(KekDerivation, MacOfBlockIsHmacSha256) {
  const auto mac = macOfBlock({}, bytesOf("what do ya want for nothing?"), bytesOf("Jefe"));
  EXPECT_EQ(hex(mac), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");  // RFC 4231 case 2
}

}  // namespace
}  // namespace qzv::cloud
