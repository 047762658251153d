// The key-value preference store: one value a key, each of one of five types, kept in one JSON file
// in the application-data folder.
#include "core/preference_store.h"

#include <glib.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/completer.h"
#include "core/container.h"
#include "core/json/tolerant_json.h"
#include "core/paths.h"
#include "core/report.h"
#include "core/worker.h"

namespace qzv::core {

using json = nlohmann::json;

std::string_view preferenceTypeName(const PreferenceValue& v) {
  static constexpr std::string_view names[] = {"bool", "int", "double", "string", "stringList"};
  return names[v.index()];
}

PreferenceTypeError::PreferenceTypeError(std::string key, std::string expected, std::string actual)
    : Exception(TextForm("PreferenceTypeError").field("key", key).field("expected", expected).field("actual", actual)),
      key_(std::move(key)) {}

// Writes whole snapshots in order of their generation; an older snapshot that arrives after a
// newer one was written is dropped.
struct PreferenceStore::Writer {
  std::mutex mutex;
  std::uint64_t written = 0;
};

namespace {

json encode(const PreferenceValue& v) {
  json entry;
  entry["type"] = preferenceTypeName(v);
  std::visit([&](const auto& x) { entry["value"] = x; }, v);
  return entry;
}

std::optional<PreferenceValue> decode(const json& entry) {
  if (!entry.is_object() || !entry.contains("type") || !entry.contains("value")) return std::nullopt;
  const auto& type = entry["type"];
  const auto& value = entry["value"];
  if (type == "bool" && value.is_boolean()) return PreferenceValue(value.get<bool>());
  if (type == "int" && value.is_number_integer()) return PreferenceValue(value.get<std::int64_t>());
  if (type == "double" && value.is_number()) return PreferenceValue(value.get<double>());
  if (type == "double" && value.is_string()) {  // non-finite doubles are kept as text
    const auto s = value.get<std::string>();
    if (s == "NaN") return PreferenceValue(std::nan(""));
    if (s == "Infinity") return PreferenceValue(HUGE_VAL);
    if (s == "-Infinity") return PreferenceValue(-HUGE_VAL);
  }
  if (type == "string" && value.is_string()) return PreferenceValue(value.get<std::string>());
  if (type == "stringList" && value.is_array()) {
    std::vector<std::string> list;
    for (const auto& item : value) {
      if (!item.is_string()) return std::nullopt;
      list.push_back(item.get<std::string>());
    }
    return PreferenceValue(std::move(list));
  }
  return std::nullopt;
}

std::string serialise(const std::map<std::string, PreferenceValue, std::less<>>& values) {
  json doc;
  doc["version"] = 1;
  json& out = doc["values"] = json::object();
  for (const auto& [key, value] : values) {
    if (const auto* d = std::get_if<double>(&value); d && !std::isfinite(*d)) {
      out[key] = {{"type", "double"}, {"value", std::isnan(*d) ? "NaN" : (*d > 0 ? "Infinity" : "-Infinity")}};
    } else {
      out[key] = encode(value);
    }
  }
  // Invalid UTF-8 in a stored text is written as U+FFFD rather than failing the whole write.
  return doc.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string timestamp() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

PreferenceStore::PreferenceStore(std::filesystem::path file)
    : file_(std::move(file)), writer_(std::make_shared<Writer>()) {}

PreferenceStore::~PreferenceStore() = default;

std::shared_ptr<PreferenceStore> PreferenceStore::open(const std::filesystem::path& file) {
  auto store = std::make_shared<PreferenceStore>(file);
  store->load();
  return store;
}

void PreferenceStore::load() {
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(file_.c_str(), &contents, &length, &error)) {
    const bool missing = error->domain == G_FILE_ERROR && error->code == G_FILE_ERROR_NOENT;
    const std::string message = error->message;
    g_error_free(error);
    if (missing) return;
    throw Exception("PreferenceStore.open failed: " + message);
  }
  const std::string text(contents, length);
  g_free(contents);

  json doc = core::parseOutsidePlainJson(text);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("values") || !doc["values"].is_object()) {
    auto aside = file_;
    aside += ".unreadable-" + timestamp();
    std::error_code ec;
    std::filesystem::rename(file_, aside, ec);
    report(ReportLevel::warning, "prefs",
           "preference file unreadable; kept as " + aside.filename().string() + " and started empty");
    return;
  }
  for (const auto& [key, entry] : doc["values"].items()) {
    if (auto v = decode(entry)) {
      values_.emplace(key, std::move(*v));
    } else {
      report(ReportLevel::warning, "prefs", "preference value unreadable, dropped: " + key);
    }
  }
}

Task<std::shared_ptr<PreferenceStore>> PreferenceStore::obtain() {
  struct Slot {
    std::shared_ptr<PreferenceStore> store;
    std::optional<Completer<std::shared_ptr<PreferenceStore>>> opening;
  };
  auto& slot = Container::global().get<Slot>();
  if (slot.store) co_return slot.store;
  if (slot.opening) co_return co_await slot.opening->future();
  auto opening = Completer<std::shared_ptr<PreferenceStore>>();
  slot.opening = opening;
  const auto file = paths().applicationSupportDirectory() / kFileName;
  try {
    auto store = co_await onWorker([file] { return open(file); });
    // The container may have been replaced meanwhile (tests); answer the waiters either way.
    auto& now = Container::global().get<Slot>();
    now.store = store;
    now.opening.reset();
    opening.complete(store);
    co_return store;
  } catch (...) {
    Container::global().get<Slot>().opening.reset();
    opening.completeError(std::current_exception());
    throw;
  }
}

template <class T>
std::optional<T> PreferenceStore::typed(std::string_view key, const char* expected) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  if (const auto* v = std::get_if<T>(&it->second)) return *v;
  throw PreferenceTypeError(std::string(key), expected, std::string(preferenceTypeName(it->second)));
}

