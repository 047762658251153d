// Tests of the backup bundle, its checks and the restore with its staged swap, on a real library
// in a temporary home; hostile bundles are crafted with python3's zipfile (testdata/craft_bundles.py).
#include "maintenance/backup_restore.h"

#include "cloud/library_repair/library_reconcile.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/mount.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/container.h"
#include "core/seams.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "core/zip_archive.h"
#include "database/library_database.h"
#include "database/library_folder.h"
#include "database/library_open.h"
#include "database/restore_swap.h"
#include "database/sqlite.h"
#include "database/online_backup.h"
#include "maintenance/auto_backups.h"
#include "maintenance/backup_bundle.h"
#include "settings/backup_name.h"
#include "maintenance/bundle_reader.h"
#include "maintenance/testing/no_purge_head.h"
#include "settings/preferences_notifier.h"

namespace qzv::maintenance {
namespace {

namespace fs = std::filesystem;
using database::Connection;
using StateKind = BackupRestoreState::Kind;

// Missing parent folders are made first, so a test can name a file in a folder that does not exist
// yet. An existing file is cut to nothing before the write, which lets the same call stage a
// "changed" file.
void writeFile(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A missing file reads as an empty string, because the failed stream yields no characters.
// Comparing with non-empty text therefore also proves that the file is there.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file under a folder, relative name to content.
std::map<std::string, std::string> filesUnder(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // A missing folder and a folder without files both give an empty map, so callers that expect
  // "empty" accept either outcome.
  if (!fs::exists(folder, ec)) return out;
  // The iterator does not descend into linked folders by default, and folders get no entry of
  // their own. The map thus shows regular files only, and an empty subfolder goes unnoticed.
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out[e.path().lexically_relative(folder).string()] = readFile(e.path());
  return out;
}

// Names in the folder (not recursive) that a restore must never leave behind.
std::vector<std::string> leftoversIn(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error code overload gives an empty range when the folder cannot be opened, so a folder
  // that was never made counts as having no leftovers.
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const auto name = e.path().filename().string();
    // The marks are searched anywhere in the name, since a staged item can carry its mark after
    // the full name of the live file or folder, with more text behind it.
    if (name.find(".restore_") != std::string::npos || name.find(".part") != std::string::npos) out.push_back(name);
  }
  return out;
}

// Answers with a constant, so that the manifest's app_version can be compared with a literal.
class FixedVersion : public BackupAppVersion {
 public:
  core::Task<std::string> appVersion() override { co_return "9.9.9"; }
};

// Gives each test its own temporary home with a small seeded library, and drives the real
// controller and database from the global container. The helpers run each task to its end, so a
// test reads as plain sequential steps.
class BackupRestoreTest : public testing::Test {
 protected:
  void SetUp() override {
    // The home comes first, because the two folders asked for below must lie inside it. The seams
    // are filled before the first statement touches the library.
    home_ = &core::installTempHome();
    core::seams().provide<RestorePurgeHead>(std::make_shared<maintenance::fakes::NoSyncEnginePurgeHead>());
    core::seams().provide<BackupAppVersion>(std::make_shared<FixedVersion>());
    library_ = database::libraryDirectory();
    data_ = core::paths().applicationSupportDirectory();
    // The deleted song 'gone' has a tag link (l2) and a setlist link (x2). Leaving deleted songs
    // out must therefore shrink both link tables from two rows to one. The device_id and
    // sync_direction rows let later tests tell the backup's identity from this device's own.
    exec(
        "INSERT INTO songs (id, title, artist, chordpro_text) VALUES ('a', 'Amazing Grace', 'Trad', '[G]Amazing'),"
        "('b', 'Blackbird', 'Beatles', '[G]Blackbird');"
        "INSERT INTO songs (id, title, chordpro_text, deleted_at) VALUES ('gone', 'Gone', 'x', 500);"
        "INSERT INTO tags (id, name) VALUES ('t1', 'Rock');"
        "INSERT INTO song_tags (id, song_id, tag_id) VALUES ('l1', 'a', 't1'), ('l2', 'gone', 't1');"
        "INSERT INTO setlists (id, title) VALUES ('sl', 'Gig');"
        "INSERT INTO setlist_songs (id, setlist_id, song_id, position) VALUES ('x1', 'sl', 'a', 0), ('x2', 'sl', 'gone', 1);"
        "INSERT INTO app_meta (key, value) VALUES ('device_id', 'device-A'), ('sync_direction', 'two_way');");
    // One file for each media folder. The first two folders lie in the application support
    // directory, while synced_audio lies beside the library, so both places are checked for files
    // and leftovers.
    writeFile(data_ / "song_attachments/a/score.pdf", "%PDF-1.4 score");
    writeFile(data_ / "audio_imports/take.mp3", "ID3 take");
    writeFile(library_ / "synced_audio/x/y.mp3", "ID3 synced");
  }
  void TearDown() override { core::runUntilComplete(db().close()); }

  database::LibraryDatabase& db() { return core::Container::global().get<database::LibraryDatabase>(); }
  BackupRestoreController& controller() { return core::Container::global().get<BackupRestoreController>(); }
  // Returns only when the statements have run, so the next line of a test can rely on their
  // effect.
  void exec(const std::string& sql) {
    core::runUntilComplete(db().run([sql](Connection& c) { c.exec(sql); }));
  }
  // Takes the first column of each row and turns values that are not text into text, which lets
  // ids be compared as plain string lists. Row order is the query's own, so callers that expect
  // several rows add ORDER BY.
  std::vector<std::string> column(const std::string& sql) {
    return core::runUntilComplete(db().run([sql](Connection& c) {
      std::vector<std::string> out;
      for (auto& row : c.query(sql)) {
        const auto& v = row.entries().front().second;
        out.push_back(v.isText() ? v.text() : v.toString());
      }
      return out;
    }));
  }
  // Returns nullopt when the key has no row, which differs from a row with an empty value. The key
  // goes into the SQL text as it stands, so it must hold no quote character.
  std::optional<std::string> meta(const std::string& key) {
    auto v = column("SELECT value FROM app_meta WHERE key = '" + key + "'");
    if (v.empty()) return std::nullopt;
    return v[0];
  }

