// The maker's notices and service gates: reading, the cache, the visibility filter, the fetch, the
// notices state and the gate decision.
#include "shell/notices.h"

#include <glib.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "cloud/backend/backend_client.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "core/enums.h"
#include "core/json/outside_json_reader.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "database/time_text.h"
#include "diagnostics/log.h"
#include "diagnostics/serial_queue.h"
#include "import_export/small_services.h"
#include "shell/app_version.h"
#include "shell/backend_ready.h"
#include "shell/guarded_zone.h"
#include "shell/startup_support.h"

namespace qzv::shell {

using database::DateTime;

namespace {

// Reads notices and service gates from the backend's rows and from the cached text by one set of
// rules, and keeps the result as the state that the screens and the gate decision read.
// RemoteNoticesNotifier publishes the cache and the marks first, then starts a refresh that
// fetches, saves the unfiltered snapshot, filters it and publishes again. InfoNoticeStore keeps
// the marks (seen, dismissed, modal shown) in the database and changes them one at a time on a
// queue shared by the process. A service counts as allowed while the version or the state is
// unknown.
constexpr const char* kSeen = "seen";
constexpr const char* kDismissed = "dismissed";
constexpr const char* kModalShown = "modal_shown";

// Both tables are indexed by the enum's number, so the names must stay in the order of the
// enumerators.
constexpr std::string_view kSeverityNames[] = {"info", "notice", "warning", "critical"};
constexpr std::string_view kServiceNames[] = {"sync", "update_check", "support_upload", "band_realtime",
                                              "live_session"};

// Lenient on purpose of the marks: a missing, non-text or unparsable time reads as a mark that is
// not set, and the record's other marks survive.
std::optional<DateTime> markOf(const core::Json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  const auto time = import_export::parseIsoDateTime(it->get_ref<const std::string&>());
  if (!time) return std::nullopt;
  return time->toUtc();
}

DateTime nowUtc() { return DateTime::now().toUtc(); }

std::string isoUtc(const DateTime& time) { return database::isoTimeText(time.microsSinceEpoch(), true); }

// The exception type matters to the callers: fetchRemoteNotices() and loadCache() catch
// std::exception and turn it into "no snapshot".
[[noreturn]] void unreadable(const std::string& what) { throw std::invalid_argument(what); }

// An explicit null counts as a missing member, so the rules need not tell the two apart.
const core::Json* member(const core::Json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::string> optionalText(const core::Json& row, const char* key) {
  const core::Json* v = member(row, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) unreadable(std::string("\"") + key + "\" is not text");
  return v->get<std::string>();
}

// Missing gives none, but text that is no time throws; the result is in UTC like the times this
// code makes itself.
std::optional<DateTime> optionalTime(const core::Json& row, const char* key) {
  const auto text = optionalText(row, key);
  if (!text) return std::nullopt;
  const auto time = import_export::parseIsoDateTime(*text);
  if (!time) unreadable(std::string("\"") + key + "\" is not a time: " + *text);
  return time->toUtc();
}

core::Json translationsJson(const Translations& translations) {
  core::Json out = core::Json::object();
  for (const auto& [tag, text] : translations) out[tag] = text;
  return out;
}

// The process's one chain of changes of the marks.
struct NoticeMarksChain {
  // Kept in the global container because InfoNoticeStore objects are made anew for each use and
  // could not order their changes among themselves.
  diagnostics::SerialQueue queue;
};

std::string& buildManifestPath() {
  // Empty until setBuildManifestPath() is called, which runningAppVersion() takes as "version
  // unknown".
  static std::string path;
  return path;
}

}  // namespace

std::string_view noticeSeverityName(NoticeSeverity severity) { return kSeverityNames[static_cast<int>(severity)]; }
std::string_view gatedServiceName(GatedService service) { return kServiceNames[static_cast<int>(service)]; }

// The bound is the length of kServiceNames, so a new service needs its name there and a higher
// bound here. An unknown name gives none, which makes the readers pass over that gate.
std::optional<GatedService> parseGatedService(std::string_view name) {
  for (int i = 0; i < 5; ++i) {
    if (kServiceNames[i] == name) return static_cast<GatedService>(i);
  }
  return std::nullopt;
}

Translations parseTranslations(const core::Json& value) {
  Translations out;
  if (!value.is_object()) return out;
  for (const auto& [tag, text] : value.items()) {
    if (text.is_string()) out.emplace_back(tag, text.get<std::string>());
  }
  return out;
}

namespace {

// One row as the reading rules see it, whichever way it was read: each member's kind and scalar,
// and for a member that is an object or an array its members or elements (each its text, or none
// when it is not text). A repeated key: the last one counts.
struct RowValue {
  // A number keeps its kind but not its value: no rule reads one, it just has to be told apart
  // from text and null.
  enum class Kind { null, text, boolean, number, object, array } kind = Kind::null;
  std::string text;
  bool flag = false;
  // The key is empty for the elements of an array.
  std::vector<std::pair<std::string, std::optional<std::string>>> items;
};
using Row = std::vector<std::pair<std::string, RowValue>>;

// A template because backend rows come as nlohmann::json and cached ones as core::Json; both must
// end in the same form. A null keeps the default kind, which field() treats as missing.
template <class J>
RowValue rowValueOf(const J& v) {
  RowValue out;
  if (v.is_string()) {
    out.kind = RowValue::Kind::text;
    out.text = v.template get_ref<const std::string&>();
  } else if (v.is_boolean()) {
    out.kind = RowValue::Kind::boolean;
    out.flag = v.template get<bool>();
  } else if (v.is_number()) {
    out.kind = RowValue::Kind::number;
  } else if (v.is_object()) {
    out.kind = RowValue::Kind::object;
    for (const auto& [key, item] : v.items())
      out.items.emplace_back(key, item.is_string() ? std::optional(item.template get<std::string>()) : std::nullopt);
  } else if (v.is_array()) {
    out.kind = RowValue::Kind::array;
    for (const auto& item : v)
      out.items.emplace_back("", item.is_string() ? std::optional(item.template get<std::string>()) : std::nullopt);
  }
  return out;
}

template <class J>
Row rowOf(const J& object) {
  Row row;
  row.reserve(object.size());
  for (const auto& [key, value] : object.items()) row.emplace_back(key, rowValueOf(value));
  return row;
}

// The member, none when it is missing or null.
const RowValue* field(const Row& row, std::string_view key) {
  // Searched from the end so that the last of repeated members counts, even when it is null: with
  // "category" given first as "news" and then as null, the member is missing and the default
  // applies.
  for (auto it = row.rbegin(); it != row.rend(); ++it) {
    if (it->first == key) return it->second.kind == RowValue::Kind::null ? nullptr : &it->second;
  }
  return nullptr;
}

// The same contract as optionalText(), for a row: none when missing or null, an exception for
// another kind.
std::optional<std::string> rowText(const Row& row, const char* key) {
  const RowValue* v = field(row, key);
  if (!v) return std::nullopt;
  if (v->kind != RowValue::Kind::text) unreadable(std::string("\"") + key + "\" is not text");
  return v->text;
}

std::optional<DateTime> rowTime(const Row& row, const char* key) {
  const auto text = rowText(row, key);
  if (!text) return std::nullopt;
  const auto time = import_export::parseIsoDateTime(*text);
  if (!time) unreadable(std::string("\"") + key + "\" is not a time: " + *text);
  return time->toUtc();
}

// A value that is no object gives no translations, and an entry whose value is not text is left
// out; neither makes the row unreadable.
Translations rowTranslations(const RowValue& v) {
  Translations out;
  if (v.kind != RowValue::Kind::object) return out;
  for (const auto& [tag, text] : v.items) {
    if (text) out.emplace_back(tag, *text);
  }
  return out;
}

// "id" and "valid_from" are required, and a text member of the wrong kind throws. The translations
// and the platforms are more lenient: what does not fit is dropped and the notice stays.
AppNotice noticeFromRow(const Row& row) {
  AppNotice n;
  const auto id = rowText(row, "id");
  if (!id) unreadable("a notice has no id");
  n.id = *id;
  if (const RowValue* severity = field(row, "severity")) {
    if (severity->kind != RowValue::Kind::text) unreadable("\"severity\" is not text");
    // An unknown severity name matches nothing and leaves the struct's default, so a new level in
    // the data does not make the notice unreadable. The bound is the length of kSeverityNames.
    for (int i = 0; i < 4; ++i) {
      if (kSeverityNames[i] == severity->text) n.severity = static_cast<NoticeSeverity>(i);
    }
  }
  n.category = rowText(row, "category").value_or("announcement");
  if (const RowValue* t = field(row, "title_translations")) n.titleTranslations = rowTranslations(*t);
  if (const RowValue* t = field(row, "body_translations")) n.bodyTranslations = rowTranslations(*t);
  if (const RowValue* t = field(row, "cta_label_translations")) n.ctaLabelTranslations = rowTranslations(*t);
  n.ctaUrl = rowText(row, "cta_url");
  const auto from = rowTime(row, "valid_from");
  if (!from) unreadable("a notice has no valid_from");
  n.validFrom = *from;
  n.validUntil = rowTime(row, "valid_until");
  if (const RowValue* platforms = field(row, "target_platforms"); platforms && platforms->kind == RowValue::Kind::array) {
    std::vector<std::string> list;
    // Elements that are not text are dropped: "linux" and 3 become a list with "linux" alone. A
    // list that ends up empty puts no limit on the platform in filterVisibleNotices().
    for (const auto& [unused, p] : platforms->items) {
      if (p) list.push_back(*p);
    }
    n.targetPlatforms = std::move(list);
  }
  n.targetMinAppVersion = rowText(row, "target_min_app_version");
  n.targetMaxAppVersion = rowText(row, "target_max_app_version");
  if (const RowValue* dismissible = field(row, "dismissible")) {
    if (dismissible->kind != RowValue::Kind::boolean) unreadable("\"dismissible\" is not a boolean");
    n.dismissible = dismissible->flag;
  }
  return n;
}

// An unknown or missing service gives none, while a known service without a minimum version
// throws. readGateEntry() catches that and skips the one gate; in fetchRemoteNotices() it ends the
// whole fetch.
std::optional<ServiceGate> gateFromRow(const Row& row) {
  std::optional<GatedService> service;
  if (const RowValue* name = field(row, "service"); name && name->kind == RowValue::Kind::text) {
    service = parseGatedService(name->text);
  }
  if (!service) return std::nullopt;
  ServiceGate gate;
  gate.service = *service;
  const auto minimum = rowText(row, "min_supported_version");
  if (!minimum) unreadable("the gate of " + std::string(gatedServiceName(*service)) + " has no minimum version");
  gate.minSupportedVersion = *minimum;
  if (const RowValue* t = field(row, "reason_translations")) gate.reasonTranslations = rowTranslations(*t);
  gate.noticeId = rowText(row, "notice_id");
  return gate;
}

// One entry of the cache's "gates" object: the row is the entry's members under its name as the
// service (a "service" member of its own wins). A gate that breaks a rule is left out and logged;
// the rest of the cache stays.
void readGateEntry(ServiceGates& gates, const std::string& name, Row row) {
  const bool namesItself = std::any_of(row.begin(), row.end(), [](const auto& m) { return m.first == "service"; });
  if (!namesItself) {
    RowValue service;
    service.kind = RowValue::Kind::text;
    service.text = name;
    row.insert(row.begin(), {"service", std::move(service)});
  }
  try {
    if (auto gate = gateFromRow(row)) putGate(gates, std::move(*gate));
  } catch (...) {
    diagnostics::logWarning("info", "cached service gate unreadable, skipped", std::current_exception(),
                            {{"service", name}});
  }
}

// The cache text read as a stream: rows are collected member by member and handed to the rules
// above as each ends, so no document is built. Anything deeper than a row's members' members is
// passed over (such a member is not text).
class CacheTextReader final : public nlohmann::json_sax<core::Json> {
 public:
  NoticesSnapshot snapshot;
  bool rootWasObject = false;
  std::optional<RowValue> fetchedAt;
  // The exception of an unreadable notice is parked here while the parser is stopped by a false
  // return; fromJsonText() throws it again.
  std::exception_ptr failure;

