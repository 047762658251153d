// Tests of the set-list list PDF read back from its text, and of its date, playtime and note texts.
#include "printing/engine/setlist_list_pdf.h"

#include <gtest/gtest.h>

#include "printing/compose/page_formats.h"
#include "printing/pdf/pdf_test_tools.h"

namespace qzv::printing {
namespace {

TEST(SetlistListPdf, TextsOfDatesPlaytimesAndNotes) {
  EXPECT_EQ(formatPlaytime(75), "1:15");
  EXPECT_EQ(formatPlaytime(59), "0:59");
  EXPECT_EQ(formatPlaytime(3600), "60:00");
  EXPECT_EQ(formatPlaytime(-5), "0:00");
  EXPECT_EQ(stickyNoteText({std::string(" Cue "), std::string(" lights ")}), "Cue — lights");
  EXPECT_EQ(stickyNoteText({std::string(""), std::string("lights")}), "lights");
  EXPECT_EQ(formatLocalDate({2025, 3, 7}, "en-US"), "3/7/2025");
  EXPECT_EQ(formatLocalDate({2025, 3, 7}, "de-DE"), "7.3.2025");
}

TEST(SetlistListPdf, RowsNotesAndTheRunningHeaderOfLaterPages) {
  SetlistListInput in;
  in.title = "Friday Set";
  in.bandName = "The Larks";
  in.eventDate = LocalDate{2025, 3, 7};
  in.eventLocation = " Town Hall ";
  in.description = "Acoustic";
  in.notes = {{std::string("Doors"), std::string("19:30")}};
  in.pageFormat = paperFormat(settings::PaperSize::a4);
  for (int i = 1; i <= 60; ++i) {
    SetlistListRow row;
    row.position = i;
    row.title = "Song" + std::to_string(i);
    row.artist = "Writer";
    row.key = i == 2 ? "" : "G";
    if (i != 2) row.playtimeSeconds = 185;
    if (i == 3) row.elementNote = "capo 2";
    in.rows.push_back(row);
  }
  const std::string bytes = buildSetlistListPdf(in);
  EXPECT_EQ(testing::qpdfProblems(bytes), "");
  const std::string first = testing::pdfTextOf(bytes, 1);
  for (const char* want : {"Friday Set", "The Larks", "3/7/2025", "Town Hall", "Acoustic", "Doors — 19:30", "3.", "Song3",
                           "G 3:05", "capo 2"}) {
    EXPECT_NE(first.find(want), std::string::npos) << want << "\n" << first;
  }
  const auto words = testing::pdfWordsOf(bytes);
  const auto title = std::find_if(words.begin(), words.end(), [](const auto& w) { return w.text == "Song1"; });
  ASSERT_NE(title, words.end());
  EXPECT_NEAR(title->xMin, 48, 1.0);  // margin 16, number column 26 and the gap of 6
  ASSERT_GE(testing::pdfInfoOf(bytes).pages, 2);
  EXPECT_NE(testing::pdfTextOf(bytes, 2).find("Friday Set"), std::string::npos);
}

}  // namespace
}  // namespace qzv::printing