template <class T>
std::optional<T> PreferenceStore::read(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  if (const auto* v = std::get_if<T>(&it->second)) return *v;
  const PreferenceValue expected{T{}};
  report(ReportLevel::warning, "prefs", "stored preference of another type, default used",
         std::make_exception_ptr(PreferenceTypeError(std::string(key), std::string(preferenceTypeName(expected)),
                                                     std::string(preferenceTypeName(it->second)))));
  return std::nullopt;
}

template std::optional<bool> PreferenceStore::read<bool>(std::string_view) const;
template std::optional<std::int64_t> PreferenceStore::read<std::int64_t>(std::string_view) const;
template std::optional<double> PreferenceStore::read<double>(std::string_view) const;
template std::optional<std::string> PreferenceStore::read<std::string>(std::string_view) const;
template std::optional<std::vector<std::string>> PreferenceStore::read<std::vector<std::string>>(std::string_view) const;

std::optional<bool> PreferenceStore::getBool(std::string_view key) const { return typed<bool>(key, "bool"); }
std::optional<std::int64_t> PreferenceStore::getInt(std::string_view key) const {
  return typed<std::int64_t>(key, "int");
}
std::optional<double> PreferenceStore::getDouble(std::string_view key) const { return typed<double>(key, "double"); }
std::optional<std::string> PreferenceStore::getString(std::string_view key) const {
  return typed<std::string>(key, "string");
}
std::optional<std::vector<std::string>> PreferenceStore::getStringList(std::string_view key) const {
  return typed<std::vector<std::string>>(key, "stringList");
}

std::optional<PreferenceValue> PreferenceStore::get(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool PreferenceStore::containsKey(std::string_view key) const { return values_.find(key) != values_.end(); }

std::vector<std::string> PreferenceStore::keys() const {
  std::vector<std::string> out;
  out.reserve(values_.size());
  for (const auto& [k, v] : values_) out.push_back(k);
  return out;
}

Task<void> PreferenceStore::set(std::string key, PreferenceValue value) {
  values_.insert_or_assign(std::move(key), std::move(value));
  return persist();
}

Task<void> PreferenceStore::setBool(std::string key, bool value) { return set(std::move(key), value); }
Task<void> PreferenceStore::setInt(std::string key, std::int64_t value) { return set(std::move(key), value); }
Task<void> PreferenceStore::setDouble(std::string key, double value) { return set(std::move(key), value); }
Task<void> PreferenceStore::setString(std::string key, std::string value) {
  return set(std::move(key), std::move(value));
}
Task<void> PreferenceStore::setStringList(std::string key, std::vector<std::string> value) {
  return set(std::move(key), std::move(value));
}

Task<void> PreferenceStore::remove(std::string key) {
  values_.erase(key);
  return persist();
}

Task<void> PreferenceStore::apply(std::vector<Change> changes) {
  for (auto& [key, value] : changes) {
    if (value) {
      values_.insert_or_assign(std::move(key), std::move(*value));
    } else {
      values_.erase(key);
    }
  }
  return persist();
}

Task<void> PreferenceStore::clear() {
  values_.clear();
  return persist();
}

namespace {

// Replaces the file with `text` unless a newer snapshot got there first.
void writeSnapshot(const std::filesystem::path& file, const std::string& text, std::uint64_t generation,
                   std::mutex& mutex, std::uint64_t& written) {
  std::lock_guard lock(mutex);
  if (generation <= written) return;
  try {
    replaceFileDurably(file, text);
  } catch (const Exception& e) {
    throw Exception("PreferenceStore write failed: " + std::string(e.what()));
  }
  written = generation;
}

}  // namespace

Task<void> PreferenceStore::persist() {
  // The write starts now, whether or not the caller awaits it; the caller's task only waits for it.
  Completer<void> done;
  auto write = [](std::string text, std::uint64_t generation, std::shared_ptr<Writer> writer,
                  std::filesystem::path file, Completer<void> done) -> Task<void> {
    try {
      co_await onWorker([file, text, generation, writer] {
        writeSnapshot(file, text, generation, writer->mutex, writer->written);
      });
      done.complete();
    } catch (...) {
      report(ReportLevel::warning, "prefs", "preference write failed", std::current_exception());
      done.completeError(std::current_exception());
    }
  };
  spawn(write(serialise(values_), ++generation_, writer_, file_, done), "preference write", "prefs");
  return done.future();
}

}  // namespace qzv::core
