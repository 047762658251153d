// The fixture of the song view's display tests: a library database with the full schema in a
// temporary home, put into the container, and the selection of a song by id.
#pragma once

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>

#include "cloud/keys/testing/memory_items.h"
#include "core/container.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "library/current_song.h"
#include "library/song_selection.h"
#include "widgets/ui/display_test_support.h"
#include "composition.h"

namespace qzv::song_view::testing {

class LibraryDisplayTest : public widgets::testing::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped()) return;
    const std::filesystem::path file = core::installTempHome().root() / "library.db";
    db_ = std::make_shared<database::LibraryDatabase>([file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
    core::Container::global().override<database::LibraryDatabase>(db_);
    // The program's own seams; a test puts a fake in place of one through the same call.
    app::registerSeams(core::Container::global(), file.parent_path());
    // The account's keys in a map: the session's keyring would prompt on the shared display.
    cloud::e2ee::testing::keepKeysInMemory(core::Container::global());
  }
  void TearDown() override {
    if (!db_) return;
    window_.reset();
    settle();
    core::runUntilComplete(db_->close());
  }
  // Selects the song and waits until it is the current one.
  void select(const std::string& id) {
    core::Container::global().get<library::SongSelection>().selectSong(id);
    settleUntil([&] {
      const auto& s = core::Container::global().get<library::CurrentSong>().state();
      return s && s->id == id;
    });
  }
  std::shared_ptr<database::LibraryDatabase> db_;
  std::unique_ptr<Gtk::Window> window_;
};

}  // namespace qzv::song_view::testing
