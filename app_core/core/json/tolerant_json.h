// Tolerant JSON records: the one way this program reads and writes records kept as JSON text.
//
// Such JSON is written by other versions of the application on other devices and arrives through
// sync, band shares and backups, so reading it never fails on a field and writing it back never
// loses what could not be read. Every record kept as JSON follows the same steps:
//
//   Reading (`fromJson` of an object):
//     TolerantJsonReader reader(object);
//     record.size = readJsonDouble(reader, "size").value_or(16.0);   // wrong type: recorded
//     ...                                                             // (missing/null: not)
//     record.unknownKeys = collectUnknownJsonKeys(object, kKnownKeys);
//     if (reader.recordedAnything()) record.unreadValues = reader.unreadValuesFor(record.toJson());
//
//   Writing (`toJson`):
//     Json out = Json::object();  ... known keys in the record's order ...
//     mergeUnreadJsonValues(out, unreadValues);
//     mergeUnknownJsonKeys(out, unknownKeys);
//
// So known keys come first in the record's order; a value that could not be read is written back
// in its key's place for as long as the field still writes what it wrote right after reading (a
// field the user changed writes the new value); unknown keys follow at the end in their stored
// order and never replace a key the record wrote. Unreadable entries of a map field and items of
// a list field are kept with `keepUnreadEntry` / `keepUnreadItem` and appended after the readable
// ones. A record's `copyWith` that clears an optional field drops that key's unread value
// (`dropUnreadValues`), so a cleared field stays cleared.
//
// Records hold the two carriers below; both are immutable and shared between copies of a record.
// This header only forward-declares the JSON type; include <nlohmann/json.hpp> where values are
// built or inspected.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace qzv::core {

// JSON values of records: objects keep their key order.
using Json = nlohmann::ordered_json;

// The entries of a stored object whose keys the record does not know, exactly as stored.
class UnknownJsonKeys {
 public:
  UnknownJsonKeys() = default;
  explicit UnknownJsonKeys(std::shared_ptr<const Json> object);
  bool empty() const;
  std::size_t size() const;
  // The entries as a JSON object (an empty object when there are none).
  const Json& object() const;
  bool sameAs(const UnknownJsonKeys& other) const { return object_ == other.object_; }

 private:
  std::shared_ptr<const Json> object_;  // null when empty
};

enum class UnreadJsonKind {
  value,    // a known key whose value has the wrong type (or, for a clamped number, is out of range)
  entries,  // a known key holding an object of which some entries could not be read
  items,    // a known key holding an array of which some items could not be read
};
std::string_view unreadJsonKindName(UnreadJsonKind kind);
// The names the sync engine's documents use for the same things.
using UnreadKind = UnreadJsonKind;

// One value that could not be read.
struct UnreadJsonValue {
  UnreadJsonKind kind = UnreadJsonKind::value;
  // value: the raw stored value; entries: an object of the raw entries; items: an array of the
  // raw items in stored order.
  std::shared_ptr<const Json> value;
  // value only: what the record's writer produced for the key right after reading; null stands
  // for "absent" (the writer left the key out). Unused for the other kinds.
  std::shared_ptr<const Json> readAs;

  // "UnreadJsonValue(value, "x", readAs: <absent>)"
  std::string toString() const;
};

using UnreadValue = UnreadJsonValue;

// The unread values of a record by JSON key, in recording order; immutable and shared.
class UnreadJsonValues {
 public:
  using Entry = std::pair<std::string, UnreadJsonValue>;
  UnreadJsonValues() = default;
  explicit UnreadJsonValues(std::vector<Entry> entries);

  bool empty() const { return !entries_ || entries_->empty(); }
  std::size_t size() const { return entries_ ? entries_->size() : 0; }
  const UnreadJsonValue* find(std::string_view key) const;
  const Entry* begin() const;
  const Entry* end() const;
  // True when both are the very same map (dropping nothing gives back the same map).
  bool sameAs(const UnreadJsonValues& other) const { return entries_ == other.entries_; }

 private:
  std::shared_ptr<const std::vector<Entry>> entries_;
};

// A fixed set of JSON keys (a record's known keys); build it once, as a static.
class JsonKeySet {
 public:
  JsonKeySet(std::initializer_list<std::string_view> keys) : keys_(keys) {}
  bool contains(std::string_view key) const { return keys_.count(key) != 0; }

 private:
  std::unordered_set<std::string_view> keys_;
};

// The expected type of a field.
enum class JsonType { text, boolean, integer, number, object, array };

// Reads one decoded JSON object and records what it could not read. Lives for one `fromJson`;
// the object must outlive it.
class TolerantJsonReader {
 public:
  explicit TolerantJsonReader(const Json& source);
  const Json& source() const { return source_; }

  // The value under `key`, or nullptr when the key is missing or holds null.
  const Json* raw(std::string_view key) const;

  // Records the stored value of `key` as unread (a later call for the key replaces the earlier
  // value in its place) and returns it; nullptr when the key is missing.
  const Json* keepUnreadValue(std::string_view key);
  // Records one unreadable entry of the object stored under `field`.
  const Json& keepUnreadEntry(std::string_view field, std::string_view entryKey, const Json& raw);
  // Records one unreadable item of the array stored under `field`.
  const Json& keepUnreadItem(std::string_view field, const Json& raw);

  bool recordedAnything() const { return !values_.empty() || !entries_.empty() || !items_.empty(); }

