// Tests of the live providers of the chord tables: voicing lists that follow stored shapes,
// favourites and preferences, and their close before the database closes.
#include "chords/voicing_providers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "chords/diagram_draft.h"
#include "core/container.h"
#include "core/worker.h"
#include "database/test_library.h"
#include "settings/chord_selection.h"
#include "settings/custom_tunings.h"
#include "settings/navigation_state.h"
#include "settings/preferences_notifier.h"

namespace qzv::chords {
namespace {

using core::runUntilComplete;

class VoicingProvidersTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    TempLibraryTest::SetUp();
    live = std::make_unique<ChordLiveQueries>(db_, preferences, core::Container::global().get<settings::CustomTunings>());
  }
  void TearDown() override {
    live.reset();
    TempLibraryTest::TearDown();
  }
  // Lets watched queries re-run and worker computations come back.
  void settle() {
    for (int i = 0; i < 6; ++i) {
      core::drainMainLoop();
      runUntilComplete(db_->run([](database::Connection&) {}));
      runUntilComplete(core::onWorker([] { return 0; }));
    }
    core::drainMainLoop();
  }
  // The list once the writes and inputs so far have reached it (bounded wait for the workers).
  std::vector<ChordVoicing> listOf(LiveVoicingList& list) {
    settle();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((list.computing() || !list.notifier().state()) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      core::drainMainLoop();
    }
    const auto& state = list.notifier().state();
    EXPECT_TRUE(state.has_value());
    return state.value_or(std::vector<ChordVoicing>{});
  }
  std::string saveShape(std::string chordId, std::string chordName, std::vector<int> frets) {
    auto draft = ChordDiagramDraft::blank(std::move(chordId), std::move(chordName), ChordInstrument::guitar,
                                          "guitar_standard");
    for (std::size_t i = 0; i < frets.size(); ++i) draft.frets[i] = frets[i];
    ChordsDao dao(*db_);
    const auto record = runUntilComplete(dao.ensureChordRecord(draft.chordId.substr(draft.chordId.find('_') + 1),
                                                               draft.chordId.substr(0, draft.chordId.find('_'))));
    draft.chordId = record.id;
    return runUntilComplete(dao.insertCustomFingering(draft.toVoicing("own-" + std::to_string(++saved))));
  }

  settings::PreferencesNotifier& preferences = core::Container::global().get<settings::PreferencesNotifier>();
  std::unique_ptr<ChordLiveQueries> live;
  int saved = 0;
};

TEST_F(VoicingProvidersTest, AChordListFollowsItsStoredShapes) {
  const auto stream = live->chordVoicings({0, "Db", "guitar", "guitar_standard"});
  EXPECT_EQ(live->chordVoicings({0, "Db", "guitar", "guitar_standard"}), stream);  // one per key
  const auto generated = listOf(*stream);
  ASSERT_FALSE(generated.empty());
  EXPECT_FALSE(generated[0].isUserCreated);

  // A shape stored under the other spelling's chord replaces the generated ones at once.
  const auto id = saveShape("C#_major", "C#", {-1, 4, 3, 1, 2, 1});
  auto stored = listOf(*stream);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, id);

  // Deleting the last stored shape brings the generated ones back.
  runUntilComplete(ChordsDao(*db_).softDeleteFingering(id));
  EXPECT_EQ(listOf(*stream).size(), generated.size());

  // After the close the list stays as it was and no longer follows the table.
  live->close();
  saveShape("C#_major", "C#", {-1, 4, 6, 6, 6, 4});
  EXPECT_EQ(listOf(*stream).size(), generated.size());
}

TEST_F(VoicingProvidersTest, CapoWrittenShapePianoAndNoChord) {
  const auto capo = live->chordVoicings({2, "D", "guitar", "guitar_standard"});
  EXPECT_EQ(listOf(*capo).at(0).chordId, "C_major");  // shapes of C sound as D with capo 2
  runUntilComplete(preferences.set(&settings::AppPreferences::capoChartsUseWrittenShape, true));
  EXPECT_EQ(listOf(*capo).at(0).chordId, "D_major");

  const auto piano = listOf(*live->chordVoicings({5, "Am7", "piano", "piano"}));
  ASSERT_EQ(piano.size(), 3u);
  EXPECT_EQ(piano[0].id, "piano_Am7_0");
  EXPECT_TRUE(listOf(*live->chordVoicings({0, "N.C.", "guitar", "guitar_standard"})).empty());
}

TEST_F(VoicingProvidersTest, FavouritesComeFirstInGeneratedLists) {
  const auto stream = live->chordVoicings({0, "G", "guitar", "guitar_standard"});
  const auto before = listOf(*stream);
  ASSERT_GT(before.size(), 2u);
  runUntilComplete(ChordsDao(*db_).setFingeringFavorite(before.back().id, true));
  const auto after = listOf(*stream);
  EXPECT_EQ(after.front().id, before.back().id);
  EXPECT_TRUE(after.front().isFavorite);
}

TEST_F(VoicingProvidersTest, TheChordsTabListFollowsSelectionCapoAndCount) {
  settings::ChordSelectionNotifier selection;
  runUntilComplete(preferences.set(&settings::AppPreferences::chordCount, 24));
  const auto tab = live->chordTabVoicings(selection);
  const auto c = listOf(*tab);
  ASSERT_FALSE(c.empty());
  EXPECT_LE(c.size(), 24u);
  EXPECT_EQ(c[0].chordId, "C_major");

  selection.set(selection.state().copyWith({.root = "E", .quality = "minor"}));
  EXPECT_EQ(listOf(*tab).at(0).chordId, "E_minor");

  // The capo follows the song by default; the chords tab's own capo once it is set.
  tab->setSongCapo(2);
  EXPECT_EQ(listOf(*tab).at(0).chordId, "D_minor");
  runUntilComplete(preferences.setChordCapo(4));
  EXPECT_EQ(listOf(*tab).at(0).chordId, "C_minor");

  // A stored shape shows at once, first; generated shapes follow it up to the count.
  const auto id = saveShape("C_minor", "Cm", {-1, 3, 5, 5, 4, 3});
  const auto withStored = listOf(*tab);
  ASSERT_EQ(withStored.size(), 24u);
  EXPECT_EQ(withStored[0].id, id);
  // The generated copy of the stored shape (x 1 3 3 2 1 from the third fret) is not listed again.
  EXPECT_EQ(std::count_if(withStored.begin(), withStored.end(),
                          [](const ChordVoicing& v) {
                            std::vector<int> pressed;
                            for (const int f : v.frets) pressed.push_back(f > 0 ? f + v.baseFret - 1 : f);
                            return pressed == std::vector<int>{-1, 3, 5, 5, 4, 3};
                          }),
            1);
}

TEST_F(VoicingProvidersTest, LibraryCloseDropsTheLiveQueries) {
  settings::LibraryBoundHolders holders;
  live->registerWith(holders);
  const auto count = live->fingeringCount();
  EXPECT_EQ(*runUntilComplete(count->first()), 0);
  const auto stream = live->chordVoicings({0, "A", "guitar", "guitar_standard"});
  listOf(*stream);
  runUntilComplete(holders.dropAll(std::chrono::milliseconds(1000)));
  EXPECT_NE(live->fingeringCount(), count);  // a new query for a reopened library
}

}  // namespace
}  // namespace qzv::chords
