// Display tests of the training screens: the side column's chips select chords, a flashcards run
// reaches its result, and the progression builder reads typed chords, generates and plays.
#include <gtest/gtest.h>
#include <gtkmm/offscreenwindow.h>

#include "chordpro/music/chord_theory.h"
#include "chords/ui/training/flashcards_dialog.h"
#include "chords/ui/training/piano_voicing_panel.h"
#include "chords/ui/training/progression_builder_dialog.h"
#include "chords/ui/training/side_panels.h"
#include "chords/ui/training/training_state.h"
#include "core/container.h"
#include "widgets/drag_payloads.h"
#include "core/temp_home.h"
#include "settings/chord_selection.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/display_test_support.h"

namespace qzv::chords {
namespace {

using widgets::testing::settle;
using widgets::testing::waitFor;

class TrainingScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Gtk::Main::init_gtkmm_internals();
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    core::installTempHome();
  }
  static settings::ChordSelectionNotifier& selection() {
    return core::Container::global().get<settings::ChordSelectionNotifier>();
  }
};

std::string accessibleNames(const std::vector<ChordChoiceTile*>& chips, bool selectedOnly) {
  std::string out;
  for (auto* chip : chips) {
    if (!selectedOnly || chip->selected()) out += (out.empty() ? "" : " | ") + widgets::accessibleName(*chip);
  }
  return out;
}

TEST_F(TrainingScreensTest, SideColumnChipsSelectChords) {
  selection().set(selection().state().copyWith({.root = "A", .quality = "min7", .bassNote = "G"}));
  ChordsTabSidePanel panel{core::Container::global()};
  Gtk::OffscreenWindow frame;
  frame.add(panel);
  frame.show_all();
  settle();
  widgets::testing::expectEveryControlNamed(panel);
  // A minor: the minor key's triads; the selected chord (A min7) is no triad, so no chip is selected.
  EXPECT_EQ(accessibleNames(panel.diatonic().chips().chips(), false),
            "Am, i | Bdim, ii° | C, III | Dm, iv | Em, v | F, VI | G, VII");
  EXPECT_TRUE(panel.diatonic().minorButton().get_active());
  panel.diatonic().seventhsButton().set_active(true);
  settle();
  EXPECT_EQ(accessibleNames(panel.diatonic().chips().chips(), true), "Am7, i");
  // Chips can be dragged into a song, carrying their chord.
  for (ChordChoiceTile* chip : panel.diatonic().chips().chips()) {
    GtkTargetList* targets = gtk_drag_source_get_target_list(GTK_WIDGET(chip->gobj()));
    ASSERT_TRUE(targets);
    guint info = 0;
    EXPECT_TRUE(gtk_target_list_find(targets, gdk_atom_intern(widgets::kChordDragTarget, FALSE), &info));
  }
  // A tap selects the chip's chord and keeps the bass.
  panel.diatonic().chips().chips()[3]->clicked();
  ASSERT_TRUE(waitFor([&] { return selection().state().root == "D"; }));
  EXPECT_EQ(selection().state().quality, "min7");
  EXPECT_EQ(selection().state().bassNote, std::optional<std::string>("G"));
  settle();
  // The user's mode holds for another chord.
  panel.diatonic().majorButton().set_active(true);
  settle();
  EXPECT_EQ(widgets::accessibleName(*panel.diatonic().chips().chips()[0]), "Dmaj7, I");
  // Substitutions of the selected chord, labelled by reason.
  selection().set(selection().state().copyWith({.root = "D", .quality = "sus4", .clearBassNote = true}));
  settle();
  EXPECT_EQ(panel.substitutions().chips().chips().size(), 2u);
  selection().set(selection().state().copyWith({.root = "H"}));
  settle();
  EXPECT_FALSE(panel.substitutions().get_visible());
  EXPECT_FALSE(panel.diatonic().get_visible());
}

