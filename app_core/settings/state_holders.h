// First values of state holders declared with the settings and owned by other subsystems: the
// sync engine's state and its enumerations, and the song list's tag filter.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/enum_list.h"
#include "core/enums.h"
#include "core/notifier.h"

namespace qzv::settings {

#define QZV_SYNC_INTERVAL(X) \
  X(offNeverAsk, "offNeverAsk") X(off, "off") X(min5, "min5") X(hour1, "hour1") X(day1, "day1") X(week1, "week1") \
  X(month1, "month1")
enum class SyncInterval { QZV_SYNC_INTERVAL(QZV_ENUM_MEMBER) };
#define QZV_SYNC_DIRECTION(X) \
  X(bidirectional, "bidirectional", "bidirectional") X(sendOnly, "sendOnly", "send_only") \
  X(receiveOnly, "receiveOnly", "receive_only")
enum class SyncDirection { QZV_SYNC_DIRECTION(QZV_ENUM_MEMBER) };
#define QZV_RECEIVE_ONLY_EFFECT(X) \
  X(undecided, "undecided", std::nullopt) X(active, "active", "active") X(paused, "paused", "paused")
enum class ReceiveOnlyEffect { QZV_RECEIVE_ONLY_EFFECT(QZV_ENUM_MEMBER) };
// The phases of a whole-library pass of the sync engine.
enum class ResyncPhase { push, pull, deleteRemote };
// What a whole-library pass counts, in this order (keys and labels: `syncCountCategoryKey`).
enum class SyncCountCategory { songs, sheetSongs, setlists, bands, members, tags, layouts, printLayouts };

// Minutes of an interval (-1 for "never ask") and its English label.
int syncIntervalMinutes(SyncInterval interval);
const char* syncIntervalLabel(SyncInterval interval);

struct SyncProgress {
  bool running = false;
  int done = 0;
  int total = 0;
  bool operator==(const SyncProgress&) const = default;
};

// The sync engine's state at its first value: not syncing, nothing known yet.
struct SyncState {
  bool syncing = false;
  std::optional<std::string> lastSuccess;
  std::optional<std::string> statusText;
  int pendingChanges = 0;
  SyncInterval interval = SyncInterval::off;
  SyncDirection direction = SyncDirection::bidirectional;
  ReceiveOnlyEffect receiveOnlyEffect = ReceiveOnlyEffect::undecided;
  bool loaded = false;
  bool secondEffect = false;
  std::optional<std::string> phase;
  std::optional<std::string> table;
  int progressDone = 0;
  int progressTotal = 0;
  std::map<std::string, int> perTableCounts;
  std::map<std::string, std::pair<int, int>> unreadableRows;  // table → (not flagged, flagged)
  // The sync engine's own fields: the last cycle ran degraded (encrypted tables skipped) for want
  // of a usable library key; the whole-library pass in work (its phase, which of its tables, the
  // counts per category, a category of total 0 not shown); and per encrypted table the rows held
  // back from sync (marked true, marked false).
  bool encryptionLocked = false;
  std::optional<ResyncPhase> resyncPhase;
  int tableNumber = 0;
  int tableCount = 0;
  std::map<SyncCountCategory, std::pair<int, int>> categoryProgress;
  bool operator==(const SyncState&) const = default;
};

#define QZV_TAG_FILTER_MODE(X) X(include, "include") X(exclude, "exclude")
enum class TagFilterMode { QZV_TAG_FILTER_MODE(QZV_ENUM_MEMBER) };

// The song list's tag filter: tag id (tags rows have text ids; the song list also keys its
// "__audio__" and "__sheet__" pseudo-tags here) to include or exclude.
class TagFilterHolder : public core::Notifier<std::map<std::string, TagFilterMode>> {
 public:
  // Replaces the filter by a copy without the tag; publishes nothing when the tag is not in it.
  void clearTagFilterEntry(const std::string& tagId);
};

}  // namespace qzv::settings

namespace qzv::core {
QZV_ENUM_NAMES(settings::SyncInterval, "SyncInterval", QZV_SYNC_INTERVAL)
QZV_ENUM_WIRE_NAMES(settings::SyncDirection, "SyncDirection", QZV_SYNC_DIRECTION)
QZV_ENUM_WIRE_NAMES(settings::ReceiveOnlyEffect, "ReceiveOnlyEffect", QZV_RECEIVE_ONLY_EFFECT)
QZV_ENUM_NAMES(settings::TagFilterMode, "TagFilterMode", QZV_TAG_FILTER_MODE)
}  // namespace qzv::core
#undef QZV_SYNC_INTERVAL
#undef QZV_SYNC_DIRECTION
#undef QZV_RECEIVE_ONLY_EFFECT
#undef QZV_TAG_FILTER_MODE
