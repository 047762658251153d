// The standard method codec: the binary form in which method calls and their replies travel over
// the messenger.
//
// A message is a sequence of values, each a type byte followed by its content in little-endian
// order; sizes are one byte below 254, else 254 and a 16-bit size, else 255 and a 32-bit size;
// doubles and the content of typed arrays are aligned to their element size from the start of
// the message. A call is the method name (a string) followed by the argument value. A reply is
// either 0 and the result value (success), 1 and the code, message and details (error), or empty
// (the method is not implemented by the receiver).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/value.h"

namespace qzv::engine {

using Bytes = std::vector<std::uint8_t>;

// A message that does not decode: truncated, an unknown type byte, trailing bytes, bad nesting.
class CodecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MethodCall {
  std::string method;
  Value arguments;
  bool operator==(const MethodCall&) const = default;
};

// What the receiver of a call answered.
struct MethodResponse {
  enum class Kind { success, error, notImplemented };
  Kind kind = Kind::notImplemented;
  Value result;                        // success
  std::string errorCode;               // error
  std::optional<std::string> errorMessage;
  Value errorDetails;

  static MethodResponse success(Value v = {}) { return {Kind::success, std::move(v), {}, {}, {}}; }
  static MethodResponse error(std::string code, std::optional<std::string> message = {}, Value details = {}) {
    return {Kind::error, {}, std::move(code), std::move(message), std::move(details)};
  }
  static MethodResponse notImplemented() { return {}; }
  bool operator==(const MethodResponse&) const = default;
};

namespace codec {

Bytes encodeValue(const Value& value);
Value decodeValue(const Bytes& message);

Bytes encodeMethodCall(const MethodCall& call);
MethodCall decodeMethodCall(const Bytes& message);

// Success and error replies; not implemented is the empty message.
Bytes encodeResponse(const MethodResponse& response);
MethodResponse decodeResponse(const Bytes& message);

}  // namespace codec
}  // namespace qzv::engine
