// The fixed labels of Wi-Fi sync's key material: the same on every device; changing any of them
// separates old and new devices completely (tags, tokens and certificates all change).
#pragma once

#include <string_view>

namespace qzv::lan_sync {

// HKDF info of the LAN key (15 characters: the key's name and its version).
inline constexpr std::string_view kLanKeyLabel = "qzv-lan-sync-v1";
// The first bytes of every tag's HMAC input (12 characters).
inline constexpr std::string_view kLanTagLabel = "qzv-lan-tag:";
// The kind words of the account tag and of device tags.
inline constexpr std::string_view kLanAccountTagKind = "account";
inline constexpr std::string_view kLanDeviceTagKind = "device";
// The first bytes of every request MAC's input: an 8-character label, the purpose word, a newline.
inline constexpr std::string_view kLanRequestMacPrefix = "qzv-lan:req\n";
// The HMAC input prefix of the TLS key's candidate scalars (16 characters).
inline constexpr std::string_view kLanTlsKeyLabel = "qzv-lan-tls-key:";

// The request header that carries a request token.
inline constexpr std::string_view kLanAuthHeader = "x-qzv-lan-auth";
// The Wi-Fi sync protocol version, advertised in the TXT record and carried by the manifest.
inline constexpr std::string_view kLanProtocolVersion = "3";

}  // namespace qzv::lan_sync
