// The standard method codec: the binary form in which method calls and their replies travel over
// the messenger.
#include "engine/standard_codec.h"

#include <cstring>
#include <limits>
#include <type_traits>

namespace qzv::engine::codec {
namespace {

enum Type : std::uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kLargeInt = 5,
  kFloat64 = 6,
  kString = 7,
  kUint8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

// Deeper nesting than this is refused rather than risking the stack.
constexpr int kMaxDepth = 512;

class Writer {
 public:
  explicit Writer(Bytes& out) : out_(out) {}

  void byte(std::uint8_t b) { out_.push_back(b); }
  template <class T>
  void raw(T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::uint8_t buf[sizeof(T)];
    std::memcpy(buf, &v, sizeof(T));
    out_.insert(out_.end(), buf, buf + sizeof(T));
  }
  void align(std::size_t n) {
    while (out_.size() % n != 0) out_.push_back(0);
  }
  void size(std::size_t n) {
    if (n < 254) {
      byte(static_cast<std::uint8_t>(n));
    } else if (n <= 0xffff) {
      byte(254);
      raw(static_cast<std::uint16_t>(n));
    } else {
      if (n > std::numeric_limits<std::uint32_t>::max()) throw CodecError("value too large to encode");
      byte(255);
      raw(static_cast<std::uint32_t>(n));
    }
  }
  template <class T>
  void array(std::uint8_t type, const std::vector<T>& v) {
    byte(type);
    size(v.size());
    if (sizeof(T) > 1) align(sizeof(T));
    const auto* p = reinterpret_cast<const std::uint8_t*>(v.data());
    out_.insert(out_.end(), p, p + v.size() * sizeof(T));
  }

  void value(const Value& v) {
    std::visit([this](const auto& x) { write(x); }, v.storage());
  }

 private:
  void write(std::monostate) { byte(kNull); }
  void write(bool b) { byte(b ? kTrue : kFalse); }
  void write(std::int32_t i) {
    byte(kInt32);
    raw(i);
  }
  void write(std::int64_t i) {
    byte(kInt64);
    raw(i);
  }
  void write(double d) {
    byte(kFloat64);
    align(8);
    raw(d);
  }
  void write(const std::string& s) {
    byte(kString);
    size(s.size());
    out_.insert(out_.end(), s.begin(), s.end());
  }
  void write(const Value::Bytes& v) { array(kUint8List, v); }
  void write(const Value::Int32List& v) { array(kInt32List, v); }
  void write(const Value::Int64List& v) { array(kInt64List, v); }
  void write(const Value::Float32List& v) { array(kFloat32List, v); }
  void write(const Value::Float64List& v) { array(kFloat64List, v); }
  void write(const ValueList& list) {
    byte(kList);
    size(list.size());
    for (const auto& item : list) value(item);
  }
  void write(const ValueMap& map) {
    byte(kMap);
    size(map.size());
    for (const auto& [k, v] : map.entries()) {
      value(k);
      value(v);
    }
  }

  Bytes& out_;
};

class Reader {
 public:
  explicit Reader(const Bytes& in) : in_(in) {}

  bool atEnd() const { return pos_ == in_.size(); }

