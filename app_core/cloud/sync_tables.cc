// The sync engine's fixed lists and small mappers.
#include "cloud/sync_tables.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/errors.h"
#include <glib.h>

namespace qzv::cloud {

namespace {
// Converts rows, wire texts and numbers into the sync engine's types, and answers questions about
// tables from the header's fixed lists. Unknown input falls back to a default or to none, except
// that deviceRecordFromJson throws for a row without a text device_id. The functions keep no state
// and can be called in any order. The category texts are looked up by enum position, so the
// entries here must stay in the order of SyncCountCategory.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kCategories{{
    {"songs", "Songs"},
    {"sheet_songs", "Sheet songs"},
    {"setlists", "Setlists"},
    {"bands", "Bands"},
    {"members", "Band members"},
    {"tags", "Tags"},
    {"layouts", "Layouts"},
    {"print_layouts", "Print layouts"},
}};

// A text without an offset is read as UTC; one with an offset keeps it. GLib's Unix time holds
// whole seconds only, so the microseconds are added separately: second 10 with .25 becomes
// 10250000. Text GLib cannot parse gives none.
std::optional<std::chrono::system_clock::time_point> parseIsoTime(const std::string& text) {
  GTimeZone* utc = g_time_zone_new_utc();
  GDateTime* parsed = g_date_time_new_from_iso8601(text.c_str(), utc);
  g_time_zone_unref(utc);
  if (!parsed) return std::nullopt;
  const auto micros = g_date_time_to_unix(parsed) * 1000000 + g_date_time_get_microsecond(parsed);
  g_date_time_unref(parsed);
  return std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}
}  // namespace

std::string_view syncCountCategoryKey(SyncCountCategory category) { return kCategories[core::enumIndex(category)].first; }
std::string_view syncCountCategoryLabel(SyncCountCategory category) {
  return kCategories[core::enumIndex(category)].second;
}

DeviceRecord deviceRecordFromJson(const nlohmann::json& row) {
  if (!row.is_object() || !row.contains("device_id") || !row["device_id"].is_string())
    throw core::Exception("FormatException: user_devices row without a device_id");
  DeviceRecord r;
  r.deviceId = row["device_id"].get<std::string>();
  auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = row.find(key);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (auto v = text("platform")) r.platform = *v;
  r.deviceName = text("device_name");
  if (auto v = text("app_version")) r.appVersion = *v;
  if (auto v = text("last_seen_at")) r.lastSeenAt = parseIsoTime(*v);
  // A missing or non-numeric value leaves the record's default of 1 in place; a fractional one is
  // cut towards zero, so 3.9 becomes 3.
  if (const auto it = row.find("acknowledged_generation"); it != row.end() && it->is_number())
    r.acknowledgedGeneration = static_cast<std::int64_t>(std::trunc(it->get<double>()));
  r.syncDirection = syncDirectionFromWire(text("sync_direction"));
  return r;
}

settings::SyncDirection syncDirectionFromWire(const std::optional<std::string>& text) {
  if (!text) return settings::SyncDirection::bidirectional;
  return core::enumFromWireName<settings::SyncDirection>(*text).value_or(settings::SyncDirection::bidirectional);
}

settings::SyncInterval syncIntervalFromMinutes(int minutes) {
  for (auto member : core::enumMembers<settings::SyncInterval>())
    if (settings::syncIntervalMinutes(member) == minutes) return member;
  return settings::SyncInterval::off;
}

std::optional<std::int64_t> asIntOrNull(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number()) return static_cast<std::int64_t>(std::trunc(value.get<double>()));
  const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  std::int64_t out = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, out);
  // The whole text must be one number that fits 64 bits: "42" and "-7" pass, while "42x", "4.0", "
  // 42" and an empty text give none. A JSON true arrives here as its dumped text and gives none
  // too.
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return out;
}

int syncTableOrderIndex(std::string_view table) {
  const auto it = std::find(syncedTables.begin(), syncedTables.end(), table);
  // find returns the end for an unknown name, so the distance is then the list's length. "genres"
  // gives 0 and "songs" 9.
  return static_cast<int>(it - syncedTables.begin());
}

bool isUserTableForPush(const std::set<std::string>& skip, std::string_view table) {
  if (skip.contains(std::string(table))) return false;
  return table != "band_account_memberships" && table != "band_keys" && table != "band_songs";
}

bool isUnencryptedTable(std::string_view table) { return !contains(encryptedTables, table); }
bool isBandVisibleTable(std::string_view table) { return contains(bandVisibleTables, table); }

std::optional<double> resyncProgress(const settings::SyncState& state) {
  if (state.tableCount == 0) return std::nullopt;
  // tableNumber counts from 1, so the tables before the current one are the finished ones. The
  // clamp keeps a number of 0 from counting below nothing.
  double done = std::clamp(state.tableNumber - 1, 0, state.tableCount);
  // The current table adds its own fraction only once its total is known, which also avoids a
  // division by zero. Table 3 of 25 with 50 of 100 rows done gives (2 + 0.5) / 25 = 0.1.
  if (state.progressTotal >= 1)
    done += std::clamp(static_cast<double>(state.progressDone) / state.progressTotal, 0.0, 1.0);
  return std::clamp(done / state.tableCount, 0.0, 1.0);
}

std::map<SyncCountCategory, std::pair<int, int>> categoryProgressOf(const std::map<SyncCountCategory, int>& current,
                                                                    const std::map<SyncCountCategory, int>& total) {
  std::map<SyncCountCategory, std::pair<int, int>> out;
  for (auto c : core::enumMembers<SyncCountCategory>()) {
    const auto cur = current.find(c);
    const auto tot = total.find(c);
    // A category absent from both maps still gets an entry, (0, 0), so a reader finds each
    // category.
    out[c] = {cur == current.end() ? 0 : cur->second, tot == total.end() ? 0 : tot->second};
  }
  return out;
}

std::string receiveOnlyEffectKey(std::string_view userId) { return "receive_only_effect:" + std::string(userId); }
std::string libraryGenerationKey(std::string_view userId) { return "library_generation:" + std::string(userId); }

}  // namespace qzv::cloud
