// Tests of the maintenance actions on a real library: the deletion of archived songs with its one
// outbox row, the duplicate groups, the display-settings reset that keeps the musical keys, the
// preference sweep and the wipe (library emptied only after a close, protected keys and the seeded
// chords kept).
#include "maintenance/library_maintenance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "chordpro/records/display_settings.h"
#include "core/container.h"
#include "core/paths.h"
#include "core/preference_store.h"
#include "core/seams.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/library_folder.h"
#include "database/sqlite.h"
#include "core/app_state.h"
#include "library/library_list.h"
#include "library/library_sync.h"
#include "library/maintenance_actions.h"
#include "library/song_selection.h"
#include "settings/navigation_state.h"
#include "library/testing/song_action_fakes.h"
#include "maintenance/backup_restore.h"
#include "cloud/library_repair/library_reconcile.h"
#include "cloud/pull/local_purges.h"
#include "cloud/push/foreign_rows.h"

namespace qzv::maintenance {
namespace {

namespace fs = std::filesystem;
using database::Connection;
using ActionKind = library::MaintenanceState::Kind;

// The parent folders are created first because an `ofstream` does not create them and would fail
// without an error. The temporary stream closes at the end of its statement, so the file is on
// disk when this returns.
void writeFileForTest(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

// Runs the real actions against the library held in the global container. Each coroutine is driven
// to its end before the next line, so a check reads settled state.
class LibraryMaintenanceTest : public testing::Test {
 protected:
  void SetUp() override {
    core::installTempHome();
    fakes_ = std::make_unique<library::fakes::SongActionFakes>();
  }
  // Closes the library while `fakes_` is still alive: the fixture's members are destroyed only
  // after TearDown has returned.
  void TearDown() override { core::runUntilComplete(db().close()); }
  static database::LibraryDatabase& db() { return core::Container::global().get<database::LibraryDatabase>(); }
  static library::MaintenanceController& controller() {
    return core::Container::global().get<library::MaintenanceController>();
  }
  void exec(const std::string& sql) {
    core::runUntilComplete(db().run([sql](Connection& c) { c.exec(sql); }));
  }
  // Gives the first column of each row as text, so that results compare with plain strings: the
  // integer 50 becomes "50" and NULL becomes "null". A stored text "null" would look the same as
  // NULL.
  std::vector<std::string> column(const std::string& sql) {
    return core::runUntilComplete(db().run([sql](Connection& c) {
      std::vector<std::string> out;
      for (auto& row : c.query(sql)) {
        const auto& v = row.entries().front().second;
        out.push_back(v.isText() ? v.text() : v.isNull() ? "null" : v.toString());
      }
      return out;
    }));
  }
  std::unique_ptr<library::fakes::SongActionFakes> fakes_;
};

TEST_F(LibraryMaintenanceTest, ArchivedSongsAreSoftDeletedInOneLoggedWrite) {
  // Three cases: 'a' is archived and live, 'b' is live but not archived, 'c' is archived and was
  // already deleted at 50.
  exec("INSERT INTO songs (id, title, archived_at) VALUES ('a', 'A', 100), ('b', 'B', NULL);"
       "INSERT INTO songs (id, title, archived_at, deleted_at) VALUES ('c', 'C', 100, 50);");
  core::runUntilComplete(deleteArchivedSongs(controller(), db()));
  EXPECT_EQ(controller().state().kind, ActionKind::done);
  EXPECT_EQ(column("SELECT id FROM songs WHERE deleted_at IS NOT NULL ORDER BY id"), (std::vector<std::string>{"a", "c"}));
  // A row deleted earlier keeps its own time; stamping it again would replace 50.
  EXPECT_EQ(column("SELECT deleted_at FROM songs WHERE id = 'c'"), std::vector<std::string>{"50"});
  const auto outbox = column("SELECT payload FROM sync_change_logs WHERE operation = 'bulk_delete_archived'");
  ASSERT_EQ(outbox.size(), 1u);
  // The outbox row names just the songs this run deleted, so 'c' is absent although it is archived
  // and deleted too.
  EXPECT_EQ(nlohmann::json::parse(outbox[0])["ids"], nlohmann::json::array({"a"}));
  // Nothing archived: done, no outbox row.
  controller().resetMaintenanceState();
  core::runUntilComplete(deleteArchivedSongs(controller(), db()));
  EXPECT_EQ(controller().state().kind, ActionKind::done);
  EXPECT_EQ(column("SELECT COUNT(*) FROM sync_change_logs WHERE operation = 'bulk_delete_archived'"),
            std::vector<std::string>{"1"});
}

TEST_F(LibraryMaintenanceTest, DuplicateGroupsKeepTheNewestAndSkipGoneKeepers) {
  // 'old' and 'mid' share their settings, and 'new' differs by its capo. 'case' differs in the
  // title's letter case, the two 'empty' songs have no text to compare, and 'arch' is the newest
  // of all but archived, so it may neither keep nor be listed.
  exec(
      "INSERT INTO songs (id, title, artist, chordpro_text, capo, updated_at) VALUES "
      "('old', 'T', 'A', 'x', NULL, 100), ('mid', 'T', 'A', 'x', NULL, 200), ('new', 'T', 'A', 'x', 2, 300),"
      "('case', 't', 'A', 'x', NULL, 50), ('empty1', 'E', 'A', '', NULL, 10), ('empty2', 'E', 'A', '', NULL, 20);"
      "INSERT INTO songs (id, title, artist, chordpro_text, archived_at, updated_at) VALUES ('arch', 'T', 'A', 'x', 5, 400);");
  const auto groups = core::runUntilComplete(findDuplicateSongs(db()));
  // Two rounds give this: among the equal settings 'mid' (200) beats 'old' (100), then among the
  // keepers 'new' (300) beats 'mid'.
  EXPECT_EQ(groups.sameSettings, std::vector<std::string>{"old"});
  EXPECT_EQ(groups.differentSettings, std::vector<std::string>{"mid"});
  // The keeper is the newest song of the same settings group, not the overall winner 'new'. A
  // keeper can therefore itself be listed as a duplicate, as 'mid' is here.
  EXPECT_EQ(groups.keeperOf.at("old"), "mid");
  // The keeper of "old" goes first: "old" is then no duplicate of a live song and stays.
  exec("UPDATE songs SET deleted_at = 999 WHERE id = 'mid'");
  // `groups` is still the result from before 'mid' was deleted, so the deletion has to look at the
  // keeper's present state and cannot rely on the list it is given.
  EXPECT_EQ(core::runUntilComplete(deleteDuplicateSongs(controller(), db(), groups, {"old"}, "same_settings")), 0);
  EXPECT_EQ(column("SELECT deleted_at FROM songs WHERE id = 'old'"), std::vector<std::string>{"null"});
  controller().resetMaintenanceState();
  exec("UPDATE songs SET deleted_at = NULL WHERE id = 'mid'");
  // The same groups and id now delete one song, which shows that the zero above came from the
  // missing keeper and not from the arguments.
  EXPECT_EQ(core::runUntilComplete(deleteDuplicateSongs(controller(), db(), groups, {"old"}, "same_settings")), 1);
  EXPECT_EQ(core::runUntilComplete(deleteDuplicateSongs(controller(), db(), groups, {}, "same_settings")), 0);
}

// The plain rule, row by row: text groups by title, artist and text, settings groups by the whole
// signature, newest first. The scan must give exactly this.
DuplicateSongGroups plainDuplicateGroups(const std::vector<database::Song>& rows) {
  std::map<std::string, std::vector<const database::Song*>> byText;
  // A map iterates in key order, but the result's vectors are compared element by element.
  // Recording the keys as they first appear makes the output follow the order of the rows.
  std::vector<std::string> order;
  for (const auto& row : rows) {
    if (row.deletedAt || row.archivedAt || !row.chordproText || row.chordproText->empty()) continue;
    // The zero characters become part of the string and keep the fields apart: without them title
    // "ab" with artist "c" would give the same key as title "a" with artist "bc".
    const std::string key = row.title + '\0' + row.artist + '\0' + *row.chordproText;
    // Looking a key up creates an empty list, so an empty list means the key is seen for the first
    // time.
    if (byText[key].empty()) order.push_back(key);
    byText[key].push_back(&row);
  }
  // Equal times compare as false both ways. Together with the stable sorts below, a tie leaves the
  // rows in input order and the earlier one keeps.
  auto newest = [](const database::Song* a, const database::Song* b) {
    return a->updatedAt.millisSinceEpoch() > b->updatedAt.millisSinceEpoch();
  };
  DuplicateSongGroups out;
  for (const auto& key : order) {
    std::map<std::string, std::vector<const database::Song*>> bySignature;
    std::vector<std::string> signatures;
    for (const auto* row : byText[key]) {
      const auto signature = songSettingsSignature(*row);
      if (bySignature[signature].empty()) signatures.push_back(signature);
      bySignature[signature].push_back(row);
    }
    // Just a shortcut: a single row would give one keeper, and both loops below start at index 1.
    if (byText[key].size() < 2) continue;
    std::vector<const database::Song*> keepers;
    for (const auto& signature : signatures) {
      auto sub = bySignature[signature];
      std::stable_sort(sub.begin(), sub.end(), newest);
      // Keepers are collected in the order their signatures first appeared, which decides between
      // keepers of equal time in the second sort.
      keepers.push_back(sub.front());
      for (std::size_t i = 1; i < sub.size(); ++i) {
        out.sameSettings.push_back(sub[i]->id);
        out.keeperOf[sub[i]->id] = sub.front()->id;
      }
    }
    // Second round, between settings groups: every keeper but the newest is listed as having other
    // settings and points to that newest one. The songs below it still point to their own group's
    // keeper.
    std::stable_sort(keepers.begin(), keepers.end(), newest);
    for (std::size_t i = 1; i < keepers.size(); ++i) {
      out.differentSettings.push_back(keepers[i]->id);
      out.keeperOf[keepers[i]->id] = keepers.front()->id;
    }
  }
  return out;
}

// Needs no fixture, since the grouping works on rows in memory. The rows are computed from the
// index alone, so a failure repeats exactly.
TEST(DuplicateGroups, TheScanGivesWhatThePlainRuleGives) {
  // Display settings that are equal in other key orders, empty or missing, or only look alike;
  // rows that differ in one other setting; texts that differ in case or whitespace; ties in time.
  const std::vector<std::optional<std::string>> displays{
      std::nullopt, std::string(), std::string("{\"scale\":1.2,\"capo\":1}"), std::string("{\"capo\":1,\"scale\":1.2}"),
      std::string("{\"scale\":1.20}"), std::string("{\"scale\":1.2}"), std::string("not json"), std::string("{\"zz\":1}")};
  const std::vector<std::string> texts{"[G]a", "[G]a ", "[g]a"};
  std::vector<database::Song> rows;
  for (int i = 0; i < 2000; ++i) {
    database::Song s;
    s.id = "s" + std::to_string(i);
    s.title = i % 7 == 0 ? "t" : "T";
    s.artist = "A";
    // Three neighbouring rows share a text, then the next text follows. The trailing space and the
    // lower-case chord must each form a group of their own, as texts are compared exactly.
    s.chordproText = texts[static_cast<std::size_t>(i / 3) % texts.size()];
    // The step of 5 runs through all eight display values, and `i / 11` shifts the cycle so that
    // it does not stay in line with the other patterns.
    s.displaySettings = displays[static_cast<std::size_t>(i * 5 + i / 11) % displays.size()];
    if (i % 13 == 0) s.capo = 2;
    if (i % 17 == 0) s.rating = 4;
    if (i % 29 == 0) s.notes = std::string("n");
    if (i % 31 == 0) s.archivedAt = database::DateTime::fromUnixSeconds(1);
    // There are 600 possible times for 2000 rows, so ties are certain. Rows 1 and 1801, for
    // example, share title, text and time, both 119 seconds after the base.
    s.updatedAt = database::DateTime::fromUnixSeconds(1'700'000'000 + (i * 7919) % 600);
    rows.push_back(std::move(s));
  }
  const auto scanned = groupDuplicateSongs(rows);
  // Compares both lists including their order, and the keeper map, so the scan must also settle
  // ties as the plain rule does.
  EXPECT_EQ(scanned, plainDuplicateGroups(rows));
  // Without these two checks the comparison would also pass if both sides found nothing.
  EXPECT_FALSE(scanned.sameSettings.empty());
  EXPECT_FALSE(scanned.differentSettings.empty());
}

TEST_F(LibraryMaintenanceTest, DisplayResetKeepsMusicalKeysAndSkipsEmptySettings) {
  // The song's text and column disagree on the capo (5 and 3), and its scale of 1.8 is a value the
  // reset must drop. 'plain' has no settings at all.
  exec(
      "INSERT INTO songs (id, title, capo, display_settings) VALUES "
      "('s', 'S', 3, '{\"scale\":1.8,\"capo\":5,\"instrument\":\"ukulele\",\"tuningId\":\"ukulele_standard\","
      "\"chordFingeringAssignments\":{\"C\":\"f1\"}}'), ('plain', 'P', NULL, NULL);");
  core::runUntilComplete(resetDisplaySettings(controller(), db()));
  // An assertion that ends the test, because the decoding below makes sense only after a finished
  // reset; the controller's message is printed on failure.
  ASSERT_EQ(controller().state().kind, ActionKind::done) << controller().state().message;
  const auto text = column("SELECT display_settings FROM songs WHERE id = 's'").at(0);
  const auto settings = chordpro::decodeSongDisplaySettings(std::string_view(text));
  EXPECT_EQ(settings->instrument, "ukulele");
  EXPECT_EQ(settings->tuningId, "ukulele_standard");
  EXPECT_EQ(settings->capo, 3);  // the column's, not the text's
  EXPECT_DOUBLE_EQ(settings->scale, chordpro::DisplaySettings::defaults()->scale);
  EXPECT_EQ(settings->chordFingeringAssignments, (std::vector<std::pair<std::string, std::string>>{{"C", "f1"}}));
  // A song without stored settings stays NULL instead of receiving written-out defaults, and so it
  // is also missing from the payload's ids below.
  EXPECT_EQ(column("SELECT display_settings FROM songs WHERE id = 'plain'"), std::vector<std::string>{"null"});
  const auto payload = column("SELECT payload FROM sync_change_logs WHERE operation = 'bulk_reset_display_settings'");
  ASSERT_EQ(payload.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(payload[0])["ids"], nlohmann::json::array({"s"}));
}

TEST_F(LibraryMaintenanceTest, SweepKeepsProtectedAndOptionallySignInKeys) {
  auto store = core::runUntilComplete(core::PreferenceStore::obtain());
  for (const char* key : {"support_auto_send", "install_marker_v1", "sb-x-auth-token", "auth_pending", "theme_mode", "locale"})
    core::runUntilComplete(store->setString(key, "v"));
  // Keeping the sign-in, the sweep removes "theme_mode" and "locale". The second sweep then
  // removes "auth_pending" and "sb-x-auth-token", again two, leaving the protected pair.
  EXPECT_EQ(core::runUntilComplete(sweepPreferences(true)), 2);
  auto keys = store->keys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"auth_pending", "install_marker_v1", "sb-x-auth-token", "support_auto_send"}));
  EXPECT_EQ(core::runUntilComplete(sweepPreferences(false)), 2);
  keys = store->keys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"install_marker_v1", "support_auto_send"}));
}

