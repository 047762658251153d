// libFuzzer target over the Wi-Fi sync server's decision on a request's head: the bytes a peer
// sends before any body (request line and headers: the token, the body's length or encoding, the
// path), read by the HTTP library's own parser, then admitted or refused as the server does. The
// first byte chooses: its lowest bit replaces the token with one signed by the server's key for the
// request's method and path (so that the route and the body's bound are reached), the next bit
// presents the same head twice (the second must be refused as replayed). Nothing may crash, an
// admitted request has a route and a body that fits it, and a refusal never reads a long body.
#include <libsoup/soup.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/clock.h"
#include "lan_sync/lan_labels.h"
#include "lan_sync/lan_request_gate.h"

namespace {

using namespace qzv;
using namespace qzv::lan_sync;

struct Server {
  std::shared_ptr<core::Clock> clock = std::make_shared<core::RealClock>();
  LanAuth auth{deriveLanKey(SecretKey(Bytes(32, 7)), "user-1"), clock};
  LanReplayGuard guard{clock};
};

void check(const LanAdmission& a, const LanRequestHead& head) {
  if (a.status == 0) {
    if (a.verdict != LanSyncAuthVerdict::ok || a.route == LanRoute::none || !a.readBody) __builtin_trap();
    if (!head.bodyLength || *head.bodyLength < 0 || *head.bodyLength > lanBodyLimit(a.route)) __builtin_trap();
    if (a.route == LanRoute::blob && (a.blobHash.empty() || a.blobHash.find('/') != std::string::npos)) __builtin_trap();
  } else {
    if (a.status != 401 && a.status != 404 && a.status != 413) __builtin_trap();
    if ((a.status == 401) != (a.verdict != LanSyncAuthVerdict::ok)) __builtin_trap();
    if (a.readBody && (!head.bodyLength || *head.bodyLength > kMaxRefusedBodyBytes)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Server* server = new Server;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_REQUEST);
  char* method = nullptr;
  char* target = nullptr;
  SoupHTTPVersion version = SOUP_HTTP_1_1;
  const guint status = soup_headers_parse_request(text.data(), static_cast<int>(text.size()), headers, &method, &target, &version);
  if (SOUP_STATUS_IS_SUCCESSFUL(status) && method && target) {
    std::string path = target;
    path = path.substr(0, path.find_first_of("?#"));
    if (mode & 1) {
      soup_message_headers_replace(headers, kLanAuthHeader.data(), server->auth.token(method, path).c_str());
    }
    const LanRequestHead head = lanRequestHeadOf(method, path, headers);
    const LanAdmission first = admitLanRequest(server->auth, server->guard, head);
    check(first, head);
    if (mode & 2) {
      const LanAdmission again = admitLanRequest(server->auth, server->guard, head);
      check(again, head);
      if (again.verdict == LanSyncAuthVerdict::ok) __builtin_trap();
    }
  }
  g_free(method);
  g_free(target);
  soup_message_headers_unref(headers);
  return 0;
}
