// OSC 1.0 packets and SLIP framing.
#include "controls/osc/osc_packet.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/utf16.h"

namespace qzv::controls {

namespace {

// Encodes one message as big-endian fields padded to 4 bytes, decodes a packet into a flat list of
// messages, and wraps or unwraps packets in SLIP frames. Decoding goes through decodeInto, which
// passes a bundle to walkBundle and a plain message to decodeMessage; walkBundle calls decodeInto
// again for each element. One Packet is passed down the whole recursion so that all messages share
// a single copy of the received bytes. SlipDecoder gathers frames across chunks, and its finished
// frames are fetched with takeFrames.
constexpr std::uint8_t kBundleTag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};

void putU32(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// The caller must have checked that 4 bytes are readable. Assembling them one by one works at any
// alignment and byte order of the host.
std::uint32_t getU32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

void putString(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  // Gives 1 to 4 zeros, so there is always a terminator: 3 characters get 1 zero, 4 characters get
  // 4.
  const std::size_t zeros = 4 - text.size() % 4;
  out.insert(out.end(), zeros, 0);
}

// Fill of 0 to 3 bytes, for lengths that already count any terminator: 5 gives 3 and 8 gives 0.
std::size_t pad4(std::size_t n) { return (4 - n % 4) % 4; }

// The OSC-string at `start`: its bytes up to the zero and the offset after its fill.
struct ReadString {
  std::string_view bytes;
  std::size_t next = 0;
};
std::optional<ReadString> readString(const std::uint8_t* data, std::size_t size, std::size_t start) {
  if (start >= size) return std::nullopt;
  const void* zero = std::memchr(data + start, 0, size - start);
  if (!zero) return std::nullopt;
  const auto end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data);
  // For "/abc" at 0 the zero is at 4, so next is 4 + 1 + pad4(5) = 8. If the fill is cut off at
  // the end of the data, next can lie past the size, so callers must check it before reading.
  return ReadString{std::string_view(reinterpret_cast<const char*>(data + start), end - start),
                    end + 1 + pad4(end - start + 1)};
}

// One received packet: its bytes and, made on the first text or byte value, the copy that the
// decoded values view.
struct Packet {
  const std::uint8_t* data;
  std::size_t size;
  std::shared_ptr<const std::uint8_t[]> copy = nullptr;

  // The same bytes in the copy.
  const std::uint8_t* inCopy(const std::uint8_t* at) {
    // The whole packet is copied once, so an offset in the received bytes is the same offset in
    // the copy. Packets with just numbers and flags never pay for it.
    if (!copy) {
      auto bytes = std::make_shared_for_overwrite<std::uint8_t[]>(size);
      std::memcpy(bytes.get(), data, size);
      copy = std::move(bytes);
    }
    return copy.get() + (at - data);
  }
};

}  // namespace

namespace detail {
// Points a payload at bytes it doesn't own. The payload must still be empty and in its final
// place, and the bytes must be kept alive by the message.
struct OscValueAccess {
  template <class Payload>
  static void borrow(Payload& payload, const typename Payload::Item* at, std::size_t size) {
    payload.borrowed_ = at;
    payload.size_ = size;
  }
};
}  // namespace detail

