// Display tests of Save PDF: a name that gains ".pdf" and names an existing file is replaced only
// when the user agrees, and the file is written whole.
#include "printing/ui/song_pdf_save.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/temp_home.h"
#include "printing/compose/page_formats.h"
#include "settings/app_preferences.h"
#include "widgets/ui/display_test_support.h"

namespace qzv::printing {
namespace {

using core::runUntilComplete;

class SongPdfSaveTest : public widgets::testing::DisplayTest {
 protected:
  std::string read(const std::filesystem::path& p) {
    std::ostringstream s;
    s << std::ifstream(p, std::ios::binary).rdbuf();
    return s.str();
  }
  core::TempHome& home = core::installTempHome();
};

TEST_F(SongPdfSaveTest, AnAddedExtensionThatNamesAnExistingFileAsksFirst) {
  Gtk::Window window;
  Gtk::Label context("song");
  window.add(context);
  const auto folder = home.applicationSupportDirectory();
  const auto existing = folder / "Harbour.pdf";
  std::ofstream(existing) << "earlier file";
  SongPrintInput song;
  song.title = "Harbour";
  song.text = "{title: Harbour}\n[G]Lights\n";
  const SongPdfGenerator generator = buildSongPdfGenerator(song, {}, nullptr, settings::AppPreferences{}, {}, {});
  int asked = 0;
  bool agree = false;
  std::string suggested;
  SavePdfHooks hooks;
  std::filesystem::path chosen = folder / "Harbour";
  hooks.pickPath = [&](Gtk::Widget&, std::string name) -> core::Task<std::optional<std::filesystem::path>> {
    suggested = name;
    co_return chosen;
  };
  hooks.confirmReplace = [&](Gtk::Widget&, const std::filesystem::path&) -> core::Task<bool> {
    ++asked;
    co_return agree;
  };
  const PdfPageFormat a4 = paperFormat(settings::PaperSize::a4);
  EXPECT_EQ(runUntilComplete(saveSongPdf(context, song, generator, a4, hooks)), std::nullopt);
  EXPECT_EQ(suggested, "Harbour.pdf");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(read(existing), "earlier file");

  agree = true;
  EXPECT_EQ(runUntilComplete(saveSongPdf(context, song, generator, a4, hooks)), existing);
  EXPECT_EQ(read(existing).substr(0, 5), "%PDF-");

  // A name that already ends in ".PDF" is the chooser's to confirm: written without asking again.
  chosen = folder / "Other.PDF";
  EXPECT_EQ(runUntilComplete(saveSongPdf(context, song, generator, a4, hooks)), chosen);
  EXPECT_EQ(asked, 2);

  // A song that cannot be built never reaches the chooser.
  suggested.clear();
  const SongPdfGenerator broken = [](const PdfPageFormat&) -> std::string { throw std::runtime_error("no"); };
  EXPECT_EQ(runUntilComplete(saveSongPdf(context, song, broken, a4, hooks)), std::nullopt);
  EXPECT_TRUE(suggested.empty());
  EXPECT_EQ(suggestedPdfFileName(" a/b: c "), "a_b_ c.pdf");
  EXPECT_EQ(suggestedPdfFileName("  "), "song.pdf");
}

}  // namespace
}  // namespace qzv::printing
