// Local rows in the form the backend takes them: a JSON object of column name to value, times as
// ISO-8601 UTC texts, booleans as true and false.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/tolerant_json.h"

namespace qzv::database {
class Connection;
}

namespace qzv::cloud {

// The local row of a synced table by id, or none (also for a table that is not the database's).
std::optional<core::Json> readLocalRowMap(database::Connection& db, std::string_view table, std::string_view id);

// The payload object with the table's time columns (ISO text in the local zone, or Unix seconds)
// turned into ISO-8601 UTC texts; other keys as they are.
core::Json isoTimestampsForUpload(std::string_view table, const core::Json& payload);

// A time in Unix microseconds as the backend's ISO-8601 UTC text ("2024-03-05T14:07:09.000Z").
std::string isoUtcText(std::int64_t unixMicros);
// The Unix microseconds of an ISO-8601 text (local time when it has no zone); none when it does
// not parse.
std::optional<std::int64_t> parseIsoMicros(std::string_view text);

}  // namespace qzv::cloud
