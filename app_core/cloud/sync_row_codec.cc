// Local rows in the form the backend takes them.
#include "cloud/sync_row_codec.h"

#include <glib.h>

#include "database/date_time.h"
#include "database/schema.h"
#include "database/sqlite.h"

namespace qzv::cloud {

using database::ColumnKind;
using database::SqlValue;

// Converts rows and times between the local database's form and the backend's. Times pass through
// Unix microseconds on the way to text, and the schema's column kinds decide which integers are
// times or booleans. A row read here already carries UTC texts, while the upload step brings
// payloads from elsewhere to the same form.
std::string isoUtcText(std::int64_t unixMicros) {
  return database::DateTime::fromMicros(unixMicros, true).toIso8601();
}

std::optional<std::int64_t> parseIsoMicros(std::string_view text) {
  std::string s(text);
  // A bare date such as "2024-03-05" becomes local midnight, because GLib's parser needs a time
  // part.
  if (s.size() == 10 && s[4] == '-' && s[7] == '-') s += "T00:00:00";
  // The backend writes a space between date and time.
  if (s.size() > 10 && s[10] == ' ') s[10] = 'T';
  // The local zone applies only to text without its own zone or offset.
  GTimeZone* local = g_time_zone_new_local();
  GDateTime* parsed = g_date_time_new_from_iso8601(s.c_str(), local);
  g_time_zone_unref(local);
  if (!parsed) return std::nullopt;
  // The Unix value holds whole seconds, so the fraction is added separately: 9.25 s gives
  // 9,000,000 + 250,000.
  const std::int64_t micros = g_date_time_to_unix(parsed) * 1'000'000 + g_date_time_get_microsecond(parsed);
  g_date_time_unref(parsed);
  return micros;
}

std::optional<core::Json> readLocalRowMap(database::Connection& db, std::string_view table, std::string_view id) {
  // A table name cannot be a bound parameter, so it must match the schema before it is joined into
  // the SQL.
  const database::TableDefinition* definition = database::tableNamed(table);
  if (!definition) return std::nullopt;
  const auto rows = db.query("SELECT * FROM \"" + std::string(table) + "\" WHERE id = ? LIMIT 1", {SqlValue(id)});
  if (rows.empty()) return std::nullopt;
  core::Json out = core::Json::object();
  for (const auto& [name, value] : rows.front().entries()) {
    const database::ColumnDefinition* column = definition->column(name);
    if (value.isNull()) {
      out[name] = nullptr;
    } else if (column && column->kind == ColumnKind::time && value.isInteger()) {
      // Time columns hold whole seconds; the formatter takes microseconds.
      out[name] = isoUtcText(value.integer() * 1'000'000);
    } else if (column && column->kind == ColumnKind::boolean && value.isInteger()) {
      out[name] = value.integer() != 0;
    } else if (value.isInteger()) {
      out[name] = value.integer();
    } else if (value.isReal()) {
      out[name] = value.real();
    } else if (value.isText()) {
      out[name] = value.text();
    } else {
      out[name] = nullptr;  // blobs are not synced
    }
  }
  return out;
}

core::Json isoTimestampsForUpload(std::string_view table, const core::Json& payload) {
  const database::TableDefinition* definition = database::tableNamed(table);
  if (!definition || !payload.is_object()) return payload;
  core::Json out = payload;
  for (auto& [key, value] : out.items()) {
    const database::ColumnDefinition* column = definition->column(key);
    if (!column || column->kind != ColumnKind::time) continue;
    if (value.is_number_integer()) {
      value = isoUtcText(value.get<std::int64_t>() * 1'000'000);
    } else if (value.is_string()) {
      // Text that does not parse stays as it came.
      if (const auto micros = parseIsoMicros(value.get<std::string>())) value = isoUtcText(*micros);
    }
  }
  return out;
}

}  // namespace qzv::cloud
