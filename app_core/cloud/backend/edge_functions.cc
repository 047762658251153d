// The sharing feature's server function calls and their failures.
#include "cloud/backend/edge_functions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

#include "core/timeout.h"

namespace qzv::cloud {

using Json = nlohmann::json;

namespace {

// Calls the sharing feature's server functions under a time limit and translates what goes wrong
// into the feature's own exceptions. callShareTransfer and callDirectConnect both run through
// callWithLimit and differ in the `fail` callback, which picks the code and message. Callers then
// decode the reply into a map, and can sort share-transfer errors with isShareAuthError and
// isQuietShareError. The two functions derive their codes differently, so the same failure can
// carry different codes.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string detailsText(const Json& details) { return details.is_string() ? details.get<std::string>() : details.dump(); }

const char* const kTimeoutMessage = "The sharing service did not respond in time. Check your connection and try again.";

// Runs one call within the limit; each failure becomes the function's exception through `fail`.
template <class Fail>
core::Task<FunctionReply> callWithLimit(BackendClient& client, const char* name, Json body, core::Clock& clock, Fail fail) {
  // `fail` must throw on each path: the code after the handlers is meant only for other failures,
  // and the logic_error is reached only if `fail` returns. The FunctionException pointer is valid
  // only while its handler runs, so `fail` must copy what it needs.
  std::exception_ptr failure;
  try {
    co_return co_await core::withTimeout(client.callFunction(name, std::move(body)), kSharingCallLimit, clock, name);
  } catch (const core::TimeoutException&) {
    fail(nullptr, true, nullptr);
  } catch (const FunctionException& e) {
    fail(&e, false, nullptr);
  } catch (...) {
    failure = std::current_exception();
  }
  fail(nullptr, false, failure);
  throw std::logic_error("unreachable");
}

}  // namespace

std::optional<std::string> textField(const Json& map, const char* key) {
  if (!map.is_object()) return std::nullopt;
  const auto it = map.find(key);
  if (it == map.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The base text is built from `code` and `message` before they are moved into the members.
EdgeFunctionException::EdgeFunctionException(const std::string& type, std::string code, std::optional<std::string> message)
    : core::Exception(type + "(" + code + (message ? ": " + *message : std::string()) + ")"),
      code_(std::move(code)),
      message_(std::move(message)) {}

void ShareTransferException::check(int status, const Json& map) {
  if (status >= 200 && status <= 299) return;
  throw ShareTransferException(textField(map, "error").value_or("unknown"), textField(map, "message"));
}

void DirectConnectException::check(int status, const Json& map) {
  if (status >= 200 && status <= 299) return;
  throw DirectConnectException(textField(map, "error").value_or("unknown"), textField(map, "message"));
}

std::string functionErrorCode(const FunctionException& error) {
  const Json& details = error.details();
  Json map = details;
  // With exceptions turned off, text that is not JSON parses to a discarded value, in which
  // textField finds nothing.
  if (details.is_string()) map = Json::parse(details.get<std::string>(), nullptr, false);
  // Looked up before the status, so a server's own code wins even with status 0. An empty "error"
  // is passed over: status 500 with {"error": ""} gives "http_500".
  if (const auto code = textField(map, "error"); code && !code->empty()) return *code;
  if (error.status() == 0) return "unknown";
  if (error.status() == 404) {
    // The markers are lower case because the text is lower-cased first. The last one has no
    // spaces, matching how dump() writes an object: {"code": "NOT_FOUND"} becomes
    // "code":"not_found" in quotes.
    const std::string text = lower(detailsText(details));
    for (const char* marker : {"requested function was not found", "code: not_found", "\"code\":\"not_found\""})
      if (text.find(marker) != std::string::npos) return "function_not_deployed";
  }
  return "http_" + std::to_string(error.status());
}

Json responseBodyMap(const Json& data) { return data.is_object() ? data : Json::object(); }

Json decodeFunctionReply(const FunctionReply& reply) {
  if (reply.data.is_object()) return reply.data;
  if (reply.data.is_string() && !reply.data.get<std::string>().empty()) {
    auto parsed = Json::parse(reply.data.get<std::string>(), nullptr, false);
    if (parsed.is_object()) return parsed;
  }
  return Json::object();
}

Json decodeDirectConnectReply(const FunctionReply& reply) { return responseBodyMap(reply.data); }

bool isShareAuthError(const ShareTransferException& error) {
  // The words are searched for anywhere in the joined text, so "http_401" matches, and so does the
  // code "unknown" with the message "HTTP 401 from relay".
  const std::string text = lower(error.code() + " " + error.message().value_or(""));
  for (const char* word : {"401", "unauthenticated", "unauthorized"})
    if (text.find(word) != std::string::npos) return true;
  return false;
}

bool isQuietShareError(const ShareTransferException& error) {
  if (isShareAuthError(error)) return true;
  const std::string code = lower(error.code());
  // These are compared with the whole code. "http_500" and "http_0" are not in the list, so they
  // are not quiet.
  static constexpr std::array kQuiet{"unknown", "timeout", "http_403", "http_404", "http_408",
                                     "http_429", "http_502", "http_503", "http_504"};
  return std::find(kQuiet.begin(), kQuiet.end(), code) != kQuiet.end();
}

// `client` and `clock` are held by reference and must outlive the task.
core::Task<FunctionReply> callShareTransfer(BackendClient& client, Json body, core::Clock& clock) {
  co_return co_await callWithLimit(
      client, "share-transfer", std::move(body), clock,
      [](const FunctionException* e, bool timedOut, std::exception_ptr other) {
        if (timedOut) throw ShareTransferException("timeout", kTimeoutMessage);
        if (e) {
          // Details that arrive as text are not parsed here.
          const auto code = textField(e->details(), "error");
          // A request that was never sent has text details and an empty reason phrase, so it ends
          // as "http_0" without a message, and isQuietShareError does not treat it as quiet.
          auto message = textField(e->details(), "message");
          if (!message && !e->reasonPhrase().empty()) message = e->reasonPhrase();
          throw ShareTransferException(code.value_or("http_" + std::to_string(e->status())), message,
                                       textField(e->details(), "user_id"));
        }
        throw ShareTransferException("unknown", core::errorText(other));
      });
}

core::Task<FunctionReply> callDirectConnect(BackendClient& client, Json body, core::Clock& clock) {
  co_return co_await callWithLimit(
      client, "direct-connect", std::move(body), clock,
      [](const FunctionException* e, bool timedOut, std::exception_ptr other) {
        if (timedOut) throw DirectConnectException("timeout", kTimeoutMessage);
        if (e) {
          // Unlike share-transfer, this parses details that arrive as text and gives "unknown" for
          // a request never sent. The message comes from the code or the reason phrase, not from
          // the details.
          const std::string code = functionErrorCode(*e);
          std::optional<std::string> message;
          if (code == "function_not_deployed")
            message = "direct-connect Edge Function is not deployed for this environment.";
          else if (!e->reasonPhrase().empty())
            message = e->reasonPhrase();
          throw DirectConnectException(code, message);
        }
        throw DirectConnectException("unknown", core::errorText(other));
      });
}

}  // namespace qzv::cloud
