// Tolerant JSON records: the one way this program reads and writes records kept as JSON text.
#include "core/json/tolerant_json.h"

#include "core/json/json_members.h"
#include "core/json/json_string.h"
#include "core/json/outside_json_reader.h"
#include "core/utf16.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qzv::core {

namespace {

// Reads JSON records field by field and writes them back without losing what could not be read.
// TolerantJsonReader indexes the source object; the typed read functions return a value or
// nothing, and have the reader record a stored value that does not fit. unreadValuesFor then pairs
// those records with what was written in their place, collectUnknownJsonKeys gathers the keys
// outside a known set, and the two merge functions put both back into a newly written object. Deep
// comparison, depth-limited parsing, a text writer and a walk over an object's members without
// building values support this.
const Json& emptyObject() {
  static const Json empty = Json::object();
  return empty;
}

// Position of `key` in a vector of (key, value) pairs, or npos.
template <class V>
std::size_t indexOf(const std::vector<std::pair<std::string, V>>& v, std::string_view key) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i].first == key) return i;
  }
  return static_cast<std::size_t>(-1);
}

bool hasType(const Json& v, JsonType type) {
  switch (type) {
    case JsonType::text:
      return v.is_string();
    case JsonType::boolean:
      return v.is_boolean();
    case JsonType::integer:
      return v.is_number_integer();
    case JsonType::number:
      return v.is_number();
    case JsonType::object:
      return v.is_object();
    case JsonType::array:
      return v.is_array();
  }
  return false;
}

// Compares by value across the library's three number kinds, so 1 equals 1.0. An integer against a
// float is compared as doubles; two integers are compared exactly.
bool numbersEqual(const Json& a, const Json& b) {
  // The same kind of number: compared as stored.
  if (a.type() == b.type()) {
    switch (a.type()) {
      case Json::value_t::number_integer:
        return *a.get_ptr<const Json::number_integer_t*>() == *b.get_ptr<const Json::number_integer_t*>();
      case Json::value_t::number_unsigned:
        return *a.get_ptr<const Json::number_unsigned_t*>() == *b.get_ptr<const Json::number_unsigned_t*>();
      case Json::value_t::number_float:
        return *a.get_ptr<const Json::number_float_t*>() == *b.get_ptr<const Json::number_float_t*>();
      default: break;
    }
  }
  // The kinds differ here, so exactly one side is unsigned. The sign is checked before the cast,
  // since -1 would otherwise turn into the largest unsigned value and equal it.
  if (a.is_number_integer() && b.is_number_integer()) {
    const bool au = a.is_number_unsigned();
    const std::uint64_t u = au ? a.get<std::uint64_t>() : b.get<std::uint64_t>();
    const std::int64_t s = au ? b.get<std::int64_t>() : a.get<std::int64_t>();
    return s >= 0 && static_cast<std::uint64_t>(s) == u;
  }
  return a.get<double>() == b.get<double>();
}

}  // namespace

UnknownJsonKeys::UnknownJsonKeys(std::shared_ptr<const Json> object) : object_(std::move(object)) {
  // An empty object is stored as no object, which lets empty() test only the pointer.
  if (object_ && object_->empty()) object_.reset();
}
bool UnknownJsonKeys::empty() const { return !object_; }
std::size_t UnknownJsonKeys::size() const { return object_ ? object_->size() : 0; }
const Json& UnknownJsonKeys::object() const { return object_ ? *object_ : emptyObject(); }

std::string_view unreadJsonKindName(UnreadJsonKind kind) {
  switch (kind) {
    case UnreadJsonKind::value:
      return "value";
    case UnreadJsonKind::entries:
      return "entries";
    case UnreadJsonKind::items:
      return "items";
  }
  return "value";
}

std::string UnreadJsonValue::toString() const {
  std::string out = "UnreadJsonValue(";
  out += unreadJsonKindName(kind);
  out += ", " + (value ? encodeJsonText(*value) : std::string("null"));
  out += ", readAs: ";
  if (kind != UnreadJsonKind::value) {
    out += "null";
  } else {
    // A missing readAs means that nothing was written under the key; it prints as <absent> to stay
    // distinct from a written JSON null.
    out += readAs ? encodeJsonText(*readAs) : std::string("<absent>");
  }
  return out + ")";
}

