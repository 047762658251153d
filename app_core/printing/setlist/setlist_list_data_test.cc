// Tests of the set-list list print data: keys, numbering past missing and trashed songs, playtimes,
// pinned and board notes.
#include "printing/setlist/setlist_list_data.h"

#include <gtest/gtest.h>

#include "database/test_library.h"
#include "database/writes.h"

namespace qzv::printing {
namespace {

using core::runUntilComplete;

// Checks the key and playtime rules on plain values, then the whole read against a temporary
// library. The plain tests call printKeyForEntry and playbackDurationSeconds directly. The library
// tests insert their rows and call readSetlistListData inside one database job, wait for it with
// runUntilComplete, and check the returned data outside. The rows are chosen so that a wrong
// source or a wrong count would show up as a different number.
database::Song songIn(std::string key, std::int64_t steps = 0) {
  database::Song song;
  song.songKey = std::move(key);
  song.transposeSteps = steps;
  return song;
}

TEST(SetlistListKeys, TheKeyFollowsTheOverrideOrTheSteps) {
  struct Case {
    const char* what;
    database::Song song;
    std::optional<std::string> override;
    std::optional<std::int64_t> steps;
    std::optional<std::string> key;
  };
  // Each case carries a label that is printed when it fails. In the second, G moved by 2 gives A
  // and the Bb is ignored; in the fifth, 0 steps of the entry beat the song's 2; in the last there
  // is no key to move, so the result is none and not an empty text.
  const Case cases[] = {
      {"override without steps", songIn("G"), "Bb", std::nullopt, "Bb"},
      {"override with steps: the steps win", songIn("G"), "Bb", 2, "A"},
      {"the song's key", songIn("C"), std::nullopt, std::nullopt, "C"},
      {"the song's own steps", songIn("C", 2), std::nullopt, std::nullopt, "D"},
      {"entry steps 0", songIn("C", 2), std::nullopt, 0, "C"},
      {"no key", songIn(""), std::nullopt, 3, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(printKeyForEntry(c.song, c.override, c.steps), c.key) << c.what;
}

// A fraction is cut, not rounded. Zero, a duration written as text, broken JSON, blank text and no
// text at all give none, which lets the caller go on to its next source.
TEST(SetlistListPlaytime, OnlyAPositiveNumberCounts) {
  EXPECT_EQ(playbackDurationSeconds(std::string(R"({"playbackDuration": 185})")), 185);
  EXPECT_EQ(playbackDurationSeconds(std::string(R"({"playbackDuration": 185.9})")), 185);
  EXPECT_EQ(playbackDurationSeconds(std::string(R"({"playbackDuration": 0})")), std::nullopt);
  EXPECT_EQ(playbackDurationSeconds(std::string(R"({"playbackDuration": "3:05"})")), std::nullopt);
  EXPECT_EQ(playbackDurationSeconds(std::string("not json")), std::nullopt);
  EXPECT_EQ(playbackDurationSeconds(std::string("  ")), std::nullopt);
  EXPECT_EQ(playbackDurationSeconds(std::nullopt), std::nullopt);
}

class SetlistListDataTest : public database::TempLibraryTest {};

// Four entries go in and two rows come out: "b" is in the trash and "gone" has no song.
TEST_F(SetlistListDataTest, RowsAreNumberedPastMissingAndTrashedSongs) {
  const auto data = runUntilComplete(db_->run([](database::Connection& db) {
    database::SetlistsCompanion setlist;
    setlist.id = std::string("set");
    setlist.title = std::string("Friday");
    database::insert(db, setlist);
    // Optional arguments left out stay unset in the inserted row. The artist is an empty text for
    // all songs, which the row must turn into none.
    const auto song = [&](const char* id, const char* title, bool trashed, std::optional<std::int64_t> playtime,
                          std::optional<std::string> playback) {
      database::SongsCompanion s;
      s.id = std::string(id);
      s.title = std::string(title);
      s.artist = std::string("");
      s.songKey = std::string("G");
      if (trashed) s.deletedAt = database::DateTime::now();
      if (playtime) s.playtime = *playtime;
      if (playback) s.playbackSettings = *playback;
      database::insert(db, s);
    };
    // A zero duration beside a column of 100 forces the fall back to the column.
    song("a", "One", false, 100, std::string(R"({"playbackDuration": 0})"));
    song("b", "Two", true, std::nullopt, std::nullopt);
    song("c", "", false, std::nullopt, std::string(R"({"playbackDuration": 200})"));
    int position = 0;
    // No song "gone" was inserted, so its entry counts as missing. Stored positions run from 0 to
    // 3, while the printed numbers are expected to be 1 and 2.
    for (const char* id : {"a", "b", "gone", "c"}) {
      database::SetlistSongsCompanion e;
      e.id = std::string("e-") + id;
      e.setlistId = std::string("set");
      e.songId = std::string(id);
      e.position = std::int64_t{position++};
      // The spaces around the note must be gone in the row.
      if (std::string(id) == "c") e.notes = std::string("  capo 2  ");
      database::insert(db, e);
    }
    // Without an entry id the note belongs to the board.
    const auto note = [&](const char* id, std::optional<std::string> entry, bool hidden, const char* title) {
      database::SetlistStickyNotesCompanion n;
      n.id = std::string(id);
      n.setlistId = std::string("set");
      if (entry) n.setlistEntryId = *entry;
      n.hidden = hidden;
      n.title = std::string(title);
      n.content = std::string("");
      database::insert(db, n);
    };
    // Of the three notes pinned to "e-a" only the first may be printed: the second is hidden, and
    // the third has a blank title and no content.
    note("n1", std::string("e-a"), false, "Count in");
    note("n2", std::string("e-a"), true, "Hidden");
    note("n3", std::string("e-a"), false, "   ");
    note("n4", std::nullopt, false, "Board");
    return readSetlistListData(db, "set");
  }));
  // ASSERT rather than EXPECT, since the next line reads through the optional; the size checks
  // below guard the indexing in the same way.
  ASSERT_TRUE(data.header);
  EXPECT_EQ(data.header->title, "Friday");
  ASSERT_EQ(data.rows.size(), 2u);
  EXPECT_EQ(data.rows[0].position, 1);
  EXPECT_EQ(data.rows[0].playtimeSeconds, 100);  // the column, after a zero duration
  ASSERT_EQ(data.rows[0].stickyNotes.size(), 1u);
  EXPECT_EQ(data.rows[0].stickyNotes[0].title, "Count in");
  // The entry is stored at position 3 but is the second one printed.
  EXPECT_EQ(data.rows[1].position, 2);
  EXPECT_EQ(data.rows[1].title, "(untitled)");
  EXPECT_EQ(data.rows[1].artist, std::nullopt);
  EXPECT_EQ(data.rows[1].playtimeSeconds, 200);
  EXPECT_EQ(data.rows[1].elementNote, "capo 2");
  EXPECT_EQ(data.trashed, 1);
  EXPECT_EQ(data.missing, 1);
  ASSERT_EQ(data.boardNotes.size(), 1u);
  EXPECT_EQ(data.boardNotes[0].title, "Board");
}

// Runs the same library twice with a different band name: spaces around it are trimmed, and a name
// of spaces only counts as none. The playtime must be the same both times.
TEST_F(SetlistListDataTest, TheBandGivesItsNameAndTheMembersNewestPlaytime) {
  struct Case {
    const char* bandName;
    std::optional<std::string> shown;
  };
  for (const Case& c : {Case{"  The Band ", "The Band"}, Case{"   ", std::nullopt}}) {
    const auto data = runUntilComplete(db_->run([&c](database::Connection& db) {
      // Both cases share one library and reuse the same ids, so the rows of the first are cleared
      // before the second inserts its own.
      for (const char* table : {"setlists", "bands", "songs", "setlist_songs", "band_song_prefs"})
        db.exec(std::string("DELETE FROM ") + table);
      database::BandsCompanion band;
      band.id = std::string("band");
      band.name = std::string(c.bandName);
      database::insert(db, band);
      database::SetlistsCompanion setlist;
      setlist.id = std::string("set");
      setlist.title = std::string("Gig");
      setlist.bandId = std::string("band");
      database::insert(db, setlist);
      database::SongsCompanion song;
      song.id = std::string("s");
      song.title = std::string("Song");
      // This value is there to lose: a playtime of 200 would mean that the preferences were passed
      // over.
      song.playbackSettings = std::string(R"({"playbackDuration": 200})");
      database::insert(db, song);
      database::SetlistSongsCompanion entry;
      entry.id = std::string("e");
      entry.setlistId = std::string("set");
      entry.songId = std::string("s");
      entry.position = std::int64_t{0};
      database::insert(db, entry);
      const auto pref = [&](const char* id, std::int64_t updated, const char* playback) {
        database::BandSongPrefsCompanion p;
        p.id = std::string(id);
        p.bandId = std::string("band");
        p.songId = std::string("s");
        p.updatedAt = database::DateTime::fromUnixSeconds(updated);
        p.playbackSettings = std::string(playback);
        database::insert(db, p);
      };
      // The update times 100, 200 and 200 rule out 150 and leave a tie between 185 and 170. The
      // expected 185 relies on "newer" reaching newestBandSongPref before "tie", as inserted.
      pref("older", 100, R"({"playbackDuration": 150})");
      pref("newer", 200, R"({"playbackDuration": 185})");
      pref("tie", 200, R"({"playbackDuration": 170})");
      return readSetlistListData(db, "set");
    }));
    EXPECT_EQ(data.bandName, c.shown) << c.bandName;
    ASSERT_EQ(data.rows.size(), 1u);
    EXPECT_EQ(data.rows[0].playtimeSeconds, 185);  // the newest preference, the first of a tie
  }
}

}  // namespace
}  // namespace qzv::printing
