// Tests of the user_settings rows of the open library: queries, the upsert of one setting through
// the change-logged write, and the live rows that the preferences apply from other devices.
#include "settings/user_settings_dao.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/temp_home.h"
#include "database/change_log.h"
#include "database/schema_upgrade.h"
#include "database/writes.h"
#include "diagnostics/debug_events.h"
#include "diagnostics/log_settings.h"
#include "diagnostics/log_store.h"
#include "settings/custom_tunings.h"
#include "settings/enrolled_preferences.h"
#include "settings/library_bound.h"
#include "settings/lifecycle_steps.h"
#include "core/lifecycle_steps.h"
#include "settings/preferences_notifier.h"
#include "settings/synced_preferences_watcher.h"
#include "settings/user_settings.h"

namespace qzv::settings {
namespace {

using core::runUntilComplete;
using database::Connection;
using database::SyncChangeLog;
using database::UserSetting;

class UserSettingsDaoTest : public testing::Test {
 protected:
  UserSettingsDaoTest() {
    const auto file = home.root() / "library.db";
    db = std::make_shared<database::LibraryDatabase>([file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
    core::Container::global().override<database::LibraryDatabase>(db);
  }
  ~UserSettingsDaoTest() override { runUntilComplete(db->close()); }

  std::vector<UserSetting> rows() {
    return runUntilComplete(db->run([](Connection& c) { return database::select<UserSetting>(c, {}, "rowid"); }));
  }
  std::vector<SyncChangeLog> outbox() {
    return runUntilComplete(db->run([](Connection& c) { return database::select<SyncChangeLog>(c, {}, "id"); }));
  }

  core::TempHome& home = core::installTempHome();
  std::shared_ptr<database::LibraryDatabase> db;
};

TEST_F(UserSettingsDaoTest, SavingAKeyTwiceUpdatesOneRowAndRevivesADeletedOne) {
  runUntilComplete(saveUserSettingRow(*db, "chord_notation", "user-1", "german"));
  const auto first = rows();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].id, userSettingRowId("user-1", "chord_notation"));
  EXPECT_EQ(first[0].value, "german");
  EXPECT_EQ(first[0].ownerId, "user-1");
  EXPECT_EQ(first[0].syncStatus, "pending");

  runUntilComplete(db->run([](Connection& c) {
    c.execute("UPDATE user_settings SET deleted_at = 5, created_at = 1000");
  }));
  runUntilComplete(saveUserSettingRow(*db, "chord_notation", "user-1", "latin"));
  const auto second = rows();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].value, "latin");
  EXPECT_EQ(second[0].deletedAt, std::nullopt);
  EXPECT_EQ(second[0].createdAt.unixSeconds(), 1000);  // kept from the first save

  const auto log = outbox();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].targetTable, "user_settings");
  EXPECT_EQ(log[1].recordId, second[0].id);
  EXPECT_EQ(log[1].operation, "upsert");
  EXPECT_EQ(log[1].payload, R"({"id":")" + second[0].id +
                                R"(","key":"chord_notation","value":"latin","owner_id":"user-1","deleted_at":null})");

  runUntilComplete(saveUserSettingRow(*db, kCustomTuningsKey, "user-1", "[]"));
  EXPECT_EQ(runUntilComplete(UserSettingsDao(*db).customTuningsValue()), "[]");
}