namespace {

// A bad address or cut-off argument data gives none and drops the message. Missing or unusable
// type tags give the message without arguments.
std::optional<OscMessage> decodeMessage(Packet& packet, const std::uint8_t* data, std::size_t size) {
  auto address = readString(data, size, 0);
  if (!address || address->bytes.empty() || address->bytes[0] != '/') return std::nullopt;
  OscMessage m;
  m.address = core::sanitizeUtf8(address->bytes);
  if (address->next >= size) return m;
  auto tags = readString(data, size, address->next);
  if (!tags || tags->bytes.empty() || tags->bytes[0] != ',') return m;
  const std::string_view letters = tags->bytes;
  // Reserved once: the values viewing the packet copy must not move.
  m.args.reserve(letters.size() - 1);
  std::size_t at = tags->next;
  // Padding can move `at` past the end, so the first test keeps size - at from wrapping around.
  const auto has = [&](std::size_t n) { return at <= size && size - at >= n; };
  const auto add = [&](char letter) -> OscArg& {
    OscArg& a = m.args.emplace_back();
    a.type.assign(1, letter);
    return a;
  };
  for (std::size_t t = 1; t < letters.size(); ++t) {
    const char c = letters[t];
    switch (c) {
      case 'i':
        if (!has(4)) return std::nullopt;
        // Going through int32 keeps the sign: FF FF FF FF becomes -1, not 4294967295.
        add('i').value.emplace<std::int64_t>(static_cast<std::int32_t>(getU32(data + at)));
        at += 4;
        break;
      case 'f':
        if (!has(4)) return std::nullopt;
        add('f').value.emplace<double>(static_cast<double>(std::bit_cast<float>(getU32(data + at))));
        at += 4;
        break;
      case 's':
      case 'S': {
        auto s = readString(data, size, at);
        if (!s) return std::nullopt;
        // "S" is stored as "s", so a decoded message can be encoded again.
        auto& text = add('s').value.emplace<OscText>();
        if (core::isValidUtf8(s->bytes)) {
          const auto* bytes = reinterpret_cast<const std::uint8_t*>(s->bytes.data());
          detail::OscValueAccess::borrow(text, reinterpret_cast<const char*>(packet.inCopy(bytes)), s->bytes.size());
        } else {
          // Repaired text differs from the packet bytes, so it can't view the copy and owns its
          // characters.
          text = OscText(core::sanitizeUtf8(s->bytes));
        }
        at = s->next;
        break;
      }
      case 'b': {
        if (!has(4)) return std::nullopt;
        const auto n = static_cast<std::int32_t>(getU32(data + at));
        if (n < 0) return std::nullopt;
        const std::size_t count = static_cast<std::size_t>(n);
        // has(4) passed above, so this subtraction can't wrap; comparing this way also avoids
        // adding an unchecked count to the offset.
        if (size - at - 4 < count) return std::nullopt;
        detail::OscValueAccess::borrow(add('b').value.emplace<OscBlob>(), packet.inCopy(data + at + 4), count);
        // A blob of 5 bytes takes 4 + 5 + 3 = 12 bytes here.
        at += 4 + count + pad4(count);
        break;
      }
      case 'T':
      case 'F':
      case 'N':
      case 'I': add(c); break;
      // The data length of an unknown letter is unknown, so nothing after it can be located. The
      // arguments read so far are kept, followed by a "?".
      default: add('?'); return m;
    }
  }
  return m;
}

void decodeInto(Packet& packet, const std::uint8_t* data, std::size_t size, int depth, std::vector<OscMessage>& out);

void walkBundle(Packet& packet, const std::uint8_t* data, std::size_t size, int depth, std::vector<OscMessage>& out) {
  // The 8-byte tag and the 8-byte time tag take up 16 bytes. The outermost bundle has depth 0.
  if (size < 16 || depth > kMaxOscBundleDepth) return;
  std::size_t pos = 16;
  while (pos + 4 <= size) {
    const auto n = static_cast<std::int32_t>(getU32(data + pos));
    // A zero, negative or overlong element size ends the walk of this bundle, as the next element
    // can't be found; messages already added stay.
    if (n <= 0) return;
    const std::size_t end = pos + 4 + static_cast<std::size_t>(n);
    if (end > size) return;
    decodeInto(packet, data + pos + 4, static_cast<std::size_t>(n), depth + 1, out);
    pos = end;
  }
}

void decodeInto(Packet& packet, const std::uint8_t* data, std::size_t size, int depth, std::vector<OscMessage>& out) {
  if (size == 0) return;
  if (size >= 8 && std::memcmp(data, kBundleTag, 8) == 0) {
    walkBundle(packet, data, size, depth, out);
    return;
  }
  if (auto m = decodeMessage(packet, data, size)) {
    // Set after decoding, because the copy may be made during it. Moving the message leaves its
    // argument array in place, so the borrowed values still view this copy.
    m->packet = packet.copy;
    out.push_back(std::move(*m));
  }
}

// The shortest text that reads back as the same number, with ".0" on whole numbers.
std::string numberText(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  // 2.0 prints as "2" and becomes "2.0"; "1e+30" and "inf" stay as they are.
  if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::optional<std::string_view> OscArg::textValue() const {
  const auto* s = std::get_if<OscText>(&value);
  if (type != "s" || !s) return std::nullopt;
  return s->view();
}

std::string OscArg::text() const {
  if (type == "T" || type == "F" || type == "N" || type == "I" || type == "?") return type;
  if (type == "b") {
    const auto* bytes = std::get_if<OscBlob>(&value);
    return "b[" + std::to_string(bytes ? bytes->size() : 0) + "B]";
  }
  std::string v;
  if (const auto* i = std::get_if<std::int64_t>(&value)) v = std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) v = numberText(*d);
  if (const auto* s = std::get_if<OscText>(&value)) v = s->view();
  return type + ":" + v;
}

std::string OscMessage::text() const {
  std::string out = "OscMessage(" + address;
  for (const auto& a : args) out += " " + a.text();
  return out + ")";
}

// The type letters go out before any data, and the second loop writes the data in the same order,
// which is how the decoder pairs them.
Bytes encodeOscPacket(const OscMessage& message) {
  Bytes out;
  out.reserve(message.address.size() + 8 + message.args.size() * 8);
  putString(out, message.address);
  std::string tags = ",";
  for (const auto& a : message.args) tags += a.type;
  putString(out, tags);
  const auto wrong = [](const OscArg& a, const char* kind) {
    return OscTypeError("OscArg of type \"" + a.type + "\" needs " + kind);
  };
  for (const auto& a : message.args) {
    if (a.type == "i") {
      const auto* v = std::get_if<std::int64_t>(&a.value);
      if (!v) throw wrong(a, "an integer");
      // The low 32 bits are sent: -1 goes out as FF FF FF FF, and 4294967297 as 1.
      putU32(out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(*v)));
    } else if (a.type == "f") {
      double d = 0;
      if (const auto* v = std::get_if<double>(&a.value)) {
        d = *v;
      } else if (const auto* n = std::get_if<std::int64_t>(&a.value)) {
        d = static_cast<double>(*n);
      } else {
        throw wrong(a, "a number");
      }
      putU32(out, std::bit_cast<std::uint32_t>(static_cast<float>(d)));
    } else if (a.type == "s") {
      const auto* v = std::get_if<OscText>(&a.value);
      if (!v) throw wrong(a, "a text");
      putString(out, v->view());
    } else if (a.type == "b") {
      const auto* v = std::get_if<OscBlob>(&a.value);
      if (!v) throw wrong(a, "a byte array");
      const auto bytes = v->view();
      putU32(out, static_cast<std::uint32_t>(bytes.size()));
      out.insert(out.end(), bytes.begin(), bytes.end());
      out.insert(out.end(), pad4(bytes.size()), 0);
    } else if (a.type == "T" || a.type == "F" || a.type == "N" || a.type == "I") {
      // No data.
    } else {
      // The decoder's "?" ends up here too, so a message with an unknown argument can't be sent
      // on.
      throw core::StateError("Cannot encode OscArg type \"" + a.type + "\"");
    }
  }
  return out;
}

