// The fixed ASCII labels that end-to-end encrypted values are made with. Every device and the
// server's stored copies rely on them byte for byte: a changed label makes every stored box,
// escrow and fingerprint unreadable or different. box_formats_test.cc holds them frozen.
#pragma once

#include <string_view>

namespace qzv::cloud::e2ee {

// HKDF salt of the key of a box sealed to an X25519 public key (16 characters).
inline constexpr std::string_view kSealedBoxTag = "qzv-sealed-box-1";
// HMAC message of a key fingerprint (13 characters).
inline constexpr std::string_view kFingerprintLabel = "qzv-key-fp-v2";
// HKDF info of the identity escrow's wrap key (20 characters).
inline constexpr std::string_view kIdentityEscrowLabel = "qzv-identity-escrow1";

static_assert(kSealedBoxTag.size() == 16);
static_assert(kFingerprintLabel.size() == 13);
static_assert(kIdentityEscrowLabel.size() == 20);

}  // namespace qzv::cloud::e2ee
