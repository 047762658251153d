// The sync engine's fixed lists and small mappers: the one order of the synced tables (parents
// before children) that push, pull, cursor resets and repair walk, the table groups, the
// enumerations stored or sent as text, and the pure helpers the sync code shares.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/enums.h"
#include "settings/state_holders.h"

namespace qzv::cloud {

inline constexpr std::array<std::string_view, 25> syncedTables{
    "genres",       "artists",       "chords",      "chord_fingerings", "bands",
    "band_account_memberships",      "band_members", "band_keys",       "tags",
    "songs",        "dmx_fixtures",  "dmx_scenes",  "dmx_chases",       "setlists",
    "setlist_songs", "band_songs",   "band_song_prefs", "song_tags",    "display_layouts",
    "print_layouts", "setlist_print_layouts", "fingering_favorites", "song_sticky_notes",
    "setlist_sticky_notes", "user_settings"};

// Rows that other band members see.
inline constexpr std::array<std::string_view, 8> bandVisibleTables{
    "bands", "band_members", "setlists", "setlist_songs", "band_account_memberships", "band_keys", "band_songs",
    "setlist_sticky_notes"};

// The tables with end-to-end encrypted columns; a degraded cycle skips exactly these.
inline constexpr std::array<std::string_view, 9> encryptedTables{
    "genres", "artists", "songs", "display_layouts", "print_layouts", "tags", "dmx_fixtures", "dmx_scenes", "dmx_chases"};

enum class ResyncPhase { push, pull, deleteRemote };
enum class SyncCountCategory { songs, sheetSongs, setlists, bands, members, tags, layouts, printLayouts };
// The result of writing this device's row in user_devices.
enum class DeviceRegistrationOutcome { ok, failed, deregistered };

std::string_view syncCountCategoryKey(SyncCountCategory category);
std::string_view syncCountCategoryLabel(SyncCountCategory category);

// One row of user_devices as read.
struct DeviceRecord {
  std::string deviceId;
  std::string platform = "unknown";
  std::optional<std::string> deviceName;
  std::string appVersion;
  std::optional<std::chrono::system_clock::time_point> lastSeenAt;
  std::int64_t acknowledgedGeneration = 1;
  settings::SyncDirection syncDirection = settings::SyncDirection::bidirectional;
  bool operator==(const DeviceRecord&) const = default;
};
// Throws core::Exception when device_id is missing or not a text.
DeviceRecord deviceRecordFromJson(const nlohmann::json& row);

// The member whose wire text is `text`; bidirectional for none or any other text.
settings::SyncDirection syncDirectionFromWire(const std::optional<std::string>& text);
// The member with those minutes; off for any other number.
settings::SyncInterval syncIntervalFromMinutes(int minutes);
// None for null; an integer unchanged; another number truncated; else its text as a decimal integer.
std::optional<std::int64_t> asIntOrNull(const nlohmann::json& value);

// Position in `syncedTables` from 0; 25 for any other name.
int syncTableOrderIndex(std::string_view table);
// False for a table of the skip set and for band_account_memberships, band_keys and band_songs.
bool isUserTableForPush(const std::set<std::string>& skip, std::string_view table);
bool isUnencryptedTable(std::string_view table);
bool isBandVisibleTable(std::string_view table);

// The overall progress of a whole-library pass, 0 ... 1; none while no pass runs.
std::optional<double> resyncProgress(const settings::SyncState& state);
// (current or 0, total or 0) for each category in order.
std::map<SyncCountCategory, std::pair<int, int>> categoryProgressOf(const std::map<SyncCountCategory, int>& current,
                                                                    const std::map<SyncCountCategory, int>& total);

// Per-account app_meta keys.
std::string receiveOnlyEffectKey(std::string_view userId);
std::string libraryGenerationKey(std::string_view userId);

}  // namespace qzv::cloud

template <>
struct qzv::core::EnumNames<qzv::cloud::ResyncPhase> {
  static constexpr std::string_view type = "ResyncPhase";
  static constexpr std::array<std::string_view, 3> names{"push", "pull", "deleteRemote"};
};
template <>
struct qzv::core::EnumNames<qzv::cloud::SyncCountCategory> {
  static constexpr std::string_view type = "SyncCountCategory";
  static constexpr std::array<std::string_view, 8> names{"songs", "sheetSongs", "setlists", "bands",
                                                         "members", "tags", "layouts", "printLayouts"};
};
template <>
struct qzv::core::EnumNames<qzv::cloud::DeviceRegistrationOutcome> {
  static constexpr std::string_view type = "DeviceRegistrationOutcome";
  static constexpr std::array<std::string_view, 3> names{"ok", "failed", "deregistered"};
};
