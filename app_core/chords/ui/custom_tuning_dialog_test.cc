// Display tests of the custom tuning dialogs: a new tuning without a name takes its notes' name,
// a banjo has five string pickers, and the list chooses, edits and deletes.
#include "chords/ui/custom_tuning_dialog.h"

#include <gtest/gtest.h>
#include <gtkmm/offscreenwindow.h>

#include "chords/custom_tunings_notifier.h"
#include "core/container.h"
#include "core/temp_home.h"
#include "settings/chord_selection.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/accessibility_audit.h"

namespace qzv::chords {
namespace {

using widgets::testing::settle;
using widgets::testing::waitFor;

// Drives the real editor and list views through their buttons, with the tunings kept in the global
// container over a temporary home. The one test is a chain: the tuning that the editor saves is
// the one that the list then shows, chooses and deletes. Saves, choices and deletions run as
// coroutines, so the test polls with waitFor() for their effect.
class CustomTuningDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Gtk::Main::init_gtkmm_internals();
    // gtk_init_check() reports a missing display instead of ending the process; the skip also
    // returns from SetUp(), before the temporary home is installed.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    core::installTempHome();
  }
  static CustomTuningsNotifier& tunings() { return core::Container::global().get<CustomTuningsNotifier>(); }
};

TEST_F(CustomTuningDialogTest, NewTuningIsNamedByItsNotesAndListedForItsInstrument) {
  bool closed = false;
  CustomTuningEditorView editor(core::Container::global(), ChordInstrument::guitar, std::nullopt, [&] { closed = true; });
  Gtk::OffscreenWindow frame;
  frame.add(editor);
  frame.show_all();
  settle();
  widgets::testing::expectEveryControlNamed(editor);
  ASSERT_EQ(editor.pickers().size(), 6u);
  const int dadgad[] = {2, 9, 2, 7, 9, 2};
  // Each new selection fires the picker's change handler, which is how the notes reach the editor.
  for (int i = 0; i < 6; ++i) editor.pickers()[static_cast<std::size_t>(i)]->menu().set_active_id(std::to_string(dadgad[i]));
  editor.nameField().set_text("   ");
  editor.saveButton().clicked();
  ASSERT_TRUE(waitFor([&] { return closed; }));
  ASSERT_EQ(tunings().tunings().size(), 1u);
  // A copy, since the notifier's list is empty by the end.
  const TuningPreset saved = tunings().tunings().front();
  EXPECT_EQ(saved.name, "DADGAD");
  EXPECT_EQ(saved.openNotes, (std::vector<int>{2, 9, 2, 7, 9, 2}));
  // Searching backwards from position 0 can match only there, so this tests for the prefix.
  EXPECT_EQ(saved.id.rfind("custom_", 0), 0u);

  CustomTuningEditorView banjo(core::Container::global(), ChordInstrument::banjo, std::nullopt, [] {});
  EXPECT_EQ(banjo.pickers().size(), 5u);
  EXPECT_EQ(banjo.notes(), (std::vector<int>{7, 2, 7, 11, 2}));

  // The list: the guitar's tuning is listed (not the banjo's), a tap chooses it and closes.
  bool listClosed = false;
  CustomTuningsView list(core::Container::global(), ChordInstrument::guitar, [&] { listClosed = true; });
  Gtk::OffscreenWindow listFrame;
  listFrame.add(list);
  listFrame.show_all();
  settle();
  widgets::testing::expectEveryControlNamed(list);
  ASSERT_EQ(list.rows().size(), 1u);
  list.rows().front()->chooseButton().clicked();
  auto& selection = core::Container::global().get<settings::ChordSelectionNotifier>();
  // The row closes the list without awaiting the selection, so the new id may arrive later.
  ASSERT_TRUE(waitFor([&] { return selection.state().tuningId == saved.id; }));
  EXPECT_TRUE(listClosed);
  CustomTuningsView ukulele(core::Container::global(), ChordInstrument::ukulele, [] {});
  EXPECT_TRUE(ukulele.rows().empty());
  // The close callback only set a flag, so the list still stands and can delete.
  list.rows().front()->deleteButton().clicked();
  ASSERT_TRUE(waitFor([&] { return tunings().tunings().empty(); }));
  settle();
  EXPECT_TRUE(list.rows().empty());
}

}  // namespace
}  // namespace qzv::chords
