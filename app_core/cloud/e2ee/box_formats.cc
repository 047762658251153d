// The byte formats of encrypted values and the operations on them, over OpenSSL 3's EVP.
#include "cloud/e2ee/box_formats.h"

#include <sodium.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

#include "cloud/e2ee/box_labels.h"
#include "cloud/e2ee/kek_derivation.h"

namespace qzv::cloud::e2ee {

namespace {

// Encrypts, opens and encodes key material and other secrets in two layouts, one built on the
// other. The inner one is an AES-256-GCM frame: nonce, ciphertext and tag, joined and split in
// that order. A sealed box puts a one-use X25519 public key before such a frame and gets the AES
// key from the shared secret through HKDF. As text, both are Base64. Bad arguments throw
// InvalidArgument, a frame that does not verify throws AuthenticationFailed and a failing library
// call throws a runtime error; openSealedBox turns these into an empty result.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using Kdf = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF, EVP_KDF_free>>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX, EVP_KDF_CTX_free>>;

// OpenSSL wants a non-null pointer even for no bytes.
const std::uint8_t kNothing = 0;
const unsigned char* ptr(ByteView bytes) { return bytes.empty() ? &kNothing : bytes.data(); }

[[noreturn]] void primitiveFailed(const char* what) { throw std::runtime_error(std::string(what) + " failed"); }

// The EVP init calls take the key as a bare pointer and read 32 bytes from it, so the length has
// to be checked before them.
void requireKey(ByteView key) {
  if (key.size() != kKeyLength) throw InvalidArgument("key", "must be 32 bytes");
}

ByteView labelBytes(std::string_view label) {
  return {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()};
}

// libsodium's one-time set-up (it picks the fastest implementations); safe to call from any thread.
void ensureSodium() {
  // sodium_init answers 1 when the library was already set up, so only a negative value is a
  // failure. The result is kept, and after a failure each later call throws again.
  static const int ready = sodium_init();
  if (ready < 0) primitiveFailed("libsodium");
}

std::string_view trimmed(std::string_view s) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

InvalidArgument::InvalidArgument(std::string name, std::string message)
    : std::invalid_argument(name.empty() ? "Invalid argument(s): " + message
                                         : "Invalid argument(s) (" + name + "): " + message),
      name_(std::move(name)),
      message_(std::move(message)) {}

bool SecretKey::operator==(const SecretKey& other) const { return constantTimeEqual(bytes_, other.bytes_); }

void SecretKey::wipe() noexcept { wipeBytes(bytes_); }

// sodium_memzero is used because a plain memset before the memory is freed may be optimised away.
// The size stays as it was; only the contents become zero.
void wipeBytes(Bytes& bytes) noexcept {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

void wipeBytes(std::string& text) noexcept {
  if (!text.empty()) sodium_memzero(text.data(), text.size());
}

std::string base64Encode(ByteView bytes) {
  // Every started group of 3 bytes takes 4 characters: 32 bytes give 4 * (34 / 3) = 44.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), ptr(bytes), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  const std::string_view s = trimmed(text);
  if (s.size() % 4 != 0) return std::nullopt;
  // Has to come before the padding loop, which reads the last character.
  if (s.empty()) return Bytes{};
  std::size_t padding = 0;
  while (padding < 2 && s[s.size() - 1 - padding] == '=') ++padding;
  // The alphabet as a table: one look-up a character (a copy's text is tens of kilobytes).
  static constexpr auto kAlphabet = [] {
    std::array<bool, 256> table{};
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
    for (int c = '0'; c <= '9'; ++c) table[c] = true;
    table['+'] = table['/'] = true;
    return table;
  }();
  bool valid = true;
  // Padding is counted up to two, so any further '=' is met here and refused: in "A===" the second
  // character fails the look-up.
  for (std::size_t i = 0; i < s.size() - padding; ++i) valid &= kAlphabet[static_cast<unsigned char>(s[i])];
  if (!valid) return std::nullopt;
  Bytes out(s.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0 || static_cast<std::size_t>(n) != out.size()) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes: 44 characters with one '=' decode to 33 bytes,
  // and the cut leaves the real 32.
  out.resize(out.size() - padding);
  return out;
}

std::string hexEncode(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

Bytes randomBytes(std::size_t n) {
  Bytes out(n);
  // A failed draw throws, so the zero-filled buffer is never handed out as a key or nonce.
  if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) primitiveFailed("secure random source");
  return out;
}

Bytes randomNonce12() { return randomBytes(kNonceLength); }

Bytes joinAesGcmBox(const AesGcmBox& box) {
  const auto& [nonce, ciphertext, tag] = box;
  Bytes out;
  out.reserve(nonce.size() + ciphertext.size() + tag.size());
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), ciphertext.begin(), ciphertext.end());
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

std::string AesGcmBox::text() const { return base64Encode(joinAesGcmBox(*this)); }

// Takes the first 12 bytes as nonce and the last 16 as tag, the rest being ciphertext: a 40-byte
// box holds 12 bytes of it. A box of exactly 28 bytes is accepted and has an empty ciphertext.
AesGcmBox parseAesGcmBox(ByteView box) {
  if (box.size() < kMinimumBoxLength) throw InvalidArgument("data", "Less than minimum length (12 + 16)");
  AesGcmBox out;
  out.nonce.assign(box.begin(), box.begin() + kNonceLength);
  out.ciphertext.assign(box.begin() + kNonceLength, box.end() - kTagLength);
  out.tag.assign(box.end() - kTagLength, box.end());
  return out;
}

// Without a nonce a random one is drawn. A caller that passes its own must never use it twice
// under the same key, since GCM then loses both secrecy and authenticity.
AesGcmBox aesGcmEncrypt(ByteView plaintext, ByteView key, std::optional<Bytes> nonce) {
  requireKey(key);
  AesGcmBox out;
  out.nonce = nonce ? std::move(*nonce) : randomNonce12();
  if (out.nonce.size() != kNonceLength) throw InvalidArgument("nonce", "must be 12 bytes");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.nonce.data()) != 1)
    primitiveFailed("AES-256-GCM");
  out.ciphertext.resize(plaintext.size());
  int length = 0;
  // An empty plaintext skips the update and leaves length at 0; the tag is still computed and
  // authenticates the nonce and key.
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx.get(), out.ciphertext.data(), &length, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
    primitiveFailed("AES-256-GCM");
  int tail = 0;
  // GCM adds no bytes at the end, but this call completes the tag, so the tag can be fetched only
  // after it.
  if (EVP_EncryptFinal_ex(ctx.get(), out.ciphertext.data() + length, &tail) != 1) primitiveFailed("AES-256-GCM");
  out.tag.resize(kTagLength);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLength), out.tag.data()) != 1)
    primitiveFailed("AES-256-GCM");
  return out;
}

