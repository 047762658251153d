// Tests of the set list's print entries: each entry's text moves to the key it is played in and
// prints the key its chords are in; missing and trashed songs are left out.
#include "printing/setlist/setlist_print_entries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "chords/chords_dao.h"
#include "chords/symbol_voicings.h"
#include "core/paths.h"

#include "database/test_library.h"
#include "library/song_rows.h"
#include "printing/compose/page_formats.h"
#include "setlists/setlist_dao.h"

namespace qzv::printing {
namespace {

using core::runUntilComplete;

// Runs entryKeysFor over a table on one text, so a failing row is named by its `what`. The rows
// fix the precedence: the entry's steps win over the key override, which stands before the song's
// own steps.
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
  // The text opens with a G chord whatever the song key is, so key and chord are checked apart: 3
  // steps on song key C print Eb, while the first chord goes from G to Bb. Entry steps of 0 are a
  // set value, unlike none, and so hold the song in G against the override A.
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
    // Only the leading chord is compared; the whole moved text is printed when it differs.
    EXPECT_EQ(keys.text.substr(0, c.firstChord.size()), c.firstChord) << c.what << ": " << keys.text;
  }
  EXPECT_EQ(entryKeysFor("", std::string("G"), std::nullopt, 2, 0).text, "");
}

class SetlistPrintEntriesTest : public database::TempLibraryTest {};

// The rows are handed straight to the builder, so no set list has to be stored for this test.
TEST_F(SetlistPrintEntriesTest, MissingAndTrashedSongsAreLeftOutAndTheRestKeepTheirOrder) {
  library::SongsDao songs(*db_);
  for (const char* id : {"s1", "s2", "s3"}) {
    database::SongsCompanion song;
    song.id = std::string(id);
    // Comparing with a std::string compares the characters; two const char pointers would compare
    // addresses. The empty title of s3 is what later yields "(untitled)".
    song.title = std::string(id == std::string("s3") ? "" : id);
    song.artist = std::string("");
    song.chordproText = std::string("[C]la\n");
    song.songKey = std::string("C");
    song.capo = std::int64_t{3};
    runUntilComplete(songs.insertSongRow(song));
  }
  // A soft-deleted song keeps its row, so s2 counts as trashed, while "gone" was never inserted
  // and counts as missing.
  runUntilComplete(songs.softDeleteSong("s2"));
  std::vector<database::SetlistSong> rows;
  // This order differs from the insertion order, so getting s3 before s1 shows that the entries
  // follow the rows and not the songs table.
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

TEST_F(SetlistPrintEntriesTest, SheetSongsGetTheirStoredPagesNoneWithoutAFileAndADamagedFileIsLeftOutCounted) {
  const auto folder = core::paths().applicationSupportDirectory() / "song_attachments";
  std::filesystem::create_directories(folder);
  // Two empty A4 pages are enough: the test counts the resulting images and does not look at their
  // content.
  PdfDocument pdf;
  for (int i = 0; i < 2; ++i) {
    PdfFixedPage page;
    page.format = paperFormat(settings::PaperSize::a4);
    pdf.addPage(std::move(page));
  }
  // The temporary stream is closed at the end of the statement, so the bytes are on disk before
  // the builder reads the file.
  std::ofstream(folder / "two.pdf", std::ios::binary) << pdf.save();
  // Text after the PNG signature is no decodable picture, so the equality check below holds only
  // when an image file is passed on byte for byte.
  const std::string image = "\x89PNG\r\n\x1a\nstored bytes";
  std::ofstream(folder / "one.png", std::ios::binary) << image;
  std::ofstream(folder / "damaged.pdf", std::ios::binary) << "not a PDF at all";
  // Builds the attachment JSON by plain concatenation, so `file` and `kind` must not contain
  // characters that need escaping. The relative path has to match the folder created above.
  auto pointer = [](const std::string& file, const std::string& kind) {
    return R"({"v":1,"mime":"x","originalName":")" + file + R"(","sha256":"x","bytes":1,"localRelativePath":"song_attachments/)" +
           file + R"(","previewKind":")" + kind + R"("})";
  };
  library::SongsDao songs(*db_);
  const std::vector<std::pair<std::string, std::optional<std::string>>> sheets{
      {"pdf", pointer("two.pdf", "pdf")}, {"image", pointer("one.png", "image")},
      {"gone", pointer("gone.pdf", "pdf")}, {"damaged", pointer("damaged.pdf", "pdf")}, {"none", std::nullopt}};
  std::vector<database::SetlistSong> rows;
  for (const auto& [id, attachment] : sheets) {
    database::SongsCompanion song;
    song.id = id;
    song.title = id;
    song.songContentKind = std::string("sheet");
    // The song "none" leaves the attachment unset, which is the case of a sheet song without a
    // pointer.
    if (attachment) song.attachmentJson = *attachment;
    runUntilComplete(songs.insertSongRow(song));
    database::SetlistSong row;
    row.id = "e-" + id;
    row.songId = id;
    rows.push_back(row);
  }
  const SetlistPrintEntries built = runUntilComplete(buildSetlistPrintEntries(*db_, rows, false));
  // The damaged file leaves its song out of the book, counted; the rest print.
  EXPECT_EQ(built.failed, 1);
  // Five sheets less the damaged one leave four, so "none" moves from position 4 to position 3.
  ASSERT_EQ(built.entries.size(), 4u);
  EXPECT_EQ(built.entries[3].songId, "none");
  ASSERT_EQ(built.entries[0].pageImages.size(), 2u);
  // Skips the first byte of the signature, which is not a letter.
  EXPECT_EQ(built.entries[0].pageImages[0].substr(1, 3), "PNG");
  EXPECT_EQ(built.entries[1].pageImages, std::vector<std::string>{image});
  // This is "gone": its pointer is readable but the file was never written, so the entry stays
  // without pages and is not counted as failed.
  EXPECT_TRUE(built.entries[2].pageImages.empty());
  EXPECT_TRUE(built.entries[3].pageImages.empty());
  for (const auto& e : built.entries) EXPECT_TRUE(e.sheet);
}

TEST_F(SetlistPrintEntriesTest, AFavouriteFingeringLeadsTheDiagramOfABookEntry) {
  const auto& display = *chordpro::DisplaySettings::defaults();
  chords::ChordsDao chordsDao(*db_);
  // Looks up the shapes with the default instrument and tuning, so that the favourite is one of
  // those the entry's diagram can choose from.
  const auto shapes =
      runUntilComplete(chords::voicingsForChordSymbol(chordsDao, {0, "G", display.instrument, display.tuningId}, false));
  // With a single shape the last would also be the first, and the test would pass without the
  // favourite having any effect.
  ASSERT_GE(shapes.size(), 2u);
  const std::string favourite = shapes.back().id;
  runUntilComplete(chords::FingeringFavoritesDao(*db_).upsertFingeringFavorite(favourite, true));
  library::SongsDao songs(*db_);
  database::SongsCompanion song;
  song.id = std::string("s1");
  song.title = std::string("One");
  song.chordproText = std::string("[G]la\n");
  runUntilComplete(songs.insertSongRow(song));
  database::SetlistSong row;
  row.id = "e1";
  row.songId = "s1";
  const SetlistPrintEntries built = runUntilComplete(buildSetlistPrintEntries(*db_, {row}, false));
  ASSERT_EQ(built.entries.size(), 1u);
  // `at` throws when no voicing was chosen for G, which fails the test as well.
  EXPECT_EQ(built.entries[0].voicingsByName.at("G").id, favourite);
}

}  // namespace
}  // namespace qzv::printing