TEST_F(UserSettingsDaoTest, SettersMirrorEnrolledKeysOnlyWhileSignedIn) {
  auto& prefs = core::Container::global().get<PreferencesNotifier>();
  auto& mirror = core::Container::global().get<EnrolledPreferenceMirror>();
  runUntilComplete(prefs.set(&settings::AppPreferences::chordNotation, ChordNotation::latin));  // signed out: the preference only
  EXPECT_TRUE(rows().empty());

  std::optional<std::string> account = "user-7";
  mirror.setAccountSource([&] { return account; });
  EXPECT_TRUE(rows().empty());  // signing in sends nothing until the next change
  runUntilComplete(prefs.set(&settings::AppPreferences::chordNotation, ChordNotation::german));
  runUntilComplete(prefs.set(&settings::AppPreferences::showHashComments, false));  // not guarded: writes the row even when equal
  runUntilComplete(prefs.set(&settings::AppPreferences::loopSetlist, true));        // guarded and equal: nothing
  runUntilComplete(prefs.setUiScale(1.3));             // not enrolled
  auto saved = rows();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].key, "chord_notation");
  EXPECT_EQ(saved[0].value, "german");
  EXPECT_EQ(saved[1].key, "show_hash_comments_render_pdf");
  EXPECT_EQ(saved[1].value, "false");

  // A failing row write is logged and swallowed; the preference keeps its new value.
  diagnostics::installDebugEventStore();
  diagnostics::setDebugLogLevel(diagnostics::DebugLogLevel::basic);
  diagnostics::clearInMemoryLog();
  runUntilComplete(db->run([](Connection& c) { c.exec("DROP TABLE user_settings"); }));
  runUntilComplete(prefs.set(&settings::AppPreferences::showVerseLabel, true));
  EXPECT_TRUE(prefs.state().showVerseLabel);
  EXPECT_EQ(runUntilComplete(core::PreferenceStore::obtain())->getBool("show_verse_label"), true);
  const auto log = diagnostics::inMemoryLogTail(1 << 20);
  EXPECT_NE(log.find("enrolled_sync_err"), std::string::npos) << log;
  EXPECT_NE(log.find("show_verse_label"), std::string::npos);
}

TEST_F(UserSettingsDaoTest, RowsFromOtherDevicesApplyWithoutEcho) {
  auto& prefs = core::Container::global().get<PreferencesNotifier>();
  core::Container::global().get<EnrolledPreferenceMirror>().setAccountSource([] { return std::string("user-7"); });
  SyncedPreferencesWatcher watcher(*db, prefs);
  const auto pulled = [&](std::string key, std::string value) {
    auto values = userSettingValues(key, "user-7", std::move(value), std::nullopt);
    values.syncStatus = std::string("synced");
    runUntilComplete(db->run([values](Connection& c) { UserSettingsDao::write(c, values); }));
  };
  pulled("show_verse_label", "true");
  pulled("chord_notation", "latin");
  pulled("unrelated_setting", "x");
  // The watched rows re-run on the database thread; wait (bounded) until they have been applied.
  for (int i = 0; i < 300 && prefs.state().chordNotation != ChordNotation::latin; ++i) {
    runUntilComplete(core::sleepFor(std::chrono::milliseconds(10)));
  }
  EXPECT_TRUE(prefs.state().showVerseLabel);
  EXPECT_EQ(prefs.state().chordNotation, ChordNotation::latin);
  EXPECT_EQ(runUntilComplete(core::PreferenceStore::obtain())->getString("chord_notation"), "latin");
  EXPECT_TRUE(outbox().empty());  // applying a row writes no row back
}

// The quit's library close drops the library-bound holders before the database closes, and none
// is made again while the library is closing.
TEST_F(UserSettingsDaoTest, QuitDropsLibraryBoundHoldersBeforeTheDatabaseCloses) {
  auto& container = core::Container::global();
  EXPECT_EQ(container.get<LibraryBoundHolders>().names(),
            (std::vector<std::string>{"pending changes count", "synced preference mirror"}));
  auto& pending = container.get<PendingChangesCountHolder>();
  auto& mirror = container.get<SyncedPreferencesHolder>();
  ASSERT_TRUE(pending.get());
  ASSERT_TRUE(mirror.get());
  core::ShutdownSteps steps;
  std::vector<bool> aliveAtClose;
  steps.setLibraryClose([&]() -> core::Task<void> {
    aliveAtClose = {pending.alive(), mirror.alive()};
    co_await db->close();
  });
  registerLifecycleSteps(steps);
  runUntilComplete(steps.libraryClose()());
  EXPECT_EQ(aliveAtClose, (std::vector<bool>{false, false}));
  EXPECT_EQ(pending.get(), nullptr);
  steps.sessionEndCancelled();
  EXPECT_FALSE(container.get<LibraryBoundHolders>().closing());
}

}  // namespace
}  // namespace qzv::settings
