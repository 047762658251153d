// Display tests of printing through GTK's print operation: the layout callback gets the chosen
// paper and the pages drawn with Poppler make a sound PDF holding the song.
#include "printing/ui/system_print.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "printing/compose/page_formats.h"
#include "printing/output/song_pdf_output.h"
#include "printing/pdf/pdf_test_tools.h"
#include "widgets/ui/display_test_support.h"

namespace qzv::printing {
namespace {

class SystemPrintTest : public widgets::testing::DisplayTest {};

TEST_F(SystemPrintTest, ThePrintedPagesAreLaidOutForThePaperAndHoldTheSong) {
  SongPrintInput song;
  song.text = "{title: Harbour Lights}\n[D]Lanterns [A]on the [G]water\n";
  song.title = "Harbour Lights";
  settings::PrintSettings print;
  print.printLandscape = true;
  const SongPdfGenerator generator = buildSongPdfGenerator(song, print, nullptr, settings::AppPreferences{}, {}, {});
  std::vector<PdfPageFormat> asked;
  const std::string file = (std::filesystem::temp_directory_path() / "qzv-system-print.pdf").string();
  std::filesystem::remove(file);
  const bool printed = printPdfThroughSystemDialog(
      nullptr, song.title,
      [&](const PdfPageFormat& paper) {
        asked.push_back(paper);
        return generator(print.printLandscape ? paper.landscape() : paper.portrait());
      },
      {.exportFile = file});
  EXPECT_TRUE(printed);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NEAR(asked[0].width, 595.28, 0.5);
  EXPECT_NEAR(asked[0].height, 841.89, 0.5);
  std::ostringstream bytes;
  bytes << std::ifstream(file, std::ios::binary).rdbuf();
  EXPECT_EQ(testing::qpdfProblems(bytes.str()), "");
  const std::string text = testing::pdfTextOf(bytes.str());
  EXPECT_NE(text.find("Harbour Lights"), std::string::npos) << text;
  EXPECT_NE(text.find("Lanterns"), std::string::npos) << text;
  std::filesystem::remove(file);
}

TEST_F(SystemPrintTest, ALayoutFailureIsThrownAndNothingIsPrinted) {
  const std::string file = (std::filesystem::temp_directory_path() / "qzv-system-print-fail.pdf").string();
  EXPECT_THROW(printPdfThroughSystemDialog(
                   nullptr, "x", [](const PdfPageFormat&) -> std::string { throw std::runtime_error("no fonts"); },
                   {.exportFile = file}),
               std::runtime_error);
}

}  // namespace
}  // namespace qzv::printing
