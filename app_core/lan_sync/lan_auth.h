// The LAN key of an account and what proves membership on the local network: the account and
// device tags of the multicast-DNS record, the request tokens of the header "x-qzv-lan-auth" and
// their check with the server's replay guard.
//
// The LAN key is HKDF-SHA-256 of the library data key, salted with the user id; it is never
// stored or logged. A token is "v1.<seconds>.<nonce>.<mac>": the signer's clock in whole seconds,
// 16 secure random bytes and the HMAC-SHA-256 of the method, path, seconds and nonce, both in
// base64url without padding.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cloud/e2ee/box_formats.h"
#include "core/notifier.h"

namespace qzv::core {
class Clock;
class Container;
}  // namespace qzv::core

namespace qzv::lan_sync {

struct LanTlsIdentity;
using cloud::e2ee::ByteView;
using cloud::e2ee::Bytes;
using cloud::e2ee::SecretKey;

// Base64 with the URL-safe alphabet (RFC 4648 section 5), every "=" removed.
std::string base64UrlNoPad(ByteView bytes);

// HMAC-SHA-256 of the message under the key (all 32 bytes).
Bytes hmacSha256(ByteView key, std::string_view message);

// The LAN key: HKDF-SHA-256 with the data key as input, the user id as salt and the key label as
// info. An empty user id or a data key that is not 32 bytes throws std::invalid_argument.
SecretKey deriveLanKey(const SecretKey& dataKey, std::string_view userId);

// The tag of a kind word and value: the first 16 bytes of the HMAC of the tag label, the kind, a
// newline and the value, as 22 base64url characters.
std::string lanTag(ByteView lanKey, std::string_view kind, std::string_view value);

enum class LanSyncAuthVerdict { ok, missing, malformed, badMac, stale, replayed };
// The verdict's name, as it travels as the refusal reason: "ok", "missing", "badMac"...
std::string_view verdictName(LanSyncAuthVerdict verdict);

inline constexpr std::int64_t kLanClockSkewSeconds = 300;
inline constexpr std::int64_t kLanReplayWindowSeconds = 600;
inline constexpr std::size_t kLanReplayCapacity = 4096;

// The nonces that one server accepted, in the order it accepted them, for 600 s and at most 4096.
// When the capacity pushes out a nonce that is still in its window, a token that is not newer than
// it (its seconds) is refused from then on: the pushed-out nonce could otherwise be replayed while
// it is still fresh.
class LanReplayGuard {
 public:
  explicit LanReplayGuard(std::shared_ptr<core::Clock> clock);
  // One uninterrupted step: false when the nonce was seen (or the token is not newer than a nonce
  // pushed out in its window); else remembers it and answers true.
  bool remember(const std::string& nonce, std::int64_t tokenSeconds);
  // The server's clock in whole seconds since the Unix epoch.
  std::int64_t nowSeconds() const;
  std::size_t size() const;

 private:
  struct Entry {
    std::int64_t acceptedAt;
    std::int64_t tokenSeconds;
  };
  void dropBefore(std::int64_t cutoff);
  std::shared_ptr<core::Clock> clock_;
  std::unordered_map<std::string, std::uint64_t> order_;  // nonce -> insertion number
  std::map<std::uint64_t, std::pair<std::string, Entry>> entries_;
  std::uint64_t next_ = 0;
  std::optional<std::int64_t> evictedFloor_;  // newest token seconds pushed out inside its window
};

struct LanAuthCheck {
  LanSyncAuthVerdict verdict = LanSyncAuthVerdict::missing;
  std::string nonce;  // the accepted nonce, for ok
};

// The authentication material of one LAN key. Immutable apart from the TLS identity, derived on
// first use.
class LanAuth {
 public:
  LanAuth(SecretKey lanKey, std::shared_ptr<core::Clock> clock);
  ~LanAuth();
  LanAuth(const LanAuth&) = delete;
  LanAuth& operator=(const LanAuth&) = delete;

  const std::string& accountTag() const { return accountTag_; }
  std::string deviceTag(std::string_view deviceId) const;
  // "account", "device" and "version" ("3"), in this order.
  std::vector<std::pair<std::string, std::string>> txtRecord(std::string_view ownDeviceId) const;
  // A fresh header value for one request of the method (upper-cased) on the path.
  std::string token(std::string_view method, std::string_view path) const;
  // The request MAC over the fields, joined by newlines after the request-MAC prefix.
  std::string mac(const std::vector<std::string_view>& fields) const;
  // The verdict of a header value for a request; never throws.
  LanAuthCheck verify(std::string_view method, std::string_view path, std::optional<std::string_view> header,
                      LanReplayGuard& guard) const;
  // The TLS identity of this key, derived on first use and then kept.
  const LanTlsIdentity& tlsIdentity() const;
  ByteView key() const { return key_.bytes(); }

 private:
  SecretKey key_;
  std::shared_ptr<core::Clock> clock_;
  std::string accountTag_;
  mutable std::once_flag identityOnce_;
  mutable std::unique_ptr<LanTlsIdentity> identity_;
};

// The one-entry header map of a request: "x-qzv-lan-auth" -> a token of the method and the path
// of the URI (no scheme, host, port or query).
std::map<std::string, std::string> lanAuthHeaders(const LanAuth& auth, std::string_view method, std::string_view uri);
// The path of a request URI: what follows the authority, up to the query or fragment ("/" when empty).
std::string requestPath(std::string_view uri);

// The current LanAuth, or none while no user is signed in or no data key is loaded; rebuilt when
// either changes. A derivation that fails leaves none (and is logged).
class LanAuthProvider : public core::Notifier<std::shared_ptr<const LanAuth>> {
 public:
  explicit LanAuthProvider(core::Container& container);
  ~LanAuthProvider() override;

 private:
  void evaluate();
  core::Container& container_;
  sigc::connection userWatch_;
  sigc::connection keyWatch_;
};
LanAuthProvider& lanAuthProvider();

}  // namespace qzv::lan_sync
