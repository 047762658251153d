// Tests of the user's own chord diagrams: the editor's save, their delete and one stored voicing.
#include "chords/custom_fingerings.h"

#include <gtest/gtest.h>

#include "database/test_library.h"
#include "diagnostics/hooks.h"
#include "diagnostics/log_store.h"
#include "diagnostics/log_settings.h"
#include "l10n/app_localizations.h"
#include "l10n/locale.h"

namespace qzv::chords {
namespace {

using core::runUntilComplete;

class CustomFingeringsTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    TempLibraryTest::SetUp();
    diagnostics::installDiagnosticsHooks();
    diagnostics::clearInMemoryLog();
    diagnostics::setDebugLogLevel(diagnostics::DebugLogLevel::basic);  // channel lines are kept
    runUntilComplete(ChordsDao(*db_).ensureChordRecord("major", "C"));
  }
  ChordEditorPanel panel() {
    return {state, [this] { return shown; }, [this](std::string id) { closedWith = std::move(id); },
            l10n::lookupAppLocalizations(l10n::localeFromCode("en"))};
  }
  ChordDiagramDraft draft(std::vector<int> frets, ChordEditMode mode = ChordEditMode::create,
                          std::optional<std::string> source = std::nullopt) {
    auto d = ChordDiagramDraft::blank("C_major", "C", ChordInstrument::guitar, "guitar_standard");
    for (std::size_t i = 0; i < frets.size(); ++i) d.frets[i] = frets[i];
    d.mode = mode;
    d.sourceVoicingId = std::move(source);
    return d;
  }
  void save(const ChordDiagramDraft& d) { runUntilComplete(saveCustomFingering(ChordsDao(*db_), d, panel())); }

  std::shared_ptr<ChordEditorSaveNotifier> state = std::make_shared<ChordEditorSaveNotifier>();
  bool shown = true;
  std::optional<std::string> closedWith;
};

TEST_F(CustomFingeringsTest, SaveStoresClosesOrExplainsWhyNot) {
  save(ChordDiagramDraft::blank("C_major", "C", ChordInstrument::guitar, "guitar_standard"));
  EXPECT_EQ(state->state().error, "Add at least one note before saving.");
  EXPECT_FALSE(closedWith);

  save(draft({-1, 3, 2, 0, 1, 0}));
  ASSERT_TRUE(closedWith);
  const std::string first = *closedWith;
  EXPECT_EQ(state->state(), (ChordEditorSaveState{true, std::nullopt}));  // the editor closes busy

  // The same shape again is a duplicate; nothing new is written.
  state->set({});
  closedWith.reset();
  save(draft({-1, 3, 2, 0, 1, 0}));
  EXPECT_EQ(state->state(), (ChordEditorSaveState{false, std::string("An identical diagram already exists.")}));
  EXPECT_FALSE(closedWith);

  // Editing the shape itself is no duplicate of itself.
  save(draft({-1, 3, 2, 0, 1, 3}, ChordEditMode::edit, first));
  EXPECT_EQ(closedWith, first);

  // A save already running makes a second one do nothing.
  state->set({true, std::nullopt});
  closedWith.reset();
  save(draft({3, 3, 2, 0, 1, 0}));
  EXPECT_FALSE(closedWith);
}

TEST_F(CustomFingeringsTest, EditingABuiltInShapeFailsWithTheSaveMessageAndALogLine) {
  auto builtIn = ChordVoicing::fromShape(1, "C_major", ChordInstrument::guitar, {-1, 3, 2, 0, 1, 0},
                                         chordpro::findTuning("guitar_standard"));
  runUntilComplete(ChordsDao(*db_).insertFingeringsOrIgnore({fingeringRowValues(builtIn)}));
  save(draft({-1, 3, 5, 5, 5, 3}, ChordEditMode::edit, builtIn.id));
  EXPECT_EQ(state->state().error, "This diagram couldn't be saved. Please try again.");
  EXPECT_FALSE(state->state().busy);
  EXPECT_NE(diagnostics::inMemoryLogTail(1 << 20).find("save custom fingering failed"), std::string::npos);

  // With the panel gone, nothing is shown.
  state->set({});
  shown = false;
  save(draft({-1, 3, 5, 5, 5, 3}, ChordEditMode::edit, builtIn.id));
  EXPECT_EQ(state->state(), (ChordEditorSaveState{true, std::nullopt}));

  // Built-in shapes are never deleted; the user's own are, and then read as deleted rows.
  EXPECT_FALSE(runUntilComplete(deleteCustomFingering(ChordsDao(*db_), builtIn.id)));
  EXPECT_FALSE(runUntilComplete(deleteCustomFingering(ChordsDao(*db_), "missing")));
  shown = true;
  state->set({});
  save(draft({0, 2, 2, 1, 0, 0}));
  ASSERT_TRUE(closedWith);
  EXPECT_TRUE(runUntilComplete(deleteCustomFingering(ChordsDao(*db_), *closedWith)));
  EXPECT_TRUE(runUntilComplete(ChordsDao(*db_).loadChordFingering(*closedWith))->deletedAt);
  EXPECT_EQ(runUntilComplete(fingeringVoicing(ChordsDao(*db_), builtIn.id))->frets, builtIn.frets);
  EXPECT_EQ(runUntilComplete(fingeringVoicing(ChordsDao(*db_), "missing")), std::nullopt);
}

}  // namespace
}  // namespace qzv::chords
