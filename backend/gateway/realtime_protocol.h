// The realtime wire form: Phoenix channel messages as JSON objects ({"topic", "event",
// "payload", "ref", "join_ref"}, protocol version 1.0.0) or arrays ([join_ref, ref, topic, event,
// payload], version 2.0.0), and the postgres_changes bindings a channel joins with.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rest_query.h"

namespace qzv::backend {

struct PhoenixMessage {
  std::string topic;
  std::string event;
  nlohmann::json payload = nlohmann::json::object();
  nlohmann::json ref;      // text or null
  nlohmann::json joinRef;  // text or null
};

enum class WireForm { object, array };

// The form of a connection's "vsn" query value: arrays for "2.0.0", objects otherwise.
WireForm wireFormOf(std::string_view vsn);

// One frame's message, in either form; none when the frame is not such a message (not JSON,
// neither an object nor an array of five, a topic or event that is not text, a payload that is
// not an object).
std::optional<PhoenixMessage> parsePhoenixMessage(std::string_view frame);
std::string encodePhoenixMessage(const PhoenixMessage& m, WireForm form = WireForm::object);

// A broadcast pushed as a binary frame (clients of version 2.0.0): kind 3, then the byte lengths
// of join_ref, ref, topic, event and metadata, the payload's encoding (1: JSON), those texts and
// the payload. It reads as the "broadcast" message {"type": "broadcast", "event", "payload"}; none
// for any other frame, a payload or metadata that is not JSON, or lengths that overrun the frame.
std::optional<PhoenixMessage> parseBinaryBroadcastPush(std::string_view frame);

// A postgres_changes binding of a joined channel.
struct ChangeBinding {
  int id = 0;
  std::string event;  // "*", "INSERT", "UPDATE" or "DELETE"
  std::string table;
  std::string filter;  // "column=op.value" or empty
  QueryParams filterParams;  // the filter as a query of the table

  bool matches(std::string_view table, std::string_view type) const {
    return this->table == table && (event == "*" || event == type);
  }
};

// The bindings of a phx_join payload ("config": {"postgres_changes": [...]}), numbered from
// `nextId`; an error text when one names no table of the schema, an unknown event or a filter
// the gateway does not read.
std::variant<std::vector<ChangeBinding>, std::string> readChangeBindings(const nlohmann::json& joinPayload,
                                                                         const Schema& schema, int& nextId);

}  // namespace qzv::backend
