// What the Wi-Fi sync server decides about a request from its head alone, before it reads any of
// its body: the token, the route, and the most body the route can need. A request whose body is
// longer than that (or of unknown length) is answered at once and its connection closed.
#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lan_sync/lan_auth.h"

namespace qzv::lan_sync {

enum class LanRoute { manifest, blob, notify, none };

// "/notify" ignores its body; a client may still send a small one ("{}").
inline constexpr std::int64_t kMaxNotifyBodyBytes = 1024;
// What the server reads of a refused request's body before it answers: refused bodies longer
// than this are not read.
inline constexpr std::int64_t kMaxRefusedBodyBytes = 1024;

struct LanRequestHead {
  std::string_view method;
  std::string_view path;
  std::optional<std::string_view> token;
  // The length the request declares for its body: 0 without one, none when unknown (chunked).
  std::optional<std::int64_t> bodyLength = 0;
};

struct LanAdmission {
  LanSyncAuthVerdict verdict = LanSyncAuthVerdict::missing;
  LanRoute route = LanRoute::none;
  std::string blobHash;  // for the blob route
  // 0 when admitted; else the answer: 401 (the token), 404 (no such route) or 413 (the body).
  int status = 0;
  // Whether the body may be read before the answer (it fits what the request can need).
  bool readBody = true;
};

// The head of a request as the server got it: its token header and its body's declared length
// (the views point into the headers, which must outlive the head).
LanRequestHead lanRequestHeadOf(std::string_view method, std::string_view path, SoupMessageHeaders* headers);

// The route of a method and path: GET or HEAD "/manifest" and "/blob/<one segment>", POST
// "/notify"; none for anything else.
LanRoute lanRouteOf(std::string_view method, std::string_view path, std::string* blobHash = nullptr);
// The most body bytes a route reads.
std::int64_t lanBodyLimit(LanRoute route);
// Checks the token first (a refusal is 401 whatever the route), then the route (404), then the
// declared body against the route's bound (413).
LanAdmission admitLanRequest(const LanAuth& auth, LanReplayGuard& guard, const LanRequestHead& head);

}  // namespace qzv::lan_sync