  // Makes a bundle through the controller, saved at `destination`.
  BackupRestoreState backup(const fs::path& destination, bool includeAudio = true, bool includeDeleted = true) {
    // Collects the states while the backup runs. The main loop is drained before the list is read,
    // so that reports still queued there are counted as well.
    std::vector<BackupRestoreState> seen;
    auto c = controller().watch([&](const BackupRestoreState& s) { seen.push_back(s); });
    core::runUntilComplete(controller().createBackupBundle(
        includeAudio, includeDeleted,
        [destination](std::string) -> core::Task<std::optional<fs::path>> { co_return destination; }));
    core::drainMainLoop();
    // Holds the reports of the latest backup only; a test that makes two bundles must read this
    // between them.
    progress_.clear();
    for (const auto& s : seen)
      if (s.kind == StateKind::progress) progress_.push_back(s);
    c.disconnect();
    return controller().state();
  }
  BackupRestoreState restore(const fs::path& file, bool includeDeleted = true, bool preferences = true) {
    // Clears the result of an earlier backup or restore. Without it, a restore that never starts
    // could be taken for a success left over from the backup before it.
    controller().reset();
    core::runUntilComplete(controller().restoreBackup(includeDeleted, preferences, file));
    core::drainMainLoop();
    return controller().state();
  }

  core::TempHome* home_ = nullptr;
  fs::path library_, data_;
  std::vector<BackupRestoreState> progress_;
};

TEST_F(BackupRestoreTest, BundleHoldsTheLibraryInItsOrderWithTimesAndModes) {
  // Owner-only rights differ from the usual defaults, so the mode check further down shows that
  // the bundle carries the file's own mode.
  fs::permissions(data_ / "audio_imports/take.mp3", fs::perms(0600));
  fs::last_write_time(data_ / "audio_imports/take.mp3", fs::file_time_type::clock::now() - std::chrono::hours(50));
  // A link inside a folder is not followed: the bundle holds only what lies in the folder.
  writeFile(home_->root() / "outside/secret.txt", "outside");
  // If the link were followed, song_attachments/linked/secret.txt would appear as an extra name
  // and break the exact list below.
  fs::create_directory_symlink(home_->root() / "outside", data_ / "song_attachments/linked");
  const fs::path out = home_->root() / "out.qzvk";
  ASSERT_EQ(backup(out).kind, StateKind::succeeded);
  // The finished bundle must stand under its final name, with no partial file beside it.
  EXPECT_FALSE(fs::exists(database::withSuffix(out, ".part")));

  core::ZipReader zip(core::ZipReader::FromFile{}, out);
  std::vector<std::string> names;
  for (const auto& e : zip.entries()) names.push_back(e.name);
  // Comparing whole vectors fixes the order as well as the set. The reads by index below, and the
  // comparison of two bundles in the round trip test, depend on this order: manifest at 0,
  // preferences at 1, database at 2, files from 3.
  EXPECT_EQ(names, (std::vector<std::string>{"manifest.json", "preferences.json", "tamberlo.db",
                                             "song_attachments/a/score.pdf", "audio_imports/take.mp3",
                                             "synced_audio/x/y.mp3"}));
  // The ordered variant keeps the members as they stand in the file. The plain json type sorts its
  // keys, and the check of the key order would then prove nothing.
  const auto manifest = nlohmann::ordered_json::parse(zip.read(0));
  std::vector<std::string> keys;
  for (const auto& [k, v] : manifest.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "version", "created_at", "app_version", "has_preferences", "has_audio"}));
  EXPECT_EQ(manifest["app_version"], "9.9.9");
  EXPECT_EQ(manifest["has_audio"], true);
  // Counts the top-level members of the preferences file, so a preference added to or dropped from
  // the bundle needs this number changed too.
  EXPECT_EQ(nlohmann::ordered_json::parse(zip.read(1)).size(), 61u);
  // Entry 4 is audio_imports/take.mp3, given mode 0600 above. The mask keeps the permission bits
  // and drops the file type bits stored with them.
  EXPECT_EQ(zip.entries()[4].unixMode & 0777, 0600u);
  EXPECT_EQ(zip.read(3), "%PDF-1.4 score");
  // Progress follows what was written: database first, then each file, ending at total.
  ASSERT_FALSE(progress_.empty());
  // One database and three files make 4. The manifest and the preferences are in the bundle too
  // but are not counted.
  EXPECT_EQ(progress_.back().done, 4);
  EXPECT_EQ(progress_.back().total, 4);
  // Equal neighbours are allowed, since a report may repeat the count; only a step backwards
  // fails.
  for (std::size_t i = 1; i < progress_.size(); ++i) EXPECT_GE(progress_[i].done, progress_[i - 1].done);
}