TEST_F(TrainingScreensTest, FlashcardsRunToTheResult) {
  selection().set(selection().state().copyWith({.root = "C", .quality = "major"}));
  bool closed = false;
  FlashcardsView view(core::Container::global(), [&] { closed = true; });
  Gtk::OffscreenWindow frame;
  frame.add(view);
  frame.show_all();
  settle();
  widgets::testing::expectEveryControlNamed(view);
  ASSERT_EQ(view.modeCards().size(), 3u);
  view.modeCards()[0]->clicked();
  ASSERT_TRUE(waitFor([] { return core::Container::global().get<TrainingState>().quiz().state().has_value(); }));
  settle();
  int answered = 0;
  while (core::Container::global().get<TrainingState>().quiz().state() && !core::Container::global().get<TrainingState>().quiz().state()->isFinished()) {
    const auto question = *core::Container::global().get<TrainingState>().quiz().state()->currentQuestion();
    ASSERT_EQ(view.optionButtons().size(), 3u);
    widgets::testing::expectEveryControlNamed(view);
    // The first three right, then one wrong: the correct answer is shown.
    const bool right = answered != 3;
    std::size_t pick = 0;
    for (std::size_t i = 0; i < question.options.size(); ++i) {
      if ((question.options[i] == question.answer) == right) pick = i;
    }
    view.optionButtons()[pick]->clicked();
    ASSERT_TRUE(waitFor([&] { return view.nextButton() != nullptr; }));
    EXPECT_EQ(view.correctAnswerLine() != nullptr, !right);
    if (answered == 2) {
      ASSERT_NE(view.streakLabel(), nullptr);  // shown from the second right answer in a row
    }
    view.nextButton()->clicked();
    ++answered;
    ASSERT_TRUE(waitFor([&] { return core::Container::global().get<TrainingState>().quiz().state()->index == answered; }));
    settle();
  }
  ASSERT_NE(view.tryAgainButton(), nullptr);
  EXPECT_EQ(core::Container::global().get<TrainingState>().quiz().state()->score, 9);
  EXPECT_EQ(view.resultIconName()->get_text(), "starred-symbolic");
  widgets::testing::expectEveryControlNamed(view);
  view.backButton().clicked();
  ASSERT_TRUE(waitFor([] { return !core::Container::global().get<TrainingState>().quiz().state().has_value(); }));
  settle();
  EXPECT_EQ(view.modeCards().size(), 3u);
  view.closeButton().clicked();
  EXPECT_TRUE(closed);
}

