// The Wi-Fi sync server's decision on a request's head.
#include "lan_sync/lan_request_gate.h"

#include "lan_sync/lan_labels.h"

namespace qzv::lan_sync {

// Decides from a request's head whether it is admitted, how it is refused, and whether its body
// may be read. `lanRequestHeadOf` gathers the token and declared body length, and
// `admitLanRequest` combines the token's verdict, the route and that route's body limit into one
// `LanAdmission`. An unknown length stays apart from 0 throughout, because it fits no limit.
LanRequestHead lanRequestHeadOf(std::string_view method, std::string_view path, SoupMessageHeaders* headers) {
  const char* token = soup_message_headers_get_one(headers, kLanAuthHeader.data());
  LanRequestHead head{method, path, token ? std::optional<std::string_view>(token) : std::nullopt};
  switch (soup_message_headers_get_encoding(headers)) {
    case SOUP_ENCODING_NONE:
      head.bodyLength = 0;
      break;
    case SOUP_ENCODING_CONTENT_LENGTH:
      head.bodyLength = soup_message_headers_get_content_length(headers);
      break;
    default:
      head.bodyLength = std::nullopt;  // chunked, or up to the connection's end
  }
  return head;
}

LanRoute lanRouteOf(std::string_view method, std::string_view path, std::string* blobHash) {
  const bool get = method == "GET" || method == "HEAD";
  if (get && path == "/manifest") return LanRoute::manifest;
  constexpr std::string_view kBlobPrefix = "/blob/";
  // "/blob/ab" gives "ab"; "/blob/" and "/blob/a/b" are no route. The segment is passed on as it
  // stands, without a check that it is a hash.
  if (get && path.starts_with(kBlobPrefix) && path.size() > kBlobPrefix.size() &&
      path.find('/', kBlobPrefix.size()) == std::string_view::npos) {
    if (blobHash) *blobHash = std::string(path.substr(kBlobPrefix.size()));
    return LanRoute::blob;
  }
  if (method == "POST" && path == "/notify") return LanRoute::notify;
  return LanRoute::none;
}

// With a limit of 0, a GET that declares even one body byte is answered 413.
std::int64_t lanBodyLimit(LanRoute route) { return route == LanRoute::notify ? kMaxNotifyBodyBytes : 0; }

LanAdmission admitLanRequest(const LanAuth& auth, LanReplayGuard& guard, const LanRequestHead& head) {
  LanAdmission out;
  out.verdict = auth.verify(head.method, head.path, head.token, guard).verdict;
  out.route = lanRouteOf(head.method, head.path, &out.blobHash);
  // False for an unknown or negative length, so a chunked "/notify" gets 413 however little it
  // sends.
  const auto fits = [&](std::int64_t limit) { return head.bodyLength && *head.bodyLength >= 0 && *head.bodyLength <= limit; };
  if (out.verdict != LanSyncAuthVerdict::ok) {
    out.status = 401;
    // The length never changes a 401 or 404, only whether the body is read first: 1024 bytes are,
    // 1025 are not.
    out.readBody = fits(kMaxRefusedBodyBytes);
  } else if (out.route == LanRoute::none) {
    out.status = 404;
    out.readBody = fits(kMaxRefusedBodyBytes);
  } else if (!fits(lanBodyLimit(out.route))) {
    out.status = 413;
    out.readBody = false;
  }
  // An admitted request reaches this with the defaults, status 0 and `readBody` true.
  return out;
}

}  // namespace qzv::lan_sync