  std::uint8_t byte() {
    need(1);
    return in_[pos_++];
  }
  template <class T>
  T raw() {
    need(sizeof(T));
    T v;
    std::memcpy(&v, in_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }
  void align(std::size_t n) {
    std::size_t pad = (n - pos_ % n) % n;
    need(pad);
    pos_ += pad;
  }
  std::size_t size() {
    std::uint8_t b = byte();
    if (b < 254) return b;
    if (b == 254) return raw<std::uint16_t>();
    return raw<std::uint32_t>();
  }
  template <class T>
  std::vector<T> array() {
    std::size_t n = size();
    if (sizeof(T) > 1) align(sizeof(T));
    if (n > (in_.size() - pos_) / sizeof(T)) throw CodecError("message truncated");
    std::vector<T> v(n);
    if (n != 0) std::memcpy(v.data(), in_.data() + pos_, n * sizeof(T));
    pos_ += n * sizeof(T);
    return v;
  }

  Value value(int depth = 0) {
    if (depth > kMaxDepth) throw CodecError("values nested too deeply");
    std::uint8_t type = byte();
    switch (type) {
      case kNull:
        return {};
      case kTrue:
        return true;
      case kFalse:
        return false;
      case kInt32:
        return raw<std::int32_t>();
      case kInt64:
        return raw<std::int64_t>();
      case kFloat64:
        align(8);
        return raw<double>();
      case kString: {
        std::size_t n = size();
        need(n);
        std::string text(reinterpret_cast<const char*>(in_.data() + pos_), n);
        pos_ += n;
        return text;
      }
      case kUint8List:
        return array<std::uint8_t>();
      case kInt32List:
        return array<std::int32_t>();
      case kInt64List:
        return array<std::int64_t>();
      case kFloat32List:
        return array<float>();
      case kFloat64List:
        return array<double>();
      case kList: {
        std::size_t n = size();
        // Every element takes at least one byte: a count beyond what is left is a lie.
        if (n > in_.size() - pos_) throw CodecError("message truncated");
        ValueList list;
        list.reserve(n);
        for (std::size_t i = 0; i < n; ++i) list.push_back(value(depth + 1));
        return list;
      }
      case kMap: {
        std::size_t n = size();
        if (n > (in_.size() - pos_) / 2) throw CodecError("message truncated");
        ValueMap map;
        map.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          Value k = value(depth + 1);
          Value v = value(depth + 1);
          map.append(std::move(k), std::move(v));
        }
        return map;
      }
      case kLargeInt:
        throw CodecError("integers wider than 64 bits are not supported");
      default:
        throw CodecError("unknown value type " + std::to_string(type));
    }
  }

  void expectEnd() const {
    if (!atEnd()) throw CodecError("unexpected bytes after the message");
  }

 private:
  void need(std::size_t n) const {
    if (n > in_.size() - pos_) throw CodecError("message truncated");
  }

  const Bytes& in_;
  std::size_t pos_ = 0;
};

}  // namespace

Bytes encodeValue(const Value& value) {
  Bytes out;
  Writer(out).value(value);
  return out;
}

Value decodeValue(const Bytes& message) {
  Reader r(message);
  Value v = r.value();
  r.expectEnd();
  return v;
}

Bytes encodeMethodCall(const MethodCall& call) {
  Bytes out;
  Writer w(out);
  w.value(call.method);
  w.value(call.arguments);
  return out;
}

MethodCall decodeMethodCall(const Bytes& message) {
  Reader r(message);
  Value method = r.value();
  if (!method.is<std::string>()) throw CodecError("method call without a method name");
  Value args = r.value();
  r.expectEnd();
  return {method.get<std::string>(), std::move(args)};
}

Bytes encodeResponse(const MethodResponse& response) {
  Bytes out;
  Writer w(out);
  switch (response.kind) {
    case MethodResponse::Kind::success:
      w.byte(0);
      w.value(response.result);
      break;
    case MethodResponse::Kind::error:
      w.byte(1);
      w.value(response.errorCode);
      w.value(response.errorMessage ? Value(*response.errorMessage) : Value());
      w.value(response.errorDetails);
      break;
    case MethodResponse::Kind::notImplemented:
      break;
  }
  return out;
}

MethodResponse decodeResponse(const Bytes& message) {
  if (message.empty()) return MethodResponse::notImplemented();
  Reader r(message);
  std::uint8_t kind = r.byte();
  if (kind == 0) {
    Value v = r.value();
    r.expectEnd();
    return MethodResponse::success(std::move(v));
  }
  if (kind != 1) throw CodecError("reply is neither a success nor an error");
  Value code = r.value();
  Value message_ = r.value();
  Value details = r.value();
  // Some senders append a stack trace (a string or null) to an error.
  if (!r.atEnd()) {
    Value trace = r.value();
    if (!trace.isNull() && !trace.is<std::string>()) throw CodecError("error reply with a bad stack trace");
  }
  r.expectEnd();
  if (!code.is<std::string>()) throw CodecError("error reply without an error code");
  if (!message_.isNull() && !message_.is<std::string>()) throw CodecError("error reply with a bad message");
  std::optional<std::string> text;
  if (message_.is<std::string>()) text = message_.get<std::string>();
  return MethodResponse::error(code.get<std::string>(), std::move(text), std::move(details));
}

}  // namespace qzv::engine::codec