  bool null() override { return scalar(RowValue{}); }
  bool boolean(bool v) override {
    RowValue r;
    r.kind = RowValue::Kind::boolean;
    r.flag = v;
    return scalar(std::move(r));
  }
  bool number_integer(number_integer_t) override { return number(); }
  bool number_unsigned(number_unsigned_t) override { return number(); }
  bool number_float(number_float_t, const string_t&) override { return number(); }
  bool string(string_t& v) override {
    RowValue r;
    r.kind = RowValue::Kind::text;
    // The parser hands over its own string buffer, and its interface allows moving from it.
    r.text = std::move(v);
    return scalar(std::move(r));
  }
  bool binary(binary_t&) override { return number(); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    // Keys inside a value that is passed over must not touch rootKey_, gateName_ or the row, which
    // still describe the place outside it.
    if (skip_ > 0) return true;
    switch (at()) {
      case Place::root: rootKey_ = std::move(k); break;
      case Place::gates: gateName_ = std::move(k); break;
      // The member starts as null and the next event fills in its value, which is why the value
      // handlers write to row_.back().
      case Place::row: row_.emplace_back(std::move(k), RowValue{}); break;
      // item() also points item_ at the entry, so the value that follows lands there.
      case Place::rowObject: item(std::move(k), std::nullopt); break;
      default: break;
    }
    return true;
  }
  // Ends the read as failed; fromJsonText() reports it with its own message.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // The kinds of container whose content matters. places_ holds those open now, innermost last;
  // containers that are passed over are counted in skip_ instead.
  enum class Place { outside, root, notices, gates, row, rowObject, rowArray, other };
  Place at() const { return places_.empty() ? Place::outside : places_.back(); }

