// The font manager on a display: the downloaded and local families added beyond the built-in
// ones, their removal, the space the downloaded ones take, and a name for every control.
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <filesystem>
#include <fstream>

#include "core/container.h"
#include "core/paths.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "styles/downloaded_fonts.h"
#include "styles/font_choices.h"
#include "styles/local_fonts.h"
#include "styles/ui/font_manager.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/display_test_support.h"

namespace qzv::styles {
namespace {

namespace fs = std::filesystem;

// Registers one downloaded and one local family in the global container, builds the manager over
// them, then clicks each remove button and checks what is left on disk, in the stored list and on
// screen. The families go in before the manager is built, so its first measurement and its rows
// already include them. Results are polled for after each click, not expected at once.
class FontManagerDisplayTest : public widgets::testing::DisplayTest {};

TEST_F(FontManagerDisplayTest, ListsAddedFamiliesAndRemovesThem) {
  auto& home = core::installTempHome();
  core::paths().applicationSupportDirectory();
  auto& c = core::Container::global();
  // Overridden before the first get, so the reference taken next is the service that keeps its
  // files under the temporary home.
  c.override<DownloadedFontService>(std::make_shared<DownloadedFontService>(home.root() / "downloaded_fonts"));
  auto& store = c.get<DownloadedFontService>();
  const auto regular = store.downloadedFontFilePath("Manager Sans", FontStyleKey::regular);
  // copy_file creates no directories, so the family's folder has to exist first.
  fs::create_directories(regular.parent_path());
  fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", regular);
  DownloadedFontFamily record{"Manager Sans", false, regular.string()};
  record.missingVariants = std::vector<FontStyleKey>{FontStyleKey::italic};
  core::runUntilComplete(store.writeDownloadedFontList({record}));
  auto& holder = c.get<PdfFontChoicesNotifier>();
  addFontChoice(holder, *store.downloadedFontChoice(record));
  // No file exists at this path, so the local family can add nothing to the measured size, which
  // must equal the one downloaded file.
  settings::PdfFontChoice local{"Local Mono", "Local Mono", true, "/nowhere/Local Mono.ttf"};
  local.source = settings::PdfFontSource::system;
  addFontChoice(holder, local);

  Gtk::Window window;
  auto* manager = Gtk::make_managed<FontManager>(core::Container::global());
  window.add(*manager);
  window.show_all();
  // The size is an empty optional until it has been measured.
  settleUntil([&] { return manager->measuredSize().has_value(); });
  EXPECT_EQ(manager->measuredSize(), fs::file_size(regular));
  EXPECT_NE(manager->sizeLabel().get_text().find(formatByteSize(fs::file_size(regular))), std::string::npos);
  ASSERT_NE(manager->removeButton("Manager Sans", settings::PdfFontSource::downloaded), nullptr);
  EXPECT_NE(manager->refetchButton("Manager Sans"), nullptr);  // italic is missing
  ASSERT_NE(manager->removeButton("Local Mono", settings::PdfFontSource::system), nullptr);
  widgets::testing::expectEveryControlNamed(window);

  manager->removeButton("Local Mono", settings::PdfFontSource::system)->clicked();
  settleUntil([&] { return manager->removeButton("Local Mono", settings::PdfFontSource::system) == nullptr; });
  EXPECT_EQ(manager->removeButton("Local Mono", settings::PdfFontSource::system), nullptr);

  manager->removeButton("Manager Sans", settings::PdfFontSource::downloaded)->clicked();
  // A measured zero differs from the empty optional, so this waits for a finished measurement
  // after the removal, not for a missing one.
  settleUntil([&] { return manager->measuredSize() == std::optional<std::uint64_t>(0); });
  EXPECT_FALSE(fs::exists(regular));
  EXPECT_TRUE(core::runUntilComplete(store.readDownloadedFontList()).empty());
  EXPECT_EQ(manager->removeButton("Manager Sans", settings::PdfFontSource::downloaded), nullptr);
}

}  // namespace
}  // namespace qzv::styles