TEST_F(LibraryMaintenanceTest, StrandedRowsAreLabelledFromTheirRowsOrParentsAndSealedLabelsAreMarked) {
  const std::string sealed = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlq";
  // Covers a readable title, a sealed one and a blank one, link rows whose parent is readable or
  // sealed, and 'e2', whose setlist and song do not exist.
  exec("INSERT INTO songs (id, title) VALUES ('s1', 'Only Here'), ('s2', '" + sealed + "'), ('s3', '   ');"
       "INSERT INTO tags (id, name) VALUES ('t1', 'Gig');"
       "INSERT INTO song_tags (id, song_id, tag_id) VALUES ('st', 's1', 't1'), ('st2', 's2', 't1');"
       "INSERT INTO setlists (id, title) VALUES ('l1', 'Friday');"
       "INSERT INTO setlist_songs (id, setlist_id, song_id, position) VALUES ('e1', 'l1', 's1', 0), ('e2', 'gone', 'gone', 1);");
  // Returns a copy of the table's entry. An unknown name throws, so a misspelt table fails the
  // test instead of giving an empty result.
  const auto table = [](std::string_view name) {
    for (const auto& t : cloud::reconcileTables())
      if (t.table == name) return t;
    throw std::logic_error("no table");
  };
  // Writes each row as id, label, context and flags, where "E" marks a sealed label and "N" a
  // readable one. The lines are sorted so that the order of the query does not matter.
  const auto lines = [&](std::string_view name, std::set<std::string> ids) {
    std::vector<std::string> out;
    for (const auto& r : core::runUntilComplete(db().run([&](Connection& c) {
           return cloud::describeRowsOn(c, table(name), ids);
         })))
      out.push_back(r.rowId + ":" + (r.label == sealed ? "<sealed>" : r.label) + ":" + r.context.value_or("-") + ":" +
                    (r.labelIsCiphertext ? "E" : "") + (r.hasReadableLabel ? "N" : ""));
    std::sort(out.begin(), out.end());
    return out;
  };
  // A blank title falls back to the row's id without either flag, a sealed one is flagged, and an
  // id without a row gives no line.
  EXPECT_EQ(lines("songs", {"s1", "s2", "s3", "missing"}),
            (std::vector<std::string>{"s1:Only Here:-:N", "s2:<sealed>:-:E", "s3:s3:-:"}));
  // 'st' takes its label from the song and its context from the tag. Under a sealed song the label
  // is the link's own id, still flagged "E", and the context is left out. "st2:" sorts first
  // because '2' comes before ':'.
  EXPECT_EQ(lines("song_tags", {"st", "st2"}), (std::vector<std::string>{"st2:st2:-:E", "st:Only Here:Gig:N"}));
  EXPECT_EQ(lines("setlist_songs", {"e1", "e2"}), (std::vector<std::string>{"e1:Only Here:Friday:N", "e2:e2:-:"}));
  // More ids than one statement binds.
  std::set<std::string> many{"s1"};
  for (int i = 0; i < 1200; ++i) many.insert("id-" + std::to_string(i));
  // In the ordered set 's1' follows all the "id-" entries, so it is the last of 1201 ids; a lookup
  // that stopped after a first portion in that order would lose it.
  EXPECT_EQ(lines("songs", many), std::vector<std::string>{"s1:Only Here:-:N"});
}