// Closing a backup's progress sets it back to idle; the backup goes on, and its next report shows
// the progress again.
TEST_F(BackupRestoreTest, AProgressSetBackToIdleComesBackWithTheNextReport) {
  bool closed = false;
  std::vector<StateKind> kinds;
  auto watch = controller().watch([&](const BackupRestoreState& s) {
    kinds.push_back(s.kind);
    // Only the first progress report is closed. The flag is set before reset(), so a callback that
    // arrives from within reset() cannot start a second one.
    if (s.kind == StateKind::progress && !closed) {
      closed = true;
      controller().reset();
    }
  });
  ASSERT_EQ(backup(home_->root() / "closed.qzvk").kind, StateKind::succeeded);
  watch.disconnect();
  // Each search starts where the one before it ended, so the kinds must come as progress, then
  // idle, then progress again. If no progress was seen at all, both iterators are at the end and
  // the assertion stops the test.
  const auto shown = std::find(kinds.begin(), kinds.end(), StateKind::progress);
  const auto closedAt = std::find(shown, kinds.end(), StateKind::idle);
  ASSERT_NE(closedAt, kinds.end());
  EXPECT_NE(std::find(closedAt, kinds.end(), StateKind::progress), kinds.end());
  EXPECT_EQ(kinds.back(), StateKind::succeeded);
}

TEST_F(BackupRestoreTest, BundleWithoutAudioOrDeletedSongsLeavesThemOut) {
  const fs::path out = home_->root() / "lean.qzvk";
  ASSERT_EQ(backup(out, false, false).kind, StateKind::succeeded);
  core::ZipReader zip(core::ZipReader::FromFile{}, out);
  for (const auto& e : zip.entries()) {
    // rfind with position 0 matches only at the start of the name, so a result other than 0 means
    // that the name does not begin with this folder.
    EXPECT_NE(e.name.rfind("audio_imports/", 0), 0u) << e.name;
    EXPECT_NE(e.name.rfind("synced_audio/", 0), 0u) << e.name;
  }
  EXPECT_EQ(nlohmann::json::parse(zip.read(0))["has_audio"], false);
  const fs::path copy = home_->root() / "copy.db";
  // The database entry is unpacked to a file of its own because SQLite opens a path, and the
  // counts must come from the bundle's copy and not from the live library.
  zip.readTo(*zip.find("tamberlo.db"), copy);
  auto c = Connection::open(copy.string());
  EXPECT_EQ(c.queryValue("SELECT COUNT(*) FROM songs WHERE deleted_at IS NOT NULL")->integer(), 0);
  // Of x1 and x2 only x1 stays, and of l1 and l2 only l1, because the others point at the deleted
  // song. A count of 2 would mean that links without a song were left in the copy.
  EXPECT_EQ(c.queryValue("SELECT COUNT(*) FROM setlist_songs")->integer(), 1);
  EXPECT_EQ(c.queryValue("SELECT COUNT(*) FROM song_tags")->integer(), 1);
  // The live library keeps them.
  EXPECT_EQ(column("SELECT id FROM songs WHERE deleted_at IS NOT NULL"), std::vector<std::string>{"gone"});
}

TEST_F(BackupRestoreTest, CancelledSaveLeavesNothing) {
  // A temporary folder of this test's own, so that other tests running beside it do not count.
  const fs::path temp = home_->root() / "tmp";
  fs::create_directories(temp);
  const char* before = std::getenv("TMPDIR");
  // The value is copied into a string because the pointer from getenv may no longer be valid once
  // setenv changes the variable.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("TMPDIR", temp.c_str(), 1);
  // A destination of nullopt stands for a save the user cancelled. It must end in idle, not in
  // failed, and the temporary folder must be empty again.
  core::runUntilComplete(controller().createBackupBundle(
      true, true, [](std::string) -> core::Task<std::optional<fs::path>> { co_return std::nullopt; }));
  // The environment belongs to the whole process, so it is put back before the checks and for the
  // tests that run after this one. A variable that was not set is removed, not set to empty.
  if (saved) ::setenv("TMPDIR", saved->c_str(), 1);
  else ::unsetenv("TMPDIR");
  EXPECT_EQ(controller().state().kind, StateKind::idle);
  for (const auto& e : fs::directory_iterator(temp)) ADD_FAILURE() << "left behind: " << e.path();
}