  bool number() {
    RowValue r;
    r.kind = RowValue::Kind::number;
    return scalar(std::move(r));
  }
  // A value that holds no other.
  bool scalar(RowValue v) {
    if (skip_ > 0) return true;
    switch (at()) {
      case Place::root:
        // A later member replaces an earlier one of the same name, whatever its kind: "notices"
        // given first as a list and then as 5 leaves no notices.
        if (rootKey_ == "fetched_at") fetchedAt = std::move(v);
        else if (rootKey_ == "notices") snapshot.notices.clear();
        else if (rootKey_ == "gates") clearGates();
        break;
      // Recorded as an entry without a row, so that it also overrides an earlier object under the
      // same name.
      case Place::gates: setGateEntry(std::nullopt); break;
      case Place::row: row_.back().second = std::move(v); break;
      case Place::rowObject:
        if (item_ < items().size())
          items()[item_].second = v.kind == RowValue::Kind::text ? std::optional(std::move(v.text)) : std::nullopt;
        break;
      case Place::rowArray:
        items().emplace_back("", v.kind == RowValue::Kind::text ? std::optional(std::move(v.text)) : std::nullopt);
        break;
      default: break;
    }
    return true;
  }
  // Valid only while an object or array member of the row is open, since it needs a last member.
  std::vector<std::pair<std::string, std::optional<std::string>>>& items() { return row_.back().second.items; }
  // A member of the row's object member: a repeated key keeps its first place and takes the last value.
  void item(std::string k, std::optional<std::string> v) {
    auto& list = items();
    // With "en": "a", "de": "b", "en": "c" the list becomes en = c, de = b. item_ then points back
    // at the first entry, not at the end of the list.
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].first == k) {
        list[i].second = std::move(v);
        item_ = i;
        return;
      }
    }
    list.emplace_back(std::move(k), std::move(v));
    item_ = list.size() - 1;
  }
  bool open(bool object) {
    // Already inside something ignored, so just the depth matters, whatever the kind of the
    // container.
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    switch (at()) {
      case Place::outside:
        rootWasObject = object;
        // A root array stops the read at once. A root scalar never comes here and leaves
        // rootWasObject false, so both are refused in the end.
        if (!object) return false;
        places_.push_back(Place::root);
        return true;
      case Place::root:
        if (rootKey_ == "notices") {
          snapshot.notices.clear();
          if (!object) {
            places_.push_back(Place::notices);
            return true;
          }
        } else if (rootKey_ == "gates") {
          clearGates();
          if (object) {
            places_.push_back(Place::gates);
            return true;
          }
        } else if (rootKey_ == "fetched_at") {
          RowValue r;
          r.kind = object ? RowValue::Kind::object : RowValue::Kind::array;
          fetchedAt = std::move(r);
        }
        // Reached for unknown members and for known ones of the wrong kind, such as "gates"
        // holding an array. The earlier list has been cleared by then, so the wrong value still
        // replaces it.
        skip_ = 1;
        return true;
      case Place::notices:
      case Place::gates:
        // An array is no row. Among the notices it is ignored; among the gates it takes the
        // entry's place without a row.
        if (!object) {
          if (at() == Place::gates) setGateEntry(std::nullopt);
          skip_ = 1;
          return true;
        }
        // row_ is reused and may still hold the previous notice or be moved from.
        row_.clear();
        places_.push_back(Place::row);
        return true;
      case Place::row:
        row_.back().second = RowValue{};
        row_.back().second.kind = object ? RowValue::Kind::object : RowValue::Kind::array;
        places_.push_back(object ? Place::rowObject : Place::rowArray);
        return true;
      case Place::rowObject:
        if (item_ < items().size()) items()[item_].second.reset();
        skip_ = 1;
        return true;
      case Place::rowArray:
        // A nested element keeps its place as "not text", which gives the same items as
        // rowValueOf() does.
        items().emplace_back("", std::nullopt);
        skip_ = 1;
        return true;
      default:
        skip_ = 1;
        return true;
    }
  }
  bool close() {
    // Undoes one step of open(): for an unknown member holding [[1]] the count goes 1, 2, 1, 0,
    // and reading resumes at the next member of the root.
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    // Read before the pop, because afterwards at() names the parent, which tells a gate's row from
    // a notice's.
    const Place closing = at();
    places_.pop_back();
    if (closing == Place::gates) {
      // The entries as the document holds them: a repeated name keeps its first place, its last value.
      for (auto& [name, row] : gateEntries_) {
        if (row) readGateEntry(snapshot.gates, name, std::move(*row));
      }
      gateEntries_.clear();
      return true;
    }
    if (closing != Place::row) return true;
    if (at() == Place::gates) {
      // Kept as a raw row for now; its name is still in gateName_, since the row's own keys go
      // elsewhere.
      setGateEntry(std::move(row_));
      return true;
    }
    try {
      // One unreadable notice fails the whole cache, unlike an unreadable gate, which is skipped.
      snapshot.notices.push_back(noticeFromRow(row_));
    } catch (...) {
      failure = std::current_exception();
      return false;
    }
    return true;
  }

