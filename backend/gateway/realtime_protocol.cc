// The realtime wire form.
#include "realtime_protocol.h"

#include "core/json/tolerant_json.h"
#include "core/utf16.h"

namespace qzv::backend {

using Json = nlohmann::json;

// Translates between the text or bytes of a realtime connection and PhoenixMessage values, and
// reads the change bindings out of a join. The "vsn" value picks the form for writing only;
// parsePhoenixMessage accepts both forms, turning the array into the object first so that one set
// of checks serves both. parseBinaryBroadcastPush builds the same kind of message from a binary
// frame, so later code need not know how it arrived. Malformed input gives nullopt, or an error
// text from readChangeBindings.
WireForm wireFormOf(std::string_view vsn) { return vsn == "2.0.0" ? WireForm::array : WireForm::object; }

std::optional<PhoenixMessage> parsePhoenixMessage(std::string_view frame) {
  auto j = qzv::core::parseOutsidePlainJson(frame);
  if (j.is_array()) {
    // The array carries no names, so a value is known by its position alone and the count must be
    // exactly five.
    if (j.size() != 5) return std::nullopt;
    j = Json{{"join_ref", j[0]}, {"ref", j[1]}, {"topic", j[2]}, {"event", j[3]}, {"payload", j[4]}};
  }
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  // Checks come before the reads below, because converting a JSON value of another type to a
  // string throws.
  const auto text = [&](const char* key) { return j.contains(key) && j[key].is_string(); };
  const auto textOrNull = [&](const char* key) { return !j.contains(key) || j[key].is_string() || j[key].is_null(); };
  if (!text("topic") || !text("event") || !textOrNull("ref") || !textOrNull("join_ref")) return std::nullopt;
  // An absent payload keeps the empty object of PhoenixMessage, but an explicit null is refused.
  // The array form always has this key, so its fifth element must be an object.
  if (j.contains("payload") && !j["payload"].is_object()) return std::nullopt;
  PhoenixMessage m;
  m.topic = j["topic"];
  m.event = j["event"];
  if (j.contains("payload")) m.payload = j["payload"];
  // An absent ref becomes null, so both forms end with the same value.
  m.ref = j.value("ref", Json());
  m.joinRef = j.value("join_ref", Json());
  return m;
}

std::string encodePhoenixMessage(const PhoenixMessage& m, WireForm form) {
  if (form == WireForm::array) return Json::array({m.joinRef, m.ref, m.topic, m.event, m.payload}).dump();
  return Json{{"topic", m.topic}, {"event", m.event}, {"payload", m.payload}, {"ref", m.ref}, {"join_ref", m.joinRef}}
      .dump();
}

std::variant<std::vector<ChangeBinding>, std::string> readChangeBindings(const Json& joinPayload, const Schema& schema,
                                                                         int& nextId) {
  std::vector<ChangeBinding> out;
  // A join without bindings is valid and gives an empty list, not an error.
  if (!joinPayload.contains("config") || !joinPayload["config"].is_object()) return out;
  const auto& config = joinPayload["config"];
  if (!config.contains("postgres_changes")) return out;
  if (!config["postgres_changes"].is_array()) return std::string("postgres_changes must be a list");
  for (const auto& spec : config["postgres_changes"]) {
    if (!spec.is_object()) return std::string("a postgres_changes binding must be an object");
    ChangeBinding b;
    // An absent event means "*". One that is not text becomes "", which the check below refuses.
    b.event = spec.value("event", Json("*")).is_string() ? spec.value("event", "*") : "";
    if (b.event != "*" && b.event != "INSERT" && b.event != "UPDATE" && b.event != "DELETE")
      return std::string("unknown event in a postgres_changes binding");
    // Comparing JSON values rather than strings also refuses a schema that is not text, without a
    // conversion that could throw.
    if (spec.value("schema", Json("public")) != Json("public")) return std::string("only the schema public is served");
    if (!spec.contains("table") || !spec["table"].is_string()) return std::string("a binding must name a table");
    b.table = spec["table"];
    const auto table = schema.find(b.table);
    if (table == schema.end()) return "unknown table " + b.table;
    if (spec.contains("filter")) {
      if (!spec["filter"].is_string()) return std::string("a filter must be text");
      b.filter = spec["filter"];
      // Only the first '=' separates: "band_id=eq.b1" gives the column "band_id", the condition
      // "eq.b1" and the operator "eq". Further '=' signs stay in the value.
      const auto eq = b.filter.find('=');
      if (eq == std::string::npos) return "cannot read the filter " + b.filter;
      const auto column = b.filter.substr(0, eq);
      const auto condition = b.filter.substr(eq + 1);
      const auto op = condition.substr(0, condition.find('.'));
      // Without a '.', the operator is the whole condition, so "band_id=eq" would pass the
      // operator list; the separate test for the dot refuses it.
      if (!table->second.count(column) || condition.find('.') == std::string::npos ||
          (op != "eq" && op != "neq" && op != "lt" && op != "lte" && op != "gt" && op != "gte" && op != "in"))
        return "cannot read the filter " + b.filter;
      b.filterParams.emplace_back(column, condition);
    }
    // The number is taken once a binding has passed. If nextId is 7 and the second of two bindings
    // is refused, the join fails but nextId stays at 8.
    b.id = nextId++;
    out.push_back(std::move(b));
  }
  return out;
}

std::optional<PhoenixMessage> parseBinaryBroadcastPush(std::string_view frame) {
  constexpr unsigned char kUserBroadcastPush = 3;
  constexpr unsigned char kJsonEncoding = 1;
  constexpr std::size_t kHeader = 7;
  // The size is tested first, since bytes 0 to 6 are read without a further check.
  if (frame.size() < kHeader || static_cast<unsigned char>(frame[0]) != kUserBroadcastPush ||
      static_cast<unsigned char>(frame[6]) != kJsonEncoding)
    return std::nullopt;
  std::size_t offset = kHeader;
  std::string_view parts[5];
  for (int i = 0; i < 5; ++i) {
    // The cast keeps lengths of 128 to 255 from turning negative where char is signed.
    const std::size_t length = static_cast<unsigned char>(frame[1 + i]);
    // The offset never passes the end of the frame, so this subtraction cannot wrap; adding offset
    // and length is left until the length is known to fit.
    if (frame.size() - offset < length) return std::nullopt;
    parts[i] = frame.substr(offset, length);
    offset += length;
  }
  auto payload = qzv::core::parseOutsidePlainJson(frame.substr(offset));
  // Topic and event are required, while an empty join ref or ref is allowed and becomes null
  // below.
  if (payload.is_discarded() || parts[2].empty() || parts[3].empty()) return std::nullopt;
  // The join ref, ref, topic and event are texts of the wire form: bytes that are not UTF-8 make
  // no message (written out again, they could not be JSON).
  for (int i = 0; i < 4; ++i)
    if (!qzv::core::isValidUtf8(parts[i])) return std::nullopt;
  PhoenixMessage m;
  m.topic = std::string(parts[2]);
  m.event = "broadcast";
  m.payload = {{"type", "broadcast"}, {"event", std::string(parts[3])}, {"payload", std::move(payload)}};
  // The metadata (instructions to the server such as "persist") is checked, not relayed.
  if (!parts[4].empty() && !qzv::core::parseOutsidePlainJson(parts[4]).is_object()) return std::nullopt;
  m.ref = parts[1].empty() ? nlohmann::json() : nlohmann::json(std::string(parts[1]));
  m.joinRef = parts[0].empty() ? nlohmann::json() : nlohmann::json(std::string(parts[0]));
  return m;
}

}  // namespace qzv::backend
