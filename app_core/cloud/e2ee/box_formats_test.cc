// Tests of the box formats: NIST's GCM and RFC 5869's HKDF vectors, the fixed labels, the length
// limits, tampering, the sealed box, fingerprints, and python's cryptography opening our boxes.
#include "cloud/e2ee/box_formats.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "cloud/e2ee/box_labels.h"
#include "cloud/e2ee/kek_derivation.h"

namespace qzv::cloud::e2ee {
namespace {

// Reads two digits at a time, so "0b16" gives 11 and 22. Empty text gives no bytes, an odd last
// digit is dropped, and a pair that does not start as a number makes std::stoi throw.
Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The "Name = value" blocks of a vector file (a block ends where one of its names comes again), each with the section it is under.
struct Vector {
  // The latest bracketed line as it stands, brackets included; tests search it for a substring.
  std::string section;
  // Values stay text and are compared with hexEncode's output as strings, so expected hex must be
  // in lower case. A name that is absent makes `at` throw, which fails the test.
  std::map<std::string, std::string> fields;
  bool fail = false;
};

// A file that cannot be opened records a failure but still returns an empty list, so callers must
// also check how many vectors they used.
std::vector<Vector> readVectors(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<Vector> out;
  std::string section, line;
  Vector current;
  // Stores the block only if it has fields, so a header before the first block adds no empty
  // vector. The next block inherits the section in force at the time of the call.
  const auto flush = [&] {
    if (!current.fields.empty()) out.push_back(current);
    current = Vector{section, {}, false};
  };
  while (std::getline(in, line)) {
    // With CRLF line ends, getline leaves the '\r', which would stick to values and keep "FAIL"
    // and blank lines from being recognised.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Must come before the section changes, or the block just read would be filed under the new
      // header.
      flush();
      section = line;
      current.section = section;
      continue;
    }
    // This line has no '=', so it has to be caught before the search below discards it. It marks
    // the block being read, not the next one.
    if (line == "FAIL") {
      current.fail = true;
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto trim = [](std::string s) {
      while (!s.empty() && s.back() == ' ') s.pop_back();
      while (!s.empty() && s.front() == ' ') s.erase(0, 1);
      return s;
    };
    const std::string name = trim(line.substr(0, eq));
    // A block ends where a field comes again (blank lines may stand inside one).
    if (current.fields.count(name)) flush();
    // Only the first '=' splits the line. A name with nothing after it is stored as empty text, so
    // an empty plaintext is still found by `at`.
    current.fields[name] = trim(line.substr(eq + 1));
  }
  // No repeated name follows the last block, so without this call it would be lost.
  flush();
  return out;
}

const std::string kTestdata = QZV_E2EE_TESTDATA;

// The literals repeat those of box_labels.h, so a change made only there fails here.
TEST(BoxLabels, AreFrozen) {
  // Stored boxes, escrows and fingerprints of every device depend on these bytes.
  EXPECT_EQ(kSealedBoxTag, "qzv-sealed-box-1");
  EXPECT_EQ(kFingerprintLabel, "qzv-key-fp-v2");
  EXPECT_EQ(kIdentityEscrowLabel, "qzv-identity-escrow1");
  // A fingerprint made with the label, frozen (python: hmac.new(bytes([0x11]*32), label, sha256)).
  EXPECT_EQ(keyFingerprint(Bytes(32, 0x11)), "v2:64317fb4dd21f51a");
}

TEST(AesGcmBox, NistEncryptVectors) {
  int checked = 0;
  for (const auto& v : readVectors(kTestdata + "/gcm256_iv96_noaad.rsp")) {
    if (v.section.find("gcmEncrypt") == std::string::npos) continue;
    const Bytes key = fromHex(v.fields.at("Key"));
    // Passing the vector's IV makes the result repeatable; without it the nonce is random and no
    // fixed ciphertext or tag could match.
    const AesGcmBox box = aesGcmEncrypt(fromHex(v.fields.at("PT")), key, fromHex(v.fields.at("IV")));
    EXPECT_EQ(hexEncode(box.ciphertext), v.fields.at("CT")) << v.section << " " << v.fields.at("Count");
    EXPECT_EQ(hexEncode(box.tag), v.fields.at("Tag")) << v.section << " " << v.fields.at("Count");
    EXPECT_EQ(openSealedFrame(box, key), fromHex(v.fields.at("PT")));
    ++checked;
  }
  // Guards against an empty pass: if the file is missing or no section matches, the loop checks
  // nothing.
  EXPECT_GT(checked, 50);
}

TEST(AesGcmBox, NistDecryptVectorsIncludingFailures) {
  int failures = 0, opened = 0;
  for (const auto& v : readVectors(kTestdata + "/gcm256_iv96_noaad.rsp")) {
    if (v.section.find("gcmDecrypt") == std::string::npos) continue;
    // The order is nonce, ciphertext, tag. All three are Bytes, so a swap would still compile.
    const AesGcmBox box{fromHex(v.fields.at("IV")), fromHex(v.fields.at("CT")), fromHex(v.fields.at("Tag"))};
    const Bytes key = fromHex(v.fields.at("Key"));
    // A failing block is expected to throw before giving any plaintext, and its PT is not read, so
    // it need not have one.
    if (v.fail) {
      EXPECT_THROW(openSealedFrame(box, key), AuthenticationFailed) << v.section << " " << v.fields.at("Count");
      ++failures;
    } else {
      EXPECT_EQ(hexEncode(openSealedFrame(box, key)), v.fields.at("PT")) << v.section << " " << v.fields.at("Count");
      ++opened;
    }
  }
  // Both counts are needed: an open that always threw would satisfy the failing vectors alone, and
  // one that never checked the tag would satisfy the others.
  EXPECT_GT(failures, 20);
  EXPECT_GT(opened, 20);
}

TEST(Hkdf, Rfc5869Vectors) {
  int checked = 0;
  for (const auto& v : readVectors(kTestdata + "/rfc5869_hkdf_sha256.txt")) {
    if (!v.fields.count("OKM")) continue;
    // HKDF's first block does not depend on the requested length, so a 42-byte OKM (84 hex digits)
    // can be checked by its first 64 digits.
    const SecretKey out = hkdfDerive(fromHex(v.fields.at("salt")), SecretKey(fromHex(v.fields.at("IKM"))),
                                     fromHex(v.fields.at("info")));
    // The output is one block: the first 32 bytes of the vector's OKM.
    EXPECT_EQ(hexEncode(out.bytes()), v.fields.at("OKM").substr(0, 64)) << v.fields.at("COUNT");
    ++checked;
  }
  EXPECT_EQ(checked, 3);
}

TEST(X25519, Rfc7748ScalarMultiplicationVectors) {
  // Section 5.2's scalar multiplications (the file's three cases).
  int checked = 0;
  for (const auto& v : readVectors(kTestdata + "/rfc7748.txt")) {
    const auto shared = x25519SharedSecret(SecretKey(fromHex(v.fields.at("INPUT_SCALAR"))), fromHex(v.fields.at("INPUT_U")));
    // Has to end the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(shared) << v.fields.at("COUNT");
    EXPECT_EQ(hexEncode(shared->bytes()), v.fields.at("OUTPUT_U")) << v.fields.at("COUNT");
    ++checked;
  }
  EXPECT_EQ(checked, 3);
}

TEST(HmacSha256, Rfc4231Vectors) {
  int checked = 0;
  for (const auto& v : readVectors(kTestdata + "/rfc-4231-sha256.txt")) {
    // This checks the HMAC under pbkdf2Sha256. The message comes before the key, and the default
    // parameters do not affect the MAC, which is 32 bytes whatever they hold.
    const auto mac = macOfBlock(KekDerivationParameters{}, fromHex(v.fields.at("Msg")), fromHex(v.fields.at("Key")));
    // The truncated case compares the first bytes only.
    const auto& expected = v.fields.at("MD");
    // An expected value of 32 digits is compared with the first 32 of the 64 computed.
    EXPECT_EQ(hexEncode(mac).substr(0, expected.size()), expected) << v.fields.at("Len");
    ++checked;
  }
  EXPECT_GE(checked, 6);
}

TEST(AesGcmBox, LengthLimitsAndTextForm) {
  const Bytes key(32, 7);
  const AesGcmBox empty = aesGcmEncrypt({}, key);
  ASSERT_EQ(joinAesGcmBox(empty).size(), 28u);
  EXPECT_TRUE(openAesGcmBoxText(empty.text(), key).empty());
  // White space around the text does not matter.
  const AesGcmBox box = aesGcmEncrypt(bytesOf("Amazing Grace"), key);
  EXPECT_EQ(openAesGcmBoxText("  " + box.text() + "\n", key), bytesOf("Amazing Grace"));

  // Dropping one byte from the smallest box, 12 + 0 + 16 = 28, gives the longest input that must
  // be refused.
  Bytes short27 = joinAesGcmBox(empty);
  short27.pop_back();
  try {
    parseAesGcmBox(short27);
    FAIL() << "27 bytes parsed";
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(e.name(), "data");
    EXPECT_EQ(e.message(), "Less than minimum length (12 + 16)");
  }
  // The text is valid Base64 here, so the refusal comes from the length; on the next line it comes
  // from the decoding.
  EXPECT_THROW(openAesGcmBoxText(base64Encode(short27), key), InvalidArgument);
  EXPECT_THROW(openAesGcmBoxText("not base64!", key), InvalidArgument);
  EXPECT_THROW(aesGcmEncrypt(bytesOf("x"), Bytes(31, 1)), InvalidArgument);
  // 16 bytes is a valid AES key length, but only 32 is accepted, and the error is about the
  // argument, not the tag.
  EXPECT_THROW(openSealedFrame(box, Bytes(16, 1)), InvalidArgument);
}

TEST(AesGcmBox, EveryFlippedBitAndAWrongKeyFailClosed) {
  const Bytes key(32, 9);
  const Bytes whole = joinAesGcmBox(aesGcmEncrypt(bytesOf("Hallelujah"), key));
  // The box has 12 + 10 + 16 = 38 bytes, so 304 bits are tried: 0 to 95 in the nonce, 96 to 175 in
  // the ciphertext, the rest in the tag. Bit 13, for example, is mask 0x20 in byte 1.
  for (std::size_t i = 0; i < whole.size() * 8; ++i) {
    Bytes tampered = whole;
    tampered[i / 8] ^= static_cast<std::uint8_t>(1u << (i % 8));
    EXPECT_THROW(openSealedFrame(parseAesGcmBox(tampered), key), AuthenticationFailed) << "bit " << i;
  }
  EXPECT_THROW(openSealedFrame(parseAesGcmBox(whole), Bytes(32, 8)), AuthenticationFailed);
}

TEST(Base64, StandardPaddedAlphabetOnly) {
  EXPECT_EQ(base64Encode(bytesOf("ab")), "YWI=");
  EXPECT_EQ(base64Decode(" YWI=\n"), bytesOf("ab"));
  EXPECT_EQ(base64Decode("YWJj"), bytesOf("abc"));
  EXPECT_EQ(base64Decode(""), Bytes{});
  EXPECT_FALSE(base64Decode("YWI"));     // unpadded
  EXPECT_FALSE(base64Decode("-_8="));    // URL-safe alphabet
  EXPECT_FALSE(base64Decode("YW=I"));    // padding inside
  // The digits stand for 62, 63 and 60, whose bits 111110 111111 111100 give fb ff and two spare
  // zero bits. The URL-safe spelling of the same bytes is refused above.
  EXPECT_EQ(base64Decode("+/8="), (Bytes{0xfb, 0xff}));
}

TEST(SealedBox, RoundTripAndEveryFailureGivesNone) {
  const X25519KeyPair me = generateX25519KeyPair();
  const X25519KeyPair other = generateX25519KeyPair();
  const std::string box = sealForRecipient(bytesOf("band key"), me.publicKey);
  EXPECT_EQ(openSealedBox(me, box), bytesOf("band key"));
  EXPECT_EQ(openSealedBox(me, "\n " + box + " "), bytesOf("band key"));
  EXPECT_EQ(openSealedBox(other, box), std::nullopt);
  EXPECT_EQ(openSealedBox(me, "%%%"), std::nullopt);

  Bytes bytes = *base64Decode(box);
  EXPECT_EQ(bytes.size(), 32u + 12u + 8u + 16u);
  // One offset for each part: the ephemeral key is bytes 0 to 31, the nonce 32 to 43, the
  // ciphertext 44 to 51 and the tag 52 to 67.
  for (std::size_t i : {0u, 40u, 50u, 60u}) {
    Bytes tampered = bytes;
    tampered[i] ^= 1;
    EXPECT_EQ(openSealedBox(me, base64Encode(tampered)), std::nullopt) << i;
  }
  // 60 bytes (what an empty plaintext would make) are never tried; 61 are.
  EXPECT_EQ(openSealedBox(me, base64Encode(ByteView(bytes).first(60))), std::nullopt);
  const std::string one = sealForRecipient(bytesOf("k"), me.publicKey);
  // 32 + 12 + 1 + 16: a one-byte plaintext makes the shortest box that opens.
  EXPECT_EQ(base64Decode(one)->size(), 61u);
  EXPECT_EQ(openSealedBox(me, one), bytesOf("k"));

  try {
    sealForRecipient(bytesOf("x"), Bytes(31, 1));
    FAIL();
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(e.message(), "recipient public key must be 32 bytes");
  }
  EXPECT_THROW(sealForRecipient({}, me.publicKey), InvalidArgument);
}

TEST(SealedBox, LowOrderPointsAreRefused) {
  const X25519KeyPair me = generateX25519KeyPair();
  // The all-zero point and the point of order 8 of RFC 7748's curve.
  for (const Bytes& point : {Bytes(32, 0), fromHex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800")}) {
    // Clamped private keys are multiples of 8, so these points give an all-zero secret for every
    // private key.
    EXPECT_FALSE(x25519SharedSecret(me.privateKey, point));
    EXPECT_THROW(sealForRecipient(bytesOf("x"), point), InvalidArgument);
    Bytes forged = point;
    // Pads to 61 bytes, so the box is not refused merely for its length.
    forged.resize(32 + 12 + 17, 1);
    EXPECT_EQ(openSealedBox(me, base64Encode(forged)), std::nullopt);
  }
}

TEST(X25519, Rfc7748Vectors) {
  // RFC 7748 section 6.1: Alice's and Bob's keys and their shared secret.
  const X25519KeyPair alice = x25519KeyPairFromSeed(fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  const X25519KeyPair bob = x25519KeyPairFromSeed(fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
  EXPECT_EQ(hexEncode(alice.publicKey), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hexEncode(bob.publicKey), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const auto shared = x25519SharedSecret(alice.privateKey, bob.publicKey);
  ASSERT_TRUE(shared);
  EXPECT_EQ(hexEncode(shared->bytes()), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
}

TEST(KeyFingerprint, ShortAndVersionedForms) {
  EXPECT_EQ(keyFingerprint(Bytes(3, 1)), "short");
  const std::string fp = keyFingerprint(Bytes(4, 1));
  ASSERT_EQ(fp.size(), 19u);
  EXPECT_EQ(fp.substr(0, 3), "v2:");
  // The search starts at 3 because 'v' and ':' are not hex digits.
  EXPECT_EQ(fp.find_first_not_of("0123456789abcdef", 3), std::string::npos);
  EXPECT_NE(keyFingerprint(Bytes(32, 1)), keyFingerprint(Bytes(32, 2)));
  // A key longer than HMAC's block is hashed first; still 19 characters.
  EXPECT_EQ(keyFingerprint(Bytes(100, 5)).size(), 19u);
  EXPECT_EQ(hexEncode(Bytes{0, 15, 255}), "000fff");
  EXPECT_EQ(hexEncode(Bytes{}), "");
}

TEST(KeyFingerprint, CompareVerdicts) {
  const Bytes a(32, 1), b(32, 2);
  EXPECT_EQ(compareKeyFingerprints(a, std::nullopt), PublishKeyVerdict::refuse);
  // The missing server key decides first, even when the cached key is empty.
  EXPECT_EQ(compareKeyFingerprints({}, std::nullopt), PublishKeyVerdict::refuse);
  EXPECT_EQ(compareKeyFingerprints(a, ByteView(a)), PublishKeyVerdict::useCached);
  EXPECT_EQ(compareKeyFingerprints(a, ByteView(b)), PublishKeyVerdict::useServer);
}

// Python's cryptography, an independent implementation, opens our boxes and computes the same
// HKDF key and fingerprint; what it seals, we open.
TEST(BoxFormats, PythonCryptographyAgrees) {
  if (std::system("python3 -c 'import cryptography.hazmat.primitives.ciphers.aead' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-cryptography is not installed (scripts/packages/cloud.txt)";
  // Must equal bytes(range(32)) in the script, as the recipient's seed below must equal its
  // [0x42]*32.
  const Bytes key = fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const std::string box = aesGcmEncrypt(bytesOf("Wonderwall"), key).text();
  const X25519KeyPair recipient = x25519KeyPairFromSeed(Bytes(32, 0x42));
  const std::string sealed = sealForRecipient(bytesOf("band key 1"), recipient.publicKey);
  std::ostringstream script;
  // Base64 has no quotes or backslashes, so the boxes fit in Python literals unchanged. AESGCM
  // takes the tag appended to the ciphertext, which is how the box stores it, so slicing off the
  // leading parts is enough.
  script << "import base64,hmac,hashlib\n"
            "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
            "from cryptography.hazmat.primitives.kdf.hkdf import HKDF\n"
            "from cryptography.hazmat.primitives import hashes\n"
            "from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey\n"
            "key=bytes(range(32))\n"
            "b=base64.b64decode('" << box << "')\n"
            "print(AESGCM(key).decrypt(b[:12],b[12:],None).decode())\n"
            "s=base64.b64decode('" << sealed << "')\n"
            "sk=X25519PrivateKey.from_private_bytes(bytes([0x42]*32))\n"
            "shared=sk.exchange(X25519PublicKey.from_public_bytes(s[:32]))\n"
            "k=HKDF(hashes.SHA256(),32,b'" << kSealedBoxTag << "',b'').derive(shared)\n"
            "print(AESGCM(k).decrypt(s[32:44],s[44:],None).decode())\n"
            "print('v2:'+hmac.new(key,b'" << kFingerprintLabel << "',hashlib.sha256).hexdigest()[:16])\n"
            "n=bytes(12)\n"
            "print(base64.b64encode(n+AESGCM(key).encrypt(n,b'from python',None)).decode())\n";
  const std::string path = ::testing::TempDir() + "/box_formats_check.py";
  // The temporary stream closes at the end of this statement, so the script is fully written
  // before Python starts.
  std::ofstream(path) << script.str();
  FILE* pipe = popen(("python3 " + path).c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  // Called after the output is read to its end. A Python exception, such as a tag that does not
  // verify, gives a non-zero status.
  ASSERT_EQ(pclose(pipe), 0) << output;
  std::istringstream lines(output);
  std::string opened, openedSealed, fingerprint, pythonBox;
  // The four reads follow the order of the script's print calls.
  std::getline(lines, opened);
  std::getline(lines, openedSealed);
  std::getline(lines, fingerprint);
  std::getline(lines, pythonBox);
  EXPECT_EQ(opened, "Wonderwall");
  EXPECT_EQ(openedSealed, "band key 1");
  EXPECT_EQ(fingerprint, keyFingerprint(key));
  EXPECT_EQ(openAesGcmBoxText(pythonBox, key), bytesOf("from python"));
}

TEST(SecretKey, ComparesAndCopies) {
  const SecretKey a(Bytes(32, 1));
  SecretKey b = a;
  EXPECT_EQ(a, b);
  // Assignment wipes b's old bytes and swaps in the new ones; a has its own copy and is
  // unaffected.
  b = SecretKey(Bytes(32, 2));
  EXPECT_FALSE(a == b);
  EXPECT_EQ(secretKeyBytes(b).size(), 32u);
}

}  // namespace
}  // namespace qzv::cloud::e2ee