std::vector<OscMessage> decodeOscPacket(const std::uint8_t* data, std::size_t size) {
  std::vector<OscMessage> out;
  // Lives for this call, but each message shares ownership of the copy, so the caller may reuse
  // `data` once this returns.
  Packet packet{data, size};
  decodeInto(packet, data, size, 0, out);
  return out;
}

// Starts in walkBundle directly, so the leading 16 bytes are skipped without comparing the tag.
std::vector<OscMessage> decodeOscBundle(const std::uint8_t* data, std::size_t size) {
  std::vector<OscMessage> out;
  Packet packet{data, size};
  walkBundle(packet, data, size, 0, out);
  return out;
}

Bytes slipEncodeFrame(const Bytes& packet) {
  Bytes out;
  out.reserve(packet.size() + 2 + packet.size() / 32);
  out.push_back(kSlipEnd);
  for (auto b : packet) {
    // END and ESC inside the packet become two bytes, so END is left as a pure frame border: C0 01
    // is framed as C0 DB DC 01 C0.
    if (b == kSlipEnd) {
      out.push_back(kSlipEsc);
      out.push_back(kSlipEscEnd);
    } else if (b == kSlipEsc) {
      out.push_back(kSlipEsc);
      out.push_back(kSlipEscEsc);
    } else {
      out.push_back(b);
    }
  }
  out.push_back(kSlipEnd);
  return out;
}

void SlipDecoder::append(std::uint8_t byte) {
  if (overflow_) return;
  // With a limit of 3 the fourth byte discards the frame and frees its memory. Further bytes are
  // ignored until feed sees the END.
  if (buffer_.size() >= maxFrame_) {
    overflow_ = true;
    buffer_.clear();
    buffer_.shrink_to_fit();
    return;
  }
  buffer_.push_back(byte);
}

void SlipDecoder::feed(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    if (escaping_) {
      // The flag outlives the call, so an escape at the end of one chunk applies to the first byte
      // of the next.
      append(b == kSlipEscEnd ? kSlipEnd : b == kSlipEscEsc ? kSlipEsc : b);
      escaping_ = false;
    } else if (b == kSlipEnd) {
      // An overlong frame is counted at its END, where normal collection resumes.
      if (overflow_) {
        overflow_ = false;
        ++dropped_;
      } else if (!buffer_.empty()) {
        frames_.push_back(buffer_);
        buffer_.clear();
      }
    } else if (b == kSlipEsc) {
      escaping_ = true;
    } else {
      // The common run of plain bytes goes in at once.
      std::size_t j = i;
      while (j < size && data[j] != kSlipEnd && data[j] != kSlipEsc) ++j;
      // A run that would pass the limit takes the slow path, where append notices the overflow at
      // the exact byte.
      if (!overflow_ && buffer_.size() + (j - i) <= maxFrame_) {
        buffer_.insert(buffer_.end(), data + i, data + j);
      } else {
        for (std::size_t k = i; k < j; ++k) append(data[k]);
      }
      // The loop's own increment then lands on j. Since data[i] is a plain byte, j is at least i +
      // 1.
      i = j - 1;
    }
  }
}

// Hands over the finished frames and leaves the list empty; a partly received frame stays in the
// buffer for the next feed.
std::vector<Bytes> SlipDecoder::takeFrames() { return std::exchange(frames_, {}); }

}  // namespace qzv::controls
