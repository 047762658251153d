// The song editor on a display: the save-conflict and unsaved-changes questions name the song and
// answer by their buttons, and the edit pane follows the selected song, turns typing into a dirty
// draft (offsets counted in UTF-16 units after an emoji), opens edit mode on the toggle request,
// and leaves nothing unnamed.
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include <any>

#include "core/app_state.h"
#include "core/container.h"
#include "core/task.h"
#include "database/test_library.h"
#include "editor/editor_drafts.h"
#include "editor/ui/song_edit_pane.h"
#include "editor/ui/song_screen.h"
#include "editor/ui/unsaved_changes_dialog.h"
#include "library/song_rows.h"
#include "library/song_selection.h"
#include "library/ui/save_conflict_dialog.h"
#include "l10n/providers.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/navigator.h"

namespace qzv::editor {
namespace {

class EditorDisplayTest : public widgets::testing::DisplayTest {};

std::vector<std::string> buttonLabels(Gtk::Dialog& dialog) {
  std::vector<std::string> out;
  for (auto* child : dialog.get_action_area()->get_children()) {
    if (auto* b = dynamic_cast<Gtk::Button*>(child)) out.push_back(b->get_label());
  }
  return out;
}

TEST_F(EditorDisplayTest, QuestionsNameTheSongsAndAnswerByTheirButtons) {
  const auto& catalog = *l10n::appLocalizationsProvider().state();
  ui::UnsavedChangesDialog one(catalog, {"Intro"});
  EXPECT_NE(one.message().find("\"Intro\""), std::string::npos);
  EXPECT_EQ(buttonLabels(one), (std::vector<std::string>{"Cancel", "Don't Save", "Save"}));
  ui::UnsavedChangesDialog three(catalog, {"A", "", "C"});
  EXPECT_NE(three.message().find("3 songs"), std::string::npos);
  EXPECT_EQ(buttonLabels(three).back(), "Save All");
  library::ui::SaveConflictDialog conflict(catalog, "Intro");
  EXPECT_NE(conflict.message().find("\"Intro\""), std::string::npos);
  EXPECT_EQ(buttonLabels(conflict).size(), 4u);
  widgets::testing::expectEveryControlNamed(conflict);
  widgets::testing::expectEveryControlNamed(three);

  // Shown over a navigator: each button answers; closing answers nothing (cancel for the caller).
  Gtk::Window window;
  Gtk::Stack pages;
  window.add(pages);
  widgets::Navigator navigator(pages);
  widgets::Navigator::setRoot(&navigator);
  window.show_all();
  for (int response : {0, 1, 2, -4}) {
    std::optional<std::optional<library::UnsavedChangesChoice>> answer;
    core::spawn([](Gtk::Window* w, auto* out) -> core::Task<void> {
      *out = co_await ui::promptUnsavedChanges(w, {"Intro"});
    }(&window, &answer));
    settle();
    auto* top = navigator.top();
    ASSERT_TRUE(top);
    dynamic_cast<Gtk::Dialog&>(top->widget()).response(response);
    settleUntil([&] { return answer.has_value(); });
    ASSERT_TRUE(answer);
    const std::optional<library::UnsavedChangesChoice> expected =
        response == 0   ? std::optional(library::UnsavedChangesChoice::cancel)
        : response == 1 ? std::optional(library::UnsavedChangesChoice::dontSave)
        : response == 2 ? std::optional(library::UnsavedChangesChoice::save)
                        : std::nullopt;
    EXPECT_EQ(*answer, expected) << response;
  }
  widgets::Navigator::setRoot(nullptr);
}

class EditPaneDisplayTest : public widgets::testing::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped()) return;
    home_ = &core::installTempHome();
    db_ = std::make_shared<database::LibraryDatabase>(
        [file = home_->root() / "library.db"] { return database::openDatabaseFile(file, &database::runSchemaStep); });
    core::Container::global().override<database::LibraryDatabase>(db_);
  }
  void TearDown() override {
    if (db_) core::runUntilComplete(db_->close());
  }
  // The song "s1", titled Intro.
  void addSong(const std::string& text) {
    database::SongsCompanion v;
    v.id = std::string("s1");
    v.title = std::string("Intro");
    v.artist = std::string();
    v.chordproText = text;
    core::runUntilComplete(library::SongsDao(*db_).insertSongRow(v));
  }
  core::TempHome* home_ = nullptr;
  std::shared_ptr<database::LibraryDatabase> db_;
};

TEST_F(EditPaneDisplayTest, FollowsTheSelectedSongAndTurnsTypingIntoADraft) {
  addSong("{title: Intro}\n[C]\xF0\x9F\x8E\xB8 one");

  Gtk::Window window;
  window.set_default_size(800, 600);
  auto pane = std::make_unique<ui::SongEditPane>();
  window.add(*pane);
  window.show_all();
  auto& c = core::Container::global();
  c.get<library::SongSelection>().setSelectedSong("s1");
  settleUntil([&] { return pane->state().editorSongId() == "s1"; });
  ASSERT_EQ(pane->state().editorSongId(), "s1");
  auto buffer = pane->textView().get_buffer();
  EXPECT_EQ(buffer->get_text(), "{title: Intro}\n[C]\xF0\x9F\x8E\xB8 one");

  // Typing right after the emoji: the model's caret counts the emoji as two units.
  auto at = buffer->get_iter_at_offset(19);
  buffer->place_cursor(at);
  buffer->insert_at_cursor("!");
  settle();
  EXPECT_EQ(pane->state().text(), "{title: Intro}\n[C]\xF0\x9F\x8E\xB8! one");
  EXPECT_EQ(pane->state().controller().value().selectionBase, 21);
  ASSERT_TRUE(editorDrafts().find("s1"));
  EXPECT_TRUE(editorDrafts().find("s1")->isChordProDirty());

  // The toggle request (Ctrl+E, the editor button) opens edit mode.
  EXPECT_FALSE(pane->state().editMode().state());
  c.get<core::ToggleEditorRequest>().request();
  settle();
  EXPECT_TRUE(pane->state().editMode().state());
  widgets::testing::expectEveryControlNamed(window);
  window.remove();
  pane.reset();
  settle();
}

TEST_F(EditPaneDisplayTest, TheSongScreenOpensItsEditorOnTheToggle) {
  addSong("{title: Intro}\n[C]one");
  Gtk::Window window;
  window.set_default_size(900, 600);
  auto screen = std::make_unique<SongScreen>();
  window.add(*screen);
  window.show_all();
  auto& c = core::Container::global();
  c.get<library::SongSelection>().setSelectedSong("s1");
  settleUntil([&] { return screen->editPane().state().editorSongId() == "s1"; });
  EXPECT_FALSE(screen->editPane().get_visible());
  c.get<core::ToggleEditorRequest>().request();
  settle();
  EXPECT_TRUE(screen->editPane().get_visible());
  EXPECT_EQ(screen->editPane().textView().get_buffer()->get_text(), "{title: Intro}\n[C]one");
  widgets::testing::expectEveryControlNamed(window);
  // The toggle again closes it (nothing plays, no theater mode).
  c.get<core::ToggleEditorRequest>().request();
  settle();
  EXPECT_FALSE(screen->editPane().get_visible());
  window.remove();
  screen.reset();
  settle();
}

}  // namespace
}  // namespace qzv::editor
