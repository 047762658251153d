// Faults that tests arm in the gateway.
#include "fault.h"

#include <algorithm>

namespace qzv::backend {

namespace {

// The pieces of a trickled answer: an empty JSON array with blanks between its brackets.
constexpr const char* kTricklePieces[] = {"[", " ", " ", " ", "]"};

// Carried from one timer call to the next: msg is held by a reference of its own until the last
// piece, and sent counts the pieces already appended. It starts at 1 because applyFault appends
// the first piece itself.
struct Trickle {
  SoupServerMessage* msg;
  std::size_t sent = 1;
};

// Runs once per delay_ms on the main loop. Five pieces with the first already sent make four
// calls; the fourth completes the body, gives back the reference and frees the Trickle, so the
// source must end there.
gboolean sendNextPiece(gpointer data) {
  auto* t = static_cast<Trickle*>(data);
  auto* body = soup_server_message_get_response_body(t->msg);
  soup_message_body_append(body, SOUP_MEMORY_STATIC, kTricklePieces[t->sent], 1);
  const bool last = ++t->sent == std::size(kTricklePieces);
  if (last) soup_message_body_complete(body);
  // A chunked response that has run out of chunks waits in libsoup; without this the new piece
  // would not be written.
  soup_server_message_unpause(t->msg);
  if (!last) return G_SOURCE_CONTINUE;
  g_object_unref(t->msg);
  delete t;
  return G_SOURCE_REMOVE;
}

}  // namespace

// The fault is built aside and joins the plan only after the last check, so a refused spec leaves
// the plan as it was.
std::optional<std::string> armFault(FaultPlan& plan, const nlohmann::json& spec) {
  if (!spec.is_object() || !spec.contains("path") || !spec["path"].is_string() || !spec.contains("kind") ||
      !spec["kind"].is_string())
    return "a fault needs a path and a kind";
  Fault f;
  f.path = spec["path"];
  f.kind = spec["kind"];
  if (f.kind != "status" && f.kind != "stall_body" && f.kind != "trickle_body" && f.kind != "drop" &&
      f.kind != "delay")
    return "unknown fault kind " + f.kind;
  f.status = spec.value("status", 503);
  f.count = spec.value("count", 1);
  f.delayMs = spec.value("delay_ms", 0);
  f.after = spec.value("after", 0);
  // An empty text is refused because an empty bodyContains means "no condition" to takeFault.
  if (spec.contains("body_contains")) {
    if (!spec["body_contains"].is_string() || spec["body_contains"].get<std::string>().empty())
      return "body_contains must be a text";
    f.bodyContains = spec["body_contains"];
  }
  // The ranges hold for every kind, even one that does not use the value. A count of 0 would never
  // run out: takeFault decrements first and erases at exactly 0.
  if (f.status < 400 || f.status > 599 || f.count < 1 || f.delayMs < 0 || f.after < 0) return "fault values out of range";
  plan.armed.push_back(std::move(f));
  return std::nullopt;
}

// Faults are tried in the order they were armed, and the first match decides.
std::optional<Fault> takeFault(FaultPlan& plan, std::string_view path, std::string_view kind, std::string_view body) {
  for (auto it = plan.armed.begin(); it != plan.armed.end(); ++it) {
    const bool httpFault = it->kind != "delay";
    // With no kind given, "delay" faults are passed over and stay armed for a caller that names
    // them.
    if (!path.starts_with(it->path) || (kind.empty() ? !httpFault : it->kind != kind)) continue;
    if (!it->bodyContains.empty() && body.find(it->bodyContains) == std::string_view::npos) continue;
    // A request let through ends the search, so a later fault for the same path does not get it
    // either. With after 2 and count 1, requests one and two pass and the third takes the fault.
    if (it->after > 0) {
      --it->after;
      return std::nullopt;
    }
    // Copied before the erase below, which would destroy the entry.
    Fault f = *it;
    if (--it->count == 0) plan.armed.erase(it);
    return f;
  }
  return std::nullopt;
}

bool applyFault(FaultPlan& plan, SoupServerMessage* msg, std::string_view path) {
  std::string body;
  if (std::any_of(plan.armed.begin(), plan.armed.end(), [](const Fault& f) { return !f.bodyContains.empty(); })) {
    // Only a body read whole is looked at (a streamed upload's is not kept).
    GBytes* bytes = soup_message_body_flatten(soup_server_message_get_request_body(msg));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (data) body.assign(data, size);
    g_bytes_unref(bytes);
  }
  const auto fault = takeFault(plan, path, {}, body);
  if (!fault) return false;
  if (fault->kind == "status") {
    const std::string body = nlohmann::json{{"code", std::to_string(fault->status)},
                                            {"message", soup_status_get_phrase(fault->status)}}
                                 .dump();
    soup_server_message_set_status(msg, fault->status, nullptr);
    // Copied because the text is a local string; the pieces of the chunked bodies are literals and
    // can stay static.
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
  } else if (fault->kind == "stall_body") {
    auto* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_headers_set_content_type(headers, "application/json", nullptr);
    soup_server_message_set_status(msg, 200, nullptr);
    // The first bytes of an answer, and then silence: the body is never completed.
    soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_STATIC, "[", 1);
  } else if (fault->kind == "trickle_body") {
    auto* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_headers_set_content_type(headers, "application/json", nullptr);
    soup_server_message_set_status(msg, 200, nullptr);
    // A whole answer, one byte every delay_ms.
    soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_STATIC, kTricklePieces[0], 1);
    // With delay_ms 1000 the answer is whole after about four seconds.
    g_timeout_add(static_cast<guint>(fault->delayMs), sendNextPiece,
                  new Trickle{SOUP_SERVER_MESSAGE(g_object_ref(msg))});
  } else if (fault->kind == "drop") {
    GIOStream* stream = soup_server_message_steal_connection(msg);
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
  }
  return true;
}

}  // namespace qzv::backend
