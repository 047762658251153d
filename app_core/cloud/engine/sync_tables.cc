// The sync engine's fixed table lists and the small pure rules over them.
#include "cloud/engine/sync_tables.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "database/rows.h"

namespace qzv::cloud {

const std::vector<std::string_view>& syncedTables() {
  static const std::vector<std::string_view> tables{
      "genres",       "artists",     "chords",        "chord_fingerings", "bands",
      "band_account_memberships",    "band_members",  "band_keys",        "tags",
      "songs",        "dmx_fixtures", "dmx_scenes",   "dmx_chases",       "setlists",
      "setlist_songs", "band_songs", "band_song_prefs", "song_tags",      "display_layouts",
      "print_layouts", "setlist_print_layouts", "fingering_favorites", "song_sticky_notes",
      "setlist_sticky_notes", "user_settings"};
  return tables;
}

const std::vector<std::string_view>& bandVisibleTables() {
  static const std::vector<std::string_view> tables{"bands",      "band_members", "setlists",   "setlist_songs",
                                                    "band_account_memberships", "band_keys", "band_songs",
                                                    "setlist_sticky_notes"};
  return tables;
}

bool isBandVisibleTable(std::string_view table) {
  const auto& all = bandVisibleTables();
  return std::find(all.begin(), all.end(), table) != all.end();
}

const std::vector<std::string_view>& catchUpWipeOrder() {
  static const std::vector<std::string_view> tables{
      "setlist_sticky_notes", "song_sticky_notes", "setlist_songs",  "song_tags",       "band_song_prefs",
      "band_songs",           "band_keys",         "band_members",   "band_account_memberships",
      "setlist_print_layouts", "setlists",         "dmx_chases",     "dmx_scenes",      "dmx_fixtures",
      "songs",                "tags",              "artists",        "genres",          "display_layouts",
      "print_layouts",        "bands"};
  return tables;
}

const std::vector<std::string_view>& bandJunctionTables() {
  static const std::vector<std::string_view> tables{"setlist_songs"};
  return tables;
}

const std::vector<std::string_view>& sharedPlaintextTables() {
  static const std::vector<std::string_view> tables{"bands", "band_members", "setlists", "setlist_songs"};
  return tables;
}

bool isOwnerScopedTable(std::string_view table) {
  static const std::set<std::string_view> tables{
      "genres",          "artists",          "tags",         "songs",           "chord_fingerings",
      "fingering_favorites", "display_layouts", "print_layouts", "setlist_print_layouts", "band_song_prefs",
      "dmx_fixtures",    "dmx_scenes",       "dmx_chases",   "song_sticky_notes", "user_settings"};
  return tables.count(table) > 0;
}

bool isServerManagedTable(std::string_view table) {
  return table == "band_account_memberships" || table == "band_keys" || table == "band_songs";
}

bool isOwnerlessTable(std::string_view table) { return table == "chords"; }

// The bands table itself is read always: the server gives an account the bands it owns without a
// membership row of its own (the owner's role comes from the band), and the answer of an account
// without bands is one empty page.
const std::vector<std::string_view>& membershipGatedTables() {
  static const std::vector<std::string_view> tables{"band_members", "band_keys", "band_songs", "band_song_prefs"};
  return tables;
}
bool isMembershipGatedTable(std::string_view table) {
  const auto& t = membershipGatedTables();
  return std::find(t.begin(), t.end(), table) != t.end();
}

int syncTableOrderIndex(std::string_view table) {
  const auto& all = syncedTables();
  return static_cast<int>(std::find(all.begin(), all.end(), table) - all.begin());
}

bool compareOutboxBySyncOrder(const database::SyncChangeLog& x, const database::SyncChangeLog& y) {
  const int a = syncTableOrderIndex(x.targetTable), b = syncTableOrderIndex(y.targetTable);
  if (a != b) return a < b;
  if (x.changedAt.microsSinceEpoch() != y.changedAt.microsSinceEpoch())
    return x.changedAt.microsSinceEpoch() < y.changedAt.microsSinceEpoch();
  return x.id < y.id;
}

bool isUserTableForPush(const std::set<std::string>& skip, std::string_view table) {
  return !skip.count(std::string(table)) && !isServerManagedTable(table);
}

settings::SyncDirection syncDirectionFromWire(const std::optional<std::string>& text) {
  if (text == "send_only") return settings::SyncDirection::sendOnly;
  if (text == "receive_only") return settings::SyncDirection::receiveOnly;
  return settings::SyncDirection::bidirectional;
}

std::string_view syncDirectionWire(settings::SyncDirection direction) {
  switch (direction) {
    case settings::SyncDirection::sendOnly: return "send_only";
    case settings::SyncDirection::receiveOnly: return "receive_only";
    case settings::SyncDirection::bidirectional: break;
  }
  return "bidirectional";
}

settings::SyncInterval syncIntervalFromMinutes(int minutes) {
  using settings::SyncInterval;
  for (SyncInterval i : {SyncInterval::offNeverAsk, SyncInterval::off, SyncInterval::min5, SyncInterval::hour1,
                         SyncInterval::day1, SyncInterval::week1, SyncInterval::month1}) {
    if (settings::syncIntervalMinutes(i) == minutes) return i;
  }
  return SyncInterval::off;
}

std::string receiveOnlyEffectKey(std::string_view userId) { return "receive_only_effect:" + std::string(userId); }
std::string libraryGenerationKey(std::string_view userId) { return "library_generation:" + std::string(userId); }

std::optional<std::int64_t> asIntOrNull(const core::Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(d));
  }
  const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  std::int64_t out = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data() + (text.starts_with('+') ? 1 : 0), end, out);
  if (ec != std::errc() || p != end || text.empty()) return std::nullopt;
  return out;
}

