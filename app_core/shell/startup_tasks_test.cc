// Tests of the home screen's start-up work on a real temporary library: the chains go on past a
// failing step, timestamps stored as text become seconds, the version-change backup is a checked
// copy named after the previous version and pruned to five, and the main tab and set-list sort
// come back from the preferences.
#include "shell/startup_tasks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/preference_store.h"
#include "database/sqlite.h"
#include "database/test_library.h"
#include "settings/backup_name.h"
#include "settings/navigation_state.h"
#include "shell/sidebar_layouts.h"
#include "shell/startup_sweeps.h"
#include "cloud/sheets/sheet_attachment.h"
#include "core/paths.h"
#include "library/song_payload.h"

namespace qzv::shell {
namespace {

using database::Connection;
using database::SqlValue;
using settings::TabType;
using core::runUntilComplete;

TEST(StartupChainTest, AFailingStepIsLoggedAndTheChainGoesOn) {
  std::vector<std::string> ran;
  bool mounted = true;
  std::vector<ChainStep> steps{
      {"one", [&]() -> core::Task<void> { ran.push_back("one"); co_return; }},
      {"broken", [&]() -> core::Task<void> {
         ran.push_back("broken");
         throw std::runtime_error("bad value");
         co_return;
       }},
      {"three", [&]() -> core::Task<void> {
         ran.push_back("three");
         mounted = false;  // the home screen goes away here
         co_return;
       }},
      {"four", [&]() -> core::Task<void> { ran.push_back("four"); co_return; }},
  };
  runUntilComplete(runChainSteps("test", std::move(steps), [&] { return mounted; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"one", "broken", "three"}));
}

TEST(StartupChainTest, LaunchKeyDecision) {
  EXPECT_EQ(decideLaunchKeyAction(false, false), LaunchE2eeKeyAction::hold);
  EXPECT_EQ(decideLaunchKeyAction(false, true), LaunchE2eeKeyAction::hold);
  EXPECT_EQ(decideLaunchKeyAction(true, true), LaunchE2eeKeyAction::restore);
  EXPECT_EQ(decideLaunchKeyAction(true, false), LaunchE2eeKeyAction::discard);
}

TEST(StartupChainTest, RestoredMainTabFallsBackToSongsWhenItsTabIsNotShown) {
  const auto signedOut = visibleMainTabs(false, false);
  EXPECT_EQ(restoredMainTab("bands", signedOut), TabType::songs);
  EXPECT_EQ(restoredMainTab("bands", visibleMainTabs(true, false)), TabType::bands);
  EXPECT_EQ(restoredMainTab("setlists", signedOut), TabType::setlists);
  EXPECT_EQ(restoredMainTab("Chords", signedOut), TabType::songs);
}

TEST(StartupChainTest, IsoTextBecomesWholeSeconds) {
  EXPECT_EQ(isoTextToUnixSeconds("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(isoTextToUnixSeconds("2024-01-02T03:04:05.999Z"), 1704164645);
  EXPECT_EQ(isoTextToUnixSeconds("2024-01-02T04:04:05+01:00"), 1704164645);
  EXPECT_EQ(isoTextToUnixSeconds("yesterday"), std::nullopt);
  EXPECT_EQ(isoTextToUnixSeconds(""), std::nullopt);
  EXPECT_TRUE(isoTextToUnixSeconds("2024-01-02").has_value());
}

class StartupLibraryTest : public database::TempLibraryTest {};

TEST_F(StartupLibraryTest, TextTimestampsBecomeSecondsAndOthersStay) {
  runUntilComplete(db_->run([](Connection& c) {
    c.execute("INSERT INTO tags (id, name, created_at, updated_at) VALUES (?, ?, ?, ?)",
              {SqlValue("t1"), SqlValue("live"), SqlValue("2024-01-02T03:04:05Z"), SqlValue(std::int64_t{1700000000})});
    c.execute("INSERT INTO tags (id, name, created_at) VALUES (?, ?, ?)",
              {SqlValue("t2"), SqlValue("acoustic"), SqlValue("not a date")});
    c.execute("INSERT INTO tags (id, name, created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?)",
              {SqlValue("t3"), SqlValue("folk"), SqlValue("1970-01-01T00:00:10Z"), SqlValue("1970-01-01T00:00:20Z"),
               SqlValue("1970-01-01T00:00:30Z")});
  }));
  const int outboxBefore = static_cast<int>(outbox().size());
  EXPECT_EQ(runUntilComplete(normalizeTextTimestamps(*db_)), 4);
  auto values = runUntilComplete(db_->run([](Connection& c) {
    return std::make_pair(c.queryValue("SELECT created_at FROM tags WHERE id = 't1'").value(),
                          c.queryValue("SELECT created_at FROM tags WHERE id = 't2'").value());
  }));
  EXPECT_EQ(values.first, SqlValue(std::int64_t{1704164645}));
  EXPECT_EQ(values.second, SqlValue("not a date"));
  // Every text time of a row is converted, each in its own column.
  const auto t3 = runUntilComplete(db_->run([](Connection& c) {
    return c.queryValue("SELECT created_at || ' ' || updated_at || ' ' || deleted_at FROM tags WHERE id = 't3'").value();
  }));
  EXPECT_EQ(t3, SqlValue("10 20 30"));
  // Written directly: nothing queued for sync. A second run finds nothing to convert.
  EXPECT_EQ(static_cast<int>(outbox().size()), outboxBefore);
  EXPECT_EQ(runUntilComplete(normalizeTextTimestamps(*db_)), 0);
}

class SweepTest : public database::TempLibraryTest {
 protected:
  void exec(const std::string& sql) { runUntilComplete(db_->run([sql](Connection& c) { c.exec(sql); })); }
  std::optional<std::string> meta(const char* key) { return runUntilComplete(database::AppMetaDao(*db_).getValue(key)); }
  std::string column(const std::string& id, const std::string& name) {
    return runUntilComplete(db_->run([id, name](Connection& c) {
      const auto v = c.queryValue("SELECT " + name + " FROM songs WHERE id = ?", {SqlValue(id)});
      if (!v || v->isNull()) return std::string();
      return v->isText() ? v->text() : v->toString();
    }));
  }
};

TEST_F(SweepTest, ArtistHealWritesOwnSongsLeavesOthersAndMarksOnceNothingIsLeft) {
  exec("INSERT INTO songs (id, title, artist, chordpro_text, owner_id) VALUES "
       "('free', 'A', '', '{a: Ann}\n[C]la', NULL), ('mine', 'B', '', '{artist: Bob}\nla', 'me'), "
       "('theirs', 'C', '', '{composer: Cy}\nla', 'other'), ('sub', 'D', '', '{subtitle: Dee}\nla', NULL);"
       "INSERT INTO songs (id, title, artist, chordpro_text, deleted_at) VALUES ('gone', 'E', '', '{a: Eve}', 1);");
  int lookups = 0;
  auto me = [&lookups]() -> core::Task<std::optional<SweepUser>> {
    ++lookups;
    co_return SweepUser{std::string("me")};
  };
  EXPECT_EQ(runUntilComplete(healArtistDirectives(*db_, true, me)), (HealCounts{2, 1}));
  EXPECT_EQ(lookups, 1);  // once a run, when an owned song needs it
  EXPECT_EQ(column("free", "artist"), "Ann");
  EXPECT_EQ(column("mine", "artist"), "Bob");
  EXPECT_EQ(column("theirs", "artist"), "");
  EXPECT_EQ(column("sub", "artist"), "");  // a subtitle names no artist here
  EXPECT_EQ(column("gone", "artist"), "");

  // While another account's song is left the marker stays unwritten; once nothing is, it is "1".
  runUntilComplete(runArtistDirectiveHealSweep(*db_, me));
  EXPECT_EQ(meta(kArtistHealMarker), std::nullopt);
  // An unresolved session leaves every owned song.
  auto unresolved = []() -> core::Task<std::optional<SweepUser>> { co_return std::nullopt; };
  exec("UPDATE songs SET owner_id = 'me' WHERE id = 'theirs'");
  EXPECT_EQ(runUntilComplete(healArtistDirectives(*db_, true, unresolved)), (HealCounts{0, 1}));
  runUntilComplete(runArtistDirectiveHealSweep(*db_, me));
  EXPECT_EQ(column("theirs", "artist"), "Cy");
  EXPECT_EQ(meta(kArtistHealMarker), std::nullopt);
  runUntilComplete(runArtistDirectiveHealSweep(*db_, me));
  EXPECT_EQ(meta(kArtistHealMarker), "1");
}

TEST_F(SweepTest, TheManualsScreenshotRowsGoWithTheirOutboxAndDeadLetterEntries) {
  exec("INSERT INTO songs (id, title, artist, chordpro_text) VALUES ('manual-shot-song', 'A', '', 'x'), "
       "('mine', 'B', '', 'x'), ('my-manual-shot-x', 'C', '', 'x');"
       "INSERT INTO tags (id, name) VALUES ('manual-shot-tag', 't'), ('tag', 'u');"
       "INSERT INTO song_tags (id, song_id, tag_id) VALUES ('manual-shot-st', 'mine', 'tag'), ('st', 'mine', 'tag');"
       "INSERT INTO sync_change_logs (table_name, record_id, operation, payload) VALUES "
       "('songs', 'manual-shot-song', 'insert', '{}'), ('songs', 'mine', 'insert', '{}');"
       "INSERT INTO sync_dead_letter (mutation_id, table_name, record_id, operation, payload, reason) VALUES "
       "('m1', 'songs', 'manual-shot-song', 'insert', '{}', 'r'), ('m2', 'songs', 'mine', 'insert', '{}', 'r');");
  const auto ids = [&](const char* table, const char* column) {
    return runUntilComplete(db_->run([table, column](Connection& c) {
      std::vector<std::string> out;
      for (const auto& row : c.query(std::string("SELECT ") + column + " FROM " + table + " ORDER BY 1"))
        out.push_back(row.entries().at(0).second.text());
      return out;
    }));
  };
  using V = std::vector<std::string>;
  runUntilComplete(removeManualShotRows(*db_));
  EXPECT_EQ(ids("songs", "id"), (V{"mine", "my-manual-shot-x"}));  // the prefix only at the start
  EXPECT_EQ(ids("tags", "id"), V{"tag"});
  EXPECT_EQ(ids("song_tags", "id"), V{"st"});
  EXPECT_EQ(ids("sync_change_logs", "record_id"), V{"mine"});
  EXPECT_EQ(ids("sync_dead_letter", "record_id"), V{"mine"});
  // A failing statement leaves every table as it was.
  exec("INSERT INTO songs (id, title, artist, chordpro_text) VALUES ('manual-shot-2', 'A', '', 'x');"
       "CREATE TRIGGER refuse BEFORE DELETE ON artists BEGIN SELECT RAISE(ABORT, 'refused'); END;"
       "INSERT INTO artists (id, name, user_id) VALUES ('manual-shot-a', 'Ann', 'u');");
  EXPECT_ANY_THROW(runUntilComplete(removeManualShotRows(*db_)));
  EXPECT_EQ(ids("songs", "id"), (V{"manual-shot-2", "mine", "my-manual-shot-x"}));
}

TEST_F(SweepTest, FlattenRewritesStoredPdfSheetsAndTheirPointersOnce) {
  const auto root = core::paths().applicationSupportDirectory();
  std::filesystem::create_directories(root / "song_attachments" / "s1");
  std::ofstream(root / "song_attachments" / "s1" / "original.pdf") << "%PDF annotated";
  std::filesystem::create_directories(root / "song_attachments" / "s2");
  std::ofstream(root / "song_attachments" / "s2" / "original.png") << "png";
  auto pointer = [](const std::string& path, const std::string& kind) {
    return "{\"v\": 2, \"mime\": \"application/pdf\", \"originalName\": \"x\", \"sha256\": \"old\", \"bytes\": 3, "
           "\"localRelativePath\": \"" + path + "\", \"previewKind\": \"" + kind +
           "\", \"remote\": {\"bucket\": \"b\", \"object\": \"o\", \"encSha256\": \"e\", \"encBytes\": 1, "
           "\"uploadedAt\": \"t\"}}";
  };
  exec("INSERT INTO songs (id, title, artist, song_content_kind, attachment_json, updated_at) VALUES "
       "('s1', 'A', '', 'sheet', '" + pointer("song_attachments/s1/original.pdf", "pdf") + "', 5), "
       "('s2', 'B', '', 'sheet', '" + pointer("song_attachments/s2/original.png", "image") + "', 5), "
       "('s3', 'C', '', 'sheet', '" + pointer("song_attachments/s3/original.pdf", "pdf") + "', 5);");
  int calls = 0;
  SheetFlattener flatten = [&calls](const std::string& pdf) -> std::optional<std::string> {
    ++calls;
    if (pdf.find("annotated") == std::string::npos) return std::nullopt;  // nothing left to burn in
    return std::string("%PDF flat");
  };
  const std::size_t outboxBefore = outbox().size();
  runUntilComplete(runSheetAnnotationFlattenSweep(*db_, flatten));
  EXPECT_EQ(calls, 1);  // the image and the missing file are skipped
  std::ifstream in(root / "song_attachments" / "s1" / "original.pdf");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "%PDF flat");
  const auto stored = cloud::SheetAttachment::parsePointer(column("s1", "attachment_json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->sha256, library::sha256Hex("%PDF flat"));
  EXPECT_EQ(stored->bytes, 9);
  EXPECT_FALSE(stored->remote);
  EXPECT_EQ(column("s1", "updated_at"), "5");  // no new times
  EXPECT_EQ(outbox().size(), outboxBefore + 1);  // a pending change for the sync
  EXPECT_EQ(meta(kFlattenSweepMarker), "1");
  runUntilComplete(runSheetAnnotationFlattenSweep(*db_, flatten));
  EXPECT_EQ(calls, 1);  // done once
}

class AutoBackupTest : public database::TempLibraryTest {
 protected:
  AutoBackupSources sources(std::string running) {
    AutoBackupSources s;
    s.runningVersion = [running]() -> core::Task<std::optional<std::string>> { co_return running; };
    s.databaseFile = home_->root() / "library.db";
    s.backupsDirectory = home_->root() / "backups";
    s.now = [] { return database::DateTime::fromUnixSeconds(1772528700, true); };  // 2026-03-03 09:05 UTC
    return s;
  }
  std::optional<std::string> lastVersion() {
    return runUntilComplete(database::AppMetaDao(*db_).getValue("last_app_version"));
  }
  void touchBackup(const std::string& name, int ageSeconds) {
    const auto path = home_->root() / "backups" / name;
    std::ofstream(path) << "x";
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
  }
};

TEST_F(AutoBackupTest, ANewVersionCopiesTheLibraryCheckedAndNamedAfterThePreviousOne) {
  runUntilComplete(db_->run([](Connection& c) {
    c.execute("INSERT INTO tags (id, name) VALUES ('t1', 'live')");
    c.execute("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('last_app_version', '2.4.1+7')");
  }));
  runUntilComplete(autoBackupOnVersionChange(*db_, sources("2.5.0")));
  EXPECT_EQ(lastVersion(), "2.5.0");
  const auto backups = settings::listAutoBackups(home_->root() / "backups");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].filename(), "tamberlo_v2.4.1_7_20260303T0905.db");
  // The copy is a whole database holding the committed rows.
  auto copy = Connection::open(backups[0].string());
  EXPECT_EQ(copy.queryValue("SELECT name FROM tags WHERE id = 't1'"), SqlValue("live"));
  EXPECT_EQ(copy.queryValue("PRAGMA integrity_check"), SqlValue("ok"));
  // The same version again: nothing more.
  runUntilComplete(autoBackupOnVersionChange(*db_, sources("2.5.0")));
  EXPECT_EQ(settings::listAutoBackups(home_->root() / "backups").size(), 1u);
}

TEST_F(AutoBackupTest, FirstRecordedVersionAndNewLibrary) {
  // A library that never recorded a version: the copy carries the running version's name.
  runUntilComplete(db_->run([](Connection& c) { c.execute("INSERT INTO tags (id, name) VALUES ('t1', 'x')"); }));
  runUntilComplete(autoBackupOnVersionChange(*db_, sources("3.0.0")));
  ASSERT_EQ(settings::listAutoBackups(home_->root() / "backups").size(), 1u);
  EXPECT_EQ(settings::listAutoBackups(home_->root() / "backups")[0].filename(), "tamberlo_v3.0.0_20260303T0905.db");
  // A library file that does not exist: the version moves on without a copy.
  auto s = sources("3.1.0");
  s.databaseFile = home_->root() / "missing.db";
  runUntilComplete(autoBackupOnVersionChange(*db_, s));
  EXPECT_EQ(lastVersion(), "3.1.0");
  EXPECT_EQ(settings::listAutoBackups(home_->root() / "backups").size(), 1u);
}

TEST_F(AutoBackupTest, AFailedCopyKeepsTheOldVersionForTheNextStart) {
  runUntilComplete(db_->run([](Connection& c) {
    c.execute("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('last_app_version', '1.0')");
  }));
  // The backups folder cannot be made: a file stands in its place.
  std::ofstream(home_->root() / "backups") << "in the way";
  runUntilComplete(autoBackupOnVersionChange(*db_, sources("1.1")));
  EXPECT_EQ(lastVersion(), "1.0");
}

TEST_F(AutoBackupTest, PruningKeepsTheFiveNewestDatabaseFiles) {
  std::filesystem::create_directories(home_->root() / "backups");
  for (int i = 0; i < 7; ++i) touchBackup("b" + std::to_string(i) + ".db", 100 * (i + 1));
  touchBackup("notes.txt", 10000);
  settings::pruneAutoBackups(home_->root() / "backups");
  const auto left = settings::listAutoBackups(home_->root() / "backups");
  ASSERT_EQ(left.size(), 5u);
  EXPECT_EQ(left.front().filename(), "b0.db");
  EXPECT_EQ(left.back().filename(), "b4.db");
  EXPECT_TRUE(std::filesystem::exists(home_->root() / "backups" / "notes.txt"));
}

TEST(RestoreSortTest, SetlistSortComesBackWithTheOlderSingleDirection) {
  auto& home = core::installTempHome();
  auto store = core::PreferenceStore::open(home.root() / "prefs.json");
  runUntilComplete(store->setString("setlist_list_sort_field", "eventDate"));
  runUntilComplete(store->setBool("setlist_list_sort_ascending", true));
  runUntilComplete(store->setBool("setlist_list_sort_ascending_title", false));
  settings::SetlistSortHolder holder;
  restoreSetlistSortState(holder, *store);
  EXPECT_EQ(holder.state(), (settings::SetlistSortState{settings::SetlistSortField::eventDate, true}));
  EXPECT_EQ(holder.directions().at(settings::SetlistSortField::title), false);
  // A field name that names no field keeps the current field.
  runUntilComplete(store->setString("setlist_list_sort_field", "colour"));
  settings::SetlistSortHolder other;
  restoreSetlistSortState(other, *store);
  EXPECT_EQ(other.state().field, settings::SetlistSortField::title);
}

TEST(RestoreSortTest, SetlistOrderFilterComesBackAndIsOffWhenMissing) {
  auto& home = core::installTempHome();
  auto store = core::PreferenceStore::open(home.root() / "prefs.json");
  core::Notifier<bool> filter{true};
  restoreSetlistOrderFilter(filter, *store);
  EXPECT_FALSE(filter.state());
  runUntilComplete(store->setBool(kSetlistOrderFilterKey, true));
  restoreSetlistOrderFilter(filter, *store);
  EXPECT_TRUE(filter.state());
  // A value of another type reads as missing.
  runUntilComplete(store->setString(kSetlistOrderFilterKey, "yes"));
  restoreSetlistOrderFilter(filter, *store);
  EXPECT_FALSE(filter.state());
}

}  // namespace
}  // namespace qzv::shell
