// Method channels: named channels on the binary messenger whose messages are method calls and
// their replies in the standard method codec.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/standard_codec.h"

namespace qzv::engine {

// The outcome of an invoked method: the receiver's response, or a failure to deliver it (no
// receiver's answer will ever come: the messenger closed, or the reply did not decode).
struct MethodResult {
  std::optional<MethodResponse> response;
  std::string failure;

  bool ok() const { return response.has_value(); }
  bool succeeded() const { return response && response->kind == MethodResponse::Kind::success; }
  // The success value; throws MethodCallError for an error, not-implemented or a failure.
  const Value& valueOrThrow() const;
};

// A method call that did not succeed, as the caller sees it.
class MethodCallError : public std::runtime_error {
 public:
  enum class Kind { error, notImplemented, failed };
  MethodCallError(Kind kind, std::string code, std::optional<std::string> message, Value details,
                  const std::string& text);
  Kind kind() const { return kind_; }
  const std::string& code() const { return code_; }
  const std::optional<std::string>& message() const { return message_; }
  const Value& details() const { return details_; }

 private:
  Kind kind_;
  std::string code_;
  std::optional<std::string> message_;
  Value details_;
};

// The one-shot answer to a received method call. When it goes away unanswered, the caller is
// told the method is not implemented.
class MethodResponder {
 public:
  MethodResponder() = default;
  explicit MethodResponder(Responder responder) : responder_(std::move(responder)) {}

  void success(Value result = {}) const { respond(MethodResponse::success(std::move(result))); }
  void error(std::string code, std::optional<std::string> message = {}, Value details = {}) const {
    respond(MethodResponse::error(std::move(code), std::move(message), std::move(details)));
  }
  void notImplemented() const { respond(MethodResponse::notImplemented()); }
  void respond(const MethodResponse& response) const { responder_.send(codec::encodeResponse(response)); }
  bool answered() const { return responder_.answered(); }

 private:
  Responder responder_;
};

using MethodCallHandler = std::function<void(const MethodCall& call, MethodResponder responder)>;

class MethodChannel {
 public:
  // The messenger must outlive the channel object (the engine's messenger lives for the process).
  MethodChannel(BinaryMessenger& messenger, std::string name);

  const std::string& name() const { return name_; }
  BinaryMessenger& messenger() const { return messenger_; }

  // Calls `method`; `onResult` (optional) hears the outcome once, from the main context.
  void invokeMethod(const std::string& method, Value arguments = {},
                    std::function<void(MethodResult)> onResult = {}) const;

  // Installs the handler of calls arriving on this channel (empty: removes it). A call that does
  // not decode is answered with the error "bad call"; an exception escaping the handler is
  // answered with the error "error" and reported to the messenger's error hook.
  void setMethodCallHandler(MethodCallHandler handler) const;

 private:
  BinaryMessenger& messenger_;
  std::string name_;
};

}  // namespace qzv::engine