Bytes openSealedFrame(const AesGcmBox& box, ByteView key) {
  requireKey(key);
  // Wrong part lengths count as a failed authentication, so callers see one error for any frame
  // that cannot be genuine.
  if (box.nonce.size() != kNonceLength || box.tag.size() != kTagLength) throw AuthenticationFailed();
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), box.nonce.data()) != 1)
    primitiveFailed("AES-256-GCM");
  Bytes plain(box.ciphertext.size());
  int length = 0;
  if (!box.ciphertext.empty() && EVP_DecryptUpdate(ctx.get(), plain.data(), &length, box.ciphertext.data(),
                                                   static_cast<int>(box.ciphertext.size())) != 1) {
    wipeBytes(plain);
    throw AuthenticationFailed();
  }
  // The ctrl call takes a non-const pointer, hence a copy of the const box's tag.
  Bytes tag = box.tag;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLength), tag.data()) != 1)
    primitiveFailed("AES-256-GCM");
  int tail = 0;
  // Only here is the tag compared. What was decrypted until now is unverified, so on a mismatch it
  // is wiped and never returned.
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + length, &tail) != 1) {
    wipeBytes(plain);
    throw AuthenticationFailed();
  }
  return plain;
}

// Text that is not Base64 or is too short throws InvalidArgument; a wrong key or altered bytes
// throw AuthenticationFailed.
Bytes openAesGcmBoxText(std::string_view text, ByteView key) {
  const auto bytes = base64Decode(text);
  if (!bytes) throw InvalidArgument("text", "not Base64");
  return openSealedFrame(parseAesGcmBox(*bytes), key);
}

SecretKey hkdfDerive(ByteView salt, const SecretKey& input, ByteView info) {
  Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) primitiveFailed("HKDF-SHA-256");
  KdfCtx ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) primitiveFailed("HKDF-SHA-256");
  char digest[] = "SHA256";
  const ByteView ikm = input.bytes();
  // The parameters hold pointers, not copies, so digest, ikm, salt and info must stay alive until
  // the derive call. The length 0 after digest tells OpenSSL to measure the string itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(ptr(ikm)), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(ptr(salt)), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<unsigned char*>(ptr(info)), info.size()),
      OSSL_PARAM_construct_end()};
  Bytes out(kKeyLength);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) primitiveFailed("HKDF-SHA-256");
  return SecretKey(std::move(out));
}

