// The sync engine's fixed table lists and the small pure rules over them and over the sync state:
// the order of the 25 synced tables (parents before children) that push, pull, cursor resets and
// repair walk; the band-visible tables; the outbox order; and the text and value mappers of the
// sync settings. A table's sealed columns are its bridge's (synced_table.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/tolerant_json.h"
#include "settings/state_holders.h"

namespace qzv::database {
struct SyncChangeLog;
}

namespace qzv::cloud {

// The 25 synced tables in their one order.
const std::vector<std::string_view>& syncedTables();
// Rows other band members see (setlists, setlist_songs and setlist_sticky_notes also hold plain
// personal rows without a band).
const std::vector<std::string_view>& bandVisibleTables();
bool isBandVisibleTable(std::string_view table);

// The 21 tables a receive-only catch-up empties, children before parents.
const std::vector<std::string_view>& catchUpWipeOrder();
// The band-visible tables that join a band's rows to each other (an entry of a band's set list):
// their cursors start again once, when the account first has a band.
const std::vector<std::string_view>& bandJunctionTables();
// The band-visible tables whose own rows once went up sealed and go up again in the clear, once.
const std::vector<std::string_view>& sharedPlaintextTables();

// Tables whose every row carries its owner (the signed-in account's rows only go up).
bool isOwnerScopedTable(std::string_view table);
// Tables whose rows the server writes (the band memberships, keys and copies): never pushed.
bool isServerManagedTable(std::string_view table);
// Tables whose rows belong to no account (the shared chord catalogue): pulled without an owner
// filter, sent without an owner.
bool isOwnerlessTable(std::string_view table);

// The tables skipped while the account has no active band membership.
const std::vector<std::string_view>& membershipGatedTables();
bool isMembershipGatedTable(std::string_view table);

// Position in `syncedTables` from 0; 25 for any other name.
int syncTableOrderIndex(std::string_view table);
// By `syncTableOrderIndex` of the target table, then by changed_at (then by id, so that the
// order is total).
bool compareOutboxBySyncOrder(const database::SyncChangeLog& x, const database::SyncChangeLog& y);
// False for a table in the skip set and for the server-managed tables.
bool isUserTableForPush(const std::set<std::string>& skip, std::string_view table);

// The sync settings' stored and sent texts.
settings::SyncDirection syncDirectionFromWire(const std::optional<std::string>& text);
std::string_view syncDirectionWire(settings::SyncDirection direction);
settings::SyncInterval syncIntervalFromMinutes(int minutes);

// Per-account app_meta keys.
std::string receiveOnlyEffectKey(std::string_view userId);
std::string libraryGenerationKey(std::string_view userId);

// None for null; an integer unchanged; another number truncated; else its text as a decimal
// integer, none when that fails.
std::optional<std::int64_t> asIntOrNull(const core::Json& value);
// A copy of a row read from the backend; fails (std::invalid_argument) when it is not an object.
core::Json jsonObjectOf(const nlohmann::json& value);

// One row of the backend's user_devices as read.
struct DeviceRecord {
  std::string deviceId;
  std::string platform = "unknown";
  std::optional<std::string> deviceName;
  std::string appVersion;
  std::optional<std::string> lastSeenAt;
  std::int64_t acknowledgedGeneration = 1;
  settings::SyncDirection syncDirection = settings::SyncDirection::bidirectional;
  bool operator==(const DeviceRecord&) const = default;
};
// Fails (std::invalid_argument) without a text device_id.
DeviceRecord deviceRecordFromJson(const core::Json& row);

// The overall progress of a whole-library pass, 0..1; none without tables.
std::optional<double> passProgress(int tableNumber, int tableCount, int rowsDone, int rowsTotal);

}  // namespace qzv::cloud

namespace qzv::cloud {

// "songs" "Songs", "sheet_songs" "Sheet songs", "setlists" "Setlists", "bands" "Bands", "members"
// "Band members", "tags" "Tags", "layouts" "Layouts", "print_layouts" "Print layouts".
std::string_view syncCountCategoryKey(settings::SyncCountCategory category);
std::string_view syncCountCategoryLabel(settings::SyncCountCategory category);
const std::vector<settings::SyncCountCategory>& syncCountCategories();
// The category a row of a synced table counts in (sheet songs apart from the others); none for a
// table not counted.
std::optional<settings::SyncCountCategory> syncCountCategoryOf(std::string_view table, const core::Json& row);
// Per category in order: (current or 0, total or 0).
std::map<settings::SyncCountCategory, std::pair<int, int>> categoryProgressOf(
    const std::map<settings::SyncCountCategory, int>& current, const std::map<settings::SyncCountCategory, int>& total);

}  // namespace qzv::cloud
