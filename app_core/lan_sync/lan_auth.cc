// The LAN key, the tags, the request tokens and their check.
#include "lan_sync/lan_auth.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>
#include <stdexcept>

#include "cloud/backend/backend_bootstrap.h"
#include "cloud/keys/data_key.h"
#include "core/clock.h"
#include "core/container.h"
#include "diagnostics/log.h"
#include "lan_sync/lan_labels.h"
#include "lan_sync/lan_tls_identity.h"

namespace qzv::lan_sync {

namespace {

// Turns the account's data key into a LAN key and uses that key to recognise and authenticate
// peers. deriveLanKey feeds LanAuth, whose HMACs make the announced tags and the request tokens. A
// client gets its header from lanAuthHeaders; the server passes the same method and path to
// verify, which recomputes the MAC and then asks LanReplayGuard whether the nonce is new.
// LanAuthProvider rebuilds the LanAuth when the user or the data key changes and holds null while
// either is missing. Both sides must build the MAC text identically, or every request is refused.
ByteView textBytes(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

std::int64_t wholeSeconds(const core::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count();
}

bool isNonceChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::string base64UrlNoPad(ByteView bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The exact unpadded length: 16 bytes give 22 characters and 32 bytes give 43, the two sizes
  // verify insists on.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // One byte left over gives two characters, the second padded with four zero bits; two bytes
    // give three characters.
    const std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

Bytes hmacSha256(ByteView key, std::string_view message) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
            message.size(), out.data(), &length)) {
    throw std::runtime_error("HMAC-SHA-256 failed");
  }
  // The buffer has room for the largest digest; SHA-256 fills 32 bytes of it.
  out.resize(length);
  return out;
}

// The user id goes into the derivation beside the fixed label, so the same data key under two user
// ids gives two LAN keys.
SecretKey deriveLanKey(const SecretKey& dataKey, std::string_view userId) {
  if (userId.empty()) throw std::invalid_argument("the LAN key needs a user id");
  if (dataKey.bytes().size() != cloud::e2ee::kKeyLength) throw std::invalid_argument("the LAN key needs a 32-byte data key");
  return cloud::e2ee::hkdfDerive(textBytes(userId), dataKey, textBytes(kLanKeyLabel));
}

// The line feed marks where the kind ends, so kind "ab" with value "c" differs from "a" with "bc".
// The MAC is cut to 16 bytes, which makes a tag 22 characters long.
std::string lanTag(ByteView lanKey, std::string_view kind, std::string_view value) {
  std::string message;
  message.reserve(kLanTagLabel.size() + kind.size() + 1 + value.size());
  message.append(kLanTagLabel).append(kind).append("\n").append(value);
  Bytes mac = hmacSha256(lanKey, message);
  mac.resize(16);
  return base64UrlNoPad(mac);
}

std::string_view verdictName(LanSyncAuthVerdict verdict) {
  switch (verdict) {
    case LanSyncAuthVerdict::ok: return "ok";
    case LanSyncAuthVerdict::missing: return "missing";
    case LanSyncAuthVerdict::malformed: return "malformed";
    case LanSyncAuthVerdict::badMac: return "badMac";
    case LanSyncAuthVerdict::stale: return "stale";
    case LanSyncAuthVerdict::replayed: return "replayed";
  }
  // Reached only by a value outside the enum.
  return "malformed";
}

LanReplayGuard::LanReplayGuard(std::shared_ptr<core::Clock> clock) : clock_(std::move(clock)) {}

std::int64_t LanReplayGuard::nowSeconds() const { return wholeSeconds(*clock_); }

std::size_t LanReplayGuard::size() const { return entries_.size(); }

// Entries are keyed by a rising number, so the first is the oldest accepted and the loop can stop
// at the first one still inside the window. Both maps must lose the entry together.
void LanReplayGuard::dropBefore(std::int64_t cutoff) {
  while (!entries_.empty() && entries_.begin()->second.second.acceptedAt < cutoff) {
    order_.erase(entries_.begin()->second.first);
    entries_.erase(entries_.begin());
  }
}

// Returns true once for a nonce and records it; false means refuse. Call it only after the MAC and
// the time have been checked, since each accepted call takes a place in a bounded store.
bool LanReplayGuard::remember(const std::string& nonce, std::int64_t tokenSeconds) {
  const std::int64_t now = nowSeconds();
  // The window must be at least twice the allowed skew: a token stamped one skew ahead of this
  // clock stays acceptable until one skew after its stamp, and its nonce has to be remembered that
  // long.
  const std::int64_t cutoff = now - kLanReplayWindowSeconds;
  // Entries are kept in the order they were accepted, which is also the order of their times on
  // a clock that does not go back; a clock that does is caught by the full scan below.
  dropBefore(cutoff);
  if (order_.count(nonce)) return false;
  // A full guard has forgotten some nonces, so it refuses every token as old as one it evicted.
  // After evicting a token stamped 1000, stamps up to 1000 are refused, even with a nonce never
  // seen, while 1001 can pass.
  if (evictedFloor_ && tokenSeconds <= *evictedFloor_) return false;
  // Tokens at or below the floor are stale by now: it has done its work.
  if (evictedFloor_ && *evictedFloor_ < now - kLanClockSkewSeconds) evictedFloor_.reset();
  if (entries_.size() >= kLanReplayCapacity) {
    auto oldest = entries_.begin();
    if (oldest->second.second.acceptedAt >= cutoff) {
      // The floor only rises here, because the token evicted now may carry an earlier stamp than
      // one evicted before it.
      evictedFloor_ = std::max(evictedFloor_.value_or(oldest->second.second.tokenSeconds), oldest->second.second.tokenSeconds);
    }
    order_.erase(oldest->second.first);
    entries_.erase(oldest);
  }
  const std::uint64_t n = next_++;
  order_.emplace(nonce, n);
  entries_.emplace(n, std::make_pair(nonce, Entry{now, tokenSeconds}));
  return true;
}

// The account tag is computed once from key_, so key_ must be declared before accountTag_ in the
// class.
LanAuth::LanAuth(SecretKey lanKey, std::shared_ptr<core::Clock> clock)
    : key_(std::move(lanKey)), clock_(std::move(clock)), accountTag_(lanTag(key_.bytes(), kLanAccountTagKind, "")) {}

// Defined here, where LanTlsIdentity is a complete type, as deleting identity_ requires.
LanAuth::~LanAuth() = default;

std::string LanAuth::deviceTag(std::string_view deviceId) const { return lanTag(key_.bytes(), kLanDeviceTagKind, deviceId); }

// Peers holding the same LAN key compute the same tags and can match them; without the key, the
// tags show neither the user id nor the device id.
std::vector<std::pair<std::string, std::string>> LanAuth::txtRecord(std::string_view ownDeviceId) const {
  return {{"account", accountTag_}, {"device", deviceTag(ownDeviceId)}, {"version", std::string(kLanProtocolVersion)}};
}

// Field order is part of the format: token and verify both pass method, path, seconds and nonce.
std::string LanAuth::mac(const std::vector<std::string_view>& fields) const {
  std::string message(kLanRequestMacPrefix);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) message += '\n';
    message.append(fields[i]);
  }
  return base64UrlNoPad(hmacSha256(key_.bytes(), message));
}

