// The program's merged-text write of the sync, as its own registrations give it: a text whose body
// the row already holds corrects the row's derived columns without a gesture, so it keeps the row's
// times and makes no outbox entry; a changed body is a change of the user's, stamped and sent.
#include <gtest/gtest.h>

#include "cloud/push/sync_song_text.h"
#include "composition.h"
#include "core/container.h"
#include "core/seams.h"
#include "database/test_library.h"

namespace qzv::app {
namespace {

using database::Connection;
using database::SqlValue;

class ProgramSongTextWritesTest : public database::TempLibraryTest {
 protected:
  std::int64_t integer(const std::string& sql) {
    return core::runUntilComplete(db_->run([&](Connection& c) { return c.queryValue(sql)->integer(); }));
  }
  std::string text(const std::string& sql) {
    return core::runUntilComplete(db_->run([&](Connection& c) { return c.queryValue(sql)->text(); }));
  }
};

TEST_F(ProgramSongTextWritesTest, ATextTheRowHoldsKeepsItsTimesAndAChangedBodyIsSent) {
  core::Container c;
  c.override<database::LibraryDatabase>(db_);
  registerSeams(c, home_->root());
  core::runUntilComplete(db_->run([](Connection& db) {
    db.exec("INSERT INTO songs (id, title, artist, chordpro_text, updated_at, content_modified_at, sync_status) "
            "VALUES ('s1', 'Old title', '', '{title: New title}\nverse one', 1000, 1000, 'synced')");
  }));
  auto& writes = c.get<core::Seams>().get<cloud::SongTextWrites>();

  // The text the row holds, whose title directive the row's title does not follow yet: the title
  // follows the text; the times and the sync state stay, nothing is queued.
  ASSERT_TRUE(core::runUntilComplete(writes.writeIfOwnedBySignedIn("s1", "{title: New title}\nverse one", std::nullopt)));
  EXPECT_EQ(text("SELECT title FROM songs WHERE id = 's1'"), "New title");
  EXPECT_EQ(integer("SELECT updated_at FROM songs WHERE id = 's1'"), 1000);
  EXPECT_EQ(integer("SELECT content_modified_at FROM songs WHERE id = 's1'"), 1000);
  EXPECT_EQ(text("SELECT sync_status FROM songs WHERE id = 's1'"), "synced");
  EXPECT_EQ(integer("SELECT count(*) FROM sync_change_logs"), 0);

  // A changed body is the user's change: stamped and queued.
  ASSERT_TRUE(core::runUntilComplete(writes.writeIfOwnedBySignedIn("s1", "{title: New title}\nverse two\n", std::nullopt)));
  EXPECT_GT(integer("SELECT updated_at FROM songs WHERE id = 's1'"), 1000);
  EXPECT_EQ(text("SELECT sync_status FROM songs WHERE id = 's1'"), "pending");
  EXPECT_EQ(integer("SELECT count(*) FROM sync_change_logs WHERE table_name = 'songs' AND record_id = 's1'"), 1);
}

}  // namespace
}  // namespace qzv::app