TEST_F(BackupRestoreTest, RoundTripRestoresLibraryFilesAndPreferencesAndKeepsThisDevice) {
  const fs::path bundle = home_->root() / "round.qzvk";
  // The account whose sign-in questions were asked when the backup was made.
  exec("INSERT INTO app_meta (key, value) VALUES ('reconcile_sign_in_account', 'me')");
  ASSERT_EQ(backup(bundle).kind, StateKind::succeeded);
  // The songs count covers the live songs 'a' and 'b'. The deleted one is reported separately by
  // the next call, so the two numbers add up to the three rows in the table.
  EXPECT_EQ(peekBackupCounts(bundle)[BackupCategory::songs], 2);
  EXPECT_EQ(countDeletedSongsInBackup(bundle), 1);
  EXPECT_TRUE(bundleHasPreferences(bundle));

  // The library changes after the backup; this device is now known as another.
  exec("DELETE FROM songs WHERE id = 'b'; INSERT INTO songs (id, title, chordpro_text) VALUES ('new', 'New', 'n');"
       "UPDATE app_meta SET value = 'device-B' WHERE key = 'device_id';"
       "UPDATE app_meta SET value = 'receive_only' WHERE key = 'sync_direction';");
  // One changed file, one file the backup does not know and one changed file in the library
  // folder: the restore has to undo all three.
  writeFile(data_ / "song_attachments/a/score.pdf", "changed");
  writeFile(data_ / "song_attachments/extra.pdf", "extra");
  writeFile(library_ / "synced_audio/x/y.mp3", "changed");

  const auto state = restore(bundle);
  ASSERT_EQ(state.kind, StateKind::succeeded) << state.message;
  // 'b' comes back and 'new' disappears, so the restore replaces the library and does not merge
  // into it.
  EXPECT_EQ(column("SELECT id FROM songs ORDER BY id"), (std::vector<std::string>{"a", "b", "gone"}));
  // The bundle holds device-A and two_way. Seeing device-B and receive_only shows that this
  // device's own values were carried over into the restored database.
  EXPECT_EQ(meta("device_id"), "device-B");
  EXPECT_EQ(meta("sync_direction"), "receive_only");
  EXPECT_EQ(meta("post_restore_outbox_reconcile_pending"), "1");
  EXPECT_EQ(meta("post_restore_purge_skip"), "head");
  // The rows that came back never synced are offered after the next sign-in; deleted ones are not.
  const auto restoredRows = cloud::parseRestoredRows(meta(std::string(cloud::kRestoredLibraryRowsKey)));
  EXPECT_EQ(restoredRows.at("songs"), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(restoredRows.at("setlists"), std::set<std::string>{"sl"});
  // The next start asks about them, even for the account signed in at the backup.
  EXPECT_EQ(meta(std::string(cloud::kSignInPromptsAccountKey)), std::nullopt);
  // extra.pdf is gone because the folder is replaced as a whole; unpacking over the old folder
  // would have left it there.
  EXPECT_EQ(filesUnder(data_ / "song_attachments"), (std::map<std::string, std::string>{{"a/score.pdf", "%PDF-1.4 score"}}));
  EXPECT_EQ(readFile(library_ / "synced_audio/x/y.mp3"), "ID3 synced");
  EXPECT_TRUE(leftoversIn(library_).empty());
  EXPECT_TRUE(leftoversIn(data_).empty());
  EXPECT_FALSE(libraryReplacementInProgress(core::Container::global()));

  // A backup of the restored library holds the same files.
  const fs::path again = home_->root() / "again.qzvk";
  ASSERT_EQ(backup(again).kind, StateKind::succeeded);
  core::ZipReader a(core::ZipReader::FromFile{}, bundle), b(core::ZipReader::FromFile{}, again);
  ASSERT_EQ(a.entries().size(), b.entries().size());
  for (std::size_t i = 0; i < a.entries().size(); ++i) {
    EXPECT_EQ(a.entries()[i].name, b.entries()[i].name);
    // Entries 0 and 2 are left out: the manifest carries its creation time, and the database now
    // holds device-B and the restore's flags. The preferences and the media files must match byte
    // for byte.
    if (i == 1 || i >= 3) EXPECT_EQ(a.read(i), b.read(i)) << a.entries()[i].name;
  }
}

// Every table's rows as text, app_meta without the keys a restore keeps from this device or arms.
std::map<std::string, std::vector<std::string>> tableDump(database::LibraryDatabase& db) {
  return core::runUntilComplete(db.run([](Connection& c) {
    std::map<std::string, std::vector<std::string>> out;
    std::vector<std::string> tables;
    for (auto& row : c.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"))
      tables.push_back(row.entries().front().second.text());
    for (const auto& table : tables) {
      // The subscript makes an entry even for a table without rows, so a table that vanished in a
      // restore differs from one that is merely empty.
      auto& rows = out[table];
      for (auto& row : c.query("SELECT * FROM \"" + table + "\"")) {
        std::string line;
        // Column names go into the line and a null is written as NULL, so a renamed column or a
        // null turned into empty text shows up as a difference.
        for (const auto& [column, value] : row.entries()) line += column + "=" + (value.isNull() ? "NULL" : value.toString()) + ";";
        if (table == "app_meta") {
          // Takes the first column of app_meta as the key, so this filter depends on that column
          // order.
          const auto key = row.entries().front().second.text();
          if (key == "device_id" || key == "sync_direction" || key.starts_with("post_restore_") ||
              key == cloud::kRestoredLibraryRowsKey || key == cloud::kSignInPromptsAccountKey)
            continue;
        }
        rows.push_back(line);
      }
      // Sorted because a query without ORDER BY promises no order, and a rewritten database may
      // return the same rows differently.
      std::sort(rows.begin(), rows.end());
    }
    return out;
  }));
}

// The restored library equals the backed-up one in every table, this device's identity and the
// restore's flags aside; the backed-up preferences come back when asked for and stay when not.
TEST_F(BackupRestoreTest, RestoredLibraryEqualsTheBackedUpOneAndPreferencesFollowTheChoice) {
  auto& prefs = core::Container::global().get<settings::PreferencesNotifier>();
  // False goes into the bundle. Before each restore the live value is set to true, so the two
  // sides always differ and the outcome shows which one won.
  core::runUntilComplete(prefs.set(&settings::AppPreferences::chordDiagramShowFrame, false));
  const auto before = tableDump(db());
  const fs::path bundle = home_->root() / "whole.qzvk";
  ASSERT_EQ(backup(bundle).kind, StateKind::succeeded);
  // The same bundle is restored twice, each time over a library changed anew, so the second pass
  // also shows that a restore leaves the bundle usable.
  for (const bool restorePreferences : {true, false}) {
    SCOPED_TRACE(restorePreferences ? "with preferences" : "without preferences");
    exec("DELETE FROM song_tags; UPDATE songs SET title = 'Changed' WHERE id = 'a';"
         "INSERT INTO tags (id, name) VALUES ('t2', 'Jazz');"
         "UPDATE app_meta SET value = 'device-B' WHERE key = 'device_id';");
    core::runUntilComplete(prefs.set(&settings::AppPreferences::chordDiagramShowFrame, true));
    const auto state = restore(bundle, true, restorePreferences);
    ASSERT_EQ(state.kind, StateKind::succeeded) << state.message;
    EXPECT_EQ(tableDump(db()), before);
    EXPECT_EQ(meta("device_id"), "device-B");
    // With preferences the bundle's false must win, and !true is false. Without them the live true
    // must stay, and !false is true.
    EXPECT_EQ(prefs.state().chordDiagramShowFrame, !restorePreferences);
    EXPECT_FALSE(fs::exists(library_ / database::kRestorePrefsFileName));
    EXPECT_TRUE(leftoversIn(library_).empty());
  }
}

TEST_F(BackupRestoreTest, RestoreWithoutDeletedSongsDropsThemAndTheirLinks) {
  const fs::path bundle = home_->root() / "b.qzvk";
  ASSERT_EQ(backup(bundle).kind, StateKind::succeeded);
  // The bundle itself holds the deleted song, so here it is the restore that drops it. Its setlist
  // link x2 goes with it and x1 remains.
  ASSERT_EQ(restore(bundle, false).kind, StateKind::succeeded);
  EXPECT_EQ(column("SELECT id FROM songs ORDER BY id"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(column("SELECT id FROM setlist_songs"), std::vector<std::string>{"x1"});
}

TEST_F(BackupRestoreTest, BundleWithoutAudioKeepsTheLocalAudioButReplacesAttachments) {
  const fs::path bundle = home_->root() / "noaudio.qzvk";
  // With the folder removed, the bundle carries no attachment at all. The restore must still empty
  // the live folder, as "no attachments" is a state that was backed up, while audio left out of a
  // bundle says nothing about the audio on the device.
  fs::remove_all(data_ / "song_attachments");
  ASSERT_EQ(backup(bundle, false).kind, StateKind::succeeded);
  writeFile(data_ / "song_attachments/late.pdf", "late");
  writeFile(data_ / "audio_imports/take.mp3", "kept");
  ASSERT_EQ(restore(bundle).kind, StateKind::succeeded);
  EXPECT_TRUE(filesUnder(data_ / "song_attachments").empty());
  EXPECT_EQ(readFile(data_ / "audio_imports/take.mp3"), "kept");
}

TEST_F(BackupRestoreTest, LegacyDatabaseFileRestoresWithoutTouchingFolders) {
  const fs::path legacy = home_->root() / "old.db";
  // VACUUM INTO writes a complete single database file, which stands in for a backup that is a
  // bare database and not a zip bundle. It has no media entries, so the attachment must stay as it
  // is.
  core::runUntilComplete(db().run([legacy](Connection& c) {
    c.exec("VACUUM INTO '" + legacy.string() + "'");
  }));
  exec("DELETE FROM songs WHERE id = 'a'");
  ASSERT_EQ(restore(legacy).kind, StateKind::succeeded);
  EXPECT_EQ(column("SELECT id FROM songs ORDER BY id"), (std::vector<std::string>{"a", "b", "gone"}));
  EXPECT_EQ(readFile(data_ / "song_attachments/a/score.pdf"), "%PDF-1.4 score");
}

TEST_F(BackupRestoreTest, CloseThatNeverEndsDefersTheRestoreWithThisDevicesIdentity) {
  const fs::path bundle = home_->root() / "deferred.qzvk";
  ASSERT_EQ(backup(bundle).kind, StateKind::succeeded);
  exec("UPDATE app_meta SET value = 'device-C' WHERE key = 'device_id'; DELETE FROM songs WHERE id = 'b';");
  // Reports that the library could not be closed. The files of an open database must not be
  // swapped, so the restore has to be left staged for later. The override is removed right after,
  // as the controller is shared.
  controller().closeOverride = []() -> core::Task<bool> { co_return false; };
  const auto state = restore(bundle);
  controller().closeOverride = nullptr;
  ASSERT_EQ(state.kind, StateKind::succeeded);
  // The pending file tells the next start that a staged restore is waiting. The state is still a
  // success, because the restore was accepted and only its swap is put off.
  EXPECT_TRUE(fs::exists(library_ / database::kRestorePendingFileName));
  EXPECT_FALSE(libraryReplacementInProgress(core::Container::global()));
  // The live library is still the old one until the next start.
  EXPECT_EQ(column("SELECT id FROM songs ORDER BY id"), (std::vector<std::string>{"a", "gone"}));
  // The next start swaps the staged restore in before the library opens.
  core::runUntilComplete(db().close());
  core::runUntilComplete(database::applyPendingSidecarRestore(library_));
  db().reopenOnNextUse();
  EXPECT_EQ(column("SELECT id FROM songs ORDER BY id"), (std::vector<std::string>{"a", "b", "gone"}));
  // The id was set after the backup, whose own id is device-A. It must therefore have been kept
  // with the staged restore, since the swap replaces the database that held it.
  EXPECT_EQ(meta("device_id"), "device-C");
  // The swap handles the database and folders only. The staged preferences still wait for their
  // own step, so their file must survive it.
  EXPECT_TRUE(fs::exists(library_ / database::kRestorePrefsFileName));
  EXPECT_TRUE(leftoversIn(data_).empty());
}

TEST_F(BackupRestoreTest, ADeviceWithoutAnIdTakesNoneFromTheBackup) {
  const fs::path bundle = home_->root() / "noid.qzvk";
  ASSERT_EQ(backup(bundle).kind, StateKind::succeeded);
  exec("DELETE FROM app_meta WHERE key IN ('device_id', 'sync_direction')");
  // The library opens again during the restore (its first statement after a reopen): that open
  // must leave the staging alone.
  core::runUntilComplete(db().close());
  db().reopenOnNextUse();
  const auto state = restore(bundle);
  ASSERT_EQ(state.kind, StateKind::succeeded) << state.message;
  // The backup holds device-A, and taking it over would give two devices the same id. Having no id
  // is the correct result here.
  EXPECT_EQ(meta("device_id"), std::nullopt);
  EXPECT_EQ(meta("sync_direction"), "two_way");  // none stashed: the backup's stays
}

TEST_F(BackupRestoreTest, OneLibraryWideWorkAtATime) {
  const fs::path bundle = home_->root() / "one.qzvk";
  ASSERT_EQ(backup(bundle).kind, StateKind::succeeded);
  controller().reset();
  // A wipe or an automatic restore holds the library: a backup and a restore do not start.
  auto token = core::Container::global().get<LibraryWorkGate>().tryBegin();
  core::runUntilComplete(controller().createBackupBundle(
      true, true, [](std::string) -> core::Task<std::optional<fs::path>> { co_return std::nullopt; }));
  EXPECT_EQ(controller().state().kind, StateKind::idle);
  core::runUntilComplete(controller().restoreBackup(true, true, bundle));
  EXPECT_EQ(controller().state().kind, StateKind::idle);
  EXPECT_TRUE(leftoversIn(library_).empty());
}

// A bundle whose preferences file cannot be read restores its library and says that, and why, the
// preferences were not restored; the current preferences stay, now and at the next start, and so
// does the immediate or deferred swap.
TEST_F(BackupRestoreTest, UnreadablePreferencesAreToldWithTheirReason) {
  auto& prefs = core::Container::global().get<settings::PreferencesNotifier>();
  const fs::path bundle = home_->root() / "whole.qzvk";
  ASSERT_EQ(backup(bundle).kind, StateKind::succeeded);
  // The same bundle with another preferences file.
  auto withPreferences = [&](const std::string& name, const std::string& text) {
    const fs::path out = home_->root() / name;
    core::ZipReader in(core::ZipReader::FromFile{}, bundle);
    core::ZipWriter writer(out);
    for (std::size_t i = 0; i < in.entries().size(); ++i) {
      const auto& entry = in.entries()[i].name;
      // Copies the entries in their order and swaps only the text of the preferences, so a
      // difference in the restore can come from nothing else. The writer is closed before the path
      // is returned, because a zip is complete only once its directory is written at the end.
      writer.add(entry, entry == "preferences.json" ? text : in.read(i));
    }
    writer.close();
    return out;
  };
  // The brackets balance, so this is well-formed JSON that fails for its depth alone. At 100000
  // levels it would also exhaust the stack of a parser that recursed without a limit.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const struct {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"deep.qzvk", "{\"chordDiagramShowFrame\":" + deep + "}", "their file nests deeper than 256 levels"},
      {"deep-list.qzvk", deep, "their file nests deeper than 256 levels"},
      {"value.qzvk", "42", "their file holds a single value instead of the preferences"},
      {"text.qzvk", "not json {", "their file is not valid JSON"},
  };
  for (const bool deferred : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (deferred ? " deferred" : ""));
      // The state from the previous case is undone: the preference is false again and 'b' is
      // missing, so each case has to bring the song back and leave the preference alone.
      core::runUntilComplete(prefs.set(&settings::AppPreferences::chordDiagramShowFrame, false));
      exec("DELETE FROM songs WHERE id = 'b'");
      if (deferred) controller().closeOverride = []() -> core::Task<bool> { co_return false; };
      const auto state = restore(withPreferences(c.name, c.text));
      controller().closeOverride = nullptr;
      ASSERT_EQ(state.kind, StateKind::succeeded) << state.message;
      EXPECT_EQ(state.warning, std::string("The app preferences in this backup were not restored: ") + c.reason +
                                   ". This device keeps its current preferences.");
      EXPECT_FALSE(prefs.state().chordDiagramShowFrame);
      // Nothing is left for the next start to try again.
      EXPECT_FALSE(fs::exists(library_ / database::kRestorePrefsFileName));
      // A deferred restore has not touched the live library yet. Without this swap 'b' would still
      // be missing in the check below.
      if (deferred) {
        core::runUntilComplete(db().close());
        core::runUntilComplete(database::applyPendingSidecarRestore(library_));
        db().reopenOnNextUse();
      }
      EXPECT_EQ(column("SELECT id FROM songs ORDER BY id"), (std::vector<std::string>{"a", "b", "gone"}));
    }
  }
  // A readable one restores with nothing to tell.
  const auto state = restore(bundle);
  EXPECT_EQ(state.warning, "");
  // The untouched bundle was made before any case set the preference to false, so it brings back
  // true.
  EXPECT_TRUE(prefs.state().chordDiagramShowFrame);

  // One whose members are of the wrong type or unknown restores the rest and names those it skipped.
  core::runUntilComplete(prefs.set(&settings::AppPreferences::chordDiagramShowFrame, false));
  // One good member stands among four that cannot be used: two of the wrong type, one unknown and
  // a list. The warning names these four in the order they have in the file.
  const auto hostile = restore(withPreferences(
      "hostile.qzvk", R"({"chordDiagramShowFrame": true, "chordCapo": "three", "formatLockedSections": 5,
                          "noSuchPreference": 1, "chordGridScalesByInstrument": [1]})"));
  ASSERT_EQ(hostile.kind, StateKind::succeeded) << hostile.message;
  EXPECT_EQ(hostile.warning,
            "Some preferences in this backup were not restored, because this app does not know them or their value "
            "has the wrong type: chordCapo, formatLockedSections, noSuchPreference, chordGridScalesByInstrument. "
            "They keep their current values.");
  // It was set to false just before, so true shows that the good member was applied although
  // others were skipped.
  EXPECT_TRUE(prefs.state().chordDiagramShowFrame);
}

TEST_F(BackupRestoreTest, StagedPreferencesThatFailAreSetAsideOnce) {
  const fs::path file = library_ / database::kRestorePrefsFileName;
  // The child makes the folder non-empty, so it can be neither read as a file nor deleted like
  // one; moving it aside is what clears the name.
  fs::create_directories(file / "unreadable");  // a folder where the file should be: it cannot be read
  auto& prefs = core::Container::global().get<settings::PreferencesNotifier>();
  EXPECT_EQ(core::runUntilComplete(applyRestoredPreferences(file, prefs)), PreferencesRestoreFault::notApplied);
  EXPECT_FALSE(fs::exists(file));
  // Kept under another name, the failed file is out of the way of the next start but can still be
  // looked at.
  EXPECT_TRUE(fs::exists(database::withSuffix(file, ".failed")));
  // Not an object: set aside, nothing changed.
  writeFile(file, "[1, 2]");
  // A list is valid JSON, so it gets a fault of its own, apart from a file that cannot be read.
  // The .failed name is already taken by the folder from the first case, and the file must still
  // leave its place.
  EXPECT_EQ(core::runUntilComplete(applyRestoredPreferences(file, prefs)), PreferencesRestoreFault::notObject);
  EXPECT_FALSE(fs::exists(file));
}

// ---- automatic backups

TEST_F(BackupRestoreTest, AutomaticBackupsListByTheTimeInTheirNamesAndRestoreOverTheLibrary) {
  const fs::path folder = settings::autoBackupsDirectory();
  const fs::path older = folder / "tamberlo_v1.2.3_20240506T0708.db";
  const fs::path newer = folder / "tamberlo_v1.3.0_20250101T1200.db";
  core::runUntilComplete(db().run([older](Connection& c) { database::copyDatabaseOnline(c, older); }));
  fs::copy_file(older, newer);
  // By name this copy is the newer one, January 2025 against May 2024, while its file time is two
  // days older. A list ordered by file time would put it second.
  fs::last_write_time(newer, fs::file_time_type::clock::now() - std::chrono::hours(48));  // mtime does not count
  writeFile(folder / "tamberlo_v1.0_20240506.db", "no time");
  writeFile(folder / "notes.db", "no version");
  const auto entries = readAutoBackupEntries(folder);
  // Four files lie in the folder, but one name lacks the time and one the version, so both are
  // passed over without an error.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].version, "1.3.0");
  // Entry 1 is the older one, as the list runs from newest to oldest. Its stamp 20240506T0708 is
  // shown as 2024-05-06 07:08.
  EXPECT_EQ(autoBackupRowText(entries[1]), "v1.2.3  \u2014  2024-05-06 07:08");

  exec("DELETE FROM songs WHERE id = 'a'");
  auto& list = core::Container::global().get<AutoBackupList>();
  core::runUntilComplete(list.autoRestoreFromBackup(entries[1]));
  EXPECT_EQ(list.state().kind, AutoBackupListState::Kind::restored) << list.state().message;
  EXPECT_EQ(column("SELECT id FROM songs ORDER BY id"), (std::vector<std::string>{"a", "b", "gone"}));
  EXPECT_EQ(meta("post_restore_purge_skip"), "head");
  EXPECT_TRUE(fs::exists(older));  // the backup stays
  EXPECT_TRUE(leftoversIn(library_).empty());

  // A damaged backup is refused before anything of the library changes.
  writeFile(newer, std::string("SQLite format 3") + std::string(1, '\0') + std::string(4096, 'x'));
  exec("DELETE FROM songs WHERE id = 'b'");
  core::runUntilComplete(list.autoRestoreFromBackup(readAutoBackupEntries(folder)[0]));
  EXPECT_EQ(list.state().kind, AutoBackupListState::Kind::failed);
  // 'b' was deleted just before and stays deleted, while 'a' from the earlier restore is still
  // there: the refused backup changed nothing.
  EXPECT_EQ(column("SELECT id FROM songs ORDER BY id"), (std::vector<std::string>{"a", "gone"}));
  EXPECT_TRUE(leftoversIn(library_).empty());
}

// ---- hostile and damaged bundles

struct Crafted {
  // The bundle's file name without its extension, also used as the trace label when a case fails.
  const char* name;
  const char* expected;  // a part of the refusal's message
};

// Adds a folder of crafted bundles, built for each test around a copy of the seeded library. It
// needs python3 on the path; without it the tests of this class fail in their setup.
class CraftedBundleTest : public BackupRestoreTest {
 protected:
  void SetUp() override {
    // The base runs first, since the home and the filled database are both used below.
    BackupRestoreTest::SetUp();
    crafted_ = home_->root() / "crafted";
    const fs::path copy = home_->root() / "seed.db";
    core::runUntilComplete(db().run([copy](Connection& c) { c.exec("VACUUM INTO '" + copy.string() + "'"); }));
    // The paths are set in single quotes for the shell, so spaces in them do no harm.
    // QZV_CRAFT_BUNDLES must expand to a string literal with the script's path.
    const std::string command = std::string("python3 ") + QZV_CRAFT_BUNDLES + " '" + copy.string() + "' '" +
                                crafted_.string() + "'";
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with bundles
    // that were not made.
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  fs::path crafted_;
};

TEST_F(CraftedBundleTest, EveryFaultRefusesTheWholeBundleAndChangesNothing) {
  const Crafted cases[] = {
      {"no_manifest", "Not a valid"},
      {"wrong_format", "Not a valid"},
      {"missing_db", "Bundle missing tamberlo.db"},
      {"absolute_name", "/tmp/qzv_escape_abs: unsafe entry name"},
      {"climbing_name", "song_attachments/../../qzv_escape_up: unsafe entry name"},
      {"backslash_name", "unsafe entry name"},
      {"leaves_folder", "synced_audio/../tamberlo.db: entry leaves its folder"},
      {"duplicate_name", "song_attachments/a.pdf: duplicate entry"},
      {"symlink_entry", "song_attachments/link.pdf: link or device entry"},
      {"device_entry", "song_attachments/dev: link or device entry"},
      {"nul_name", "song_attachments/a"},
      {"bad_crc", "song_attachments/c.pdf"},
      {"size_lie", "Backup refused"},
      {"corrupt_db", "tamberlo.db: Not a usable library database"},
  };
  // Taken once before the loop. A refusal may change nothing, so the same picture has to hold
  // after each case, and damage done by one case would show at once.
  const auto songs = column("SELECT id FROM songs ORDER BY id");
  const auto attachments = filesUnder(data_ / "song_attachments");
  const auto audio = filesUnder(library_ / "synced_audio");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto state = restore(crafted_ / (std::string(c.name) + ".qzvk"));
    EXPECT_EQ(state.kind, StateKind::failed);
    // Checking the reason matters as much as the failure: a bundle refused for some other fault
    // would leave the intended check untested.
    EXPECT_NE(state.message.find(c.expected), std::string::npos) << state.message;
    EXPECT_EQ(column("SELECT id FROM songs ORDER BY id"), songs);
    EXPECT_EQ(filesUnder(data_ / "song_attachments"), attachments);
    EXPECT_EQ(filesUnder(library_ / "synced_audio"), audio);
    EXPECT_TRUE(leftoversIn(library_).empty());
    EXPECT_TRUE(leftoversIn(data_).empty());
    EXPECT_FALSE(fs::exists(library_ / database::kRestorePrefsFileName));
    EXPECT_FALSE(libraryReplacementInProgress(core::Container::global()));
  }
  // These are places where the escaping names would lead. From the attachments folder,
  // song_attachments/../../qzv_escape_up climbs to the parent of the data folder.
  EXPECT_FALSE(fs::exists("/tmp/qzv_escape_abs"));
  EXPECT_FALSE(fs::exists(home_->root() / "qzv_escape_up"));
  EXPECT_FALSE(fs::exists(data_.parent_path() / "qzv_escape_up"));
}

TEST_F(CraftedBundleTest, EntryCapAndFreeSpaceRefuseBeforeUnpacking) {
  // A low cap lets a small bundle go over it, so the test needs no huge file.
  controller().limits.maxEntries = 20;
  auto state = restore(crafted_ / "many_entries.qzvk");
  EXPECT_NE(state.message.find("too many entries"), std::string::npos) << state.message;
  // The default limits come back first, so that the second refusal can only come from the free
  // space and not from the entry cap.
  controller().limits = BundleLimits{};
  // Reports 1 MiB free whatever the real disk has, which is less than the 3 MB attachment needs.
  controller().limits.freeSpace = [](const fs::path&) -> std::optional<std::uint64_t> { return 1 << 20; };
  state = restore(crafted_ / "big_attachment.qzvk");
  EXPECT_NE(state.message.find("not enough free space"), std::string::npos) << state.message;
  EXPECT_TRUE(leftoversIn(data_).empty());
}

// A full disk while unpacking: a 2 MB tmpfs where the attachments are staged, the bundle holding a
// 3 MB attachment. Needs the right to mount (root); skipped otherwise.
TEST_F(CraftedBundleTest, FullDiskWhileStagingLeavesTheLiveLibraryAndNoStagedFile) {
  // Attachments are unpacked into this twin folder before they replace the live one. Mounting the
  // small file system exactly here makes the write fail partway, while the rest of the disk has
  // room.
  const fs::path twin = database::stagedFolderFor(data_ / "song_attachments");
  fs::create_directories(twin);
  if (::mount("tmpfs", twin.c_str(), "tmpfs", 0, "size=2m") != 0) {
    // The folder made for the mount is taken away again before the test is skipped.
    fs::remove(twin);
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  const auto songs = column("SELECT id FROM songs ORDER BY id");
  const auto state = restore(crafted_ / "big_attachment.qzvk");
  EXPECT_EQ(state.kind, StateKind::failed);
  EXPECT_NE(state.message.find("File error"), std::string::npos) << state.message;
  // Only files are looked for, because a mount point cannot itself be removed while it is in use.
  EXPECT_TRUE(filesUnder(twin).empty());
  ::umount(twin.c_str());
  // Unmounted and removed before the data folder is searched for leftovers, so that the test's own
  // mount point is not counted as one.
  fs::remove(twin);
  EXPECT_EQ(column("SELECT id FROM songs ORDER BY id"), songs);
  EXPECT_EQ(readFile(data_ / "song_attachments/a/score.pdf"), "%PDF-1.4 score");
  EXPECT_TRUE(leftoversIn(library_).empty());
  EXPECT_TRUE(leftoversIn(data_).empty());
}

TEST_F(CraftedBundleTest, FoldedNameInsideItsFolderIsWrittenWhereItLeads) {
  ASSERT_EQ(restore(crafted_ / "folds_inside.qzvk").kind, StateKind::succeeded);
  // A name with ".." is accepted when it ends inside its own folder. The old a/score.pdf is gone,
  // as the folder was replaced.
  EXPECT_EQ(filesUnder(data_ / "song_attachments"), (std::map<std::string, std::string>{{"b.pdf", "folded"}}));
}

TEST(BundleNames, Normalisation) {
  // The rule works on the text of the name alone. Climbing above the top, absolute paths,
  // backslashes and empty names give nullopt. The last case still yields a name, since it stays
  // inside the bundle; that such an entry has left its folder is a separate refusal, covered by
  // leaves_folder above.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"song_attachments/a/../b.pdf", "song_attachments/b.pdf"},
      {"song_attachments/./a.pdf", "song_attachments/a.pdf"},
      {"song_attachments/../../x", std::nullopt},
      {"../x", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"a\\b", std::nullopt},
      {"", std::nullopt},
      {"synced_audio/../tamberlo.db", "tamberlo.db"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normaliseBundleEntryName(in), out) << in;
}

}  // namespace
}  // namespace qzv::maintenance