UnreadJsonValues::UnreadJsonValues(std::vector<Entry> entries) {
  // No entries means a null entries_, and begin() and end() are then both null, so a range loop
  // over it runs zero times.
  if (!entries.empty()) entries_ = std::make_shared<const std::vector<Entry>>(std::move(entries));
}

const UnreadJsonValue* UnreadJsonValues::find(std::string_view key) const {
  if (!entries_) return nullptr;
  for (const Entry& e : *entries_) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}
const UnreadJsonValues::Entry* UnreadJsonValues::begin() const { return entries_ ? entries_->data() : nullptr; }
const UnreadJsonValues::Entry* UnreadJsonValues::end() const {
  return entries_ ? entries_->data() + entries_->size() : nullptr;
}

// The index points at the values inside source_, so these must stay in place while the reader is
// used. A source that is not an object leaves the index empty, and every key then reads as absent.
TolerantJsonReader::TolerantJsonReader(const Json& source) : source_(source) {
  if (!source_.is_object()) return;
  index_.reserve(source_.size());
  for (auto it = source_.begin(); it != source_.end(); ++it) index_.emplace(it.key(), &it.value());
}

// An absent key and a stored null look the same to the caller: both give null, and neither is
// recorded.
const Json* TolerantJsonReader::raw(std::string_view key) const {
  const auto it = index_.find(key);
  if (it == index_.end() || it->second->is_null()) return nullptr;
  return it->second;
}

// Records the stored value under its key, a stored null included, and does nothing for an absent
// key. One key may be recorded twice, as when 500.5 is first cut to 500 and then clamped to 100;
// it still has one entry.
const Json* TolerantJsonReader::keepUnreadValue(std::string_view key) {
  const auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  if (const std::size_t i = indexOf(values_, key); i != static_cast<std::size_t>(-1)) {
    values_[i].second = it->second;
  } else {
    values_.emplace_back(std::string(key), it->second);
  }
  return it->second;
}

// Gathers the unreadable entries of one map field into a single object, created at the first of
// them. The same entry key again replaces the earlier value.
const Json& TolerantJsonReader::keepUnreadEntry(std::string_view field, std::string_view entryKey, const Json& raw) {
  std::size_t i = indexOf(entries_, field);
  if (i == static_cast<std::size_t>(-1)) {
    entries_.emplace_back(std::string(field), std::make_unique<Json>(Json::object()));
    i = entries_.size() - 1;
  }
  (*entries_[i].second)[std::string(entryKey)] = raw;
  return raw;
}

// Gathers the unreadable items of one list field in the order of the calls; their positions in the
// stored list are not kept.
const Json& TolerantJsonReader::keepUnreadItem(std::string_view field, const Json& raw) {
  std::size_t i = indexOf(items_, field);
  if (i == static_cast<std::size_t>(-1)) {
    items_.emplace_back(std::string(field), std::make_unique<Json>(Json::array()));
    i = items_.size() - 1;
  }
  items_[i].second->push_back(raw);
  return raw;
}

// Turns the records into values that outlive the reader by copying them. `written` is the object
// the record writes for what was just read: the value found there is kept as readAs, so that
// mergeUnreadJsonValues can later tell whether the field has changed since.
UnreadJsonValues TolerantJsonReader::unreadValuesFor(const Json& written) const {
  if (!recordedAnything()) return {};
  std::vector<UnreadJsonValues::Entry> out;
  auto put = [&](const std::string& key, UnreadJsonValue v) {
    // A field recorded in more than one way ends with one entry, the last put: items win over
    // entries, and entries over a whole value.
    if (const std::size_t i = indexOf(out, key); i != static_cast<std::size_t>(-1)) {
      out[i].second = std::move(v);
    } else {
      out.emplace_back(key, std::move(v));
    }
  };
  for (const auto& [key, rawValue] : values_) {
    std::shared_ptr<const Json> readAs;
    if (written.is_object()) {
      if (const auto it = written.find(key); it != written.end()) readAs = std::make_shared<const Json>(*it);
    }
    put(key, UnreadJsonValue{UnreadJsonKind::value, std::make_shared<const Json>(*rawValue), std::move(readAs)});
  }
  for (const auto& [field, object] : entries_) {
    put(field, UnreadJsonValue{UnreadJsonKind::entries, std::make_shared<const Json>(*object), nullptr});
  }
  for (const auto& [field, array] : items_) {
    put(field, UnreadJsonValue{UnreadJsonKind::items, std::make_shared<const Json>(*array), nullptr});
  }
  return UnreadJsonValues(std::move(out));
}