// Notes the order of the calls and clears nothing itself, so whatever the test finds reset was
// done by the reset's other steps.
class RecordedResetHooks : public AppResetHooks {
 public:
  core::Task<void> clearWindowGeometry() override {
    calls.push_back("geometry");
    co_return;
  }
  core::Task<void> resetOnboarding() override {
    calls.push_back("onboarding");
    co_return;
  }
  std::vector<std::string> calls;
};

TEST_F(LibraryMaintenanceTest, AppResetReturnsListsViewsAndKeysToTheirDefaultsKeepingTheSignIn) {
  auto& c = core::Container::global();
  auto hooks = std::make_shared<RecordedResetHooks>();
  core::seams().provide<AppResetHooks>(hooks);
  auto store = core::runUntilComplete(core::PreferenceStore::obtain());
  // Mixes keys under the two removed prefixes, other settings keys and "something_else", which is
  // left to the final sweep. The last two keys must survive, one for the sign-in and one as
  // protected.
  for (const char* key : {"theme_mode", "chord_tuning_guitar", "print_paper", "song_list_sort_field", "win_w",
                          "song_import_last_folder_dir", "chord_editor_slash_bass_note", "something_else",
                          "sb-x-auth-token", "support_auto_send"})
    core::runUntilComplete(store->setString(key, "v"));
  auto& filters = c.get<library::LibraryFilters>();
  // Both lists are changed, so a reset that handled just one scope would fail. The band filter
  // below is a single value outside the scopes.
  for (const auto scope : {library::SongListScope::library, library::SongListScope::picker}) {
    filters.filters(scope).searchText.set("grace");
    filters.filters(scope).minRating.set(3);
    filters.filters(scope).archivedView.set(true);
  }
  filters.bandFilter().set(std::string("band"));
  c.get<core::TheaterMode>().set(true);
  c.get<settings::MainTabHolder>().selectTab(settings::TabType::chords);
  c.get<library::SongSelection>().setSelectedSong(std::string("a"));
  core::runUntilComplete(resetAppState(c));
  auto keys = store->keys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"sb-x-auth-token", "support_auto_send"}));
  for (const auto scope : {library::SongListScope::library, library::SongListScope::picker}) {
    EXPECT_EQ(filters.filters(scope).searchText.state(), "");
    EXPECT_EQ(filters.filters(scope).minRating.state(), 0);
    EXPECT_FALSE(filters.filters(scope).archivedView.state());
  }
  EXPECT_EQ(filters.bandFilter().state(), std::nullopt);
  EXPECT_EQ(filters.sort(library::SongListScope::library).state().field, library::SongSortField::title);
  EXPECT_FALSE(c.get<core::TheaterMode>().state());
  EXPECT_EQ(c.get<settings::MainTabHolder>().state().tab, settings::TabType::songs);
  EXPECT_EQ(c.get<library::SongSelection>().selectedId(), std::nullopt);
  // Checks the order and also that each hook ran exactly once.
  EXPECT_EQ(hooks->calls, (std::vector<std::string>{"geometry", "onboarding"}));
}

