// The font browser on a display: the catalogue listed and filtered, a family downloaded from a
// stand-in of the web-font service on 127.0.0.1 and picked, a refused style sheet reported with
// the row back at its download button, and this computer's fonts scanned, enabled and disabled.
#include "styles/ui/font_browser.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/container.h"
#include "core/paths.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "styles/downloaded_fonts.h"
#include "styles/font_choices.h"
#include "styles/local_fonts.h"
#include "styles/testing/font_hosts.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::styles {
namespace {

namespace fs = std::filesystem;

class FontBrowserDisplayTest : public widgets::testing::DisplayTest {};

bool hasChoice(const std::string& family, settings::PdfFontSource source) {
  const auto& list = core::Container::global().get<PdfFontChoicesNotifier>().state();
  return std::any_of(list.begin(), list.end(), [&](const auto& c) { return c.family == family && c.source == source; });
}

TEST_F(FontBrowserDisplayTest, TheWindowBelowLiesUnderABarrierWhileTheBrowserIsOpen) {
  Gtk::Window window;
  widgets::OverlayLayer layer;
  Gtk::Label page("Library");
  layer.add(page);
  window.add(layer);
  window.show_all();
  settle();
  const auto before = layer.get_children().size();
  {
    FontBrowserBarrier barrier(page);
    EXPECT_TRUE(barrier.shown());
    EXPECT_EQ(layer.get_children().size(), before + 1);
    settle();
  }
  settle();
  EXPECT_EQ(layer.get_children().size(), before);
}

TEST_F(FontBrowserDisplayTest, DownloadsFromTheStandInPicksAndEnablesLocalFonts) {
  auto& home = core::installTempHome();
  core::paths().applicationSupportDirectory();
  auto& c = core::Container::global();
  c.override<DownloadedFontService>(std::make_shared<DownloadedFontService>(home.root() / "downloaded_fonts"));
  const fs::path systemFolder = home.root() / "system_fonts";
  fs::create_directories(systemFolder);
  fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", systemFolder / "Browser Local.ttf");
  c.override<LocalSystemFontService>(std::make_shared<LocalSystemFontService>(std::vector<fs::path>{systemFolder}));
  font_test::FontHosts hosts;
  const fs::path catalogue = home.root() / "catalogue.json";
  std::ofstream(catalogue) << R"([{"family": "Good Sans", "category": "sans serif", "variants": ["regular"]},
                                 {"family": "Woff Sans", "category": "serif", "variants": ["regular", "bold"]}])";
  FontDownloadSettings settings;
  settings.webFontCssBase = hosts.base();
  settings.timeout = std::chrono::milliseconds(2000);
  FontBrowserOptions options;
  options.downloader = std::make_shared<FontDownloader>(c.get<DownloadedFontService>(), settings, catalogue);

  FontBrowserDialog dialog(options);
  std::optional<std::string> picked;
  dialog.setCloser([&](std::any result) {
    if (const auto* family = std::any_cast<std::string>(&result)) picked = *family;
  });
  dialog.show();
  settleUntil([&] { return !dialog.catalogueLoading(); });
  EXPECT_EQ(dialog.shownFamilies(), (std::vector<std::string>{"Good Sans", "Woff Sans"}));
  EXPECT_EQ(dialog.countText(), "2 / 2");
  widgets::testing::expectEveryControlNamed(dialog);

  // The mode switch stacks under 368 wide, its labels repeated as tooltips; an on-screen keyboard
  // that leaves less than 300 of height gives the dialog side insets of 40.
  EXPECT_FALSE(dialog.modesStacked());
  EXPECT_EQ(dialog.sideInset(), 12);
  dialog.fitModeSwitch(300);
  EXPECT_TRUE(dialog.modesStacked());
  dialog.fitModeSwitch(520);
  EXPECT_FALSE(dialog.modesStacked());
  dialog.setBottomInset(dialog.get_allocated_height() - 200);
  EXPECT_EQ(dialog.sideInset(), 40);
  dialog.setBottomInset(0);
  EXPECT_EQ(dialog.sideInset(), 12);
  settle();

  dialog.selectCategory(FontCategory::serif);
  EXPECT_EQ(dialog.shownFamilies(), (std::vector<std::string>{"Woff Sans"}));
  dialog.selectCategory(FontCategory::all);
  dialog.searchField().set_text("good");
  settleUntil([&] { return dialog.shownFamilies().size() == 1; });
  EXPECT_EQ(dialog.countText(), "1 / 2");
  dialog.searchField().set_text("");
  settleUntil([&] { return dialog.shownFamilies().size() == 2; });

  // A tap on a family that is not installed does nothing; its download installs it.
  FontBrowserRow* good = dialog.row(FontBrowserMode::catalogue, "Good Sans");
  ASSERT_NE(good, nullptr);
  dialog.activate(*good);
  EXPECT_FALSE(picked);
  good->installButton().clicked();
  EXPECT_TRUE(good->downloading());
  settleUntil([&] { return good->installed() && !good->downloading(); });
  EXPECT_TRUE(hasChoice("Good Sans", settings::PdfFontSource::downloaded));
  EXPECT_EQ(good->status(), FontPreviewStatus::ready);
  dialog.setInstalledOnly(true);
  EXPECT_EQ(dialog.shownFamilies(), (std::vector<std::string>{"Good Sans"}));
  dialog.setInstalledOnly(false);

  // The style sheet of Woff Sans names only a WOFF2 file: the download fails and the row offers it again.
  FontBrowserRow* woff = dialog.row(FontBrowserMode::catalogue, "Woff Sans");
  ASSERT_NE(woff, nullptr);
  woff->installButton().clicked();
  settleUntil([&] { return !woff->downloading(); });
  EXPECT_FALSE(woff->installed());
  EXPECT_TRUE(woff->installButton().get_visible());
  EXPECT_FALSE(hasChoice("Woff Sans", settings::PdfFontSource::downloaded));

  dialog.activate(*good);
  EXPECT_EQ(picked, std::optional<std::string>("Good Sans"));

  // This computer: the scan lists the file's base name; enabling adds its choice, disabling drops it.
  dialog.selectMode(FontBrowserMode::thisComputer);
  settleUntil([&] { return !dialog.scanning(); });
  EXPECT_EQ(dialog.shownFamilies(), (std::vector<std::string>{"Browser Local"}));
  EXPECT_TRUE(dialog.addFolderButton().get_visible());
  FontBrowserRow* local = dialog.row(FontBrowserMode::thisComputer, "Browser Local");
  ASSERT_NE(local, nullptr);
  local->installButton().clicked();
  settleUntil([&] { return local->installed(); });
  EXPECT_TRUE(hasChoice("Browser Local", settings::PdfFontSource::system));
  widgets::testing::expectEveryControlNamed(dialog);
  local->removeButton().clicked();
  settleUntil([&] { return !local->installed(); });
  EXPECT_FALSE(hasChoice("Browser Local", settings::PdfFontSource::system));
}

}  // namespace
}  // namespace qzv::styles
