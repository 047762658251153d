// Tests of the user's own tunings: load, edits, the synced mirror and pulled texts.
#include "chords/custom_tunings_notifier.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/engine/unknown_column_registry.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "database/test_library.h"
#include "diagnostics/hooks.h"
#include "diagnostics/log_store.h"
#include "settings/user_settings.h"
#include "settings/user_settings_dao.h"

namespace qzv::chords {
namespace {

using core::runUntilComplete;
using Json = nlohmann::json;

// Drives a CustomTuningsNotifier over a temporary library and checks the places an edit or a
// pulled text can reach: the list in memory, the stored preference, the user_settings rows and the
// outbox. A test plants text with put() or edits through the list, then reads the results back.
// The account member decides between signed-out and signed-in behaviour and may change in
// mid-test. Awaited calls go through runUntilComplete; work the notifier starts by itself has no
// handle here, so settleUntil polls for its effect. Two tests use the container's shared list in
// place of the fixture's own.
class CustomTuningsNotifierTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    TempLibraryTest::SetUp();
    diagnostics::installDiagnosticsHooks();
    // Some tests expect a message exactly once, so each test starts with an empty log.
    diagnostics::clearInMemoryLog();
    list = std::make_unique<CustomTuningsNotifier>(core::Container::global());
    list->setLibrary(db_);
    // The callback reads the member at the time of each call, so assigning account later in a test
    // signs the same list in without rebuilding it.
    list->setAccountSource([this] { return account; });
  }
  void TearDown() override {
    // The list was given db_ and a callback into this fixture, so it goes before the base class
    // tears down.
    list.reset();
    TempLibraryTest::TearDown();
  }

  // Writes raw text past the notifier, so a test can plant shapes the notifier would not write
  // itself. It has to run before the load that should see the text.
  void put(std::string key, std::string value) {
    auto store = runUntilComplete(core::PreferenceStore::obtain());
    runUntilComplete(store->setString(std::move(key), std::move(value)));
  }
  std::optional<std::string> stored(std::string_view key = settings::kCustomTuningsKey) {
    return runUntilComplete(core::PreferenceStore::obtain())->getString(key);
  }
  // Selects without a filter, so the size checks count every row in the table, whatever its
  // account or key.
  std::vector<database::UserSetting> rows() {
    return runUntilComplete(db_->run([](database::Connection& c) { return database::select<database::UserSetting>(c); }));
  }
  static std::size_t logged(std::string_view text) {
    const std::string log = diagnostics::inMemoryLogTail(1 << 20);
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // Lets the unawaited load, backfill and listener work go on until `done` holds (bounded).
  template <class Done>
  void settleUntil(Done done) {
    // Gives up silently after 200 rounds, so callers assert the result themselves afterwards.
    for (int i = 0; i < 200 && !done(); ++i) {
      core::drainMainLoop();
      runUntilComplete(db_->run([](database::Connection&) {}));
    }
    // The condition may hold while callbacks are still queued, so the main loop is drained once
    // more.
    core::drainMainLoop();
  }

  std::optional<std::string> account;
  std::unique_ptr<CustomTuningsNotifier> list;
};

TEST_F(CustomTuningsNotifierTest, LoadKeepsWhatItCannotReadThroughTheNextSave) {
  put("chord_custom_tunings_v1",
      R"([{"id":"custom_a","name":"Open D","openNotes":[2,9,2,6,9,2],"color":"red"},{"id":7}])");
  // Of the two entries only the first becomes a tuning. It has no instrument and carries an
  // unknown "color" field; the second has a number as its id.
  runUntilComplete(list->load());
  ASSERT_EQ(list->tunings().size(), 1u);
  EXPECT_EQ(chordpro::findTuning("custom_a").name, "Open D");  // tuning look-ups see it

  // A blank name is replaced by the open strings' note names: pitch classes 2, 9, 2, 7, 11, 4 give
  // D A D G B E.
  const auto id = runUntilComplete(list->addCustomTuning(ChordInstrument::guitar, "  ", {2, 9, 2, 7, 11, 4}));
  EXPECT_EQ(list->tunings().back().name, "DADGBE");
  EXPECT_TRUE(id.starts_with("custom_"));
  // Comparing parsed JSON ignores the order of keys but not of array elements. The save fills in
  // the instrument as guitar, keeps "color", and puts the unreadable entry after the readable
  // ones.
  EXPECT_EQ(Json::parse(*stored()),
            Json::parse(R"([{"id":"custom_a","name":"Open D","instrument":"guitar","openNotes":[2,9,2,6,9,2],"color":"red"},
                           {"id":")" + id + R"(","name":"DADGBE","instrument":"guitar","openNotes":[2,9,2,7,11,4]},
                           {"id":7}])"));
}

TEST_F(CustomTuningsNotifierTest, SignedOutEditsChangeThePreferenceOnly) {
  runUntilComplete(list->load());
  const auto id = runUntilComplete(list->addCustomTuning(ChordInstrument::ukulele, "Low G", {7, 0, 4, 9}));
  // Passing the existing tuning as the last value makes this an edit of that tuning, not an
  // addition; the list still has one entry below.
  runUntilComplete(list->saveCustomTuningDialog({ChordInstrument::ukulele, "", {7, 0, 4, 11}, list->tunings()[0]}));
  EXPECT_EQ(list->tunings()[0].name, "Low G");  // an empty field keeps the name
  EXPECT_EQ(list->tunings()[0].openNotes, (std::vector<int>{7, 0, 4, 11}));
  runUntilComplete(list->deleteCustomTuning("guitar_standard"));  // built-in ids are left alone
  EXPECT_EQ(list->tunings().size(), 1u);
  runUntilComplete(list->deleteCustomTuning(id));
  EXPECT_TRUE(list->tunings().empty());
  // Deleting the last tuning stores an empty array and does not remove the key.
  EXPECT_EQ(stored(), "[]");
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(outbox().empty());
}

TEST_F(CustomTuningsNotifierTest, SignedInEditsMirrorUnlessTheSyncedTextIsFromANewerVersion) {
  account = "user-1";
  runUntilComplete(list->load());
  runUntilComplete(list->addCustomTuning(ChordInstrument::guitar, "Drop C", {0, 7, 0, 5, 9, 2}));
  // An assertion, not an expectation, because the next lines index the first row.
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].id, settings::userSettingRowId("user-1", "chord_custom_tunings_v1"));
  EXPECT_EQ(rows()[0].value, stored());
  ASSERT_EQ(outbox().size(), 1u);
  EXPECT_EQ(outbox()[0].operation, "upsert");

  // A text this version cannot read stays in the synced row; the edit stays on this device.
  runUntilComplete(db_->run([](database::Connection& c) {
    // Changes the row behind the notifier's back. The value is valid JSON, but an object where the
    // list is kept as an array.
    c.execute("UPDATE user_settings SET value = '{\"v\":2}'");
  }));
  runUntilComplete(list->addCustomTuning(ChordInstrument::guitar, "Open G", {2, 7, 2, 7, 11, 2}));
  EXPECT_EQ(rows()[0].value, R"({"v":2})");
  EXPECT_EQ(list->tunings().size(), 2u);
  EXPECT_EQ(logged("the synced blob is from a newer build"), 1u);
}