  // Both lists must go: an earlier "gates" object has already put its gates into the snapshot.
  void clearGates() {
    snapshot.gates.clear();
    gateEntries_.clear();
  }
  // The value of the gate entry being read: its row, or none for a value that is no object.
  void setGateEntry(std::optional<Row> row) {
    for (auto& entry : gateEntries_) {
      if (entry.first == gateName_) {
        entry.second = std::move(row);
        return;
      }
    }
    gateEntries_.emplace_back(gateName_, std::move(row));
  }

  std::vector<Place> places_;
  // How many ignored containers are open inside one another; 0 means that events are read.
  std::size_t skip_ = 0;
  std::string rootKey_;
  std::string gateName_;
  std::vector<std::pair<std::string, std::optional<Row>>> gateEntries_;
  Row row_;
  std::size_t item_ = 0;
};

}  // namespace

AppNotice AppNotice::fromJson(const core::Json& row) {
  if (!row.is_object()) unreadable("a notice is not an object");
  return noticeFromRow(rowOf(row));
}

// Members that are not set are left out rather than written as null. The names and the ISO times
// are those noticeFromRow() reads, so a saved notice can be read back.
core::Json AppNotice::toJson() const {
  core::Json out = core::Json::object();
  out["id"] = id;
  out["severity"] = std::string(noticeSeverityName(severity));
  out["category"] = category;
  out["title_translations"] = translationsJson(titleTranslations);
  out["body_translations"] = translationsJson(bodyTranslations);
  if (ctaLabelTranslations) out["cta_label_translations"] = translationsJson(*ctaLabelTranslations);
  if (ctaUrl) out["cta_url"] = *ctaUrl;
  out["valid_from"] = isoUtc(validFrom);
  if (validUntil) out["valid_until"] = isoUtc(*validUntil);
  if (targetPlatforms) out["target_platforms"] = *targetPlatforms;
  if (targetMinAppVersion) out["target_min_app_version"] = *targetMinAppVersion;
  if (targetMaxAppVersion) out["target_max_app_version"] = *targetMaxAppVersion;
  out["dismissible"] = dismissible;
  return out;
}

// Throws for a known service without a text minimum version; none stands for a value that is no
// object or a service that is not known.
std::optional<ServiceGate> parseServiceGate(const core::Json& row) {
  if (!row.is_object()) return std::nullopt;
  return gateFromRow(rowOf(row));
}

void readServiceGateEntry(ServiceGates& gates, const std::string& name, const core::Json& value) {
  if (value.is_object()) readGateEntry(gates, name, rowOf(value));
}

// Keeps one gate per service: a later one replaces the earlier in its place, so gateOf() may stop
// at the first match.
void putGate(ServiceGates& gates, ServiceGate gate) {
  for (auto& g : gates) {
    if (g.service == gate.service) {
      g = std::move(gate);
      return;
    }
  }
  gates.push_back(std::move(gate));
}

// The pointer leads into `gates` and holds until that list changes.
const ServiceGate* gateOf(const ServiceGates& gates, GatedService service) {
  for (const auto& g : gates) {
    if (g.service == service) return &g;
  }
  return nullptr;
}

core::Json NoticesSnapshot::toJson() const {
  core::Json out = core::Json::object();
  core::Json list = core::Json::array();
  for (const auto& n : notices) list.push_back(n.toJson());
  out["notices"] = std::move(list);
  core::Json gateMap = core::Json::object();
  // The service's name is the key and is not repeated inside the value; readGateEntry() puts it
  // back as the "service" member.
  for (const auto& g : gates) {
    core::Json value = core::Json::object();
    value["min_supported_version"] = g.minSupportedVersion;
    value["reason_translations"] = translationsJson(g.reasonTranslations);
    if (g.noticeId) value["notice_id"] = *g.noticeId;
    gateMap[std::string(gatedServiceName(g.service))] = std::move(value);
  }
  out["gates"] = std::move(gateMap);
  out["fetched_at"] = isoUtc(fetchedAt);
  return out;
}

