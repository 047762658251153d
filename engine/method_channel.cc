// Method channels: named channels on the binary messenger whose messages are method calls and their
// replies in the standard method codec.
#include "engine/method_channel.h"

namespace qzv::engine {
namespace {

// Turns a method call into one message on the binary messenger and its reply into a MethodResult,
// and does the reverse for calls that arrive. Outgoing calls are encoded and sent, and the reply
// handler decodes the answer or records why there is none. Incoming calls are decoded and handed
// to the installed handler with a responder, and what goes wrong there becomes an error answer.
// MethodCallError carries an unsuccessful outcome to callers that ask for the plain value, with a
// text built here when none is given.
std::string describe(MethodCallError::Kind kind, const std::string& code, const std::optional<std::string>& message) {
  switch (kind) {
    case MethodCallError::Kind::error:
      return "PlatformException(" + code + ", " + message.value_or("null") + ")";
    case MethodCallError::Kind::notImplemented:
      return "MissingPluginException(" + message.value_or("") + ")";
    case MethodCallError::Kind::failed:
      break;
  }
  return message.value_or("method call failed");
}

}  // namespace

MethodCallError::MethodCallError(Kind kind, std::string code, std::optional<std::string> message, Value details,
                                 const std::string& text)
    : std::runtime_error(text.empty() ? describe(kind, code, message) : text),
      kind_(kind),
      code_(std::move(code)),
      message_(std::move(message)),
      details_(std::move(details)) {}

// The reference points into this result, so the result must stay alive while the value is used.
const Value& MethodResult::valueOrThrow() const {
  if (!response) {
    throw MethodCallError(MethodCallError::Kind::failed, {}, failure, {}, failure);
  }
  switch (response->kind) {
    case MethodResponse::Kind::success:
      return response->result;
    case MethodResponse::Kind::error:
      throw MethodCallError(MethodCallError::Kind::error, response->errorCode, response->errorMessage,
                            response->errorDetails, {});
    case MethodResponse::Kind::notImplemented:
      break;
  }
  throw MethodCallError(MethodCallError::Kind::notImplemented, {}, "No implementation found for the method", {}, {});
}

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : messenger_(messenger), name_(std::move(name)) {}

void MethodChannel::invokeMethod(const std::string& method, Value arguments,
                                 std::function<void(MethodResult)> onResult) const {
  Bytes message = codec::encodeMethodCall({method, std::move(arguments)});
  ReplyHandler onReply;
  if (onResult) {
    // Captures nothing of the channel, so the reply can arrive after the channel object is gone.
    onReply = [onResult = std::move(onResult)](MessengerReply reply) {
      MethodResult result;
      if (!reply.ok()) {
        result.failure = reply.failure;
      } else {
        try {
          result.response = codec::decodeResponse(*reply.bytes);
        } catch (const CodecError& e) {
          result.failure = std::string("reply does not decode: ") + e.what();
        }
      }
      // Stands outside the try, so a CodecError thrown by the callback itself is not mistaken for
      // an undecodable reply.
      onResult(std::move(result));
    };
  }
  messenger_.send(name_, std::move(message), std::move(onReply));
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const {
  if (!handler) {
    messenger_.setMessageHandler(name_, {});
    return;
  }
  // The handler keeps the messenger's address and a copy of the name, not this channel, which may
  // go away first.
  BinaryMessenger* messenger = &messenger_;
  messenger_.setMessageHandler(
      name_, [messenger, name = name_, handler = std::move(handler)](const Bytes& message, Responder responder) {
        MethodResponder methodResponder(responder);
        MethodCall call;
        try {
          call = codec::decodeMethodCall(message);
        } catch (const CodecError& e) {
          // The handler never sees such a call, and the error hook is not told.
          methodResponder.error("bad call", std::string("call does not decode: ") + e.what());
          return;
        }
        try {
          handler(call, methodResponder);
        } catch (const std::exception& e) {
          // A handler may answer and then throw; the answer it gave stands, and the exception is
          // still reported.
          if (!methodResponder.answered()) methodResponder.error("error", std::string(e.what()));
          messenger->reportError(std::current_exception(), name);
        } catch (...) {
          // There is no text to pass on here, so the caller reads "PlatformException(error,
          // null)".
          if (!methodResponder.answered()) methodResponder.error("error");
          messenger->reportError(std::current_exception(), name);
        }
      });
}

}  // namespace qzv::engine
