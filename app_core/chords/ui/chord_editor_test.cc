// Display tests of the chord diagram editor and the chord finder: taps at positions the metrics
// give, a saved shape stored as the user's own with its outbox entry, the duplicate refused, and
// the finder naming what is tapped.
#include <gtest/gtest.h>
#include <gtkmm/dialog.h>
#include <gtkmm/main.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include "chords/chords_dao.h"
#include "chords/ui/chord_editor.h"
#include "chords/ui/chord_finder_dialog.h"
#include "core/container.h"
#include "database/test_library.h"
#include "settings/chord_selection.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/navigator.h"

namespace qzv::chords {
namespace {

using widgets::testing::settle;
using widgets::testing::waitFor;

// Drives the real editor and finder widgets on a display and checks drafts, stored rows and outbox
// entries. SetUp puts the temporary database in the global container and makes a navigator over
// the stack the root one, so code that opens a dialog from `base` has somewhere to push it.
// Opening and saving run as coroutines, so the tests poll with waitFor and fetch the pushed panel
// with viewOnTop. Taps go through the fretboard's own tapAt with coordinates from its metrics, so
// they follow its layout.
class ChordEditorTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    Gtk::Main::init_gtkmm_internals();
    // Skipping returns from SetUp at once, before the base class has run, yet gtest still calls
    // TearDown; that is why TearDown tests db_ before handing over to the base class.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    TempLibraryTest::SetUp();
    // Needs the base SetUp first, which provides db_. Code that asks the container for the library
    // then works on the same database the assertions read.
    core::Container::global().override<database::LibraryDatabase>(db_);
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(900, 700);
    stack = std::make_unique<Gtk::Stack>();
    base = std::make_unique<Gtk::Label>("Chords");
    stack->add(*base, "base");
    window->add(*stack);
    window->show_all();
    navigator = std::make_unique<widgets::Navigator>(*stack);
    widgets::Navigator::setRoot(navigator.get());
    settle();
  }
  void TearDown() override {
    // The root is a raw pointer, so it is cleared before the navigator it points to goes. The
    // navigator in turn goes before the window, because it was built on the stack inside it.
    widgets::Navigator::setRoot(nullptr);
    navigator.reset();
    window.reset();
    settle();
    if (db_) TempLibraryTest::TearDown();
  }
  // Finds a View that is the top route's own widget (a page) or a direct child of a dialog's
  // content area; deeper nesting is not searched. Returns null when nothing is open or the type
  // differs, so it can be polled.
  template <class View>
  View* viewOnTop() {
    auto* top = navigator->top();
    if (!top) return nullptr;
    if (auto* view = dynamic_cast<View*>(&top->widget())) return view;
    auto* dialog = dynamic_cast<Gtk::Dialog*>(&top->widget());
    if (!dialog) return nullptr;
    for (auto* child : dialog->get_content_area()->get_children()) {
      if (auto* view = dynamic_cast<View*>(child)) return view;
    }
    return nullptr;
  }
  // Taps the cell of `string` at `row`, or its marker when row is 0.
  static void tap(EditableFretboard& board, int string, int row) {
    const FretboardMetrics m = board.metrics();
    board.tapAt({m.stringX(string), row == 0 ? m.markerRowY : m.rowY(row)});
  }

  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<Gtk::Stack> stack;
  std::unique_ptr<Gtk::Label> base;
  std::unique_ptr<widgets::Navigator> navigator;
};