X25519KeyPair x25519KeyPairFromSeed(ByteView seed) {
  if (seed.size() != kKeyLength) throw InvalidArgument("seed", "must be 32 bytes");
  X25519KeyPair pair{SecretKey(Bytes(seed.begin(), seed.end())), Bytes(kKeyLength)};
  // libsodium clamps the scalar itself.
  ensureSodium();
  if (crypto_scalarmult_base(pair.publicKey.data(), pair.privateKey.bytes().data()) != 0) primitiveFailed("X25519");
  return pair;
}

X25519KeyPair generateX25519KeyPair() {
  Bytes seed = randomBytes(kKeyLength);
  X25519KeyPair pair = x25519KeyPairFromSeed(seed);
  // The pair holds its own copy of the seed as private key, so this one can be cleared.
  wipeBytes(seed);
  return pair;
}

std::optional<SecretKey> x25519SharedSecret(const SecretKey& privateKey, ByteView peerPublicKey) {
  if (peerPublicKey.size() != kKeyLength || privateKey.bytes().size() != kKeyLength) return std::nullopt;
  ensureSodium();
  Bytes secret(kKeyLength);
  // -1: the peer key is a low-order point (the shared secret would be all zeros).
  if (crypto_scalarmult(secret.data(), privateKey.bytes().data(), peerPublicKey.data()) != 0) {
    wipeBytes(secret);
    return std::nullopt;
  }
  return SecretKey(std::move(secret));
}

// The bytes are the ephemeral public key (32), nonce (12), ciphertext and tag (16): a 32-byte key
// seals to 92 bytes, or 124 characters. The ephemeral private key is not kept, so the sender
// cannot open the box again.
std::string sealForRecipient(ByteView plaintext, ByteView recipientPublicKey) {
  if (recipientPublicKey.size() != kKeyLength) throw InvalidArgument("", "recipient public key must be 32 bytes");
  if (plaintext.empty()) throw InvalidArgument("", "plaintext must not be empty");
  const X25519KeyPair ephemeral = generateX25519KeyPair();
  const auto shared = x25519SharedSecret(ephemeral.privateKey, recipientPublicKey);
  if (!shared) throw InvalidArgument("", "recipient public key is not a usable X25519 key");
  const SecretKey key = hkdfDerive(labelBytes(kSealedBoxTag), *shared);
  const AesGcmBox box = aesGcmEncrypt(plaintext, key.bytes());
  Bytes out(ephemeral.publicKey);
  const Bytes frame = joinAesGcmBox(box);
  out.insert(out.end(), frame.begin(), frame.end());
  return base64Encode(out);
}

std::optional<Bytes> openSealedBox(const X25519KeyPair& own, std::string_view text) {
  try {
    const auto bytes = base64Decode(text);
    // The least length is 32 + 28 + 1 = 61 bytes, as sealing refuses an empty plaintext.
    if (!bytes || bytes->size() < kKeyLength + kMinimumBoxLength + 1) return std::nullopt;
    const ByteView all(*bytes);
    const auto shared = x25519SharedSecret(own.privateKey, all.first(kKeyLength));
    if (!shared) return std::nullopt;
    // Must use the same label and argument order as sealForRecipient, or the derived key differs
    // and no box opens.
    const SecretKey key = hkdfDerive(labelBytes(kSealedBoxTag), *shared);
    return openSealedFrame(parseAesGcmBox(all.subspan(kKeyLength)), key.bytes());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string keyFingerprint(ByteView key) {
  if (key.size() < 4) return "short";
  // HMAC hashes a key longer than its 64-byte block first, as it prescribes.
  const Bytes mac = macOfBlock(KekDerivationParameters{}, labelBytes(kFingerprintLabel), key);
  // Eight bytes of the MAC are kept, so the result is "v2:" and 16 hex digits.
  return "v2:" + hexEncode(ByteView(mac).first(8));
}

// Without a server key there is nothing to compare with and the verdict is refuse; when the two
// differ, the server's key wins.
PublishKeyVerdict compareKeyFingerprints(ByteView cachedKey, std::optional<ByteView> serverKey) {
  if (!serverKey) return PublishKeyVerdict::refuse;
  return keyFingerprint(cachedKey) == keyFingerprint(*serverKey) ? PublishKeyVerdict::useCached
                                                                 : PublishKeyVerdict::useServer;
}

bool constantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  // CRYPTO_memcmp takes the same time wherever the bytes differ; only a difference in length
  // returns early.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace qzv::cloud::e2ee
