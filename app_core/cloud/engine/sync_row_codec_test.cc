// Tests of applying pulled rows to the local tables.
#include "cloud/engine/sync_row_codec.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <random>

#include "cloud/e2ee/box_formats.h"
#include "cloud/engine/synced_table.h"
#include "cloud/engine/unknown_column_registry.h"
#include "database/change_log.h"
#include "database/test_library.h"

namespace qzv::cloud {
namespace {

using core::Json;
using database::Connection;
using database::SqlValue;

class ApplyPulledRow : public database::TempLibraryTest {
 protected:
  PulledRowOutcome apply(const std::string& table, Json row, std::optional<std::set<std::string>> pending = std::set<std::string>{}) {
    auto [at, added] = rules.try_emplace(table, SyncedTableRules{.name = table});
    if (added && table == "songs") at->second.sealedColumns = {"title"};  // the songs' title goes up sealed
    return core::runUntilComplete(applyPulledRow(*db_, at->second, std::move(row), std::move(pending), &touched, cache));
  }
  std::string value(const std::string& sql) {
    return core::runUntilComplete(db_->run([&](Connection& c) {
      const auto v = c.queryValue(sql);
      return !v || v->isNull() ? std::string("<null>") : v->isText() ? v->text() : std::to_string(v->integer());
    }));
  }
  void local(const std::string& sql) {
    core::runUntilComplete(db_->run([&](Connection& c) { c.execute(sql); }));
  }
  std::set<std::string> touched;
  LocalColumnCache cache;
  std::map<std::string, SyncedTableRules> rules;
};

// Times are read as GLib reads them (it stays the reader of forms other than the common one).
TEST(ParseIsoMicros, ReadsEveryTimeAsGLibDoes) {
  const auto glib = [](std::string s) -> std::optional<std::int64_t> {
    if (s.size() == 10 && s[4] == '-' && s[7] == '-') s += "T00:00:00";
    if (s.size() > 10 && s[10] == ' ') s[10] = 'T';
    GTimeZone* local = g_time_zone_new_local();
    GDateTime* parsed = g_date_time_new_from_iso8601(s.c_str(), local);
    g_time_zone_unref(local);
    if (!parsed) return std::nullopt;
    const std::int64_t micros = g_date_time_to_unix(parsed) * 1'000'000 + g_date_time_get_microsecond(parsed);
    g_date_time_unref(parsed);
    return micros;
  };
  std::vector<std::string> texts = {
      "2026-12-20T01:23:45.123456+00:00", "2026-12-20 01:23:45.123456+00", "2026-12-20T01:23:45Z",
      "2026-12-20T01:23:45.1Z", "2026-12-20T01:23:45.000001-07:30", "2026-12-20T01:23:45+0530",
      "2024-02-29T12:00:00Z", "2023-02-29T12:00:00Z", "1900-02-29T00:00:00Z", "2000-02-29T23:59:59.999999+14:00",
      "1969-12-31T23:59:59.5Z", "0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "2026-12-20T23:59:60Z",
      "2026-12-20T01:23:45.1234567Z", "2026-12-20T01:23:45", "2026-12-20", "2026-13-01T00:00:00Z",
      "2026-12-20T24:00:00Z", "2026-12-20T01:23:45.Z", "2026-12-20T01:23:45+24:00", "2026-12-20T01:23:45+01:",
      "2026-12-20T01:23:45 +01:00", "2026-12-2T01:23:45Z", "", "not a time"};
  std::mt19937 random(7);
  for (int i = 0; i < 2'000; ++i) {
    char text[64];
    const int fraction = static_cast<int>(random() % 7);
    const auto below = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
    std::snprintf(text, sizeof text, "%04u-%02u-%02u%c%02u:%02u:%02u", 1 + below(2'500), 1 + below(12), 1 + below(31),
                  below(2) ? 'T' : ' ', below(24), below(60), below(60));
    std::string s = text;
    if (fraction) s += "." + std::to_string(1'000'000 + random() % 1'000'000).substr(7 - fraction);
    const int zone = static_cast<int>(random() % 4);
    if (zone == 0) s += "Z";
    if (zone == 1) s += std::string(random() % 2 ? "+" : "-") + std::to_string(10 + random() % 4) + (random() % 2 ? ":30" : ":00");
    if (zone == 2) s += "+0" + std::to_string(random() % 10);  // hours only; else none: local time
    texts.push_back(s);
  }
  for (const auto& text : texts) EXPECT_EQ(parseIsoMicros(text), glib(text)) << text;
}

TEST_F(ApplyPulledRow, AnEditSavedAfterThePullReadItsPendingIdsIsKept) {
  local("INSERT INTO songs (id, title) VALUES ('s1', 'Mine')");
  // The pull read no pending ids; the edit's entry came afterwards.
  const std::set<std::string> readAtStart;
  core::runUntilComplete(db_->run([](Connection& c) {
    database::ChangeLogDao::recordChangeOn(c, {"songs", "s1", "update", "{}", database::FieldNames{"title"}, "user"});
  }));
  EXPECT_EQ(apply("songs", Json{{"id", "s1"}, {"title", "Theirs"}}, readAtStart), PulledRowOutcome::skippedPendingLocal);
  EXPECT_EQ(value("SELECT title FROM songs WHERE id = 's1'"), "Mine");
  // A local copy this device cannot open loses to the readable server row.
  local("UPDATE songs SET title = '" + e2ee::base64Encode(e2ee::Bytes(40, 3)) + "' WHERE id = 's1'");
  EXPECT_EQ(apply("songs", Json{{"id", "s1"}, {"title", "Theirs"}}), PulledRowOutcome::written);
  EXPECT_EQ(value("SELECT title FROM songs WHERE id = 's1'"), "Theirs");
  // Without pending ids (band rows) local changes do not stop the write.
  EXPECT_EQ(apply("songs", Json{{"id", "s1"}, {"title", "Band"}}, std::nullopt), PulledRowOutcome::written);
  EXPECT_TRUE(touched.count("songs"));
}

TEST_F(ApplyPulledRow, FitsTheRowToTheLocalTable) {
  const std::string newColumn = "a_column_of_a_newer_build";
  apply("songs", Json{{"id", "s2"},
                      {"title", "T"},
                      {"updated_at", "2026-03-05T10:00:00.900Z"},
                      {"sync_rev", 7},
                      {"field_updated_at", Json::object()},
                      {"artist_id", "a1"},
                      {"sync_status", "pending"},
                      {newColumn, nullptr}});
  EXPECT_EQ(value("SELECT updated_at FROM songs WHERE id = 's2'"), "1772704800");
  EXPECT_EQ(value("SELECT sync_status FROM songs WHERE id = 's2'"), "synced");
  auto& registry = UnknownColumnRegistry::instance();
  EXPECT_FALSE(registry.snapshot().columnsWithValues.count("songs." + newColumn));
  apply("songs", Json{{"id", "s3"}, {"title", "U"}, {newColumn, 5}});
  EXPECT_TRUE(registry.snapshot().columnsWithValues.count("songs." + newColumn));
  EXPECT_EQ(registry.counts().at("songs." + newColumn), 1);
  EXPECT_FALSE(registry.counts().count("songs.artist_id"));
  // An archived band is deleted locally.
  apply("bands", Json{{"id", "b1"}, {"name", "B"}, {"archived_at", "2026-01-01T00:00:00Z"}});
  EXPECT_EQ(value("SELECT deleted_at FROM bands WHERE id = 'b1'"), "1767225600");
}

TEST_F(ApplyPulledRow, ALineUpEntryTakesTheServersIdOnlyWhenItsOldIdHasNothingPending) {
  local("INSERT INTO band_members (id, band_id, user_id, name) VALUES ('old', 'b1', 'u1', 'Ann')");
  core::runUntilComplete(db_->run([](Connection& c) {
    database::ChangeLogDao::recordChangeOn(c, {"band_members", "old", "update", "{}", database::FieldNames{"name"}, "user"});
  }));
  const Json server{{"id", "new"}, {"band_id", "b1"}, {"user_id", "u1"}, {"name", "Ann B."}};
  EXPECT_EQ(apply("band_members", server, std::nullopt), PulledRowOutcome::skippedRekey);
  EXPECT_EQ(value("SELECT COUNT(*) FROM band_members"), "1");
  // Once its entry is a dead letter, the row and the dead letter move to the new id.
  local("INSERT INTO sync_dead_letter (mutation_id, table_name, record_id, operation, payload, reason) SELECT "
        "mutation_id, table_name, record_id, operation, payload, 'x' FROM sync_change_logs");
  local("DELETE FROM sync_change_logs");
  EXPECT_EQ(apply("band_members", server, std::nullopt), PulledRowOutcome::written);
  EXPECT_EQ(value("SELECT id || ':' || name FROM band_members"), "new:Ann B.");
  EXPECT_EQ(value("SELECT record_id FROM sync_dead_letter"), "new");
}

TEST_F(ApplyPulledRow, AFingeringTombstoneSparesAPendingUserFingering) {
  local("INSERT INTO chords (id, root, quality, name, notes) VALUES ('c1', 'C', 'maj', 'C', 'C E G')");
  local("INSERT INTO chord_fingerings (id, chord_id, instrument, tuning_id, positions, fingers, is_user_created, "
        "sync_status) VALUES ('f1', 'c1', 'guitar', 'std', '[0,1,0,2,3,-1]', '[0,1,0,2,3,0]', 1, 'pending')");
  const Json tomb{{"id", "f1"},         {"chord_id", "c1"},  {"instrument", "guitar"},
                  {"tuning_id", "std"}, {"positions", "[0,1,0,2,3,-1]"}, {"fingers", "[0,1,0,2,3,0]"},
                  {"is_user_created", true}, {"deleted_at", "2026-01-01T00:00:00Z"}};
  EXPECT_EQ(apply("chord_fingerings", tomb, std::nullopt), PulledRowOutcome::skippedPendingTombstone);
  local("UPDATE chord_fingerings SET sync_status = 'synced'");
  EXPECT_EQ(apply("chord_fingerings", tomb, std::nullopt), PulledRowOutcome::written);
  EXPECT_NE(value("SELECT deleted_at FROM chord_fingerings WHERE id = 'f1'"), "<null>");
}

}  // namespace
}  // namespace qzv::cloud
