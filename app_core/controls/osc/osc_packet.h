// The OSC 1.0 wire layer: messages and their arguments, the encoder of one message into one packet,
// the decoder of one packet (a message, or a bundle whose elements are flattened in order, time
// tags ignored) and the SLIP framing (one packet per frame, END before and after) of TCP streams.
// Pure computation on bytes: no sockets, no clock, no logging. Decoding never fails; what does not
// decode yields fewer messages.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/errors.h"

namespace qzv::controls {

using Bytes = std::vector<std::uint8_t>;

namespace detail {
struct OscValueAccess;
}

// The text or the bytes of one argument. The values of a decoded message view the one copy of the
// packet that the message keeps (decoding allocates nothing per argument); a value built by the
// program owns its bytes, and so does a value copied or moved out of its place, so no value outlives
// what it views.
template <class Owned, class View>
class OscPayload {
 public:
  using Item = typename Owned::value_type;
  OscPayload() = default;
  OscPayload(Owned owned) : owned_(std::move(owned)) {}
  OscPayload(const OscPayload& other) : owned_(other.owned()) {}
  OscPayload(OscPayload&& other) : owned_(other.borrowed_ ? other.owned() : std::move(other.owned_)) {}
  OscPayload& operator=(const OscPayload& other) {
    if (this != &other) *this = OscPayload(other);
    return *this;
  }
  OscPayload& operator=(OscPayload&& other) {
    if (this != &other) {
      owned_ = other.borrowed_ ? other.owned() : std::move(other.owned_);
      borrowed_ = nullptr;
      size_ = 0;
    }
    return *this;
  }

  View view() const { return borrowed_ ? View(borrowed_, size_) : View(owned_.data(), owned_.size()); }
  Owned owned() const {
    const View v = view();
    return Owned(v.begin(), v.end());
  }
  std::size_t size() const { return borrowed_ ? size_ : owned_.size(); }
  bool operator==(const OscPayload& other) const {
    const View a = view(), b = other.view();
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  friend struct detail::OscValueAccess;
  Owned owned_;
  // Into the packet copy of the message holding this value; none while the value owns its bytes.
  const Item* borrowed_ = nullptr;
  std::size_t size_ = 0;
};

using OscText = OscPayload<std::string, std::string_view>;
using OscBlob = OscPayload<Bytes, std::span<const std::uint8_t>>;

// One argument: a type letter and the value its letter carries ("i" integer, "f" number, "s" text,
// "b" bytes; none for "T", "F", "N", "I" and the decoder's "?" for a letter it does not know).
struct OscArg {
  using Value = std::variant<std::monostate, std::int64_t, double, OscText, OscBlob>;
  std::string type;
  Value value;
  bool operator==(const OscArg&) const = default;

  static OscArg i(std::int64_t v) { return {"i", v}; }
  static OscArg f(double v) { return {"f", v}; }
  static OscArg s(std::string v) { return {"s", OscText(std::move(v))}; }
  static OscArg b(Bytes v) { return {"b", OscBlob(std::move(v))}; }
  static OscArg flag(std::string letter) { return {std::move(letter), std::monostate{}}; }
  // The text of an "s" argument; none for any other.
  std::optional<std::string_view> textValue() const;
  // "T", "b[3B]", "i:1", "s:hello".
  std::string text() const;
};

struct OscMessage {
  std::string address;
  std::vector<OscArg> args;
  // The input endpoint that received it (set by the transport).
  std::optional<std::string> deviceId;
  // The copy of the received packet that the decoded text and byte values view (shared by the
  // messages of one bundle; none for a built message). Kept with the message; never replaced while
  // its arguments view it.
  std::shared_ptr<const std::uint8_t[]> packet = nullptr;
  bool operator==(const OscMessage& other) const {
    return address == other.address && args == other.args && deviceId == other.deviceId;
  }
  // "OscMessage(/a i:1 s:x)".
  std::string text() const;
};

// A value of another kind than its type letter needs.
class OscTypeError : public core::Exception {
 public:
  using core::Exception::Exception;
};

// Fails with core::StateError ("Cannot encode OscArg type \"S\"") for a type it cannot encode and
// with OscTypeError for a value of the wrong kind.
Bytes encodeOscPacket(const OscMessage& message);
std::vector<OscMessage> decodeOscPacket(const std::uint8_t* data, std::size_t size);
inline std::vector<OscMessage> decodeOscPacket(const Bytes& packet) { return decodeOscPacket(packet.data(), packet.size()); }
std::vector<OscMessage> decodeOscBundle(const std::uint8_t* data, std::size_t size);

// Bundles nested deeper than this are not walked (their messages are dropped, the rest kept).
inline constexpr int kMaxOscBundleDepth = 32;

inline constexpr std::uint8_t kSlipEnd = 0xC0, kSlipEsc = 0xDB, kSlipEscEnd = 0xDC, kSlipEscEsc = 0xDD;

Bytes slipEncodeFrame(const Bytes& packet);

// The receive state of one stream: a partly received frame and a pending escape are kept across
// chunks. A frame longer than `maxFrame` is dropped up to its END.
class SlipDecoder {
 public:
  explicit SlipDecoder(std::size_t maxFrame = kDefaultMaxFrame) : maxFrame_(maxFrame) {}
  void feed(const std::uint8_t* data, std::size_t size);
  void feed(const Bytes& chunk) { feed(chunk.data(), chunk.size()); }
  std::vector<Bytes> takeFrames();
  // Frames dropped for their length so far.
  std::size_t droppedFrames() const { return dropped_; }

  static constexpr std::size_t kDefaultMaxFrame = 1 << 20;

 private:
  void append(std::uint8_t byte);
  std::size_t maxFrame_;
  bool escaping_ = false;
  bool overflow_ = false;
  std::size_t dropped_ = 0;
  Bytes buffer_;
  std::vector<Bytes> frames_;
};

}  // namespace qzv::controls
