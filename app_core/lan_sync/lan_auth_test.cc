// Tests of the LAN key, the tags, the request tokens, their verdicts and the replay guard.
#include "lan_sync/lan_auth.h"

#include <gtest/gtest.h>

#include "core/fake_clock.h"
#include "lan_sync/lan_labels.h"

namespace qzv::lan_sync {
namespace {

// Pins byte-for-byte results where two devices have to agree (labels, encodings, HMAC, HKDF and
// one derived LAN key), then drives tokens through signing, verification and the replay guard. The
// token and guard tests build a fixture whose signer and guard share one fake clock, so token ages
// are exact to the second and move only when a test advances the clock. Hand-built headers
// exercise the refusals, while tokens from the signer itself cover the normal round trip. The
// guard keeps what it accepted, so the order of the steps inside those tests is part of what they
// check.
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string hex(ByteView bytes) { return cloud::e2ee::hexEncode(bytes); }

// Reads two digits at a time, so "0b" gives 11. An odd last digit is dropped, and a pair that does
// not start with a hex digit makes std::stoi throw.
Bytes fromHex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

TEST(LanLabelsTest, TheLabelsAreFixedWithTheirLengths) {
  // A change of any of these separates every device already in the field from the new ones.
  EXPECT_EQ(kLanKeyLabel, "qzv-lan-sync-v1");
  EXPECT_EQ(kLanKeyLabel.size(), 15u);
  EXPECT_EQ(kLanTagLabel, "qzv-lan-tag:");
  EXPECT_EQ(kLanTagLabel.size(), 12u);
  EXPECT_EQ(kLanAccountTagKind, "account");
  EXPECT_EQ(kLanDeviceTagKind, "device");
  EXPECT_EQ(kLanRequestMacPrefix, "qzv-lan:req\n");
  // Eight for "qzv-lan:", three for "req" and one for the newline, which separates the prefix from
  // the first field of the MAC.
  EXPECT_EQ(kLanRequestMacPrefix.size(), 8u + 3u + 1u);
  EXPECT_EQ(kLanTlsKeyLabel, "qzv-lan-tls-key:");
  EXPECT_EQ(kLanTlsKeyLabel.size(), 16u);
  EXPECT_EQ(kLanAuthHeader, "x-qzv-lan-auth");
}

TEST(LanAuthTest, PrimitivesMatchTheRfcVectors) {
  // RFC 4648 section 10, with the padding removed; then the two URL-safe characters.
  const std::pair<const char*, const char*> base64[] = {{"", ""},         {"f", "Zg"},         {"fo", "Zm8"},
                                                        {"foo", "Zm9v"},   {"foob", "Zm9vYg"},  {"fooba", "Zm9vYmE"},
                                                        {"foobar", "Zm9vYmFy"}};
  for (const auto& [in, out] : base64) EXPECT_EQ(base64UrlNoPad(bytesOf(in)), out) << in;
  // The bits of fb ff bf split into the six-bit values 62, 63, 62, 63, which the standard alphabet
  // would write as "+/+/".
  EXPECT_EQ(base64UrlNoPad(Bytes{0xfb, 0xff, 0xbf}), "-_-_");
  // RFC 4231 test cases 1 and 2.
  EXPECT_EQ(hex(hmacSha256(Bytes(20, 0x0b), "Hi There")), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hex(hmacSha256(bytesOf("Jefe"), "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // RFC 5869 test case 1 (the first 32 bytes of its output).
  const SecretKey okm = cloud::e2ee::hkdfDerive(fromHex("000102030405060708090a0b0c"), SecretKey(Bytes(22, 0x0b)),
                                                fromHex("f0f1f2f3f4f5f6f7f8f9"));
  // The derivation takes the salt first, then the input key and last the info. Salt and info have
  // the same type here, so a swap would still compile, and this vector would catch it.
  EXPECT_EQ(hex(okm.bytes()), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
}

TEST(LanAuthTest, TheLanKeyAndTagsFollowTheAccountAndTheDevice) {
  // Computed independently (python3: HKDF-SHA-256 of 32 bytes 0x01, salt "user-a", info the key
  // label): every device of the field must derive these bytes.
  const SecretKey dataKey(Bytes(32, 0x01));
  const SecretKey key = deriveLanKey(dataKey, "user-a");
  EXPECT_EQ(hex(key.bytes()), "46246640705cc58ab5a23f9fa90ef57519b7bf77ac6c7124dd6c44364a600126");
  auto clock = std::make_shared<core::FakeClock>();
  // Both accounts share one data key, so the differences below come from the user id alone.
  const LanAuth a(key, clock), b(deriveLanKey(dataKey, "user-b"), clock);
  // Sixteen bytes are 128 bits, and 22 characters of six bits are the fewest that hold them.
  EXPECT_EQ(a.accountTag().size(), 22u);
  EXPECT_EQ(a.deviceTag("phone").size(), 22u);
  EXPECT_NE(a.deviceTag("phone"), a.deviceTag("laptop"));
  EXPECT_NE(a.accountTag(), b.accountTag());
  // One device id gives unrelated tags under two accounts, because the tag is keyed with the LAN
  // key.
  EXPECT_NE(a.deviceTag("phone"), b.deviceTag("phone"));
  const auto txt = a.txtRecord("phone");
  ASSERT_EQ(txt.size(), 3u);
  EXPECT_EQ(txt[0], std::make_pair(std::string("account"), a.accountTag()));
  EXPECT_EQ(txt[1], std::make_pair(std::string("device"), a.deviceTag("phone")));
  EXPECT_EQ(txt[2], std::make_pair(std::string("version"), std::string("3")));
  EXPECT_THROW(deriveLanKey(dataKey, ""), std::invalid_argument);
  EXPECT_THROW(deriveLanKey(SecretKey(Bytes(31, 1)), "user-a"), std::invalid_argument);
}

// The clock is declared first because the initializers of the signer and the guard below use it,
// and members are built in declaration order.
struct Fixture {
  std::shared_ptr<core::FakeClock> clock = std::make_shared<core::FakeClock>();
  LanAuth auth{deriveLanKey(SecretKey(Bytes(32, 0x07)), "user"), clock};
  LanReplayGuard guard{clock};
  std::int64_t now() const { return guard.nowSeconds(); }
  // Puts the seconds and nonce into both the header and the MAC exactly as given, so odd spellings
  // still carry a MAC over their own text. The method is fixed to GET.
  std::string signedWith(std::string seconds, std::string nonce = "AAAAAAAAAAAAAAAAAAAAAA", std::string path = "/manifest") {
    return "v1." + seconds + "." + nonce + "." + auth.mac({"GET", path, seconds, nonce});
  }
};

TEST(LanAuthTest, VerdictsOfTheHeaderInTheirOrder) {
  Fixture f;
  const std::string now = std::to_string(f.now());
  // A real MAC for the malformed cases, so that the one part each of them spoils is what gets it
  // refused.
  const std::string goodMac = f.auth.mac({"GET", "/manifest", now, "AAAAAAAAAAAAAAAAAAAAAA"});
  std::string lastCharChanged = goodMac;
  // The last of the 43 characters carries four MAC bits and two spare ones. When the MAC ends in
  // "A", the "B" put here differs only in a spare bit, so a lenient decoder would see the same
  // bytes; the case still expects a refusal.
  lastCharChanged.back() = lastCharChanged.back() == 'A' ? 'B' : 'A';
  const std::string nonce = "AAAAAAAAAAAAAAAAAAAAAA";
  struct Case {
    std::optional<std::string> header;
    std::string path;
    LanSyncAuthVerdict verdict;
    const char* what;
  };
  // The rows run in order against one guard. Several refused rows use the all-"A" nonce that the
  // "fresh" row needs later, so a refused token must not use up its nonce. The accepted 300 s rows
  // have nonces of their own for the same reason, and the last row repeats the header just
  // accepted. The leading-zero and sign rows show that a second spelling of the same seconds fails
  // even with a MAC over that spelling.
  const Case cases[] = {
      {std::nullopt, "/manifest", LanSyncAuthVerdict::missing, "absent"},
      {"", "/manifest", LanSyncAuthVerdict::missing, "empty"},
      {f.signedWith(now) + ".x", "/manifest", LanSyncAuthVerdict::malformed, "a fifth part"},
      {"v2." + now + "." + nonce + "." + goodMac, "/manifest", LanSyncAuthVerdict::malformed, "v2"},
      {"v1.12x." + nonce + "." + goodMac, "/manifest", LanSyncAuthVerdict::malformed, "seconds not an integer"},
      {"v1." + now + "." + nonce.substr(1) + "." + goodMac, "/manifest", LanSyncAuthVerdict::malformed, "nonce of 21"},
      {"v1." + now + "." + nonce + "A." + goodMac, "/manifest", LanSyncAuthVerdict::malformed, "nonce of 23"},
      {"v1." + now + ".AAAAAAAAAAAAAAAAAAAA+/." + goodMac, "/manifest", LanSyncAuthVerdict::malformed, "nonce with + and /"},
      {"v1." + now + "." + nonce + "." + goodMac.substr(1), "/manifest", LanSyncAuthVerdict::malformed, "mac of 42"},
      {"v1." + now + "." + nonce + "." + goodMac + "A", "/manifest", LanSyncAuthVerdict::malformed, "mac of 44"},
      {"v1." + now + "." + nonce + "." + lastCharChanged, "/manifest", LanSyncAuthVerdict::badMac, "last character"},
      {f.signedWith(now), "/blobs/abc", LanSyncAuthVerdict::badMac, "signed for another path"},
      {f.signedWith("0" + now), "/manifest", LanSyncAuthVerdict::badMac, "leading zero"},
      {f.signedWith("+" + now), "/manifest", LanSyncAuthVerdict::badMac, "a sign"},
      {f.signedWith(std::to_string(f.now() - 301), "BAAAAAAAAAAAAAAAAAAAAA"), "/manifest", LanSyncAuthVerdict::stale, "301 s old"},
      {f.signedWith(std::to_string(f.now() + 301), "CAAAAAAAAAAAAAAAAAAAAA"), "/manifest", LanSyncAuthVerdict::stale, "301 s ahead"},
      {f.signedWith(std::to_string(f.now() - 300), "DAAAAAAAAAAAAAAAAAAAAA"), "/manifest", LanSyncAuthVerdict::ok, "300 s old"},
      {f.signedWith(std::to_string(f.now() + 300), "EAAAAAAAAAAAAAAAAAAAAA"), "/manifest", LanSyncAuthVerdict::ok, "300 s ahead"},
      {f.signedWith(now), "/manifest", LanSyncAuthVerdict::ok, "fresh"},
      {f.signedWith(now), "/manifest", LanSyncAuthVerdict::replayed, "the same header again"},
  };
  for (const auto& c : cases) {
    // The view points into the row's own string, which outlives the call. No header stays distinct
    // from an empty one, though both count as missing.
    const std::optional<std::string_view> header = c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
    const LanAuthCheck check = f.auth.verify("GET", c.path, header, f.guard);
    // Compares names so that a failure prints words.
    EXPECT_EQ(verdictName(check.verdict), verdictName(c.verdict)) << c.what;
  }
  // The method is upper-cased on both sides; the token of another account fails its MAC.
  const std::string lower = f.auth.token("get", "/manifest");
  EXPECT_EQ(f.auth.verify("GET", "/manifest", lower, f.guard).verdict, LanSyncAuthVerdict::ok);
  const LanAuth other(deriveLanKey(SecretKey(Bytes(32, 0x08)), "user"), f.clock);
  // Same user id and clock but another data key, so only the MAC can differ in validity.
  EXPECT_EQ(f.auth.verify("GET", "/manifest", other.token("GET", "/manifest"), f.guard).verdict, LanSyncAuthVerdict::badMac);
}

TEST(LanAuthTest, TokensCarryTheSecondsAFreshNonceAndAMac) {
  Fixture f;
  const std::string a = f.auth.token("HEAD", "/blobs/x"), b = f.auth.token("HEAD", "/blobs/x");
  // Both tokens are for the same request in the same second, so only the nonce can tell them
  // apart.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind("v1." + std::to_string(f.now()) + ".", 0), 0u) << a;
  const auto headers = lanAuthHeaders(f.auth, "HEAD", "https://10.0.0.2:4711/blobs/x?size=3");
  ASSERT_EQ(headers.count("x-qzv-lan-auth"), 1u);
  // Verifying against the bare path shows that the host, port and query of the URI were left out
  // of the MAC.
  EXPECT_EQ(f.auth.verify("HEAD", "/blobs/x", headers.at("x-qzv-lan-auth"), f.guard).verdict, LanSyncAuthVerdict::ok);
  EXPECT_EQ(requestPath("https://h:1"), "/");
  EXPECT_EQ(requestPath("/notify#x"), "/notify");
}

TEST(LanReplayGuardTest, ForgetsAfterTheWindowAndRefusesWhatItPushedOutInTheWindow) {
  Fixture f;
  const std::int64_t seconds = f.now();
  EXPECT_TRUE(f.guard.remember("first", seconds));
  EXPECT_FALSE(f.guard.remember("first", seconds));
  // Adds 4095 nonces to "first", which fills the guard to exactly 4096 without pushing anything
  // out.
  for (int i = 1; i < 4096; ++i) ASSERT_TRUE(f.guard.remember("n" + std::to_string(i), seconds));
  EXPECT_EQ(f.guard.size(), 4096u);
  // The 4097th pushes out "first", still in its window.
  f.clock->advance(std::chrono::seconds(1));
  EXPECT_TRUE(f.guard.remember("last", seconds + 1));
  EXPECT_EQ(f.guard.size(), 4096u);
  // The header that carried "first" is still fresh: replaying it must not pass.
  EXPECT_FALSE(f.guard.remember("first", seconds));
  // This nonce was never accepted, and its token is validly signed and one second old. It is
  // refused for its seconds alone, the price of the floor for unused tokens of that second.
  const std::string replay = f.signedWith(std::to_string(seconds), "firstAAAAAAAAAAAAAAAAA");
  EXPECT_EQ(f.auth.verify("GET", "/manifest", replay, f.guard).verdict, LanSyncAuthVerdict::replayed);
  // Newer tokens pass.
  EXPECT_TRUE(f.guard.remember("newer", seconds + 1));
  // After the window every entry is gone and a nonce seen then is taken again.
  f.clock->advance(std::chrono::seconds(601));
  // The clock now stands 602 s after the start, and the newest entries are 601 s old, just past
  // the 600 s window. The new token's seconds also lie far above the floor.
  EXPECT_TRUE(f.guard.remember("n1", f.now()));
  EXPECT_EQ(f.guard.size(), 1u);
}

}  // namespace
}  // namespace qzv::lan_sync