// Null means absent, stored as null, or of another type; only the last is recorded, so that the
// stored value can be written back later.
const Json* readJsonFieldAs(TolerantJsonReader& reader, std::string_view key, JsonType type) {
  const Json* v = reader.raw(key);
  if (!v) return nullptr;
  if (hasType(*v, type)) return v;
  reader.keepUnreadValue(key);
  return nullptr;
}

std::optional<std::string> readJsonText(TolerantJsonReader& reader, std::string_view key) {
  if (const Json* v = readJsonFieldAs(reader, key, JsonType::text)) return v->get<std::string>();
  return std::nullopt;
}

std::optional<bool> readJsonBool(TolerantJsonReader& reader, std::string_view key) {
  if (const Json* v = readJsonFieldAs(reader, key, JsonType::boolean)) return v->get<bool>();
  return std::nullopt;
}

// Accepts any JSON number and brings it into the signed 64-bit range. Whenever the result differs
// from the stored number, that number is recorded: 3.7 reads as 3 and is kept, while 3.0 reads as
// 3 with nothing to keep.
std::optional<std::int64_t> readJsonInt(TolerantJsonReader& reader, std::string_view key) {
  const Json* v = readJsonFieldAs(reader, key, JsonType::number);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    reader.keepUnreadValue(key);  // saturated; the stored value is written back
    return std::numeric_limits<std::int64_t>::max();
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  const double d = v->get<double>();
  // The fraction is cut toward zero, so -3.7 gives -3.
  const double whole = std::trunc(d);
  if (whole != d) reader.keepUnreadValue(key);
  // Values beyond the integer range saturate (the stored value is kept as it is).
  if (whole >= 9.2233720368547758e18) {
    reader.keepUnreadValue(key);
    return std::numeric_limits<std::int64_t>::max();
  }
  // The bounds are 2^63 and its negative. Converting a double outside the integer's range is
  // undefined in C++, so both tests must come before the final cast.
  if (whole <= -9.2233720368547758e18) {
    reader.keepUnreadValue(key);
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(whole);
}

std::optional<double> readJsonDouble(TolerantJsonReader& reader, std::string_view key) {
  if (const Json* v = readJsonFieldAs(reader, key, JsonType::number)) return v->get<double>();
  return std::nullopt;
}

// `number` is the value already read from `key`; the key serves only to record the stored value
// when the limits change it. With limits 0 and 100, a stored 250 gives 100 and 250 is kept.
double readClampedJsonNumber(TolerantJsonReader& reader, std::string_view key, double number, double min, double max) {
  // Written with negated comparisons so that NaN, for which both are false, is returned as it is.
  if (!(number < min) && !(number > max)) return number;
  reader.keepUnreadValue(key);
  return number < min ? min : max;
}

std::int64_t readClampedJsonNumber(TolerantJsonReader& reader, std::string_view key, std::int64_t number,
                                   std::int64_t min, std::int64_t max) {
  if (number >= min && number <= max) return number;
  reader.keepUnreadValue(key);
  return number < min ? min : max;
}

namespace {
// The entries of an object as the vector they are kept in: appending a key known to be new
// skips the ordered map's linear search, which makes writing many keys quadratic.
using ObjectEntries = std::vector<std::pair<const std::string, Json>>;
// Appending through this vector bypasses the map's check for duplicates, so a caller must know
// that the key is new. The value must already be an object, as get_ref throws for another type.
ObjectEntries& entriesOf(Json& object) { return object.get_ref<Json::object_t&>(); }
}  // namespace

UnknownJsonKeys collectUnknownJsonKeys(const Json& object, const JsonKeySet& known) {
  if (!object.is_object()) return {};
  std::shared_ptr<Json> out;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (known.contains(it.key())) continue;
    // The object is created at the first unknown key, so a record with none costs no allocation.
    if (!out) out = std::make_shared<Json>(Json::object());
    // The source's keys are unique.
    entriesOf(*out).emplace_back(it.key(), it.value());
  }
  return UnknownJsonKeys(std::move(out));
}