// The reading of an already parsed document, with the same results as fromJsonText(): elements
// that are no objects are skipped, an unreadable notice throws, an unreadable gate is logged and
// skipped.
NoticesSnapshot NoticesSnapshot::fromJson(const core::Json& cache) {
  if (!cache.is_object()) unreadable("the cache is not an object");
  NoticesSnapshot s;
  if (const core::Json* list = member(cache, "notices"); list && list->is_array()) {
    for (const auto& element : *list) {
      if (element.is_object()) s.notices.push_back(AppNotice::fromJson(element));
    }
  }
  if (const core::Json* gates = member(cache, "gates"); gates && gates->is_object()) {
    for (const auto& [name, value] : gates->items()) readServiceGateEntry(s.gates, name, value);
  }
  const auto fetched = optionalTime(cache, "fetched_at");
  if (!fetched) unreadable("the cache has no fetch time");
  s.fetchedAt = *fetched;
  return s;
}

// Stricter than the cache readers: a row that is no object throws instead of being skipped.
std::vector<AppNotice> noticesFromRows(const nlohmann::json& rows) {
  std::vector<AppNotice> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    if (!row.is_object()) unreadable("a notice is not an object");
    out.push_back(noticeFromRow(rowOf(row)));
  }
  return out;
}

NoticesSnapshot NoticesSnapshot::fromJsonText(std::string_view text) {
  CacheTextReader reader;
  const bool read = core::readOutsideJson(text, reader);
  // Checked before `read`, because an unreadable notice also makes the read fail, and its own
  // exception says what was wrong.
  if (reader.failure) std::rethrow_exception(reader.failure);
  if (!read || !reader.rootWasObject) unreadable("the cache is not a JSON object");
  Row fetched;
  // Wrapped in a row of one member so that rowTime() applies its usual rules; without a fetch time
  // the row is empty and the result none.
  if (reader.fetchedAt) fetched.emplace_back("fetched_at", std::move(*reader.fetchedAt));
  const auto time = rowTime(fetched, "fetched_at");
  if (!time) unreadable("the cache has no fetch time");
  reader.snapshot.fetchedAt = *time;
  return std::move(reader.snapshot);
}

// Filters the notices and hands the gates through untouched. It takes the snapshot by value, so
// callers that want the full one must save it first, as refresh() does.
NoticesSnapshot filterVisibleNotices(NoticesSnapshot snapshot, const std::optional<std::string>& runningVersion,
                                     DateTime now) {
  const auto micros = now.microsSinceEpoch();
  std::erase_if(snapshot.notices, [&](const AppNotice& n) {
    // The period includes its start and excludes its end: a notice valid from 10:00 until 12:00
    // shows at 10:00 and no longer at 12:00.
    if (n.validFrom.microsSinceEpoch() > micros) return true;
    if (n.validUntil && n.validUntil->microsSinceEpoch() <= micros) return true;
    // Hidden when a non-empty list lacks "linux"; a missing or an empty list means every platform.
    if (n.targetPlatforms && !n.targetPlatforms->empty() &&
        std::find(n.targetPlatforms->begin(), n.targetPlatforms->end(), "linux") == n.targetPlatforms->end()) {
      return true;
    }
    const bool hasMin = n.targetMinAppVersion && !n.targetMinAppVersion->empty();
    const bool hasMax = n.targetMaxAppVersion && !n.targetMaxAppVersion->empty();
    // With the version unknown a version limit cannot be checked, so notices that carry one are
    // hidden and the others stay.
    if (!runningVersion) return hasMin || hasMax;
    if (hasMin && !isVersionAtLeast(*runningVersion, *n.targetMinAppVersion)) return true;
    // The arguments are swapped to ask whether the maximum is at least the running version. The
    // maximum itself still matches: with 2.0.0 as the limit, 2.0.0 sees the notice and 2.1.0 does
    // not.
    if (hasMax && !isVersionAtLeast(*n.targetMaxAppVersion, *runningVersion)) return true;
    return false;
  });
  return snapshot;
}