TEST_F(CustomTuningsNotifierTest, PulledTextsReplaceTheListButNeverDropAnUnmirroredTuning) {
  runUntilComplete(list->load());
  // Added with no account set, so this tuning has no synced row yet. That is what protects it from
  // the first pull.
  const auto local = runUntilComplete(list->addCustomTuning(ChordInstrument::banjo, "Mine", {2, 7, 2, 7, 11}));

  // Another device's text arrives after sign-in: its tunings come in, the signed-out one stays
  // and is carried up to the synced row.
  account = "user-1";
  runUntilComplete(list->applyPulledCustomTunings(
      R"([{"id":"custom_far","name":"Far","instrument":"guitar","openNotes":[4,9,2,7,11,4]}])"));
  // Pulled tunings come first and the unmirrored local one follows.
  ASSERT_EQ(list->tunings().size(), 2u);
  EXPECT_EQ(list->tunings()[0].id, "custom_far");
  EXPECT_EQ(list->tunings()[1].id, local);
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(Json::parse(rows()[0].value.value()).size(), 2u);

  // Once mirrored, a later pull is the whole truth again.
  runUntilComplete(list->applyPulledCustomTunings(R"([])"));
  // Both tunings reached the row in the step before, so the empty array now removes the local one
  // too.
  EXPECT_TRUE(list->tunings().empty());

  // The device's own text changes nothing; an unreadable text is logged once and applies nothing.
  const std::size_t outboxBefore = outbox().size();
  runUntilComplete(list->applyPulledCustomTunings("[]"));
  runUntilComplete(list->applyPulledCustomTunings("not json"));
  // The same text is sent twice to show that the repeat adds no second log entry.
  runUntilComplete(list->applyPulledCustomTunings("not json"));
  EXPECT_EQ(logged("pulled blob unreadable by this build"), 1u);
  EXPECT_TRUE(cloud::UnknownColumnRegistry::instance().snapshot().unreadableShapes.count(
      "user_settings.chord_custom_tunings_v1"));
  EXPECT_EQ(stored(), "[]");
  EXPECT_EQ(outbox().size(), outboxBefore);
}