// Puts the recorded values back into a newly written object without undoing later changes. Say
// "volume" was stored as "loud" and read as the default 50: if 50 is still written, "loud"
// returns; if it is now 70, 70 stays.
Json& mergeUnreadJsonValues(Json& out, const UnreadJsonValues& unread) {
  for (const auto& [key, u] : unread) {
    const auto it = out.find(key);
    const Json* current = it != out.end() ? &*it : nullptr;
    switch (u.kind) {
      case UnreadJsonKind::items:
        if (!current) {
          out[key] = *u.value;
        } else if (current->is_array()) {
          Json merged = *current;
          for (const Json& item : *u.value) merged.push_back(item);
          *it = std::move(merged);
        }
        break;
      case UnreadJsonKind::entries:
        if (!current) {
          out[key] = *u.value;
        } else if (current->is_object()) {
          Json merged = *current;
          for (auto e = u.value->begin(); e != u.value->end(); ++e) {
            // An entry that the record writes under the same key wins over the kept one.
            if (merged.find(e.key()) == merged.end()) merged[e.key()] = e.value();
          }
          *it = std::move(merged);
        }
        break;
      case UnreadJsonKind::value:
        // Both sides may be null pointers: the key was absent after reading and still is, so the
        // stored value returns. A key that was written then but has been removed since differs,
        // and stays removed.
        if (jsonDeepEquals(current, u.readAs.get())) {
          if (current) {
            *it = *u.value;
          } else {
            out[key] = *u.value;
          }
        }
        break;
    }
  }
  return out;
}

Json& mergeUnknownJsonKeys(Json& out, const UnknownJsonKeys& unknown) {
  const Json& object = unknown.object();
  if (object.empty()) return out;
  ObjectEntries& entries = entriesOf(out);
  // Room for every entry first, so that the keys seen below stay where they are.
  entries.reserve(entries.size() + object.size());
  std::unordered_set<std::string_view> present;
  present.reserve(entries.size() + object.size());
  for (const auto& [key, value] : entries) present.insert(key);
  for (auto it = object.begin(); it != object.end(); ++it) {
    // A key already in the output wins over the unknown one.
    if (present.count(it.key()) != 0) continue;
    entries.emplace_back(it.key(), it.value());
    // The view must refer to the key just stored in `entries`; the set holds no text of its own.
    present.insert(entries.back().first);
  }
  return out;
}

// Only two null pointers are equal to each other, so an absent value is not the same as a stored
// JSON null.
bool jsonDeepEquals(const Json* a, const Json* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return jsonDeepEquals(*a, *b);
}

