// Tests of page formats, the columns directive and the song layout overlay.
#include "printing/compose/page_formats.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qzv::printing {
namespace {

using settings::PaperSize;
using settings::PrintSettings;

// Checks page sizes in points, the column count read from a directive, and the overlay of a song's
// layout settings on the book's. The cases build PrintSettings directly or from JSON and share no
// state between them. The first one reuses a single settings object, so each expectation depends
// on the paper and orientation last set before it.
TEST(PageFormats, PaperAndOrientation) {
  PrintSettings print;
  const PdfPageFormat a4 = pageFormatFor(print);
  // The figures are millimetres at 72 points to 25.4 mm: 210 by 297 for the sheet and 20 for the
  // margin, so 20 * 72 / 25.4 = 56.69.
  EXPECT_DOUBLE_EQ(a4.width, 595.275590551181);
  EXPECT_DOUBLE_EQ(a4.height, 841.8897637795275);
  EXPECT_DOUBLE_EQ(a4.margins.left, 56.69291338582677);
  print.paperSize = PaperSize::letter;
  print.printLandscape = true;
  const PdfPageFormat letter = pageFormatFor(print);
  EXPECT_EQ(letter.width, 792);
  EXPECT_EQ(letter.height, 612);
  EXPECT_EQ(letter.margins.top, 72);
  print.paperSize = PaperSize::legal;
  print.printLandscape = false;
  EXPECT_EQ(pageFormatFor(print).height, 1008);
}

// A count is held between 1 and 4, so 0 gives 1 and 12 gives 4. A word in place of the number
// gives no count, and of two directives the first one decides.
TEST(PageFormats, ColumnsDirective) {
  const struct {
    const char* text;
    std::optional<int> columns;
  } cases[] = {{"{columns: 3}", 3}, {"{col: 2}", 2},   {"{column:3}", 3},  {"{COLUMNS: 2}", 2}, {"{col: 0}", 1},
               {"{columns: 12}", 4}, {"{columns: two}", std::nullopt}, {"no directive", std::nullopt},
               {"{colum: 2}", std::nullopt}, {"{ columns : 2 }\n{col: 3}", 2}};
  for (const auto& c : cases) EXPECT_EQ(columnsFromDirective(c.text), c.columns) << c.text;
}

TEST(PageFormats, SongLayoutOverlaysOnlyItsOwnKeys) {
  PrintSettings book = PrintSettings::fromJson(core::Json::parse(R"({"headerText": "Book", "future": 1, "scale": "big"})"));
  PrintSettings song = PrintSettings::fromJson(core::Json::parse(
      R"({"paperSize": 2, "headerText": "Song", "columnCount": 3, "showChords": false, "other": true, "chordDiagramScale": "x"})"));
  const PrintSettings merged = applySongLayoutSettings(book, song);
  EXPECT_EQ(merged.columnCount, 3);
  EXPECT_FALSE(merged.showChords);
  EXPECT_EQ(merged.paperSize, book.paperSize);  // paper is book-wide
  EXPECT_EQ(merged.headerText, "Book");         // so is the header
  // One unknown key survives from each side: "future" from the book and "other" from the song.
  EXPECT_EQ(merged.unknownKeys.object().size(), 2u);
  // The book's unread "scale" is a layout key: the song's unread values of layout keys replace it.
  EXPECT_EQ(merged.unreadValues.find("scale"), nullptr);
  EXPECT_NE(merged.unreadValues.find("chordDiagramScale"), nullptr);

  const PrintSettings plain = applySongLayoutSettings(PrintSettings(), PrintSettings());
  EXPECT_TRUE(plain.unreadValues.empty());
  EXPECT_TRUE(plain.unknownKeys.empty());
}

}  // namespace
}  // namespace qzv::printing
