// Internal to the database folder: the conversions between row-record fields and SQL values that
// the generated rows.cc calls for every column.
#include "database/row_codec.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <functional>

#include "core/json/tolerant_json.h"
#include "database/time_text.h"

namespace qzv::database {

namespace {

// A date-time holds at most 8,640,000,000,000,000 milliseconds either side of the epoch.
constexpr std::int64_t kMaxUnixSeconds = 8'640'000'000'000;

// Builds the RowMappingError text as table.column, the stored value and the expected kind, such as
// "songs.title: ... is not a text". Being noreturn, it lets the decoders below go on as if the
// value had matched.
[[noreturn]] void failKind(const SqlValue& v, const ColumnDefinition& c, std::string_view table, const char* what) {
  throw RowMappingError(std::string(table) + "." + std::string(c.name) + ": " + v.toString() + " is not " + what);
}

// Common reading of a stored value as a whole number, used by the integer, boolean and time
// decoders. NULL, a blob or a value that does not fit gives nullopt, and the caller words the
// error.
std::optional<std::int64_t> integerOf(const SqlValue& v) {
  switch (v.type()) {
    case SqlValue::Type::integer:
      return v.integer();
    case SqlValue::Type::real: {
      const double d = v.real();
      // The bound is 2^63 as a double. It is refused at the top, because the largest int64 is 2^63
      // - 1, but -2^63 itself fits. The cast below would be undefined for anything outside, or for
      // NaN.
      if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d < -9.2233720368547758e18) return std::nullopt;
      // Towards zero: 2.9 gives 2 and -2.9 gives -2.
      return static_cast<std::int64_t>(d);  // truncated
    }
    case SqlValue::Type::text: {
      const std::string& t = v.text();
      std::int64_t out = 0;
      const char* begin = t.data();
      const char* end = t.data() + t.size();
      // std::from_chars takes a minus sign but no plus sign, so "+7" is read from the 7.
      if (begin != end && *begin == '+') ++begin;
      auto [ptr, ec] = std::from_chars(begin, end, out);
      // The whole text must be the number: "12", "-3" and "+7" pass, while "12a", "1.5", an empty
      // text and a number beyond 64 bits do not.
      if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
      return out;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

void failNullInNotNull(const ColumnDefinition& c, std::string_view table) {
  throw RowMappingError(std::string(table) + "." + std::string(c.name) + " is NULL, but the column is NOT NULL");
}

// Numbers are accepted and turned into text, so an integer 42 reads as "42". A blob fails.
void decodeValue(const SqlValue& v, std::string& out, const ColumnDefinition& c, std::string_view table) {
  switch (v.type()) {
    case SqlValue::Type::text:
      out = v.text();
      return;
    case SqlValue::Type::integer:
      out = std::to_string(v.integer());
      return;
    case SqlValue::Type::real:
      out = core::doubleToText(v.real());
      return;
    default:
      failKind(v, c, table, "a text");
  }
}

// Takes the string out of v instead of copying it, so v must not be read afterwards. The
// decodeColumn templates for statements come here with a local value they no longer need.
void decodeValue(SqlValue&& v, std::string& out, const ColumnDefinition& c, std::string_view table) {
  if (v.isText())
    out = v.takeText();
  else
    decodeValue(static_cast<const SqlValue&>(v), out, c, table);
}

void decodeValue(const SqlValue& v, std::int64_t& out, const ColumnDefinition& c, std::string_view table) {
  auto i = integerOf(v);
  if (!i) failKind(v, c, table, "an integer");
  out = *i;
}

// Integers widen to double, losing exactness beyond 2^53. Text is not parsed here, unlike in the
// integer decoder: "1.5" fails.
void decodeValue(const SqlValue& v, double& out, const ColumnDefinition& c, std::string_view table) {
  if (v.isReal())
    out = v.real();
  else if (v.isInteger())
    out = static_cast<double>(v.integer());
  else
    failKind(v, c, table, "a number");
}

// A real is compared directly rather than through integerOf, which would truncate 0.5 to 0 and
// make it false. Text that reads as a number follows the number, so "0" is false; other text, even
// empty, is true.
void decodeValue(const SqlValue& v, bool& out, const ColumnDefinition& c, std::string_view table) {
  // 0 is false; any other value is true.
  if (v.isInteger())
    out = v.integer() != 0;
  else if (v.isReal())
    out = v.real() != 0;
  else if (auto i = integerOf(v))
    out = *i != 0;
  else if (v.isText())
    out = true;
  else
    failKind(v, c, table, "a boolean");
}

void decodeValue(const SqlValue& v, DateTime& out, const ColumnDefinition& c, std::string_view table) {
  auto seconds = integerOf(v);
  if (!seconds) failKind(v, c, table, "a time in Unix seconds");
  // Checked before the conversion. At the limit, 8,640,000,000,000 seconds are 8.64e18
  // microseconds, which still fits in 64 bits.
  if (*seconds > kMaxUnixSeconds || *seconds < -kMaxUnixSeconds) failKind(v, c, table, "a time within range");
  out = DateTime::fromUnixSeconds(*seconds);
}

void decodeValue(const SqlValue& v, Blob& out, const ColumnDefinition& c, std::string_view table) {
  if (v.isBlob())
    out = v.blob();
  else if (v.isText())
    out = Blob(v.text().begin(), v.text().end());
  else
    failKind(v, c, table, "a blob");
}

SqlValue statementValue(const Statement& statement, int column) {
  // The default SqlValue is NULL, so a column missing from the result fails a plain field and
  // empties an optional one.
  if (column >= statement.columnCount()) return {};
  return statement.column(column);
}

// Passes the map through unchanged unless it throws, so it can wrap the building of a map.
ColumnMap refuseNullInNotNull(ColumnMap map, std::string_view valueSetName) {
  for (const auto& entry : map) {
    if (entry.value.isNull() && !entry.column->nullable)
      throw ColumnTypeError(std::string(valueSetName) + "." + std::string(entry.column->field) +
                            ": null given for a column that is NOT NULL");
  }
  return map;
}

nlohmann::ordered_json jsonOf(const DateTime& v) {
  // Milliseconds since the epoch, rounded down.
  const std::int64_t us = v.microsSinceEpoch();
  std::int64_t ms = us / 1000;
  // Division truncates towards zero, so negative times with a remainder go one lower: -1500
  // microseconds give -1, then -2.
  if (us % 1000 < 0) --ms;
  return ms;
}

nlohmann::ordered_json jsonOf(const Blob& v) {
  // One number from 0 to 255 per byte; an empty blob gives an empty array, not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (auto b : v) out.push_back(b);
  return out;
}

// As a non-template overload this wins over the payloadValue template, which would give
// milliseconds.
nlohmann::ordered_json payloadValue(const DateTime& v) { return isoTimeText(v); }

void putPayloadUtc(nlohmann::ordered_json& json, const char* key, const Value<DateTime>& slot) {
  if (!slot.present()) return;
  json[key] = slot.value() ? nlohmann::ordered_json(isoTimeText(slot.value()->toUtc())) : nlohmann::ordered_json(nullptr);
}

void putPayloadJson(nlohmann::ordered_json& json, const char* key, const Value<std::string>& slot) {
  if (!slot.present()) return;
  if (!slot.value()) {
    json[key] = nullptr;
    return;
  }
  // A parse failure comes back as a discarded value rather than an exception, and the raw text is
  // then kept as a string.
  auto parsed = core::parseOutsideJson(*slot.value());
  json[key] = parsed.is_discarded() ? nlohmann::ordered_json(*slot.value()) : std::move(parsed);
}

std::size_t hashOf(const std::string& v) { return std::hash<std::string>()(v); }
std::size_t hashOf(std::int64_t v) { return std::hash<std::int64_t>()(v); }
// Both zeros compare equal to 0 and so share one hash.
std::size_t hashOf(double v) { return v == 0 ? 0 : std::hash<double>()(v); }
std::size_t hashOf(bool v) { return v ? 1231 : 1237; }
// The UTC flag counts, so the same instant as UTC and as local time gives different hashes.
std::size_t hashOf(const DateTime& v) { return hashOf(v.microsSinceEpoch()) * 2 + (v.isUtc() ? 1 : 0); }
std::size_t hashOf(const Blob& v) {
  return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
}

// Depends on the order of the entries and on the stored type as well as the value. NULL is mixed
// in as -1, so a NULL and an integer -1 in the same column hash alike.
std::size_t hashColumns(const ColumnMap& map) {
  std::size_t h = 0;
  for (const auto& entry : map) {
    h = h * 1000003u ^ std::hash<std::string_view>()(entry.column->name);
    const auto& v = entry.value;
    switch (v.type()) {
      case SqlValue::Type::null:
        mixHash(h, std::int64_t{-1});
        break;
      case SqlValue::Type::integer:
        mixHash(h, v.integer());
        break;
      case SqlValue::Type::real:
        mixHash(h, v.real());
        break;
      case SqlValue::Type::text:
        mixHash(h, v.text());
        break;
      case SqlValue::Type::blob:
        mixHash(h, v.blob());
        break;
    }
  }
  return h;
}

}  // namespace qzv::database
