// Tests of the set list's print entries: each entry's text moves to the key it is played in and
// prints the key its chords are in; missing and trashed songs are left out.
#include "printing/setlist/setlist_print_entries.h"

#include <gtest/gtest.h>

#include "database/test_library.h"
#include "library/song_rows.h"
#include "setlists/setlist_dao.h"

namespace qzv::printing {
namespace {

using core::runUntilComplete;

TEST(SetlistPrintEntryKeys, TheTextMovesToThePlayedKeyAndPrintsTheKeyOfItsChords) {
  const std::string text = "[G]Lights [C]on the [D]water\n";
  struct Case {
    const char* what;
    std::optional<std::string> songKey, override;
    std::optional<std::int64_t> entrySteps;
    std::int64_t songSteps;
    int steps;
    std::optional<std::string> key, untransposed;
    std::string firstChord;
  };
  const Case cases[] = {
      {"override A on G", "G", "A", std::nullopt, 0, 2, "A", "G", "[A]"},
      {"override equal to the key", "G", "G", std::nullopt, 0, 0, "G", std::nullopt, "[G]"},
      {"entry steps 0 ignore the override", "G", "A", 0, 0, 0, "G", std::nullopt, "[G]"},
      {"entry steps 3 on C", "C", std::nullopt, 3, 0, 3, "Eb", "C", "[Bb]"},
      {"the song's own steps move the printed key", "G", std::nullopt, std::nullopt, 2, 2, "A", "G", "[A]"},
      {"no key: the text still moves", std::nullopt, std::nullopt, std::nullopt, 2, 2, std::nullopt, std::nullopt, "[A]"},
  };
  for (const Case& c : cases) {
    const EntryKeys keys = entryKeysFor(text, c.songKey, c.override, c.entrySteps, c.songSteps);
    EXPECT_EQ(keys.steps, c.steps) << c.what;
    EXPECT_EQ(keys.currentKey, c.key) << c.what;
    EXPECT_EQ(keys.untransposedKey, c.untransposed) << c.what;
    EXPECT_EQ(keys.text.substr(0, c.firstChord.size()), c.firstChord) << c.what << ": " << keys.text;
  }
  EXPECT_EQ(entryKeysFor("", std::string("G"), std::nullopt, 2, 0).text, "");
}

class SetlistPrintEntriesTest : public database::TempLibraryTest {};

TEST_F(SetlistPrintEntriesTest, MissingAndTrashedSongsAreLeftOutAndTheRestKeepTheirOrder) {
  library::SongsDao songs(*db_);
  for (const char* id : {"s1", "s2", "s3"}) {
    database::SongsCompanion song;
    song.id = std::string(id);
    song.title = std::string(id == std::string("s3") ? "" : id);
    song.artist = std::string("");
    song.chordproText = std::string("[C]la\n");
    song.songKey = std::string("C");
    song.capo = std::int64_t{3};
    runUntilComplete(songs.insertSongRow(song));
  }
  runUntilComplete(songs.softDeleteSong("s2"));
  std::vector<database::SetlistSong> rows;
  for (const char* song : {"s3", "s2", "gone", "s1"}) {
    database::SetlistSong row;
    row.id = std::string("e-") + song;
    row.songId = song;
    rows.push_back(row);
  }
  const SetlistPrintEntries built = runUntilComplete(buildSetlistPrintEntries(*db_, rows, false));
  ASSERT_EQ(built.entries.size(), 2u);
  EXPECT_EQ(built.entries[0].entryId, "e-s3");
  EXPECT_EQ(built.entries[0].title, "(untitled)");
  EXPECT_EQ(built.entries[0].artist, std::nullopt);
  EXPECT_EQ(built.entries[0].display->capo, 3);
  EXPECT_EQ(built.entries[1].entryId, "e-s1");
  EXPECT_EQ(built.failed, 0);
  EXPECT_EQ(built.missing, 1);
  EXPECT_EQ(built.trashed, 1);
}

}  // namespace
}  // namespace qzv::printing
