// Display tests of the dialogs before an import of chord definitions.
#include "chords/ui/chord_definition_dialogs.h"

#include <gtest/gtest.h>
#include <gtkmm/dialog.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include "core/task.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/navigator.h"

namespace qzv::chords {
namespace {

// Runs the dialogs on a real navigator and clicks their buttons, with the answer landing in an
// optional. Setup places a label in a stack and registers the navigator as root, so that dialogs
// opened from the label find it; teardown clears the root before the navigator is destroyed. Each
// opening or click is followed by settle() before its effect is checked.
class ChordDefinitionDialogsTest : public widgets::testing::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    // A skip in the base class only returns from the base's SetUp, so this one has to stop by
    // itself.
    if (IsSkipped()) return;
    window = std::make_unique<Gtk::Window>();
    stack = std::make_unique<Gtk::Stack>();
    base = std::make_unique<Gtk::Label>("Chords");
    stack->add(*base, "base");
    window->add(*stack);
    window->show_all();
    navigator = std::make_unique<widgets::Navigator>(*stack);
    widgets::Navigator::setRoot(navigator.get());
  }
  void TearDown() override {
    widgets::Navigator::setRoot(nullptr);
    navigator.reset();
    window.reset();
  }
  template <class View>
  View* viewOnTop() {
    // Needs at least one route on the navigator; gives null if the top one is no dialog or holds
    // no such view.
    auto* dialog = dynamic_cast<Gtk::Dialog*>(&navigator->top()->widget());
    if (!dialog) return nullptr;
    for (auto* child : dialog->get_content_area()->get_children()) {
      if (auto* view = dynamic_cast<View*>(child)) return view;
    }
    return nullptr;
  }

  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<Gtk::Stack> stack;
  std::unique_ptr<Gtk::Label> base;
  std::unique_ptr<widgets::Navigator> navigator;
};

TEST_F(ChordDefinitionDialogsTest, HelpOpensAboveTheConfirmationWhichThenAnswers) {
  std::optional<bool> answer;
  // The references are parameters, not captures: a coroutine keeps its parameters, while the
  // temporary lambda is gone before it resumes.
  core::spawn([](Gtk::Widget& context, std::optional<bool>& out) -> core::Task<void> {
    out = co_await showChordDefinitionImportDialog(context);
  }(*base, answer));
  settle();
  auto* confirm = viewOnTop<ChordDefinitionImportView>();
  ASSERT_NE(confirm, nullptr);
  widgets::testing::expectEveryControlNamed(navigator->top()->widget());

  confirm->formatHelpButton().clicked();
  settle();
  EXPECT_EQ(navigator->depth(), 2u);
  auto* help = viewOnTop<ChordDefinitionFormatHelpView>();
  ASSERT_NE(help, nullptr);
  widgets::testing::expectEveryControlNamed(navigator->top()->widget());
  help->closeButton().clicked();
  settle();
  EXPECT_EQ(navigator->depth(), 1u);
  // Closing the help must not answer the confirmation below it.
  EXPECT_FALSE(answer);

  viewOnTop<ChordDefinitionImportView>()->importButton().clicked();
  settle();
  EXPECT_EQ(answer, true);
  EXPECT_EQ(navigator->depth(), 0u);

  // Emptied so that the false below can come only from the second dialog.
  answer.reset();
  core::spawn([](Gtk::Widget& context, std::optional<bool>& out) -> core::Task<void> {
    out = co_await showChordDefinitionImportDialog(context);
  }(*base, answer));
  settle();
  viewOnTop<ChordDefinitionImportView>()->cancelButton().clicked();
  settle();
  EXPECT_EQ(answer, false);
}

}  // namespace
}  // namespace qzv::chords
