// The file version tiles of the divergence review and the Wi-Fi sync job's status line, read back
// from the screen.
#include <gtest/gtest.h>
#include <unistd.h>
#include <gtkmm/box.h>
#include <gtkmm/window.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/file_transfer_controls.h"
#include "widgets/ui/screen_pixels.h"

namespace qzv::widgets {
namespace {

class FileTransferControlsDisplayTest : public testing::DisplayTest {};

// The tile of one copy of a file: its size in MiB with two decimals (a dash when unknown), the
// file's image drawn as a preview, a broken-image icon for an image that cannot be read, and a file
// icon for a path that is not there (never a broken image); the status line of a Wi-Fi sync run
// by its state.
TEST_F(FileTransferControlsDisplayTest, FileVersionTilesAndTheWifiSyncJobStatusLine) {
  for (const auto& [bytes, text] : std::vector<std::pair<std::optional<std::int64_t>, std::string>>{
           {0, "0.00 MiB"}, {2621440, "2.50 MiB"}, {1048575, "1.00 MiB"}, {std::nullopt, "\u2014"}}) {
    EXPECT_EQ(fileSizeMiBText(bytes), text);
  }
  const auto dir = std::filesystem::path(core::paths().temporaryDirectory()) / ("qzv-tiles-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto red = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 64, 48);
  red->fill(0xff0000ff);
  red->save((dir / "score.png").string(), "png");
  std::ofstream(dir / "broken.png") << "not an image";
  FileVersionTile preview("Your copy", (dir / "score.png").string(), 81234, true);
  FileVersionTile broken("From Studio Mac", (dir / "broken.png").string(), std::nullopt, true);
  FileVersionTile gone("From Studio Mac", (dir / "missing.png").string(), 5, true);
  FileVersionTile plain("Your copy", (dir / "score.png").string(), 5, false);
  EXPECT_EQ(preview.look(), FileVersionTile::Look::preview);
  EXPECT_EQ(broken.look(), FileVersionTile::Look::brokenImage);
  EXPECT_EQ(gone.look(), FileVersionTile::Look::fileIcon);
  EXPECT_EQ(plain.look(), FileVersionTile::Look::fileIcon);
  EXPECT_EQ(preview.sizeText().get_text(), "0.08 MiB");
  EXPECT_EQ(broken.sizeText().get_text(), "\u2014");

  using State = core::WifiSyncJob::State;
  LanSyncJobStatusLine idle, preparing, copying, summary, failed;
  Gtk::Window window;
  window.set_default_size(420, -1);
  Gtk::Box all(Gtk::ORIENTATION_VERTICAL, 8);
  Gtk::Box tiles(Gtk::ORIENTATION_HORIZONTAL, 12);
  tiles.set_homogeneous(true);
  for (FileVersionTile* t : {&preview, &broken}) tiles.pack_start(*t, true, true);
  all.pack_start(tiles, false, false);
  all.pack_start(gone, false, false);
  for (LanSyncJobStatusLine* line : {&idle, &preparing, &copying, &summary, &failed}) all.pack_start(*line, false, false);
  window.add(all);
  window.show_all();
  idle.set({});
  preparing.set({.state = State::running});
  copying.set({.state = State::running, .currentItem = "take.flac", .filesDone = 1, .filesTotal = 3});
  summary.set({.state = State::done, .summary = "1 of 1 files"});
  failed.set({.state = State::done, .summary = "1 of 1 files", .failure = "Could not reach the other device."});
  settle();
  EXPECT_FALSE(idle.text().get_visible());
  EXPECT_EQ(preparing.text().get_text(), "Syncing\u2026");
  EXPECT_EQ(copying.text().get_text(), "take.flac");
  EXPECT_EQ(summary.text().get_text(), "1 of 1 files");
  EXPECT_FALSE(summary.showsFailure());
  // A failure shows its message and no counts.
  EXPECT_EQ(failed.text().get_text(), "Could not reach the other device.");
  EXPECT_TRUE(failed.showsFailure());
  testing::expectEveryControlNamed(window);
  settleFrames(200);
  const auto shot = testing::WindowPixels::capture(window);
  testing::saveScreen(shot, "file-version-tiles");
  // The preview fills the tile's width, 120 high, in the image's colour.
  const auto redArea = shot.largestRegionOf({255, 0, 0});
  EXPECT_GE(redArea.bounds.height, 110);
  EXPECT_GE(redArea.bounds.width, preview.get_allocated_width() - 12);
  window.remove();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qzv::widgets
