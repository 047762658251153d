// Named print layouts: print settings saved under a name, for printing one song or a set list as a
// book, kept as change-logged rows of print_layouts. The active layout of each kind is the settings
// subsystem's ActivePrintLayoutHolder.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/tolerant_json.h"
#include "core/notifier.h"
#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "settings/print_settings.h"
#include "settings/stored_settings.h"

namespace qzv::printing {

using settings::PrintLayoutKind;

inline constexpr std::size_t kLayoutNameMaxLength = 30;

// "setlist" reads as setlist, any other text as song.
PrintLayoutKind layoutKindFromName(std::string_view name);

struct StoredPrintLayout {
  std::string id;
  std::string name;
  PrintLayoutKind kind = PrintLayoutKind::song;
  settings::PrintSettings settings;
  core::UnknownJsonKeys unknownKeys;    // of the stored entry, besides kind and settings
  core::UnreadJsonValues unreadValues;  // what could not be read
};

// The settings_json of a named layout: {"kind": ..., "settings": ...}, then what a replaced layout
// carried (its unread values in place, its unknown keys where absent).
std::string encodeLayoutEntry(PrintLayoutKind kind, const settings::PrintSettings& settings,
                              const core::UnreadJsonValues& unread = {}, const core::UnknownJsonKeys& unknown = {});
// A row's layout; rows written before layouts had kinds hold the settings alone and read as song
// layouts. Never fails: unreadable settings give the defaults and are kept as unread.
StoredPrintLayout decodeLayoutEntry(const database::PrintLayout& row);

// The trimmed name cut to its first 30 characters.
std::string normalizedLayoutName(std::string_view name);

class PrintLayoutsDao {
 public:
  explicit PrintLayoutsDao(database::LibraryDatabase& database) : database_(database) {}
  // Live rows, oldest first.
  std::shared_ptr<database::WatchedQuery<std::vector<database::PrintLayout>>> watchPrintLayoutRows();
  core::Task<std::vector<database::PrintLayout>> printLayoutRows();
  // Inserts or updates the row (marked pending) with its outbox entry, in one transaction.
  core::Task<void> upsertPrintLayoutRow(database::PrintLayoutsCompanion values);
  // Marks the row deleted (pending) with its outbox entry, in one transaction.
  core::Task<void> softDeletePrintLayoutRow(std::string id);

 private:
  database::LibraryDatabase& database_;
};

// The layouts of one kind among `rows`, in row order.
std::vector<StoredPrintLayout> namedLayoutsOfKind(const std::vector<database::PrintLayout>& rows, PrintLayoutKind kind);

struct NamedLayoutsStatus {
  enum class Phase { idle, loading, done, failed } phase = Phase::idle;
  std::exception_ptr error;
  bool operator==(const NamedLayoutsStatus& o) const { return phase == o.phase && error == o.error; }
};

// Saves and deletes named layouts; the status tells how the last operation went (a failure changes
// nothing stored and shows no message).
class NamedLayoutsState : public core::Notifier<NamedLayoutsStatus> {
 public:
  explicit NamedLayoutsState(database::LibraryDatabase& database) : database_(database) {}
  // A name that equals a stored layout of the same kind ignoring case replaces it (same id and
  // creation time, the name as typed now); an empty name saves nothing.
  core::Task<void> saveNamedLayout(std::string name, settings::PrintSettings settings, PrintLayoutKind kind);
  core::Task<void> deleteNamedLayout(std::string id);

 private:
  database::LibraryDatabase& database_;
};

}  // namespace qzv::printing