TEST_F(LibraryMaintenanceTest, WipeEmptiesTheLibraryReseedsChordsAndKeepsProtectedKeys) {
  // Set before the wipe, because seeding the new library reads the chords from this path.
  setChordSeedAssetPath(QZV_CHORD_SEED_ASSET);
  exec("INSERT INTO songs (id, title) VALUES ('a', 'A');");
  // Lies in a library content folder, which the wipe deletes because it asks for those cache
  // folders as well.
  writeFileForTest(core::paths().applicationSupportDirectory() / "song_attachments/a.pdf");
  auto store = core::runUntilComplete(core::PreferenceStore::obtain());
  core::runUntilComplete(store->setString("support_reporter_email", "x@y"));
  core::runUntilComplete(store->setString("sb-token", "secret"));
  core::runUntilComplete(wipeLocalLibrary(controller(), core::Container::global()));
  ASSERT_EQ(controller().state().kind, ActionKind::done) << controller().state().message;
  // The query goes through the same database object as before the wipe, so it also shows that the
  // object serves the new library.
  EXPECT_EQ(column("SELECT COUNT(*) FROM songs"), std::vector<std::string>{"0"});
  EXPECT_NE(column("SELECT COUNT(*) FROM chords"), std::vector<std::string>{"0"});
  // Unlike the application reset, the wipe takes the sign-in key too; the protected key alone
  // remains.
  EXPECT_EQ(store->keys(), std::vector<std::string>{"support_reporter_email"});
  EXPECT_FALSE(fs::exists(core::paths().applicationSupportDirectory() / "song_attachments"));
}