TEST_F(ChordEditorTest, NewShapeTappedAndSavedOnceThenRefusedAsDuplicate) {
  // The outer optional says whether the editor has ended, the inner one holds the stored id, or
  // none after a cancel.
  std::optional<std::optional<std::string>> result;
  auto open = [&] {
    // The coroutine takes its widget and result as parameters, not captures: the lambda object is
    // a temporary that is gone once this statement ends, while the coroutine resumes later.
    // `result` must therefore outlive the editor.
    core::spawn(
        [](Gtk::Widget& c, std::optional<std::optional<std::string>>& out) -> core::Task<void> {
          out = co_await openNewFingeringFromChordsTab(core::Container::global(), c);
        }(*base, result),
        "test editor", "test");
  };
  open();
  ASSERT_TRUE(waitFor([&] { return viewOnTop<ChordDiagramEditor>() != nullptr; }));
  auto* editor = viewOnTop<ChordDiagramEditor>();
  widgets::testing::expectEveryControlNamed(navigator->top()->widget());

  // Saving nothing asks for a note first.
  editor->save();
  ASSERT_TRUE(waitFor([&] { return editor->message().get_visible(); }));

  // C major, open position: x 3 2 0 1 0.
  auto& board = editor->fretboard();
  tap(board, 0, 0);  // unset -> muted -> open -> muted
  EXPECT_EQ(editor->draft().frets[0], -1);
  tap(board, 0, 0);
  EXPECT_EQ(editor->draft().frets[0], 0);
  tap(board, 0, 0);
  EXPECT_EQ(editor->draft().frets[0], -1);
  tap(board, 1, 3);
  tap(board, 2, 2);
  // The strings not yet set are drawn as open circles, saved open and read open.
  EXPECT_EQ(widgets::accessibleName(board), "x 3 2 0 0 0");
  // toVoicing turns the three unset strings into 0, while the muted one stays -1.
  EXPECT_EQ(editor->draft().toVoicing("x").frets, (std::vector<int>{-1, 3, 2, 0, 0, 0}));
  // Two taps are needed for an explicit open string: unset becomes muted (-1), then open (0). One
  // tap would leave it muted.
  tap(board, 3, 0);
  tap(board, 3, 0);
  tap(board, 4, 1);
  tap(board, 5, 0);
  tap(board, 5, 0);
  // The message left by the empty save has gone now that the draft has notes.
  EXPECT_FALSE(editor->message().get_visible());
  EXPECT_EQ(editor->draft().toVoicing("x").frets, (std::vector<int>{-1, 3, 2, 0, 1, 0}));
  // The shape sits at base fret 1, the lowest the stepper allows.
  EXPECT_FALSE(editor->stepper().minus().get_sensitive());

  editor->save();
  editor->save();  // a second press while saving stores nothing more
  ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
  ASSERT_TRUE(result->has_value());
  const auto rows = core::runUntilComplete(
      ChordsDao(*db_).storedVoicingRows("C_major", ChordInstrument::guitar, "guitar_standard"));
  // A single row shows that the second save() stored nothing.
  ASSERT_EQ(rows.size(), 1u);
  const auto stored = core::runUntilComplete(ChordsDao(*db_).loadChordFingering(**result));
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->isUserCreated);
  EXPECT_EQ(stored->sortOrder, 999);
  bool inserted = false;
  // Other changes may be in the outbox too, so one entry must match table, record and operation
  // together.
  for (const auto& change : outbox()) inserted |= change.targetTable == "chord_fingerings" && change.recordId == **result && change.operation == "insert";
  EXPECT_TRUE(inserted);

  // The same shape again: the duplicate message, the editor stays open.
  result.reset();
  open();
  ASSERT_TRUE(waitFor([&] { return viewOnTop<ChordDiagramEditor>() != nullptr; }));
  editor = viewOnTop<ChordDiagramEditor>();
  auto& again = editor->fretboard();
  tap(again, 0, 0);
  tap(again, 1, 3);
  tap(again, 2, 2);
  tap(again, 3, 0);
  tap(again, 3, 0);
  tap(again, 4, 1);
  tap(again, 5, 0);
  tap(again, 5, 0);
  editor->save();
  ASSERT_TRUE(waitFor([&] { return editor->message().get_visible(); }));
  EXPECT_FALSE(result.has_value());
  // Cancelling still completes the coroutine: `result` gets a value, but the optional inside it is
  // empty.
  editor->cancelButton().clicked();
  ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
  EXPECT_FALSE(result->has_value());
}

// The panel is built directly, with no dialog or navigator route, so its close callback can be
// empty.
TEST_F(ChordEditorTest, ResetBringsBackTheOpenedShapeAndTheStepperStopsAtTwenty) {
  auto draft = ChordDiagramDraft::blank("C_major", "C", ChordInstrument::guitar, "guitar_standard");
  draft = layBarre(draft, {0, 1, 2, 3, 4, 5}, 1).stepBaseFret(2);
  ChordDiagramEditor editor(core::Container::global(), draft, [](std::optional<std::string>) {});
  editor.setDraft(editor.draft().clear());
  editor.resetButton().set_sensitive(true);
  // A step far beyond the range is clamped, not refused: 30 up lands on 20, where only minus stays
  // usable.
  editor.setDraft(editor.draft().stepBaseFret(30));
  EXPECT_EQ(editor.draft().baseFret, 20);
  EXPECT_FALSE(editor.stepper().plus().get_sensitive());
  EXPECT_TRUE(editor.stepper().minus().get_sensitive());
  editor.setDraft(draft);
  editor.resetButton().clicked();
  EXPECT_EQ(editor.draft(), draft);
}

TEST_F(ChordEditorTest, FinderNamesTheTappedNotesAndSelectsTheChosenChord) {
  auto& selection = core::Container::global().get<settings::ChordSelectionNotifier>();
  bool closed = false;
  ChordFinderView finder(core::Container::global(), ChordInstrument::guitar, "guitar_standard", [&] { closed = true; });
  Gtk::OffscreenWindow frame;
  frame.add(finder);
  frame.show_all();
  settle();
  widgets::testing::expectEveryControlNamed(finder);
  EditableFretboard& board = *finder.fretboard();
  tap(board, 1, 0);  // open A (muted first, then open)
  tap(board, 1, 0);
  tap(board, 2, 2);  // E
  tap(board, 3, 2);  // A
  tap(board, 4, 1);  // C
  settle();
  ASSERT_FALSE(finder.matchChips().empty());
  EXPECT_EQ(widgets::accessibleName(*finder.matchChips().front()), "Am");
  // The handler starts the selection change as a task and closes right after, so the new quality
  // has to be waited for.
  finder.matchChips().front()->clicked();
  ASSERT_TRUE(waitFor([&] { return selection.state().quality == "minor"; }));
  EXPECT_EQ(selection.state().root, "A");
  EXPECT_TRUE(closed);

  // Piano chips: C, E, G with E as the bass give C/E first.
  ChordFinderView piano(core::Container::global(), ChordInstrument::piano, "piano", [] {});
  // Chips are indexed by pitch class, so 0, 4 and 7 are C, E and G; set_active fires the same
  // toggled signal as a user's click.
  piano.noteChip(0).set_active(true);
  piano.noteChip(4).set_active(true);
  piano.noteChip(7).set_active(true);
  piano.longPressNote(4);
  settle();
  ASSERT_FALSE(piano.matchChips().empty());
  EXPECT_EQ(widgets::accessibleName(*piano.matchChips().front()), "C/E");
  piano.clearButton().clicked();
  EXPECT_TRUE(piano.matchChips().empty());
}

}  // namespace
}  // namespace qzv::chords