bool jsonDeepEquals(const Json& a, const Json& b) {
  if (&a == &b) return true;
  // Numbers come before the type test, which would tell 1 and 1.0 apart.
  if (a.is_number() && b.is_number()) return numbersEqual(a, b);
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // The stored members, walked directly (the library's iterators cost more than the compare).
    const auto& ma = a.get_ref<const Json::object_t&>();
    const auto& mb = b.get_ref<const Json::object_t&>();
    // Keys are unique within each object, so with equal sizes it is enough to find every member of
    // `a` in `b`; nothing can then be left over in `b`.
    if (ma.size() != mb.size()) return false;
    // Kept documents usually keep their key order: compare in one pass while the keys line up.
    auto ia = ma.begin();
    for (auto ib = mb.begin(); ia != ma.end() && ia->first == ib->first; ++ia, ++ib) {
      if (!jsonDeepEquals(ia->second, ib->second)) return false;
    }
    if (ia == ma.end()) return true;
    // Another order: look the rest up through an index of b's keys (an ordered object's own find
    // walks its keys one by one): one open-addressing table in one allocation, keys by hash.
    struct Slot {
      std::size_t hash = 0;
      const Json::object_t::value_type* member = nullptr;
    };
    // The capacity is a power of two, so that the mask can replace a division, and at least twice
    // the member count: 20 members get 64 slots. At least half the slots stay empty, so every
    // probe for a missing key ends at one.
    std::size_t capacity = 16;
    while (capacity < 2 * mb.size()) capacity <<= 1;
    const std::size_t mask = capacity - 1;
    std::vector<Slot> slots(capacity);
    // FNV-1a, inlined: keys are short, and a library hash call costs more than the bytes.
    const auto hashOf = [](const std::string& key) {
      std::size_t h = 14695981039346656037ull;
      for (const unsigned char c : key) h = (h ^ c) * 1099511628211ull;
      // Folds the upper bits into the lower ones, since the mask keeps only the low bits.
      return h ^ (h >> 29);
    };
    for (const auto& m : mb) {
      const std::size_t h = hashOf(m.first);
      std::size_t k = h & mask;
      while (slots[k].member) k = (k + 1) & mask;
      slots[k] = {h, &m};
    }
    for (; ia != ma.end(); ++ia) {
      const std::string& key = ia->first;
      const std::size_t h = hashOf(key);
      std::size_t k = h & mask;
      while (slots[k].member && (slots[k].hash != h || slots[k].member->first != key)) k = (k + 1) & mask;
      // An empty slot ends the search: `b` does not have this key.
      if (!slots[k].member || !jsonDeepEquals(ia->second, slots[k].member->second)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    const auto& va = a.get_ref<const Json::array_t&>();
    const auto& vb = b.get_ref<const Json::array_t&>();
    if (va.size() != vb.size()) return false;
    for (std::size_t i = 0; i < va.size(); ++i) {
      if (!jsonDeepEquals(va[i], vb[i])) return false;
    }
    return true;
  }
  if (a.is_string()) return a.get_ref<const Json::string_t&>() == b.get_ref<const Json::string_t&>();
  return a == b;
}

UnreadJsonValues dropUnreadValues(const UnreadJsonValues& unread, std::initializer_list<std::string_view> keys) {
  // With nothing to drop, the given object is returned and its entries stay shared; a new vector
  // is built only when one of the keys is present.
  if (unread.empty()) return unread;
  bool any = false;
  for (std::string_view k : keys) any = any || unread.find(k);
  if (!any) return unread;
  std::vector<UnreadJsonValues::Entry> kept;
  for (const auto& e : unread) {
    bool drop = false;
    for (std::string_view k : keys) drop = drop || e.first == k;
    if (!drop) kept.push_back(e);
  }
  return UnreadJsonValues(std::move(kept));
}

namespace {

// Deepest nesting of arrays and objects in a JSON text (strings skipped).
std::size_t nestingDepth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, so that \" does not end the string and brackets after
        // it are not counted.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

bool jsonNestingAllowed(std::string_view text) { return nestingDepth(text) <= kMaxJsonNesting; }

// Does not throw: a text that is too deep and one that is not JSON both give a discarded value, so
// the caller has to test is_discarded before using it.
Json parseOutsideJson(std::string_view text) {
  // Records and messages are shallow; a text nested deeper than this is not one of ours, and
  // refusing it keeps copying, comparing and writing the value (all recursive) safe.
  if (!jsonNestingAllowed(text)) return Json(Json::value_t::discarded);
  return Json::parse(text.begin(), text.end(), nullptr, false);
}

nlohmann::json parseOutsidePlainJson(std::string_view text) {
  if (!jsonNestingAllowed(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

// The values before a fault have already reached the reader by the time false is returned.
bool readOutsideJson(std::string_view text, nlohmann::json_sax<Json>& reader) {
  // The reader's parse keeps no stack of its own beyond one bit a level, and the reader builds
  // nothing nested: the nesting limit guards building a document, which does not happen here.
  return Json::sax_parse(text.begin(), text.end(), &reader);
}

// No value means that the text could not be read; the text null is read and gives a JSON null.
std::optional<Json> decodeJsonText(std::string_view text) {
  Json value = parseOutsideJson(text);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

namespace {

// nlohmann's own compact text of a value, the form every other writer here matches byte for byte.
std::string nlohmannText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A string as nlohmann's writer escapes it (json_string.h: its escaping of well-formed UTF-8); a
// string that is not well-formed UTF-8 by nlohmann's writer itself (each bad sequence as U+FFFD).
void appendString(std::string& out, const std::string& text) {
  // appendJsonString copies bytes from 0x80 up without looking at them, so the text has to be
  // checked first.
  if (isValidUtf8(text)) {
    appendJsonString(out, text);
  } else {
    out += nlohmannText(Json(text));
  }
}

template <class Number>
void appendNumber(std::string& out, Number number) {
  // The longest 64-bit integer takes 20 characters, sign included, so the conversion cannot run
  // out of room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

// Appends to one shared string, calling itself for each member and item; object members keep their
// stored order.
void appendJsonText(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        appendString(out, key);
        out += ':';
        appendJsonText(out, member);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : value.get_ref<const Json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        appendJsonText(out, item);
      }
      out += ']';
      return;
    }
    case Json::value_t::string: appendString(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::number_integer: appendNumber(out, value.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: appendNumber(out, value.get<std::uint64_t>()); return;
    // Doubles (shortest round trip, "1.0", null for what is not finite), binary values and the
    // rest: nlohmann's own.
    default: out += nlohmannText(value); return;
  }
}

}  // namespace

// The text nlohmann's compact writer makes, written by scanning each string once and copying it
// whole: the change log's payloads carry whole song texts, which nlohmann's writer escapes a
// character at a time.
std::string encodeJsonText(const Json& value) {
  std::string out;
  appendJsonText(out, value);
  return out;
}

namespace {

// A strict walk over a JSON text that reads nothing into values: the grammar, the string escapes
// (surrogates paired), well-formed UTF-8, numbers that stay finite and the nesting limit, as the
// JSON reader checks them.
class JsonWalk {
 public:
  explicit JsonWalk(std::string_view text) : t_(text) {}

  void space() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  bool at(char c) const { return i_ < t_.size() && t_[i_] == c; }
  bool take(char c) {
    if (!at(c)) return false;
    ++i_;
    return true;
  }
  bool atEnd() const { return i_ == t_.size(); }
  std::size_t pos() const { return i_; }

  // Passes one quoted string with its quotes. After each jump over plain bytes a single byte is
  // examined, so the last bytes, too few for a whole word, are also covered here.
  bool string() {
    if (!take('"')) return false;
    while (i_ < t_.size()) {
      skipPlainBytes();
      if (i_ == t_.size()) break;
      const auto c = static_cast<unsigned char>(t_[i_++]);
      if (c == '"') return true;
      // A raw control character, such as a line break, must be escaped inside a JSON string.
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c >= 0x80 && !utf8Tail(c)) {
        return false;
      }
    }
    return false;
  }

  // Passes one value that starts at the current position, with leading space already skipped.
  // `depth` is the number of containers open around it; the limit is tested before going deeper,
  // which also bounds the recursion.
  bool value(std::size_t depth) {
    if (at('"')) return string();
    if (at('{') || at('[')) {
      if (depth + 1 > kMaxJsonNesting) return false;
      const char close = t_[i_] == '{' ? '}' : ']';
      const bool object = close == '}';
      ++i_;
      space();
      // Only an empty container may close here. After a comma the loop demands another member or
      // item, so [1,] is refused.
      if (take(close)) return true;
      for (;;) {
        if (object) {
          if (!string()) return false;
          space();
          if (!take(':')) return false;
          space();
        }
        if (!value(depth + 1)) return false;
        space();
        if (take(close)) return true;
        if (!take(',')) return false;
        space();
      }
    }
    if (literal("true") || literal("false") || literal("null")) return true;
    return number();
  }

 private:
  // Passes over printable ASCII other than the quote and the backslash, eight bytes at a time: the
  // bulk of a string. A word with any other byte (or one the test takes for one) is left to the
  // byte-wise checks.
  void skipPlainBytes() {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    const auto hasZeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    while (i_ + 8 <= t_.size()) {
      std::uint64_t w;
      std::memcpy(&w, t_.data() + i_, sizeof w);
      // Each term sets the high bit of the bytes it looks for: 0x80 and above, below 0x20, the
      // quote and the backslash, the last two turned into zero bytes by the xor. A borrow between
      // bytes may mark one too many, which costs only a slower check.
      const std::uint64_t special = (w & kHigh) | ((w - 0x20 * kOnes) & ~w & kHigh) | hasZeroByte(w ^ ('"' * kOnes)) |
                                    hasZeroByte(w ^ ('\\' * kOnes));
      if (special) return;
      i_ += 8;
    }
  }

  bool literal(std::string_view word) {
    if (t_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool digits() {
    const std::size_t start = i_;
    while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
    return i_ > start;
  }

  bool number() {
    take('-');
    const std::size_t intStart = i_;
    // Only the zero is taken of 01; the caller then meets the 1 where a comma, a closing bracket
    // or the end must be, and refuses the text.
    if (take('0')) {
      // a leading zero stands alone
    } else if (!digits()) {
      return false;
    }
    // Digits before the point plus the exponent estimate the size: 12e3 gives 2 + 3 = 5. 1e299
    // gives 300 and passes; 1e300 gives 301 and does not.
    const std::size_t intDigits = t_[intStart] == '0' ? 0 : i_ - intStart;
    if (take('.') && !digits()) return false;
    long exponent = 0;
    if (take('e') || take('E')) {
      const bool negative = !take('+') && take('-');
      const std::size_t start = i_;
      if (!digits()) return false;
      // Stops adding digits once the exponent reaches 100000, so a very long one cannot overflow;
      // by then the outcome is settled.
      for (std::size_t k = start; k < i_ && exponent < 100000; ++k) exponent = exponent * 10 + (t_[k] - '0');
      if (negative) exponent = -exponent;
    }
    // The reader refuses a number too large for a double (1e999, hundreds of digits). Kept on the
    // safe side: from about 1e300 on the walk refuses it too, and the full reader decides.
    return static_cast<long>(intDigits) + exponent <= 300;
  }

  int hex4() {
    if (i_ + 4 > t_.size()) return -1;
    int v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = t_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return -1;
    }
    return v;
  }

  bool escape() {
    if (i_ >= t_.size()) return false;
    const char c = t_[i_++];
    if (c != 'u') return std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos;
    const int unit = hex4();
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (!take('\\') || !take('u')) return false;
      const int low = hex4();
      return low >= 0xDC00 && low <= 0xDFFF;
    }
    return true;
  }

  // The continuation bytes of a multi-byte UTF-8 sequence led by `lead` (already taken).
  bool utf8Tail(unsigned char lead) {
    // The bounds apply to the first continuation byte, where some leads allow less: after E0 and
    // F0 they exclude overlong forms, after ED the surrogates, after F4 code points above
    // U+10FFFF. The loop step then widens them again for the remaining bytes.
    unsigned char lo = 0x80, hi = 0xBF;
    int more = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    for (int k = 0; k < more; ++k, lo = 0x80, hi = 0xBF) {
      if (i_ >= t_.size()) return false;
      const auto c = static_cast<unsigned char>(t_[i_++]);
      if (c < lo || c > hi) return false;
    }
    return true;
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

// Positions count from the start of `text`: in {"a":1} the member begins at 1, its value at 5, and
// it ends at 6. Duplicate keys are not merged; each is visited.
bool visitJsonObjectMembers(std::string_view text, const std::function<void(const JsonMemberView&)>& visit) {
  JsonWalk walk(text);
  walk.space();
  if (!walk.take('{')) return false;
  walk.space();
  std::string unescaped;
  if (!walk.take('}')) {
    for (;;) {
      JsonMemberView member;
      member.begin = walk.pos();
      if (!walk.string()) return false;
      const std::string_view quoted = text.substr(member.begin, walk.pos() - member.begin);
      if (quoted.find('\\') == std::string_view::npos) {
        member.key = quoted.substr(1, quoted.size() - 2);
      } else {
        // The walk has just accepted this string, so parsing it does not throw. The buffer is
        // reused for later keys, which is why a key is valid only during its visit.
        unescaped = Json::parse(quoted).get<std::string>();
        member.key = unescaped;
      }
      walk.space();
      if (!walk.take(':')) return false;
      walk.space();
      member.valueBegin = walk.pos();
      // The outer object is already open, so its values start at depth 1.
      if (!walk.value(1)) return false;
      member.end = walk.pos();
      visit(member);
      walk.space();
      if (walk.take('}')) break;
      if (!walk.take(',')) return false;
      walk.space();
    }
  }
  walk.space();
  // Anything but space after the closing brace makes the whole text unacceptable.
  return walk.atEnd();
}

// Positions count from the start of `object`, not of the text it was cut from. The grammar is not
// checked again, so the earlier walk is a precondition.
void visitWalkedJsonObjectMembers(std::string_view object, const std::function<void(const JsonMemberView&)>& visit) {
  const std::size_t n = object.size();
  std::size_t i = object.find('{');
  if (i == std::string_view::npos) return;
  ++i;
  // Past the string whose opening quote is at `at`.
  const auto stringEnd = [&](std::size_t at) {
    std::size_t j = at + 1;
    for (;;) {
      j = object.find_first_of("\"\\", j);
      if (j == std::string_view::npos) return n;
      if (object[j] == '"') return j + 1;
      // Passes the backslash and the character it escapes; the second half of a longer escape
      // holds only hexadecimal digits and needs no care.
      j += 2;
    }
  };
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::string unescaped;
  while (i < n) {
    while (i < n && (blank(object[i]) || object[i] == ',')) ++i;
    if (i >= n || object[i] != '"') return;  // the closing brace
    JsonMemberView member;
    member.begin = i;
    const std::size_t keyEnd = stringEnd(i);
    const std::string_view quoted = object.substr(i, keyEnd - i);
    if (quoted.find('\\') == std::string_view::npos) {
      member.key = quoted.substr(1, quoted.size() - 2);
    } else {
      unescaped = Json::parse(quoted).get<std::string>();
      member.key = unescaped;
    }
    // The search starts after the key's closing quote, so a colon inside the key is not taken for
    // the separator.
    i = object.find(':', keyEnd);
    if (i == std::string_view::npos) return;
    ++i;
    while (i < n && blank(object[i])) ++i;
    member.valueBegin = i;
    if (i < n && object[i] == '"') {
      i = stringEnd(i);
    } else if (i < n && (object[i] == '{' || object[i] == '[')) {
      // One counter serves both bracket kinds, as the earlier walk has already matched them.
      // Strings are passed whole, so a bracket inside one does not count.
      std::size_t depth = 0;
      while (i < n) {
        const char c = object[i];
        if (c == '"') {
          i = stringEnd(i);
          continue;
        }
        ++i;
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) break;
      }
    } else {
      while (i < n && object[i] != ',' && object[i] != '}' && !blank(object[i])) ++i;
    }
    member.end = i;
    visit(member);
  }
}

// An empty object gives an empty list. No list can also mean a number so large that the walk
// leaves it to the full reader, so it does not prove that the text is not JSON.
std::optional<std::vector<JsonMemberSpan>> jsonObjectMembers(std::string_view text) {
  std::vector<JsonMemberSpan> members;
  members.reserve(8);
  const bool whole = visitJsonObjectMembers(text, [&](const JsonMemberView& m) {
    // The key is copied because its view ends with the visit.
    members.push_back({std::string(m.key), m.begin, m.valueBegin, m.end});
  });
  if (!whole) return std::nullopt;
  return members;
}

std::optional<double> TolerantJsonReader::readDouble(std::string_view key) { return readJsonDouble(*this, key); }

UnknownJsonKeys TolerantJsonReader::unrecognisedEntries(const Json& source, const JsonKeySet& recognised) {
  return collectUnknownJsonKeys(source, recognised);
}

UnreadJsonValues buildUnreadValues(const TolerantJsonReader& reader, const Json& written) {
  return reader.unreadValuesFor(written);
}

}  // namespace qzv::core
