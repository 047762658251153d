// The sheet's chord diagrams on a real library: a chord without a shape of its own waits for its
// list, then shows the generated shapes' first, and the user's stored shape first once one is
// saved; the lists follow only the keys the sheet looked up.
#include "song_view/screen/diagram_voicing_lists.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "chordpro/parser.h"
#include "chords/diagram_draft.h"
#include "chords/voicing_providers.h"
#include "core/container.h"
#include "core/worker.h"
#include "database/test_library.h"
#include "settings/custom_tunings.h"
#include "settings/preferences_notifier.h"

namespace qzv::song_view {
namespace {

using core::runUntilComplete;

class SheetDiagramVoicingsTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    TempLibraryTest::SetUp();
    live = std::make_unique<chords::ChordLiveQueries>(db_, preferences,
                                                      core::Container::global().get<settings::CustomTunings>());
    lists = std::make_unique<SheetDiagramVoicings>([this]() -> chords::ChordLiveQueries& { return *live; },
                                                   [this] { ++changes; });
  }
  void TearDown() override {
    lists.reset();
    live.reset();
    TempLibraryTest::TearDown();
  }
  // Lets the watched queries and worker computations come back until `done` (bounded).
  void settleUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) {
      core::drainMainLoop();
      runUntilComplete(db_->run([](database::Connection&) {}));
      runUntilComplete(core::onWorker([] { return 0; }));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  SheetContent build(const std::string& text) {
    SheetInputs in;
    in.diagramVoicings = lists->lists();
    return buildSheet(chordpro::parseChordPro(text), in);
  }

  settings::PreferencesNotifier& preferences = core::Container::global().get<settings::PreferencesNotifier>();
  std::unique_ptr<chords::ChordLiveQueries> live;
  std::unique_ptr<SheetDiagramVoicings> lists;
  int changes = 0;
};

TEST_F(SheetDiagramVoicingsTest, TheStoredShapesOfAChordComeFirstOnceRead) {
  const std::string text = "{chord: G}\n{chord: Am base-fret 1 frets x 0 2 2 1 0}\n";
  const chords::ChordVoicingRequest g{0, "G", "guitar", "guitar_standard"};

  // Nothing known yet: the G waits with its ring; the sheet names the list it needs.
  SheetContent sheet = build(text);
  ASSERT_EQ(sheet.diagramLookups, (std::vector<chords::ChordVoicingRequest>{g}));
  EXPECT_TRUE(sheet.diagrams[0].loading);
  lists->follow(sheet.diagramLookups);
  settleUntil([&] { return lists->lists().contains(g); });
  ASSERT_TRUE(lists->lists().contains(g));
  EXPECT_GE(changes, 1);
  sheet = build(text);
  ASSERT_TRUE(sheet.diagrams[0].voicing);
  EXPECT_FALSE(sheet.diagrams[0].loading);
  EXPECT_FALSE(sheet.diagrams[0].voicing->isUserCreated);  // only generated shapes so far

  // The user draws a G of their own: the sheet shows it at once.
  auto draft = chords::ChordDiagramDraft::blank("G_major", "G", chordpro::ChordInstrument::guitar, "guitar_standard");
  const std::vector<int> shape{3, 2, 0, 0, 3, 3};
  for (std::size_t i = 0; i < shape.size(); ++i) draft.frets[i] = shape[i];
  chords::ChordsDao dao(*db_);
  draft.chordId = runUntilComplete(dao.ensureChordRecord("major", "G")).id;
  const std::string id = runUntilComplete(dao.insertCustomFingering(draft.toVoicing("own-g")));
  const int before = changes;
  settleUntil([&] {
    const auto it = lists->lists().find(g);
    return it != lists->lists().end() && !it->second.voicings.empty() && it->second.voicings.front().id == id;
  });
  EXPECT_GT(changes, before);
  sheet = build(text);
  ASSERT_TRUE(sheet.diagrams[0].voicing);
  EXPECT_EQ(sheet.diagrams[0].voicing->id, id);
  EXPECT_EQ(sheet.diagrams[0].voicing->frets, shape);

  // A list already followed is known at once for a second sheet; keys no sheet needs are let go.
  SheetDiagramVoicings second([this]() -> chords::ChordLiveQueries& { return *live; }, [] {});
  EXPECT_TRUE(second.follow({g}));
  EXPECT_EQ(second.lists().at(g).voicings.front().id, id);
  EXPECT_TRUE(lists->follow({}));
  EXPECT_TRUE(lists->lists().empty());
}

}  // namespace
}  // namespace qzv::song_view