TEST_F(CustomTuningsNotifierTest, AnUnreadableStoredTextIsKeptAsideBeforeALocalWrite) {
  put("chord_custom_tunings_v1", R"({"format":3})");
  runUntilComplete(list->load());
  EXPECT_TRUE(list->tunings().empty());
  EXPECT_EQ(logged("stored blob unreadable by this build"), 1u);
  runUntilComplete(list->addCustomTuning(ChordInstrument::guitar, "New", {4, 9, 2, 7, 11, 4}));
  // The original text is copied to its own key before the new list takes over the main one.
  EXPECT_EQ(stored(kUnreadableCustomTuningsKey), R"({"format":3})");
  EXPECT_EQ(Json::parse(*stored()).size(), 1u);
}

TEST_F(CustomTuningsNotifierTest, TheProcessListLoadsWhenFirstUsed) {
  put("chord_custom_tunings_v1", R"([{"id":"custom_a","name":"A","openNotes":[4,9,2,7,11,4]}])");
  // Nothing here calls load(): getting the shared list starts it, so the preference has to be
  // planted first.
  auto& shared = core::Container::global().get<CustomTuningsNotifier>();
  settleUntil([&] { return !shared.tunings().empty(); });
  ASSERT_EQ(shared.tunings().size(), 1u);
  EXPECT_EQ(chordpro::findTuning("custom_a").name, "A");
}

TEST_F(CustomTuningsNotifierTest, TheListenerAppliesTheLiveRowsAndBackfillFillsAnEmptyRow) {
  put("chord_custom_tunings_v1", R"([{"id":"custom_a","name":"A","openNotes":[4,9,2,7,11,4]}])");
  account = "user-1";
  runUntilComplete(list->load());
  // The awaited load can return before the backfill has written its row, hence the wait.
  settleUntil([&] { return !rows().empty(); });
  ASSERT_EQ(rows().size(), 1u);  // the backfill wrote the missing row

  // The listener holds references to the library and the list. As a local it is destroyed before
  // TearDown releases them.
  PulledCustomTuningsListener listener(*db_, *list);
  runUntilComplete(db_->run([](database::Connection& c) {
    c.execute(R"(UPDATE user_settings SET value = '[{"id":"custom_b","name":"B","openNotes":[2,9,2,7,11,4]}]')");
  }));
  // The list already holds custom_a, so waiting for a non-empty list would end at once; the wait
  // is for the new id.
  settleUntil([&] { return !list->tunings().empty() && list->tunings()[0].id == "custom_b"; });
  ASSERT_EQ(list->tunings().size(), 1u);
  EXPECT_EQ(list->tunings()[0].id, "custom_b");
}

// The process's listener lives with the open library: it applies the pulled rows to the process's
// list until the library close drops it.
TEST_F(CustomTuningsNotifierTest, TheLibrarysListenerAppliesPulledRowsUntilTheLibraryCloses) {
  auto& c = core::Container::global();
  // The override comes before both get() calls, so the shared list and the holder are resolved
  // with this test's library in place.
  c.override<database::LibraryDatabase>(db_);
  auto& shared = c.get<CustomTuningsNotifier>();
  runUntilComplete(shared.loaded());
  auto& holder = c.get<PulledCustomTuningsHolder>();
  ASSERT_TRUE(holder.get());
  // Saves the row directly and not through the shared list, so the tuning has to come back by way
  // of the listener.
  runUntilComplete(settings::saveUserSettingRow(*db_, settings::kCustomTuningsKey, "user-1",
                                                R"([{"id":"custom_c","name":"C","openNotes":[0,7,0,7,0,4]}])"));
  settleUntil([&] { return !shared.tunings().empty(); });
  ASSERT_EQ(shared.tunings().size(), 1u);
  EXPECT_EQ(shared.tunings()[0].id, "custom_c");

  runUntilComplete(c.get<settings::LibraryBoundHolders>().dropAll(std::chrono::seconds(1)));
  EXPECT_FALSE(holder.alive());
}

}  // namespace
}  // namespace qzv::chords
