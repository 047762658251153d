// First values of state holders declared with the settings and owned by other subsystems: the
// sync engine's state and its enumerations, and the song list's tag filter.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/enums.h"
#include "core/notifier.h"

namespace qzv::settings {

enum class SyncInterval { offNeverAsk, off, min5, hour1, day1, week1, month1 };
enum class SyncDirection { bidirectional, sendOnly, receiveOnly };
enum class ReceiveOnlyEffect { undecided, active, paused };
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

enum class TagFilterMode { include, exclude };

// The song list's tag filter: tag id (tags rows have text ids; the song list also keys its
// "__audio__" and "__sheet__" pseudo-tags here) to include or exclude.
class TagFilterHolder : public core::Notifier<std::map<std::string, TagFilterMode>> {
 public:
  // Replaces the filter by a copy without the tag; publishes nothing when the tag is not in it.
  void clearTagFilterEntry(const std::string& tagId);
};

}  // namespace qzv::settings

template <>
struct qzv::core::EnumNames<qzv::settings::SyncInterval> {
  static constexpr std::string_view type = "SyncInterval";
  static constexpr std::array<std::string_view, 7> names{"offNeverAsk", "off", "min5", "hour1",
                                                         "day1",        "week1", "month1"};
};
template <>
struct qzv::core::EnumNames<qzv::settings::SyncDirection> {
  static constexpr std::string_view type = "SyncDirection";
  static constexpr std::array<std::string_view, 3> names{"bidirectional", "sendOnly", "receiveOnly"};
  static constexpr std::array<std::optional<std::string_view>, 3> wire{"bidirectional", "send_only", "receive_only"};
};
template <>
struct qzv::core::EnumNames<qzv::settings::ReceiveOnlyEffect> {
  static constexpr std::string_view type = "ReceiveOnlyEffect";
  static constexpr std::array<std::string_view, 3> names{"undecided", "active", "paused"};
  static constexpr std::array<std::optional<std::string_view>, 3> wire{std::nullopt, "active", "paused"};
};
template <>
struct qzv::core::EnumNames<qzv::settings::TagFilterMode> {
  static constexpr std::string_view type = "TagFilterMode";
  static constexpr std::array<std::string_view, 2> names{"include", "exclude"};
};
