// The calls of the sharing feature's server functions ("share-transfer", "direct-connect",
// "band-invites"): one JSON body whose "action" names the operation, a JSON answer, and a failure
// that carries an "error" code and an optional "message". Each function fails with its own typed
// exception; callers never see the backend client's own errors from these calls.
//
//   auto reply = co_await callShareTransfer(client, {{"action", "list_incoming"}});
//   const auto map = decodeFunctionReply(reply);
//   ShareTransferException::check(reply.status, map);
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud/backend/backend_client.h"
#include "cloud/backend/backend_errors.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/task.h"

namespace qzv::cloud {

// The shape the three failures share: a code (never empty) and an optional message. Prints as
// "<Type>(<code>)" or "<Type>(<code>: <message>)".
class EdgeFunctionException : public core::Exception {
 public:
  EdgeFunctionException(const std::string& type, std::string code, std::optional<std::string> message);
  const std::string& code() const { return code_; }
  const std::optional<std::string>& message() const { return message_; }

 private:
  std::string code_;
  std::optional<std::string> message_;
};

// A failed "band-invites" call.
class InviteException : public EdgeFunctionException {
 public:
  InviteException(std::string code, std::optional<std::string> message = std::nullopt)
      : EdgeFunctionException("InviteException", std::move(code), std::move(message)) {}
};

// A failed "share-transfer" call; `userId` is the account the server names in a failure.
class ShareTransferException : public EdgeFunctionException {
 public:
  ShareTransferException(std::string code, std::optional<std::string> message = std::nullopt,
                         std::optional<std::string> userId = std::nullopt)
      : EdgeFunctionException("ShareTransferException", std::move(code), std::move(message)), userId_(std::move(userId)) {}
  const std::optional<std::string>& userId() const { return userId_; }
  // Nothing for a status of 200..299; else the map's "error" (or "unknown") and "message".
  static void check(int status, const nlohmann::json& map);

 private:
  std::optional<std::string> userId_;
};

// A failed "direct-connect" call.
class DirectConnectException : public EdgeFunctionException {
 public:
  DirectConnectException(std::string code, std::optional<std::string> message = std::nullopt)
      : EdgeFunctionException("DirectConnectException", std::move(code), std::move(message)) {}
  static void check(int status, const nlohmann::json& map);
};

// The limit of a share-transfer or direct-connect call (band-invites has none of its own).
inline constexpr std::chrono::seconds kSharingCallLimit{20};

// The code of a failed call: the details' non-empty "error" text (details that are text parsed as
// JSON first); "unknown" for a request that was never sent (status 0); "function_not_deployed"
// for a 404 whose details name a missing function; else "http_<status>".
std::string functionErrorCode(const FunctionException& error);

// The text at `key` of a JSON object; none when it is missing, not text, or `map` is no object.
std::optional<std::string> textField(const nlohmann::json& map, const char* key);

// The reply data as a map: a JSON object as it is, anything else (text included) the empty map.
nlohmann::json responseBodyMap(const nlohmann::json& data);
// share-transfer: an object as it is; non-empty text parsed, used when it is an object; else the
// empty map.
nlohmann::json decodeFunctionReply(const FunctionReply& reply);
// direct-connect: an object as it is, anything else the empty map.
nlohmann::json decodeDirectConnectReply(const FunctionReply& reply);

// Code and message, lower-cased, name "401", "unauthenticated" or "unauthorized".
bool isShareAuthError(const ShareTransferException& error);
// An auth error, "unknown", "timeout", or one of the status codes the incoming list shows as empty.
bool isQuietShareError(const ShareTransferException& error);

// One call each, at most `kSharingCallLimit` (then code "timeout"; the server is not told).
core::Task<FunctionReply> callShareTransfer(BackendClient& client, nlohmann::json body, core::Clock& clock = core::clock());
core::Task<FunctionReply> callDirectConnect(BackendClient& client, nlohmann::json body, core::Clock& clock = core::clock());

}  // namespace qzv::cloud