core::Task<std::optional<NoticesSnapshot>> fetchRemoteNotices(cloud::BackendClient& client) {
  try {
    const nlohmann::json notices =
        co_await client.from("app_notices")
            .select("id,severity,category,title_translations,body_translations,cta_label_translations,cta_url,"
                    "valid_from,valid_until,target_platforms,target_min_app_version,target_max_app_version,"
                    "dismissible")
            .execute();
    const nlohmann::json gates =
        co_await client.from("app_service_gates")
            .select("service,min_supported_version,reason_translations,notice_id")
            .execute();
    // Both answers must be lists; half a result would otherwise replace the complete cached one.
    if (!notices.is_array() || !gates.is_array()) co_return std::nullopt;
    NoticesSnapshot s;
    s.notices = noticesFromRows(notices);
    for (const auto& row : gates) {
      // A gate row that is no object is skipped here, while such a notice row has already ended
      // the fetch in noticesFromRows().
      if (!row.is_object()) continue;
      if (auto gate = gateFromRow(rowOf(row))) putGate(s.gates, std::move(*gate));
    }
    // Taken from this machine's clock after both answers, and the refresh interval counts from it.
    s.fetchedAt = nowUtc();
    co_return s;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

// ---- Marks ----

InfoDismissal InfoDismissal::copyWith(std::optional<DateTime> seenAt, std::optional<DateTime> dismissedAt,
                                      std::optional<DateTime> modalShownAt) const {
  // None means "keep the old mark", so this can set marks but not take one away.
  InfoDismissal next = *this;
  if (seenAt) next.seen = seenAt;
  if (dismissedAt) next.dismissed = dismissedAt;
  if (modalShownAt) next.modalShown = modalShownAt;
  return next;
}

std::string infoDismissalsJson(const InfoDismissals& dismissals) {
  core::Json out = core::Json::object();
  for (const auto& [id, marks] : dismissals) {
    core::Json record = core::Json::object();
    const auto put = [&](const char* key, const std::optional<DateTime>& time) {
      // A mark that is not set is left out, and markOf() reads the missing key back as none.
      if (time) record[key] = isoUtc(*time);
    };
    put(kSeen, marks.seen);
    put(kDismissed, marks.dismissed);
    put(kModalShown, marks.modalShown);
    out[id] = std::move(record);
  }
  return out.dump();
}

// Empty text, broken JSON or a root that is no object all give no marks, and a record that is no
// object is left out alone. Nothing throws for bad content.
InfoDismissals readInfoDismissals(std::string_view json) {
  InfoDismissals out;
  if (json.empty()) return out;
  const core::Json doc = core::parseOutsideJson(json);
  if (doc.is_discarded() || !doc.is_object()) return out;
  for (const auto& [id, record] : doc.items()) {
    if (!record.is_object()) continue;
    out[id] = InfoDismissal{markOf(record, kSeen), markOf(record, kDismissed), markOf(record, kModalShown)};
  }
  return out;
}

// A failed read gives the same empty result as a value that was never stored.
core::Task<InfoDismissals> InfoNoticeStore::loadDismissals() {
  std::optional<std::string> stored;
  try {
    stored = co_await database::AppMetaDao(database_).getValue(kInfoDismissalKey);
  } catch (...) {
    co_return InfoDismissals{};
  }
  co_return stored ? readInfoDismissals(*stored) : InfoDismissals{};
}

core::Task<void> InfoNoticeStore::saveDismissals(InfoDismissals dismissals) {
  co_await database::writeAppMeta(database_, kInfoDismissalKey, infoDismissalsJson(dismissals));
}

// Load, change and save on the process's one chain; a failure of the save reaches the caller.
core::Task<InfoDismissals> InfoNoticeStore::change(std::function<bool(InfoDismissals&)> edit) {
  // The queued task returns nothing, so its result and its exception travel through these two
  // shared objects.
  auto result = std::make_shared<InfoDismissals>();
  auto failure = std::make_shared<std::exception_ptr>();
  auto& chain = core::Container::global().get<NoticeMarksChain>();
  // The task captures `this`, so the store must live until the change has been awaited. The
  // methods below are awaited on stores held in the caller's own coroutine frame.
  co_await chain.queue.run([this, edit = std::move(edit), result, failure]() -> core::Task<void> {
    try {
      // Loaded inside the queued task, not before it: two changes started together would otherwise
      // both begin from the old marks, and the second save would lose the first one's mark.
      InfoDismissals all = co_await loadDismissals();
      // The edit tells whether it changed something; false spares the write, and the marks are
      // returned all the same.
      if (edit(all)) co_await saveDismissals(all);
      *result = std::move(all);
    } catch (...) {
      *failure = std::current_exception();
    }
  });
  // Rethrown out here, after the queue's task has ended normally, so the failure goes to this
  // caller.
  if (*failure) std::rethrow_exception(*failure);
  co_return std::move(*result);
}

// Also prunes the store: marks of notices outside `ids` are removed for good, and the write
// happens only when something was removed.
core::Task<InfoDismissals> InfoNoticeStore::loadDismissalsFor(std::set<std::string> ids) {
  co_return co_await change([ids = std::move(ids)](InfoDismissals& all) {
    const std::size_t before = all.size();
    std::erase_if(all, [&](const auto& entry) { return !ids.count(entry.first); });
    return all.size() != before;
  });
}

core::Task<InfoDismissals> InfoNoticeStore::markSeen(std::string id) {
  co_return co_await change([id = std::move(id)](InfoDismissals& all) {
    // Creates an empty record for a new id. That is never lost by the early return, because a new
    // record has no seen mark yet.
    InfoDismissal& marks = all[id];
    if (marks.seen) return false;
    marks = marks.copyWith(nowUtc());
    return true;
  });
}

core::Task<InfoDismissals> InfoNoticeStore::dismiss(std::string id) {
  co_return co_await change([id = std::move(id)](InfoDismissals& all) {
    InfoDismissal& marks = all[id];
    const DateTime now = nowUtc();
    // Dismissing implies seeing: an unset seen mark gets the same time, an existing one is kept.
    // The dismissal time is renewed on each call, so this edit is saved each time.
    marks = marks.copyWith(marks.seen ? std::nullopt : std::optional(now), now);
    return true;
  });
}

core::Task<InfoDismissals> InfoNoticeStore::markModalShown(std::string id) {
  co_return co_await change([id = std::move(id)](InfoDismissals& all) {
    InfoDismissal& marks = all[id];
    // The first showing counts; later calls leave its time alone and write nothing.
    if (marks.modalShown) return false;
    marks = marks.copyWith(std::nullopt, std::nullopt, nowUtc());
    return true;
  });
}

core::Task<std::optional<NoticesSnapshot>> InfoNoticeStore::loadCache() {
  std::optional<std::string> stored;
  try {
    stored = co_await database::AppMetaDao(database_).getValue(kInfoCacheKey);
  } catch (...) {
    co_return std::nullopt;
  }
  // A failed read, a missing or empty value and unreadable text all come out as "no cache", so the
  // notifier simply starts with no notices.
  if (!stored || stored->empty()) co_return std::nullopt;
  try {
    co_return NoticesSnapshot::fromJsonText(*stored);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

core::Task<void> InfoNoticeStore::saveCache(const NoticesSnapshot& snapshot) {
  co_await database::writeAppMeta(database_, kInfoCacheKey, snapshot.toJson().dump());
}

// ---- The notices state ----

void setBuildManifestPath(std::string path) { buildManifestPath() = std::move(path); }

// None stands for no manifest path, no version or an empty one; an exception from the reading
// passes on to the caller.
core::Task<std::optional<std::string>> runningAppVersion() {
  if (buildManifestPath().empty()) co_return std::nullopt;
  auto version = co_await readAppVersionFromManifest(buildManifestPath());
  if (version && version->empty()) version.reset();
  co_return version;
}

std::shared_ptr<NoticesSource> NoticesSource::create(core::Container&) {
  auto source = std::make_shared<NoticesSource>();
  source->runningVersion = [] { return runningAppVersion(); };
  source->fetch = []() -> core::Task<std::optional<NoticesSnapshot>> {
    // The client stays in this frame for the whole fetch, which uses it by reference. An exception
    // from here ends in refresh(), which logs it.
    auto client = co_await ensureBackendReady();
    co_return co_await fetchRemoteNotices(*client);
  };
  return source;
}

RemoteNoticesNotifier::RemoteNoticesNotifier(core::Container& container) : container_(container) {}

std::shared_ptr<RemoteNoticesNotifier> RemoteNoticesNotifier::create(core::Container& container) {
  auto made = std::make_shared<RemoteNoticesNotifier>(container);
  // Started but not awaited, so the caller gets a notifier that may not be loaded yet;
  // whenLoaded() is the way to wait for it.
  made->lifetime_.spawn(made->build(), "load app notices", "info");
  return made;
}

core::Task<void> RemoteNoticesNotifier::whenLoaded() {
  if (loaded_) co_return;
  co_await loadedDone_.future();
}

core::Task<void> RemoteNoticesNotifier::build() {
  try {
    // A failure to read the version is treated like a version that is not known and does not stop
    // the load.
    version_ = co_await container_.get<NoticesSource>().runningVersion();
  } catch (const std::exception&) {
    version_.reset();
  }
  if (!version_) diagnostics::logToChannel("info", "running version unknown: every service allowed");
  co_await loadCached();
  // Set after the state is published and before the waiters are released, so whoever sees loaded_
  // or wakes from whenLoaded() finds the cached state in place.
  loaded_ = true;
  loadedDone_.complete();
  // The first refresh, after the build; not awaited by it.
  lifetime_.spawn(refresh(), "refresh app notices", "info");
}

core::Task<void> RemoteNoticesNotifier::loadCached() {
  InfoNoticeStore notices = store();
  InfoDismissals marks = co_await notices.loadDismissals();
  auto cache = co_await notices.loadCache();
  RemoteNoticesState next;
  next.dismissals = std::move(marks);
  next.currentVersion = version_;
  if (cache) {
    // The cache was saved unfiltered, so it is filtered for this moment and this version: a notice
    // whose start has passed since the save appears without a fetch.
    NoticesSnapshot visible = filterVisibleNotices(std::move(*cache), version_, nowUtc());
    next.notices = std::move(visible.notices);
    next.gates = std::move(visible.gates);
    next.fetchedAt = visible.fetchedAt;
  }
  set(std::move(next));
}

core::Task<void> RemoteNoticesNotifier::refresh() {
  // A call from the lifecycle code may come before the load has ended; without this wait
  // loadCached() would overwrite what the refresh had set.
  co_await whenLoaded();
  const RemoteNoticesState cur = state();
  // The cached fetch time counts too, so a restart within the interval does not fetch. A failed
  // fetch leaves the time as it was, and the next call tries again.
  if (cur.fetchedAt &&
      nowUtc().microsSinceEpoch() - cur.fetchedAt->microsSinceEpoch() <
          std::chrono::duration_cast<std::chrono::microseconds>(kRefreshInterval).count()) {
    co_return;
  }
  // No await lies between reading the state and setting the flag, so of two calls on the same loop
  // just one gets through.
  if (cur.refreshing) co_return;
  RemoteNoticesState running = cur;
  running.refreshing = true;
  set(running);
  try {
    auto snapshot = co_await container_.get<NoticesSource>().fetch();
    if (!snapshot) {
      // Read afresh instead of going back to `cur`: marks may have changed while the fetch was
      // waiting.
      RemoteNoticesState back = state();
      back.refreshing = false;
      set(std::move(back));
      co_return;
    }
    InfoNoticeStore notices = store();
    // Comes before the filter, which consumes the snapshot, so the cache keeps notices that are
    // not valid yet.
    co_await notices.saveCache(*snapshot);
    NoticesSnapshot visible = filterVisibleNotices(std::move(*snapshot), version_, nowUtc());
    std::set<std::string> ids;
    // The ids of the visible notices alone, so the marks of expired or otherwise hidden notices
    // are dropped from the database here.
    for (const auto& n : visible.notices) ids.insert(n.id);
    InfoDismissals marks = co_await notices.loadDismissalsFor(std::move(ids));
    RemoteNoticesState next;
    next.notices = std::move(visible.notices);
    next.gates = std::move(visible.gates);
    next.dismissals = std::move(marks);
    next.fetchedAt = visible.fetchedAt;
    next.currentVersion = version_;
    set(std::move(next));
  } catch (...) {
    diagnostics::logToChannel("info", "Info-channel refresh failed", std::current_exception());
    // Without this reset a single failure would leave the flag set, and every later refresh would
    // return early.
    RemoteNoticesState back = state();
    back.refreshing = false;
    set(std::move(back));
  }
}

void refreshNoticesIfCreated() {
  auto& container = core::Container::global();
  // The check leaves the notifier uncreated if nothing has asked for it yet; returning to the
  // foreground is no reason to load the notices.
  if (!container.has<RemoteNoticesNotifier>()) return;
  runGuardedTask("refresh app notices", container.get<RemoteNoticesNotifier>().refresh(), "lifecycle");
}

// Takes the current state and swaps the marks alone, so a refresh that ended during the save keeps
// its notices and gates.
void RemoteNoticesNotifier::takeMarks(InfoDismissals marks) {
  RemoteNoticesState next = state();
  next.dismissals = std::move(marks);
  set(std::move(next));
}

InfoNoticeStore RemoteNoticesNotifier::store() { return InfoNoticeStore(container_.get<database::LibraryDatabase>()); }

core::Task<void> RemoteNoticesNotifier::markAllNoticesSeen() {
  std::vector<std::string> unseen;
  // The ids are collected before the first await, because the state may be replaced while a mark
  // is being saved.
  for (const auto& notice : visibleNotices(state())) {
    const auto it = state().dismissals.find(notice.id);
    if (it == state().dismissals.end() || !it->second.seen) unseen.push_back(notice.id);
  }
  if (unseen.empty()) co_return;
  InfoNoticeStore marksStore = store();
  InfoDismissals marks;
  // Each call returns the complete marks after its change, so the last result covers the earlier
  // ids as well.
  for (auto& id : unseen) marks = co_await marksStore.markSeen(std::move(id));
  takeMarks(std::move(marks));
}

core::Task<void> RemoteNoticesNotifier::dismissRemoteNotice(std::string id) {
  InfoNoticeStore marksStore = store();
  // The state changes after the save has succeeded; if it throws, the notice stays visible.
  InfoDismissals marks = co_await marksStore.dismiss(std::move(id));
  takeMarks(std::move(marks));
}

core::Task<void> RemoteNoticesNotifier::markNoticeModalShown(std::string id) {
  InfoNoticeStore marksStore = store();
  InfoDismissals marks = co_await marksStore.markModalShown(std::move(id));
  takeMarks(std::move(marks));
}

// ---- Gates ----

GateDecision gateDecisionIn(const RemoteNoticesState& state, GatedService service) {
  // An empty decision means allowed, so a version that cannot be read blocks no service.
  if (!state.currentVersion) return {};
  const ServiceGate* gate = gateOf(state.gates, service);
  // The minimum itself is enough: with 2.1.0 required, 2.1.0 is allowed and 2.0.5 is blocked.
  if (!gate || isVersionAtLeast(*state.currentVersion, gate->minSupportedVersion)) return {};
  return GateDecision{GateBlocked{*state.currentVersion, gate->minSupportedVersion}};
}

// Answers at once and neither creates the notifier nor waits for it; until the cache is loaded the
// service is allowed.
GateDecision serviceGateFor(core::Container& container, GatedService service) {
  if (!container.has<RemoteNoticesNotifier>()) return {};
  auto& notifier = container.get<RemoteNoticesNotifier>();
  if (!notifier.loaded()) return {};
  return gateDecisionIn(notifier.state(), service);
}

// ---- What the screens show ----

namespace {
bool isDismissed(const RemoteNoticesState& state, const std::string& id) {
  const auto it = state.dismissals.find(id);
  return it != state.dismissals.end() && it->second.dismissed;
}
}  // namespace

std::vector<AppNotice> visibleNotices(const RemoteNoticesState& state) {
  std::vector<AppNotice> out;
  for (const auto& n : state.notices) {
    if (!isDismissed(state, n.id)) out.push_back(n);
  }
  return out;
}

// A notice counts while it is neither seen nor dismissed, also when it has no record; the modal
// mark plays no part.
int unreadNoticeCount(const RemoteNoticesState& state) {
  int count = 0;
  for (const auto& n : state.notices) {
    const auto it = state.dismissals.find(n.id);
    if (it == state.dismissals.end() || (!it->second.dismissed && !it->second.seen)) ++count;
  }
  return count;
}

std::vector<AppNotice> noticeListOrder(const RemoteNoticesState& state) {
  auto list = visibleNotices(state);
  // More severe first, then the later start. The stable sort keeps notices that tie on both in the
  // state's order.
  std::stable_sort(list.begin(), list.end(), [](const AppNotice& a, const AppNotice& b) {
    if (a.severity != b.severity) return a.severity > b.severity;
    return a.validFrom.microsSinceEpoch() > b.validFrom.microsSinceEpoch();
  });
  return list;
}

std::optional<AppNotice> bannerNotice(const RemoteNoticesState& state) {
  std::optional<AppNotice> best;
  for (const auto& n : visibleNotices(state)) {
    if (n.severity < NoticeSeverity::warning) continue;
    // Strictly greater, so among notices of equal severity the first in the state's order wins.
    if (!best || n.severity > best->severity) best = n;
  }
  return best;
}

std::vector<ServiceGate> blockedGates(const RemoteNoticesState& state) {
  std::vector<ServiceGate> out;
  for (const auto& g : state.gates) {
    if (!gateDecisionIn(state, g.service).allowed()) out.push_back(g);
  }
  return out;
}

// Goes through the unfiltered notices and checks the dismissal itself. A critical notice whose
// modal was shown is passed over, so the next one gets its turn.
std::optional<AppNotice> criticalNoticeToShow(const RemoteNoticesState& state) {
  for (const auto& notice : state.notices) {
    if (notice.severity != NoticeSeverity::critical) continue;
    const auto it = state.dismissals.find(notice.id);
    if (it == state.dismissals.end() || (!it->second.dismissed && !it->second.modalShown)) return notice;
  }
  return std::nullopt;
}

std::optional<std::string> localizedNoticeText(const Translations& translations, std::string_view tag) {
  if (translations.empty()) return std::nullopt;
  const auto find = [&](std::string_view key) -> const std::string* {
    for (const auto& [k, text] : translations) {
      // An empty text counts as missing, so the search goes on to the next fallback.
      if (k == key && !text.empty()) return &text;
    }
    return nullptr;
  };
  if (const auto* t = find(tag)) return *t;
  // For "pt-BR" the order is "pt-BR", "pt", "en", then the first entry. A tag that begins with a
  // dash has no language part and goes straight to "en".
  if (const auto dash = tag.find('-'); dash != std::string_view::npos && dash > 0) {
    if (const auto* t = find(tag.substr(0, dash))) return *t;
  }
  if (const auto* t = find("en")) return *t;
  // The early return for an empty list guarantees that there is a first entry.
  return translations.front().second;
}

}  // namespace qzv::shell
