// The song screen on a display: it shows the song selected in the library as its sheet, follows
// the row, and names every control.
#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>


#include "core/container.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "editor/ui/song_screen.h"
#include "library/current_song.h"
#include "library/song_selection.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/display_test_support.h"

namespace qzv::editor {
namespace {

class SongScreenDisplayTest : public widgets::testing::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped()) return;
    const std::filesystem::path file = core::installTempHome().root() / "library.db";
    db_ = std::make_shared<database::LibraryDatabase>([file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
    core::Container::global().override<database::LibraryDatabase>(db_);
    core::runUntilComplete(db_->run([](database::Connection& c) {
      c.exec(
          "INSERT INTO songs (id, title, artist, song_key, chordpro_text, transpose_steps) VALUES "
          "('a', 'Morning Song', 'Band', 'G', '{title: Morning Song}\n[G]Sun is [D]up', 0),"
          "('b', 'Evening Song', 'Band', 'C', '{title: Evening Song}\n[C]Moon is [G]out', 2);");
    }));
  }
  void TearDown() override {
    if (!db_) return;
    window_.reset();
    settle();
    core::runUntilComplete(db_->close());
  }
  SongScreen& open() {
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(900, 700);
    screen_ = Gtk::make_managed<SongScreen>();
    window_->add(*screen_);
    window_->show_all();
    settle();
    return *screen_;
  }
  void select(const std::string& id) {
    core::Container::global().get<library::SongSelection>().selectSong(id);
    settleUntil([&] {
      const auto& s = core::Container::global().get<library::CurrentSong>().state();
      return s && s->id == id;
    });
  }
  std::shared_ptr<database::LibraryDatabase> db_;
  std::unique_ptr<Gtk::Window> window_;
  SongScreen* screen_ = nullptr;
};

TEST_F(SongScreenDisplayTest, ShowsTheSelectedSongTransposedForDisplayAndFollowsItsRow) {
  auto& screen = open();
  EXPECT_FALSE(screen.shownText().has_value());
  EXPECT_EQ(screen.sheetView().get_visible_child_name(), "message");

  select("a");
  ASSERT_TRUE(screen.shownText().has_value());
  EXPECT_EQ(*screen.shownText(), "{title: Morning Song}\n[G]Sun is [D]up");
  EXPECT_EQ(screen.sheetView().get_visible_child_name(), "sheet");
  const auto tree = widgets::testing::accessibleTree(*window_);
  EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [](const auto& e) { return e.name == "Sun is up"; }));
  widgets::testing::expectEveryControlNamed(*window_);

  // The view's transposition moves the chords; the stored text stays as it is.
  select("b");
  ASSERT_TRUE(screen.shownText().has_value());
  EXPECT_NE(screen.shownText()->find("[D]Moon is [A]out"), std::string::npos);

  // A rewrite of the row reaches the sheet.
  core::runUntilComplete(db_->run([](database::Connection& c) {
    c.exec("UPDATE songs SET chordpro_text = '[C]Stars', transpose_steps = 0 WHERE id = 'b';");
  }));
  settleUntil([&] { return screen.shownText() == std::optional<std::string>("[C]Stars"); });
  EXPECT_EQ(screen.shownText(), std::optional<std::string>("[C]Stars"));

  core::Container::global().get<library::SongSelection>().setSelectedSong(std::nullopt);
  settle();
  EXPECT_FALSE(screen.shownText().has_value());
}

}  // namespace
}  // namespace qzv::editor
