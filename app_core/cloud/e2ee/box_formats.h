// The byte formats every encrypted value rests on, and the small operations on them:
//
// - the AES-GCM box: 12-byte nonce, AES-256-GCM ciphertext (as long as the plaintext) and 16-byte
//   tag, no associated data; stored as text in standard padded Base64 (sync fields, the wrapped
//   library key, band copies, sheet blobs, the identity escrow);
// - the sealed box to an X25519 public key: ephemeral public key (32), nonce (12), ciphertext and
//   tag (16), its AES key HKDF-SHA-256 of the shared secret with the sealed-box tag as salt;
// - HKDF-SHA-256 with a 32-byte output;
// - the key fingerprint "v2:" + 16 hex digits (the first 8 bytes of HMAC-SHA-256 keyed with the key
//   over the fingerprint label), or "short" for a key of fewer than 4 bytes.
//
// The primitives are OpenSSL 3's (EVP); nothing here holds state, so any number of calls may run
// at once. Key bytes are wiped when their holder goes away.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qzv::cloud::e2ee {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// An argument that the operation cannot take. Prints as "Invalid argument(s) (<name>): <message>"
// when it names its argument, else "Invalid argument(s): <message>".
class InvalidArgument : public std::invalid_argument {
 public:
  InvalidArgument(std::string name, std::string message);
  const std::string& name() const { return name_; }
  const std::string& message() const { return message_; }

 private:
  std::string name_;
  std::string message_;
};

// A box whose tag does not verify under the key (a wrong key or altered bytes).
class AuthenticationFailed : public std::runtime_error {
 public:
  AuthenticationFailed() : std::runtime_error("SecretBoxAuthenticationError: message authentication failed") {}
};

// A holder of a key's raw bytes (32 everywhere in this system), wiped when it goes away.
class SecretKey {
 public:
  SecretKey() = default;
  explicit SecretKey(Bytes bytes) : bytes_(std::move(bytes)) {}
  SecretKey(const SecretKey& other) : bytes_(other.bytes_) {}
  SecretKey(SecretKey&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretKey& operator=(SecretKey other) noexcept {
    wipe();
    bytes_.swap(other.bytes_);
    return *this;
  }
  ~SecretKey() { wipe(); }
  ByteView bytes() const { return bytes_; }
  bool operator==(const SecretKey& other) const;

 private:
  void wipe() noexcept;
  Bytes bytes_;
};

// The raw bytes of a key.
inline ByteView secretKeyBytes(const SecretKey& key) { return key.bytes(); }

// Overwrites the bytes with zeros in a way the compiler keeps.
void wipeBytes(Bytes& bytes) noexcept;
void wipeBytes(std::string& text) noexcept;

// Standard padded Base64 (RFC 4648, not the URL-safe alphabet).
std::string base64Encode(ByteView bytes);
// The bytes of trimmed standard padded Base64 text; none for anything else.
std::optional<Bytes> base64Decode(std::string_view text);

// Lower-case hexadecimal, two digits a byte, no separators.
std::string hexEncode(ByteView bytes);

// `n` bytes from the secure random source.
Bytes randomBytes(std::size_t n);
Bytes randomNonce12();

inline constexpr std::size_t kNonceLength = 12;
inline constexpr std::size_t kTagLength = 16;
inline constexpr std::size_t kKeyLength = 32;
inline constexpr std::size_t kMinimumBoxLength = kNonceLength + kTagLength;  // 28: an empty plaintext

struct AesGcmBox {
  Bytes nonce;
  Bytes ciphertext;
  Bytes tag;

  // Base64 of `joinAesGcmBox`.
  std::string text() const;
  bool operator==(const AesGcmBox&) const = default;
};

// nonce ‖ ciphertext ‖ tag.
Bytes joinAesGcmBox(const AesGcmBox& box);

// Splits a box into fresh copies of its parts; fewer than 28 bytes is an InvalidArgument for "data"
// with the message "Less than minimum length (12 + 16)".
AesGcmBox parseAesGcmBox(ByteView box);

// AES-256-GCM of the plaintext under the 32-byte key with the nonce (12 fresh random bytes when
// none is given). An InvalidArgument for "key" unless the key has 32 bytes, for "nonce" unless
// it has 12.
AesGcmBox aesGcmEncrypt(ByteView plaintext, ByteView key, std::optional<Bytes> nonce = std::nullopt);

// The plaintext of a box's parts; AuthenticationFailed when the tag does not verify, an
// InvalidArgument for a key that is not 32 bytes.
Bytes openSealedFrame(const AesGcmBox& box, ByteView key);

// Trim, Base64-decode, refuse short, open. A decoding failure is an InvalidArgument for "text";
// the rest as `parseAesGcmBox` and `openSealedFrame`.
Bytes openAesGcmBoxText(std::string_view text, ByteView key);

// HKDF-SHA-256 (RFC 5869): extract with the salt (empty: an empty HMAC key), expand with the info
// to one 32-byte block.
SecretKey hkdfDerive(ByteView salt, const SecretKey& input, ByteView info = {});

// An X25519 key pair: the private key (32 bytes, clamped by the operations that use it) and its
// public key.
struct X25519KeyPair {
  SecretKey privateKey;
  Bytes publicKey;
};

// The key pair of a 32-byte seed; an InvalidArgument for "seed" when it is not 32 bytes.
X25519KeyPair x25519KeyPairFromSeed(ByteView seed);
// A key pair of 32 fresh random bytes.
X25519KeyPair generateX25519KeyPair();
// X25519 of the private key and the peer's public key; none for a peer key that is not 32 bytes
// or a low-order point (an all-zero shared secret).
std::optional<SecretKey> x25519SharedSecret(const SecretKey& privateKey, ByteView peerPublicKey);

// A box only the holder of the recipient's private key opens (Base64 text). An InvalidArgument
// "recipient public key must be 32 bytes" for any other length and "plaintext must not be empty"
// for an empty plaintext (such a box is shorter than any that is opened), both before a key is
// made.
std::string sealForRecipient(ByteView plaintext, ByteView recipientPublicKey);
// The plaintext of a sealed box, or none for every failure (bad Base64, fewer than 61 bytes, a
// bad point, another recipient, altered bytes).
std::optional<Bytes> openSealedBox(const X25519KeyPair& own, std::string_view text);

// "short" for fewer than 4 key bytes, else "v2:" and 16 lower-case hex digits.
std::string keyFingerprint(ByteView key);

enum class PublishKeyVerdict { refuse, useCached, useServer };

// No server key: refuse; equal fingerprints: useCached; else useServer.
PublishKeyVerdict compareKeyFingerprints(ByteView cachedKey, std::optional<ByteView> serverKey);

// Equal byte strings, compared in time independent of where they differ.
bool constantTimeEqual(ByteView a, ByteView b);

}  // namespace qzv::cloud::e2ee
