// Tests of the sticky-note store on a real library: defaults, copies, payloads, stacking, deletes.
#include "library/sticky_notes_dao.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/test_library.h"
#include "database/writes.h"

namespace qzv::library {
namespace {

using database::Connection;
using Json = nlohmann::ordered_json;

class StickyNotesDaoTest : public database::TempLibraryTest {
 protected:
  SongStickyNote read(const std::string& id) {
    return core::runUntilComplete(db_->run([id](Connection& c) {
      return database::select<SongStickyNote>(c, database::Where::equals("id", id)).at(0);
    }));
  }
  std::vector<std::string> payloadKeys(const database::SyncChangeLog& entry) {
    std::vector<std::string> keys;
    const Json payload = Json::parse(entry.payload);
    for (const auto& [k, v] : payload.items()) keys.push_back(k);
    return keys;
  }
  StickyNotesDao dao() { return StickyNotesDao(*db_); }
};

TEST_F(StickyNotesDaoTest, ANewNoteHasTheDefaultsAndItsInsertPayloadKeepsTheKeyOrder) {
  const std::string id = core::runUntilComplete(dao().addSongStickyNote("song"));
  const auto note = read(id);
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(note.songId, "song");
  EXPECT_EQ(note.content, "");
  EXPECT_EQ(note.title, "");
  EXPECT_EQ(std::make_pair(note.posDx, note.posDy), std::make_pair(0.05, 0.05));
  EXPECT_EQ(std::make_pair(note.widthFrac, note.heightFrac), std::make_pair(0.3, 0.2));
  EXPECT_EQ(std::make_pair(note.fontSize, note.titleFontSize), std::make_pair(16.0, 20.0));
  EXPECT_EQ(note.fontColor, 0xFF000000);
  EXPECT_EQ(note.titleFontColor, 0xFF000000);
  EXPECT_EQ(note.paperColor, 0xFFFFF59D);
  EXPECT_TRUE(note.titleBold);
  EXPECT_FALSE(note.titleItalic || note.contentBold || note.contentItalic || note.locked || note.hidden);
  EXPECT_EQ(note.zIndex, 0);
  EXPECT_EQ(note.syncStatus, "pending");
  EXPECT_EQ(note.ownerId, std::nullopt);

  const auto log = outbox();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].operation, "insert");
  EXPECT_EQ(log[0].recordId, id);
  EXPECT_EQ(payloadKeys(log[0]), (std::vector<std::string>{"id", "song_id", "pos_dx", "pos_dy", "sync_status"}));
}

TEST_F(StickyNotesDaoTest, DuplicatesAreShiftedOnThePageUnlockedShownAndMadeFromTheStoredRow) {
  struct Case {
    double pos, extent, expected;
  };
  for (const Case& c : {Case{0.9, 0.3, 0.7}, Case{0.2, 0.3, 0.23}, Case{0.1, 0.2, 0.13}, Case{0.5, 1.0, 0.0}})
    EXPECT_DOUBLE_EQ(duplicateOffset(c.pos, c.extent), c.expected) << c.pos << " " << c.extent;

  const std::string id = core::runUntilComplete(dao().addSongStickyNote("song"));
  SongStickyNotesCompanion look;
  look.posDx = 0.9;
  look.widthFrac = 0.3;
  look.locked = true;
  look.hidden = true;
  look.fontFamily = std::string("Serif");
  core::runUntilComplete(dao().saveSongStickyNoteEdits(id, "song", look));
  core::runUntilComplete(dao().bringToFront(id, "song"));
  const auto source = read(id);

  // Text saved after the caller read its row still reaches the copy.
  SongStickyNotesCompanion text;
  text.content = std::string("Capo 3");
  core::runUntilComplete(dao().saveSongStickyNoteEdits(id, "song", text));
  const auto copy = read(core::runUntilComplete(dao().duplicateSongStickyNote(source)));
  EXPECT_EQ(copy.songId, "song");
  EXPECT_EQ(copy.content, "Capo 3");
  EXPECT_DOUBLE_EQ(copy.posDx, 0.7);
  EXPECT_DOUBLE_EQ(copy.posDy, 0.08);
  EXPECT_EQ(copy.fontFamily, "Serif");
  EXPECT_EQ(copy.titleFontFamily, std::nullopt);
  EXPECT_FALSE(copy.locked || copy.hidden);
  EXPECT_EQ(copy.zIndex, 0);
}

