// The key-value preference store: one value a key, each of one of five types, kept in one JSON
// file in the application-data folder.
//
// Reads come from memory. A write changes memory at once and then replaces the file as a whole
// (written beside it, flushed to disk, renamed over it); the task completes once the file holds
// the write. Every value records its type, so a typed read of a key that holds another type is
// detected (`PreferenceTypeError`) instead of giving a wrong value.
//
// Application code reads through `read`, the one tolerant typed read: a value of another type
// (a damaged file, a key that changed type between versions) is reported and read as absent, so
// one bad value falls back alone and never stops its reader. The strict `get…` reads throw
// `PreferenceTypeError` instead; they are for callers that must tell the two apart (the window
// geometry's restore stops at the first value it cannot use and keeps the default geometry).
//
// Main thread only; the file is written on a worker thread, newest content last.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/errors.h"
#include "core/task.h"

namespace qzv::core {

class Container;

using PreferenceValue = std::variant<bool, std::int64_t, double, std::string, std::vector<std::string>>;

// The type names used in the file and in errors: "bool", "int", "double", "string", "stringList".
std::string_view preferenceTypeName(const PreferenceValue& v);

// A typed read of a key that holds a value of another type.
class PreferenceTypeError : public Exception {
 public:
  PreferenceTypeError(std::string key, std::string expected, std::string actual);
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

class PreferenceStore {
 public:
  // The process's store, opened on first use; later callers get the same instance. A failed open
  // (the folder cannot be made or read) throws, and the next caller tries again.
  static Task<std::shared_ptr<PreferenceStore>> obtain();

  // Opens the store kept in `file` (a missing file is an empty store). A file that cannot be
  // parsed is moved aside as "<name>.unreadable-<time>" (reported as a warning) and the store
  // starts empty; a file that cannot be read at all throws.
  static std::shared_ptr<PreferenceStore> open(const std::filesystem::path& file);

  // The file name inside the application-data folder.
  static constexpr const char* kFileName = "preferences.json";

  explicit PreferenceStore(std::filesystem::path file);
  ~PreferenceStore();
  PreferenceStore(const PreferenceStore&) = delete;
  PreferenceStore& operator=(const PreferenceStore&) = delete;

  // The value under `key` as `T` (one of the five stored types), or none when the key is absent.
  // A value of another type reads as none and is reported on "prefs" ("stored preference of
  // another type, default used", with the type error naming the key).
  template <class T>
  std::optional<T> read(std::string_view key) const;

  std::optional<bool> getBool(std::string_view key) const;
  std::optional<std::int64_t> getInt(std::string_view key) const;
  std::optional<double> getDouble(std::string_view key) const;
  std::optional<std::string> getString(std::string_view key) const;
  std::optional<std::vector<std::string>> getStringList(std::string_view key) const;
  // The stored value whatever its type.
  std::optional<PreferenceValue> get(std::string_view key) const;
  bool containsKey(std::string_view key) const;
  std::vector<std::string> keys() const;

  Task<void> setBool(std::string key, bool value);
  Task<void> setInt(std::string key, std::int64_t value);
  Task<void> setDouble(std::string key, double value);
  Task<void> setString(std::string key, std::string value);
  Task<void> setStringList(std::string key, std::vector<std::string> value);
  Task<void> set(std::string key, PreferenceValue value);
  Task<void> remove(std::string key);
  // Removes every key.
  Task<void> clear();
  // Sets (a value) or removes (none) several keys in one replacement of the file: after a crash
  // the file holds either all of them or none.
  using Change = std::pair<std::string, std::optional<PreferenceValue>>;
  Task<void> apply(std::vector<Change> changes);

  const std::filesystem::path& file() const { return file_; }

 private:
  struct Writer;
  template <class T>
  std::optional<T> typed(std::string_view key, const char* expected) const;
  Task<void> persist();
  void load();

  std::filesystem::path file_;
  std::map<std::string, PreferenceValue, std::less<>> values_;
  std::shared_ptr<Writer> writer_;
  std::uint64_t generation_ = 0;
};

}  // namespace qzv::core
