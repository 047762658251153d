// Internal to the database folder: the conversions between row-record fields and SQL values that
// the generated rows.cc calls for every column. Included by .cc files only.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "core/errors.h"
#include "database/date_time.h"
#include "database/schema.h"
#include "database/sql_value.h"
#include "database/sqlite.h"
#include "database/value.h"

namespace qzv::database {

// ---- reading: a stored value into a field (throws RowMappingError)

void decodeValue(const SqlValue& v, std::string& out, const ColumnDefinition& c, std::string_view table);
void decodeValue(SqlValue&& v, std::string& out, const ColumnDefinition& c, std::string_view table);
void decodeValue(const SqlValue& v, std::int64_t& out, const ColumnDefinition& c, std::string_view table);
void decodeValue(const SqlValue& v, double& out, const ColumnDefinition& c, std::string_view table);
void decodeValue(const SqlValue& v, bool& out, const ColumnDefinition& c, std::string_view table);
void decodeValue(const SqlValue& v, DateTime& out, const ColumnDefinition& c, std::string_view table);
void decodeValue(const SqlValue& v, Blob& out, const ColumnDefinition& c, std::string_view table);
[[noreturn]] void failNullInNotNull(const ColumnDefinition& c, std::string_view table);

template <class T>
void decodeColumn(const SqlValue* v, T& out, const ColumnDefinition& c, std::string_view table) {
  if (!v || v->isNull()) failNullInNotNull(c, table);
  decodeValue(*v, out, c, table);
}
template <class T>
void decodeColumn(const SqlValue* v, std::optional<T>& out, const ColumnDefinition& c, std::string_view table) {
  if (!v || v->isNull()) {
    out.reset();
    return;
  }
  decodeValue(*v, out.emplace(), c, table);
}

// From the current row of a statement, without building a map. A column past the end reads as NULL.
SqlValue statementValue(const Statement& statement, int column);
template <class T>
void decodeColumn(const Statement& statement, int column, T& out, const ColumnDefinition& c, std::string_view table) {
  SqlValue v = statementValue(statement, column);
  if (v.isNull()) failNullInNotNull(c, table);
  decodeValue(std::move(v), out, c, table);
}
template <class T>
void decodeColumn(const Statement& statement, int column, std::optional<T>& out, const ColumnDefinition& c,
                  std::string_view table) {
  SqlValue v = statementValue(statement, column);
  if (v.isNull()) {
    out.reset();
    return;
  }
  decodeValue(std::move(v), out.emplace(), c, table);
}

// ---- writing: a field into its stored form

inline SqlValue encodeValue(const std::string& v) { return SqlValue(v); }
inline SqlValue encodeValue(std::int64_t v) { return SqlValue(v); }
inline SqlValue encodeValue(double v) { return SqlValue(v); }
inline SqlValue encodeValue(bool v) { return SqlValue::ofBool(v); }
inline SqlValue encodeValue(const DateTime& v) { return SqlValue(v.unixSeconds()); }
inline SqlValue encodeValue(const Blob& v) { return SqlValue(v); }
template <class T>
SqlValue encodeValue(const std::optional<T>& v) {
  return v ? encodeValue(*v) : SqlValue();
}

template <class T>
void addSlot(ColumnMap& map, const ColumnDefinition& c, const Value<T>& slot) {
  if (slot.present()) map.push_back({&c, encodeValue(slot.value())});
}
// Throws ColumnTypeError when a NOT NULL column holds a present null.
ColumnMap refuseNullInNotNull(ColumnMap map, std::string_view valueSetName);

// ---- JSON form

inline nlohmann::ordered_json jsonOf(const std::string& v) { return v; }
inline nlohmann::ordered_json jsonOf(std::int64_t v) { return v; }
inline nlohmann::ordered_json jsonOf(double v) { return v; }
inline nlohmann::ordered_json jsonOf(bool v) { return v; }
nlohmann::ordered_json jsonOf(const DateTime& v);
nlohmann::ordered_json jsonOf(const Blob& v);
template <class T>
nlohmann::ordered_json jsonOf(const std::optional<T>& v) {
  return v ? jsonOf(*v) : nlohmann::ordered_json(nullptr);
}

// ---- outbox payloads: a present slot under its key (a present null as null), an absent one left out

// A value as the JSON form gives it, but a time as ISO 8601 text in its own zone (a local time
// has no suffix).
template <class T>
nlohmann::ordered_json payloadValue(const T& v) {
  return jsonOf(v);
}
nlohmann::ordered_json payloadValue(const DateTime& v);

template <class T>
void putPayload(nlohmann::ordered_json& json, const char* key, const Value<T>& slot) {
  if (!slot.present()) return;
  json[key] = slot.value() ? payloadValue(*slot.value()) : nlohmann::ordered_json(nullptr);
}
// A time converted to UTC first ("...Z").
void putPayloadUtc(nlohmann::ordered_json& json, const char* key, const Value<DateTime>& slot);
// A text holding a JSON document, written as that document; a text that is no JSON stays a string.
void putPayloadJson(nlohmann::ordered_json& json, const char* key, const Value<std::string>& slot);

// ---- hashes (0.0 and -0.0 hash alike, as they compare equal)

std::size_t hashOf(const std::string& v);
std::size_t hashOf(std::int64_t v);
std::size_t hashOf(double v);
std::size_t hashOf(bool v);
std::size_t hashOf(const DateTime& v);
std::size_t hashOf(const Blob& v);
template <class T>
std::size_t hashOf(const std::optional<T>& v) {
  return v ? hashOf(*v) * 31 + 1 : 0;
}
template <class T>
void mixHash(std::size_t& h, const T& v) {
  h = h * 1000003u ^ hashOf(v);
}
std::size_t hashColumns(const ColumnMap& map);

}  // namespace qzv::database