TEST_F(TrainingScreensTest, BuilderReadsTypedChordsGeneratesAndPlays) {
  auto& b = core::Container::global().get<TrainingState>().builder();
  b.clear();
  ProgressionBuilderView view(core::Container::global(), [] {});
  Gtk::OffscreenWindow frame;
  frame.add(view);
  frame.show_all();
  settle();
  widgets::testing::expectEveryControlNamed(view);
  EXPECT_FALSE(view.clearButton().get_sensitive());
  EXPECT_FALSE(view.copyButton().get_sensitive());
  EXPECT_FALSE(view.newSongButton().get_sensitive());
  EXPECT_TRUE(view.closeButton().get_sensitive());

  // The option chips: with the automatic key, the mood dark turns the mode to minor; a key chosen
  // by hand leaves the automatic key, and its chip brings it back.
  auto& options = view.options();
  EXPECT_TRUE(options.automaticKey().selected());
  options.moodChips().chips()[4]->clicked();
  settle();
  EXPECT_EQ(b.state().mood, ProgressionMood::dark);
  EXPECT_TRUE(options.moodChips().chips()[4]->selected());
  EXPECT_FALSE(options.moodChips().chips()[0]->selected());
  EXPECT_TRUE(options.minorButton().get_active());
  options.keyMenu().set_active_id("D");
  settle();
  EXPECT_FALSE(options.automaticKey().selected());
  options.automaticKey().clicked();
  settle();
  EXPECT_TRUE(options.automaticKey().selected());
  EXPECT_EQ(b.state().key, "C");
  options.moodChips().chips()[0]->clicked();
  settle();

  view.chordInput().get_buffer()->set_text("C G hello Am");
  view.applyButton().clicked();
  settle();
  EXPECT_TRUE(view.rejectsLine().get_visible());
  EXPECT_NE(view.rejectsLine().get_text().raw().find("hello"), std::string::npos);
  EXPECT_EQ(view.chordButtons().size(), 3u);
  EXPECT_TRUE(view.newSongButton().get_sensitive());
  view.chordInput().get_buffer()->set_text("C G Am F");
  view.applyButton().clicked();
  settle();
  EXPECT_FALSE(view.rejectsLine().get_visible());
  EXPECT_EQ(view.chordButtons().size(), 4u);
  EXPECT_TRUE(view.detectedKey().get_visible());
  // The builder opened again starts with the text its state holds.
  ASSERT_FALSE(b.state().chordText.empty());
  {
    ProgressionBuilderView again(core::Container::global(), [] {});
    EXPECT_EQ(again.chordInput().get_buffer()->get_text().raw(), b.state().chordText);
  }

  // A row dropped on another takes its place; the handle's arrow keys move a row one place.
  auto verse = [&] {
    std::string out;
    for (const auto& c : chordsOfSection(b.state(), ProgressionSection::verse)) out += progressionChordLabel(c) + " ";
    return out;
  };
  ASSERT_EQ(view.chordRows().size(), 4u);
  view.chordRows()[0]->acceptDrop(view.chordRows()[2]->dragData());
  settle();
  EXPECT_EQ(verse(), "Am C G F ");
  EXPECT_FALSE(view.chordRows()[0]->moveByKey(-1));
  EXPECT_TRUE(view.chordRows()[0]->moveByKey(1));
  settle();
  EXPECT_EQ(verse(), "C Am G F ");
  view.chordRows()[0]->acceptDrop("9:0");  // not a row of this section
  settle();
  EXPECT_EQ(verse(), "C Am G F ");

  view.options().chorusBox().set_active(true);
  settle();
  EXPECT_EQ(view.sectionColumns().size(), 2u);
  EXPECT_EQ(progressionBuilderWidth(2, 1920), 484);
  EXPECT_EQ(progressionBuilderWidth(3, 1920), 722);
  EXPECT_EQ(progressionBuilderWidth(1, 500), 460);
  EXPECT_EQ(progressionBuilderHeight(1080), 620);
  EXPECT_EQ(progressionBuilderHeight(700), 580);
  EXPECT_EQ(progressionBuilderHeight(480), 430);
  EXPECT_EQ(progressionBuilderMargins(false), (ProgressionBuilderMargins{12, 12}));
  {
    // Little room above the on-screen keyboard: 40 at the sides, none above and below.
    ProgressionBuilderView cramped(core::Container::global(), [] {}, true, 250.0);
    EXPECT_EQ(cramped.get_margin_start(), 40);
    EXPECT_EQ(cramped.get_margin_end(), 40);
    EXPECT_EQ(cramped.get_margin_top(), 0);
    EXPECT_EQ(cramped.get_margin_bottom(), 0);
    EXPECT_TRUE(cramped.actionsWrap());
  }
  view.options().generateButton().clicked();
  settle();
  EXPECT_FALSE(chordsOfSection(b.state(), ProgressionSection::chorus).empty());
  widgets::testing::expectEveryControlNamed(view);

  view.playButton().clicked();
  ASSERT_TRUE(waitFor([&] { return b.state().isPlaying; }));
  settle();
  EXPECT_EQ(widgets::accessibleName(view.playButton()), "Stop");
  view.playButton().clicked();
  EXPECT_FALSE(b.state().isPlaying);
  view.options().chorusBox().set_active(false);
  b.clear();
  settle();
  // On a low window the actions wrap under the content.
  ProgressionBuilderView low(core::Container::global(), [] {}, true);
  EXPECT_TRUE(low.actionsWrap());
  EXPECT_NE(dynamic_cast<Gtk::FlowBoxChild*>(low.newSongButton().get_parent()), nullptr);
}

TEST_F(TrainingScreensTest, PianoVoicingsOnKeyboards) {
  auto record = [](const char* root, const char* quality) {
    return ChordRecord{std::string(root) + "_" + quality, root, quality, chordpro::chordNoteNames(root, quality)};
  };
  PianoVoicingPanel maj7(record("C", "maj7"), 2.0, std::nullopt, true);
  EXPECT_EQ(maj7.voicingCount(), 3);  // root position, shell, drop 2
  PianoVoicingPanel major(record("C", "major"), 1.0, std::string("E"), true);
  EXPECT_EQ(major.voicingCount(), 2);  // no seventh: no shell
  Gtk::OffscreenWindow frame;
  frame.add(maj7);
  frame.show_all();
  settle();
  widgets::testing::expectEveryControlNamed(maj7);
  EXPECT_GE(maj7.get_children().front()->get_allocated_width(), 440);
}

}  // namespace
}  // namespace qzv::chords