TEST_F(LibraryMaintenanceTest, WipeWhoseCloseFailsDeletesNothing) {
  exec("INSERT INTO songs (id, title) VALUES ('a', 'A');");
  // Only the close is replaced and the other steps stay the production ones, so going on after the
  // failed close would really delete the files checked below.
  LibraryHandoff stuck = productionLibraryHandoff(core::Container::global());
  stuck.close = []() -> core::Task<bool> { co_return false; };
  core::runUntilComplete(wipeLocalLibrary(controller(), core::Container::global(), stuck));
  EXPECT_EQ(controller().state().kind, ActionKind::failed);
  EXPECT_EQ(column("SELECT COUNT(*) FROM songs"), std::vector<std::string>{"1"});
  EXPECT_TRUE(fs::exists(database::libraryDatabasePath()));
  // Clears the failed state; otherwise the check for idle below could not tell a wipe that did not
  // start from the earlier failure.
  controller().resetMaintenanceState();
  // Another library-wide work holds the gate: the wipe does not start.
  auto token = core::Container::global().get<LibraryWorkGate>().tryBegin();
  // Runs with the production handoff while `token` is still held. A refused wipe leaves the
  // controller idle, not failed, and the song in place.
  core::runUntilComplete(wipeLocalLibrary(controller(), core::Container::global()));
  EXPECT_EQ(controller().state().kind, ActionKind::idle);
  EXPECT_EQ(column("SELECT COUNT(*) FROM songs"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace qzv::maintenance