core::Json jsonObjectOf(const nlohmann::json& value) {
  if (!value.is_object()) throw std::invalid_argument("backend row is not a JSON object");
  return core::Json(value);
}

DeviceRecord deviceRecordFromJson(const core::Json& row) {
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = row.find(key);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  DeviceRecord record;
  const auto id = text("device_id");
  if (!id) throw std::invalid_argument("user_devices row without a text device_id");
  record.deviceId = *id;
  record.platform = text("platform").value_or("unknown");
  record.deviceName = text("device_name");
  record.appVersion = text("app_version").value_or("");
  record.lastSeenAt = text("last_seen_at");
  if (const auto it = row.find("acknowledged_generation"); it != row.end() && it->is_number()) {
    record.acknowledgedGeneration = asIntOrNull(*it).value_or(1);
  }
  record.syncDirection = syncDirectionFromWire(text("sync_direction"));
  return record;
}

std::optional<double> passProgress(int tableNumber, int tableCount, int rowsDone, int rowsTotal) {
  if (tableCount == 0) return std::nullopt;
  double done = std::clamp(tableNumber - 1, 0, tableCount);
  if (rowsTotal >= 1) done += std::clamp(static_cast<double>(rowsDone) / rowsTotal, 0.0, 1.0);
  return std::clamp(done / tableCount, 0.0, 1.0);
}

}  // namespace qzv::cloud

namespace qzv::cloud {

namespace {
using settings::SyncCountCategory;
struct CategoryText {
  SyncCountCategory category;
  std::string_view key, label;
};
constexpr CategoryText kCategories[] = {
    {SyncCountCategory::songs, "songs", "Songs"},          {SyncCountCategory::sheetSongs, "sheet_songs", "Sheet songs"},
    {SyncCountCategory::setlists, "setlists", "Setlists"}, {SyncCountCategory::bands, "bands", "Bands"},
    {SyncCountCategory::members, "members", "Band members"}, {SyncCountCategory::tags, "tags", "Tags"},
    {SyncCountCategory::layouts, "layouts", "Layouts"},    {SyncCountCategory::printLayouts, "print_layouts", "Print layouts"}};
}  // namespace

std::string_view syncCountCategoryKey(SyncCountCategory category) {
  return kCategories[static_cast<int>(category)].key;
}
std::string_view syncCountCategoryLabel(SyncCountCategory category) {
  return kCategories[static_cast<int>(category)].label;
}
const std::vector<SyncCountCategory>& syncCountCategories() {
  static const std::vector<SyncCountCategory> all = [] {
    std::vector<SyncCountCategory> out;
    for (const auto& c : kCategories) out.push_back(c.category);
    return out;
  }();
  return all;
}

std::optional<SyncCountCategory> syncCountCategoryOf(std::string_view table, const core::Json& row) {
  using C = SyncCountCategory;
  if (table == "songs") {
    const auto kind = row.is_object() ? row.find("song_content_kind") : row.end();
    const bool sheet = kind != row.end() && kind->is_string() && kind->get<std::string>() == "sheet";
    return sheet ? C::sheetSongs : C::songs;
  }
  if (table == "setlists") return C::setlists;
  if (table == "bands") return C::bands;
  if (table == "band_members") return C::members;
  if (table == "tags") return C::tags;
  if (table == "display_layouts") return C::layouts;
  if (table == "print_layouts") return C::printLayouts;
  return std::nullopt;
}

std::map<SyncCountCategory, std::pair<int, int>> categoryProgressOf(const std::map<SyncCountCategory, int>& current,
                                                                    const std::map<SyncCountCategory, int>& total) {
  std::map<SyncCountCategory, std::pair<int, int>> out;
  for (const auto category : syncCountCategories()) {
    const auto c = current.find(category), t = total.find(category);
    out[category] = {c == current.end() ? 0 : c->second, t == total.end() ? 0 : t->second};
  }
  return out;
}

}  // namespace qzv::cloud