TEST_F(StickyNotesDaoTest, ChangesWriteOnlyTheirFieldsWithTheSongId) {
  const std::string id = core::runUntilComplete(dao().addSongStickyNote("song"));
  SongStickyNotesCompanion move;
  move.posDx = 0.4;
  move.posDy = 0.6;
  core::runUntilComplete(dao().saveSongStickyNoteEdits(id, "song", move));
  SongStickyNotesCompanion lock;
  lock.locked = true;
  core::runUntilComplete(dao().saveSongStickyNoteEdits(id, "song", lock));
  SongStickyNotesCompanion family;
  family.fontFamily = std::nullopt;  // back to the default font
  core::runUntilComplete(dao().saveSongStickyNoteEdits(id, "song", family));

  const auto log = outbox();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(payloadKeys(log[1]), (std::vector<std::string>{"id", "song_id", "pos_dx", "pos_dy", "sync_status"}));
  EXPECT_EQ(log[1].changedFields, R"(["pos_dx","pos_dy","song_id"])");
  EXPECT_EQ(payloadKeys(log[2]), (std::vector<std::string>{"id", "song_id", "locked", "sync_status"}));
  EXPECT_EQ(log[2].changedFields, R"(["locked","song_id"])");
  EXPECT_EQ(Json::parse(log[3].payload)["font_family"], nullptr);
  const auto note = read(id);
  EXPECT_EQ(std::make_pair(note.posDx, note.posDy), std::make_pair(0.4, 0.6));
  EXPECT_TRUE(note.locked);

  // A time in the payload is UTC text ending in "Z".
  SongStickyNotesCompanion restore;
  restore.deletedAt = database::DateTime::fromUnixSeconds(1'700'000'000);
  core::runUntilComplete(dao().saveSongStickyNoteEdits(id, "song", restore));
  EXPECT_EQ(Json::parse(outbox().back().payload)["deleted_at"], "2023-11-14T22:13:20.000Z");

  // A value set without an id is refused before anything is written.
  EXPECT_THROW(core::runUntilComplete(dao().updateNote(SongStickyNotesCompanion{})), std::invalid_argument);
  EXPECT_EQ(outbox().size(), 5u);
}

TEST_F(StickyNotesDaoTest, BringToFrontTakesTheLargestLiveZIndex) {
  auto withZ = [&](std::int64_t z) {
    const std::string id = core::runUntilComplete(dao().addSongStickyNote("song"));
    core::runUntilComplete(db_->run([&](Connection& c) {
      c.query("UPDATE song_sticky_notes SET z_index = ? WHERE id = ?", {database::SqlValue(z), database::SqlValue(id)});
    }));
    return id;
  };
  const std::string only = core::runUntilComplete(dao().addSongStickyNote("alone"));
  core::runUntilComplete(dao().bringToFront(only, "alone"));
  EXPECT_EQ(read(only).zIndex, 1);
  core::runUntilComplete(dao().bringToFront(only, "alone"));
  EXPECT_EQ(read(only).zIndex, 2);
  EXPECT_EQ(payloadKeys(outbox().back()), (std::vector<std::string>{"id", "z_index", "sync_status"}));
  EXPECT_EQ(outbox().back().changedFields, R"(["z_index"])");

  const std::string a = withZ(0);
  withZ(4);
  const std::string deleted = withZ(9);
  core::runUntilComplete(dao().deleteNote(deleted));
  core::runUntilComplete(dao().bringToFront(a, "song"));
  EXPECT_EQ(read(a).zIndex, 5);
  const std::string negative = core::runUntilComplete(dao().addSongStickyNote("low"));
  core::runUntilComplete(db_->run([&](Connection& c) { c.query("UPDATE song_sticky_notes SET z_index = -3 WHERE song_id = 'low'"); }));
  core::runUntilComplete(dao().bringToFront(negative, "low"));
  EXPECT_EQ(read(negative).zIndex, 1);
}

TEST_F(StickyNotesDaoTest, DeletesAreSoftAndAMissingIdQueuesNothing) {
  const std::string id = core::runUntilComplete(dao().addSongStickyNote("song"));
  auto watched = dao().songStickyNotesOf("song");
  EXPECT_EQ(core::runUntilComplete(watched->first())->size(), 1u);
  core::runUntilComplete(dao().deleteNote(id));
  core::runUntilComplete(dao().deleteNote(id));
  const auto log = outbox();
  ASSERT_EQ(log.size(), 3u);
  for (int i : {1, 2}) {
    EXPECT_EQ(log[i].operation, "delete");
    EXPECT_EQ(Json::parse(log[i].payload), Json::parse(R"({"id":")" + id + R"("})"));
    EXPECT_EQ(log[i].changedFields, std::nullopt);
  }
  EXPECT_TRUE(read(id).deletedAt);
  EXPECT_EQ(read(id).syncStatus, "pending");
  EXPECT_TRUE(core::runUntilComplete(dao().liveSongNotes("song")).empty());
  EXPECT_TRUE(core::runUntilComplete(dao().songStickyNotesOf("song")->first())->empty());

  // The outbox holds only changes that happened.
  core::runUntilComplete(dao().deleteNote("missing"));
  SongStickyNotesCompanion change;
  change.content = std::string("x");
  core::runUntilComplete(dao().saveSongStickyNoteEdits("missing", "song", change));
  EXPECT_EQ(outbox().size(), 3u);
}

}  // namespace
}  // namespace qzv::library
