// OSC mappings: JSON form, matching and message building.
#include "controls/osc/osc_mappings.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/errors.h"

namespace qzv::controls {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Reads and writes OSC mappings as JSON, decides whether a received message meets an inbound
// mapping, and builds the messages that outbound mappings send for an application event. Argument
// specs stay as text from the JSON or the edit field until buildOscMessage turns them into typed
// arguments, so unreadable numbers surface there and not on loading. outboundFor picks the
// mappings of an event and hands each to buildOscMessage. The functions keep no state between
// calls.
std::optional<std::string> mappingText(const json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

template <class E>
std::optional<E> mappingMember(const json& o, const char* key) {
  // An unknown name gives the same none as a missing key, so the caller decides whether that
  // rejects the mapping.
  auto name = mappingText(o, key);
  return name ? core::enumFromName<E>(*name) : std::nullopt;
}

// A remote action by its stored name; any other command's name is none.
std::optional<commands::CommandId> mappingRemoteAction(const json& o, const char* key) {
  auto name = mappingText(o, key);
  return name ? commands::remoteCommandNamed(*name) : std::nullopt;
}

// The whole text as a decimal mappingNumber (fraction and exponent allowed).
std::optional<double> mappingParseNumber(std::string_view s) {
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // Requiring the parse to end at the last character rejects partial numbers: "1.5x" stops at "x"
  // and gives none instead of 1.5.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> mappingParseInteger(std::string_view s) {
  std::int64_t v = 0;
  // from_chars takes no leading plus, so "+5" is cut to "5" first; a lone "+" becomes empty and
  // gives none.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// The value must hold the kind its letter names, as std::get throws otherwise. T and F count as 1
// and 0, which lets a mapping that waits for "1" react to a true flag.
std::optional<double> mappingNumericValue(const OscArg& a) {
  if (a.type == "i") return static_cast<double>(std::get<std::int64_t>(a.value));
  if (a.type == "f") return std::get<double>(a.value);
  if (a.type == "T") return 1.0;
  if (a.type == "F") return 0.0;
  return std::nullopt;
}

}  // namespace

std::optional<OscMapping> OscMapping::fromJson(const json& o) {
  if (!o.is_object()) return std::nullopt;
  auto id = mappingText(o, "id");
  auto direction = mappingMember<OscMappingDirection>(o, "direction");
  auto address = mappingText(o, "address");
  if (!id || !direction || !address) return std::nullopt;
  OscMapping m;
  m.id = std::move(*id);
  m.direction = *direction;
  m.address = std::move(*address);
  m.argMatch = mappingText(o, "argMatch");
  if (const auto it = o.find("outboundArgs"); it != o.end() && it->is_array()) {
    // Entries that are no object or lack a type are skipped one by one; the rest of the list and
    // the mapping still load.
    for (const auto& a : *it) {
      if (!a.is_object()) continue;
      auto type = mappingText(a, "type");
      if (!type) continue;
      m.outboundArgs.push_back({std::move(*type), mappingText(a, "value").value_or("")});
    }
  }
  m.action = mappingRemoteAction(o, "action");
  m.event = mappingMember<OscAppEvent>(o, "event");
  // Null counts as no device. Another non-text value can't be treated that way, because an inbound
  // mapping without a device matches messages from every endpoint.
  if (const auto it = o.find("deviceId"); it != o.end() && !it->is_null()) {
    if (!it->is_string()) throw std::invalid_argument("OSC mapping deviceId is not a text");
    m.deviceId = it->get<std::string>();
  }
  return m;
}

// Optional parts are left out when unset, and fromJson reads their absence back as unset. The
// ordered object keeps the keys in the order they are added here.
ordered_json OscMapping::toJson() const {
  ordered_json o = ordered_json::object();
  o["id"] = id;
  o["direction"] = std::string(core::enumName(direction));
  o["address"] = address;
  if (argMatch) o["argMatch"] = *argMatch;
  if (!outboundArgs.empty()) {
    ordered_json list = ordered_json::array();
    for (const auto& a : outboundArgs) list.push_back({{"type", a.type}, {"value", a.value}});
    o["outboundArgs"] = std::move(list);
  }
  if (action) o["action"] = std::string(core::enumName(*action));
  if (event) o["event"] = std::string(core::enumName(*event));
  if (deviceId) o["deviceId"] = *deviceId;
  return o;
}

// Never fails on bad text: "abc" or "1.5" under type "i" becomes 0, and an unreadable "f" becomes
// 0.0. A type outside the handled letters is sent as a text argument holding the value.
OscArg buildOscArg(const OscArgSpec& spec) {
  if (spec.type == "i") return OscArg::i(mappingParseInteger(spec.value).value_or(0));
  if (spec.type == "f") return OscArg::f(mappingParseNumber(spec.value).value_or(0.0));
  if (spec.type == "T" || spec.type == "F" || spec.type == "N" || spec.type == "I") return OscArg::flag(spec.type);
  return OscArg::s(spec.value);
}

OscMessage buildOscMessage(const OscMapping& mapping) {
  if (mapping.direction == OscMappingDirection::inbound) {
    throw core::StateError("buildMessage called on inbound mapping");
  }
  OscMessage m;
  m.address = mapping.address;
  for (const auto& a : mapping.outboundArgs) m.args.push_back(buildOscArg(a));
  return m;
}

// Address and device are compared exactly, then argMatch is tested against the first argument;
// later arguments play no part. Without argMatch a message with no arguments matches too.
bool oscMappingMatches(const OscMapping& mapping, const OscMessage& message) {
  if (mapping.direction != OscMappingDirection::inbound || message.address != mapping.address) return false;
  // A message that carries no device id fails here when the mapping names one.
  if (mapping.deviceId && mapping.deviceId != message.deviceId) return false;
  if (!mapping.argMatch) return true;
  if (message.args.empty()) return false;
  const OscArg& first = message.args.front();
  if (const auto wanted = mappingParseNumber(*mapping.argMatch)) {
    const auto value = mappingNumericValue(first);
    // The tolerance absorbs 32-bit rounding: a received 0.1 widens to about 0.1000000015, which
    // would not equal the parsed 0.1. A numeric argMatch doesn't match a text argument, even one
    // reading "1".
    return value && std::fabs(*value - *wanted) < 0.001;
  }
  const auto text = first.textValue();
  return text && *text == *mapping.argMatch;
}

std::vector<std::pair<std::optional<std::string>, OscMessage>> outboundFor(OscAppEvent event,
                                                                           const std::vector<OscMapping>& mappings) {
  std::vector<std::pair<std::optional<std::string>, OscMessage>> out;
  for (const auto& m : mappings) {
    // The direction test must come first, since buildOscMessage throws for inbound mappings. A
    // mapping with no event compares unequal to every event.
    if (m.direction == OscMappingDirection::outbound && m.event == event) out.emplace_back(m.deviceId, buildOscMessage(m));
  }
  return out;
}

namespace {

std::string_view trimmedView(std::string_view s) {
  const auto a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  // The last non-blank exists because the first was found, so the length is at least 1. The result
  // views the caller's text.
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

}  // namespace

std::vector<OscArgSpec> parseOscArgSpecs(std::string_view text) {
  std::vector<OscArgSpec> out;
  if (trimmedView(text).empty()) return out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto comma = text.find(',', start);
    const auto piece = trimmedView(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // One past the end stops the loop after the last piece. With "1," the next start equals the
    // size, which still gives a valid empty piece that is skipped.
    start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    if (piece.empty()) continue;
    if (piece == "T" || piece == "F" || piece == "N" || piece == "I") {
      // The order of these tests decides the type: "T" is a flag, "s:5" a text, "5" an "i", "5.0"
      // an "f" and "abc" an "s". Integers must be tried before numbers, as "5" parses as both.
      out.push_back({std::string(piece), ""});
    } else if (const auto colon = piece.find(':'); colon != std::string_view::npos && colon > 0) {
      // The split is at the first colon, so "s:a:b" keeps "a:b" as its value. The type is trimmed,
      // but blanks right after the colon stay in the value.
      out.push_back({std::string(trimmedView(piece.substr(0, colon))), std::string(piece.substr(colon + 1))});
    } else if (mappingParseInteger(piece)) {
      out.push_back({"i", std::string(piece)});
    } else if (mappingParseNumber(piece)) {
      out.push_back({"f", std::string(piece)});
    } else {
      out.push_back({"s", std::string(piece)});
    }
  }
  return out;
}

std::string oscArgSpecsText(const std::vector<OscArgSpec>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ", ";
    const bool flag = a.type == "T" || a.type == "F" || a.type == "N" || a.type == "I";
    out += flag ? a.type : a.type + ":" + a.value;
  }
  return out;
}

}  // namespace qzv::controls