  // Any number under `key` as a double (`readJsonDouble`).
  std::optional<double> readDouble(std::string_view key);
  // The entries of `source` whose keys are not in `recognised` (`collectUnknownJsonKeys`).
  static UnknownJsonKeys unrecognisedEntries(const Json& source, const JsonKeySet& recognised);

  // The carrier of what was recorded, given the record's JSON as its writer produces it right after
  // reading: unread values (kind value, readAs from `written`) in recording order, then entries,
  // then items. An empty map when nothing was recorded.
  UnreadJsonValues unreadValuesFor(const Json& written) const;

 private:
  const Json& source_;
  std::unordered_map<std::string_view, const Json*> index_;  // the source's entries by key
  std::vector<std::pair<std::string, const Json*>> values_;
  std::vector<std::pair<std::string, std::unique_ptr<Json>>> entries_;  // field -> object
  std::vector<std::pair<std::string, std::unique_ptr<Json>>> items_;    // field -> array
};

// The value under `key` when it has the expected type (an integer counts as a number, a double does
// not count as an integer); nullptr when missing or null; a value of another type is recorded.
const Json* readJsonFieldAs(TolerantJsonReader& reader, std::string_view key, JsonType type);
std::optional<std::string> readJsonText(TolerantJsonReader& reader, std::string_view key);
std::optional<bool> readJsonBool(TolerantJsonReader& reader, std::string_view key);
// A number as an integer: a double is truncated toward zero, and recorded when it has a fraction.
std::optional<std::int64_t> readJsonInt(TolerantJsonReader& reader, std::string_view key);
// Any number as a double.
std::optional<double> readJsonDouble(TolerantJsonReader& reader, std::string_view key);
// `number` (already read from `key`) limited to [min, max]; an out-of-range value is recorded, so
// the stored value is written back while the field is unchanged.
double readClampedJsonNumber(TolerantJsonReader& reader, std::string_view key, double number, double min, double max);
std::int64_t readClampedJsonNumber(TolerantJsonReader& reader, std::string_view key, std::int64_t number,
                                   std::int64_t min, std::int64_t max);

// The entries of `object` whose keys are not in `known`, in stored order.
UnknownJsonKeys collectUnknownJsonKeys(const Json& object, const JsonKeySet& known);
// What the reader recorded, against the record's own JSON right after reading
// (`TolerantJsonReader::unreadValuesFor`).
UnreadJsonValues buildUnreadValues(const TolerantJsonReader& reader, const Json& written);

// Writes the unread values into `out` (an object being written): a value goes back where the
// record still writes what it wrote after reading (or where it writes nothing, when it wrote
// nothing); entries and items are appended to the object or array the record wrote.
Json& mergeUnreadJsonValues(Json& out, const UnreadJsonValues& unread);
// Appends each unknown entry whose key `out` does not have.
Json& mergeUnknownJsonKeys(Json& out, const UnknownJsonKeys& unknown);

// Equality as JSON: numbers by value (1 equals 1.0), objects regardless of key order, arrays item by
// item. A null pointer stands for "absent" and equals only itself.
bool jsonDeepEquals(const Json* a, const Json* b);
bool jsonDeepEquals(const Json& a, const Json& b);

// `unread` without `keys`; the very same map when none of them is in it.
UnreadJsonValues dropUnreadValues(const UnreadJsonValues& unread, std::initializer_list<std::string_view> keys);

// Decodes a JSON text; none when it is not JSON, or nests arrays and objects deeper than
// `kMaxJsonNesting`. Never throws.
inline constexpr std::size_t kMaxJsonNesting = 256;
std::optional<Json> decodeJsonText(std::string_view text);
// JSON text from outside the program (files, peers, the backend, the network, another program's
// drop) is read only through these two (or as a stream of values by `readOutsideJson`,
// outside_json_reader.h, which builds nothing nested): as nlohmann's parse without exceptions, a discarded value
// (`is_discarded()`) when the text is not JSON, and also when it nests arrays and objects deeper
// than `kMaxJsonNesting`, before anything is built, since copying, comparing and writing a value
// all recurse. `parseOutsideJson` keeps the objects' key order; `parseOutsidePlainJson` gives
// nlohmann's plain value. Never throw.
Json parseOutsideJson(std::string_view text);
nlohmann::json parseOutsidePlainJson(std::string_view text);
// Whether a JSON text nests arrays and objects at most `kMaxJsonNesting` deep (strings skipped).
bool jsonNestingAllowed(std::string_view text);
// The compact JSON text of a value (no white space; doubles keep a fraction, "1.0"); text that is
// not valid UTF-8 is written with U+FFFD.
std::string encodeJsonText(const Json& value);

// One member of a JSON object text: its key (unescaped) and where it lies in the text, from the
// key's opening quote to just after the value, the value starting at `valueBegin`.
struct JsonMemberSpan {
  std::string key;
  std::size_t begin = 0;
  std::size_t valueBegin = 0;
  std::size_t end = 0;
};
// The top-level members of a JSON object text in stored order, found in one strict walk without
// building the value, so that a few members can be read and replaced while the rest of the text
// stays as it is. None when the text is not an object that `decodeJsonText` would read (and for
// the one form the walk leaves to it: a text led by a byte-order mark).
std::optional<std::vector<JsonMemberSpan>> jsonObjectMembers(std::string_view text);

}  // namespace qzv::core