std::string LanAuth::token(std::string_view method, std::string_view path) const {
  const std::string seconds = std::to_string(wholeSeconds(*clock_));
  const std::string nonce = base64UrlNoPad(cloud::e2ee::randomBytes(16));
  // The method is signed in upper case on both sides, so "get" and "GET" give the same MAC. The
  // path is signed exactly as given.
  const std::string method_ = upper(method);
  return "v1." + seconds + "." + nonce + "." + mac({method_, path, seconds, nonce});
}

// The cheap checks of shape come first, then the MAC, then the time, and the replay guard last. A
// forged or stale token therefore never reaches the guard and cannot push out a real nonce.
LanAuthCheck LanAuth::verify(std::string_view method, std::string_view path, std::optional<std::string_view> header,
                             LanReplayGuard& guard) const {
  try {
    if (!header || header->empty()) return {LanSyncAuthVerdict::missing, {}};
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
      const std::size_t dot = header->find('.', start);
      // Empty parts are kept, so a doubled dot changes the count or leaves a part that fails its
      // own check.
      parts.push_back(header->substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    if (parts.size() != 4 || parts[0] != "v1") return {LanSyncAuthVerdict::malformed, {}};
    std::int64_t seconds = 0;
    const std::string_view s = parts[1];
    // An integer as Dart or C would read it: an optional sign, then digits.
    std::string_view digits = s;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return {LanSyncAuthVerdict::malformed, {}};
    if (s[0] == '-') seconds = -seconds;
    const std::string_view nonce = parts[2];
    if (nonce.size() != 22) return {LanSyncAuthVerdict::malformed, {}};
    for (char c : nonce) {
      if (!isNonceChar(c)) return {LanSyncAuthVerdict::malformed, {}};
    }
    if (parts[3].size() != 43) return {LanSyncAuthVerdict::malformed, {}};
    // The MAC covers the number written afresh, not the header's text: "+12" and "012" are both
    // checked as "12".
    const std::string decimal = std::to_string(seconds);
    const std::string expected = mac({upper(method), path, decimal, nonce});
    // Compared in constant time, so that the duration does not tell how many leading characters
    // were right.
    if (!cloud::e2ee::constantTimeEqual(textBytes(expected), textBytes(parts[3]))) return {LanSyncAuthVerdict::badMac, {}};
    // The time comes from the guard's clock, the one that also dates its entries.
    const std::int64_t now = guard.nowSeconds();
    // The distance counts both ways, as a peer's clock may run ahead as well as behind.
    const std::int64_t skew = now > seconds ? now - seconds : seconds - now;
    if (skew > kLanClockSkewSeconds) return {LanSyncAuthVerdict::stale, {}};
    std::string accepted(nonce);
    if (!guard.remember(accepted, seconds)) return {LanSyncAuthVerdict::replayed, {}};
    return {LanSyncAuthVerdict::ok, std::move(accepted)};
  } catch (...) {
    // An exception, such as a failed HMAC, ends as a refusal and does not reach the request's
    // handler.
    return {LanSyncAuthVerdict::malformed, {}};
  }
}

const LanTlsIdentity& LanAuth::tlsIdentity() const {
  // Derived on first use and then kept. Concurrent callers wait for the one derivation, and if it
  // throws, the next call tries again. The reference is good only while this LanAuth lives.
  std::call_once(identityOnce_, [this] { identity_ = std::make_unique<LanTlsIdentity>(deriveLanTlsIdentity(key_.bytes())); });
  return *identity_;
}

std::string requestPath(std::string_view uri) {
  std::string_view rest = uri;
  const std::size_t scheme = rest.find("://");
  if (scheme != std::string_view::npos && rest.find_first_of("/?#") > scheme) {
    rest.remove_prefix(scheme + 3);
    const std::size_t slash = rest.find_first_of("/?#");
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  const std::size_t query = rest.find_first_of("?#");
  if (query != std::string_view::npos) rest = rest.substr(0, query);
  if (rest.empty()) return "/";
  return std::string(rest);
}

// Each call makes a new nonce, so the headers serve one request; a retry needs a new call or is
// refused as replayed.
std::map<std::string, std::string> lanAuthHeaders(const LanAuth& auth, std::string_view method, std::string_view uri) {
  return {{std::string(kLanAuthHeader), auth.token(method, requestPath(uri))}};
}

LanAuthProvider::LanAuthProvider(core::Container& container) : Notifier(nullptr), container_(container) {
  userWatch_ = container.get<cloud::CurrentUserProvider>().watch([this](const auto&) { evaluate(); });
  keyWatch_ = container.get<cloud::e2ee::DataKeyProvider>().watch([this](const auto&) { evaluate(); });
  // Sets the first state from whatever user and key are present now.
  evaluate();
}

LanAuthProvider::~LanAuthProvider() {
  // The watchers capture this, so they must be cut before the object goes.
  userWatch_.disconnect();
  keyWatch_.disconnect();
}

void LanAuthProvider::evaluate() {
  const auto& user = container_.get<cloud::CurrentUserProvider>().state();
  const auto& key = container_.get<cloud::e2ee::DataKeyProvider>().state();
  // Signed out, or the data key not available: the state becomes null, so a LanAuth from an
  // earlier account is not kept.
  if (!user || user->id.empty() || !key) {
    set(nullptr);
    return;
  }
  try {
    set(std::make_shared<const LanAuth>(deriveLanKey(key->key(), user->id), container_.getShared<core::Clock>()));
  } catch (...) {
    // A failed derivation is logged and also ends in null, not in the previous state.
    diagnostics::logWarning("lan_sync", "lan key derivation failed", std::current_exception());
    set(nullptr);
  }
}

LanAuthProvider& lanAuthProvider() { return core::Container::global().get<LanAuthProvider>(); }

}  // namespace qzv::lan_sync
