// The small controls that other screens place: their rules, the path box's opener (an argument
// vector through a recording opener on PATH), the picker rows and the choice of a new owner, the
// file version tiles and the Wi-Fi sync job's status line, and every control named.
#include <gtest/gtest.h>
#include <unistd.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/paths.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/display_test_support.h"
#include "library/ui/workflow_status.h"
#include "widgets/ui/confirm_dialogs.h"
#include "widgets/ui/file_transfer_controls.h"
#include "widgets/ui/label_buttons.h"
#include "widgets/ui/path_box.h"
#include "widgets/ui/screen_pixels.h"
#include "widgets/ui/setting_fields.h"

namespace qzv::widgets {
namespace {

class SmallControlsDisplayTest : public testing::DisplayTest {};

TEST_F(SmallControlsDisplayTest, SmallControlsOfOtherScreens) {
  EXPECT_EQ(committedInteger("0", 1, 16), 1);
  EXPECT_EQ(committedInteger(" 20 ", 1, 16), 16);
  EXPECT_EQ(committedInteger("x", 1, 16), std::nullopt);
  EXPECT_TRUE(typedNameConfirms("  my band ", "My Band"));
  EXPECT_FALSE(typedNameConfirms("My Ban", "My Band"));
  EXPECT_EQ(openFolderCommand("/tmp/a b/-x \"q\"/file.txt"),
            (std::vector<std::string>{"xdg-open", "/tmp/a b/-x \"q\""}));
  EXPECT_EQ(openFolderCommand("-dir/file").back(), "./-dir");

  // The number field: 0 shows and reports the minimum; a word restores the value silently.
  std::vector<int> reported;
  IntegerSettingField number("Channel", "MIDI channel", 5, 1, 16, [&](int v) { reported.push_back(v); });
  number.set_text("0");
  number.commit();
  EXPECT_EQ(number.get_text(), "1");
  number.set_text("x");
  number.commit();
  EXPECT_EQ(number.get_text(), "1");
  EXPECT_EQ(reported, (std::vector<int>{1}));

  TypeToConfirmDialog confirm("My Band", "Delete", "Type the name");
  EXPECT_FALSE(confirm.confirmButton().get_sensitive());
  confirm.field().set_text(" my band ");
  EXPECT_TRUE(confirm.confirmButton().get_sensitive());

  // The path box opens the folder through the opener with the folder as one argument.
  // A folder of this run's own: suites running at once must not share the recorded arguments.
  const auto dir = std::filesystem::path(core::paths().temporaryDirectory()) /
                   ("qzv-opener-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto record = dir / "args.txt";
  {
    std::ofstream script(dir / "xdg-open");
    script << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << record.string() << "'\n";
  }
  std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
  const std::string oldPath = g_getenv("PATH") ? g_getenv("PATH") : "";
  g_setenv("PATH", (dir.string() + ":" + oldPath).c_str(), TRUE);
  const std::filesystem::path odd = dir / "-odd \"name\" 'x'" / "report.txt";
  PathBox box(odd);
  box.openButton().clicked();
  settleUntil([&] { return std::filesystem::exists(record) && std::filesystem::file_size(record) > 0; });
  g_setenv("PATH", oldPath.c_str(), TRUE);
  std::ifstream in(record);
  std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(args, odd.parent_path().string() + "|");
  std::filesystem::remove_all(dir);
  box.copyButton().clicked();
  EXPECT_TRUE(box.showsCopied());

  int status = -1;
  library::ui::WorkflowStatusControl control(2, [&](int v) { status = v; });
  control.circles().front()->clicked();
  EXPECT_EQ(status, 1);
  bool option = false;
  OptionSwitchRow row("Show chords", false, [&](bool v) { option = v; });
  row.toggle().set_active(true);
  EXPECT_TRUE(option);
  EXPECT_FALSE(row.toggle().get_active());  // the caller decides

  Gtk::Window window;
  Gtk::Box all(Gtk::ORIENTATION_VERTICAL);
  Gtk::Label child("child");
  LabelledToolbarButton toolbar("Add scene", "list-add-symbolic", [] {});
  SortOrderChip chip("Title", true, true, [] {});
  library::ui::WorkflowStatusBadge badge(std::nullopt, [] {}, 14);
  MonospaceSettingField address("Address", "OSC address", 160, [](const std::string&) {});
  SettingsSection section("emblem-system-symbolic", "Backups", child, true, [](bool) {});
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&toolbar, &chip, &badge, &address, &section, &number,
                                                            &control, &row, &box}) {
    all.pack_start(*w, Gtk::PACK_SHRINK);
  }
  window.add(all);
  window.show_all();
  settle();
  testing::expectEveryControlNamed(window);
  // The toolbar button keeps its icon while the whole label fits beside it.
  EXPECT_TRUE(toolbar.iconShown());
  int minimum = 0, natural = 0;
  toolbar.get_preferred_width(minimum, natural);
  Gtk::Allocation narrow(0, 0, minimum, 28), wide(0, 0, 400, 28);
  toolbar.size_allocate(narrow);
  EXPECT_FALSE(toolbar.iconShown());
  toolbar.size_allocate(wide);
  EXPECT_TRUE(toolbar.iconShown());
  // The chip follows the list's order; the badge tells its status.
  EXPECT_TRUE(chip.active() && chip.arrowShown());
  chip.setOrder(false, true);
  EXPECT_FALSE(chip.active() || chip.arrowShown());
  EXPECT_EQ(badge.get_tooltip_text(), "Workflow status: none");
  window.remove();
}

// The tile of one copy of a file: its size in MiB with two decimals (a dash when unknown), the
// file's image drawn as a preview, a broken-image icon for an image that cannot be read, and a file
// icon for a path that is not there (never a broken image); the status line of a Wi-Fi sync run
// by its state.
TEST_F(SmallControlsDisplayTest, FileVersionTilesAndTheWifiSyncJobStatusLine) {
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

TEST_F(SmallControlsDisplayTest, PickerRowsAndTheNewOwnerChoice) {
  int picked = 0;
  LiveSongPickerRow untitled("", "  ", [&] { ++picked; });
  EXPECT_EQ(untitled.shownTitle(), "\u2014");
  LiveSongPickerRow row("Intro", " Band ", [&] { ++picked; });
  EXPECT_EQ(accessibleName(row), "Intro, Band");
  row.clicked();
  EXPECT_EQ(picked, 1);

  NewOwnerChoicePanel panel({{"u1", "Ann"}, {"u2", "Bo"}}, "New owner", "Transfer ownership");
  EXPECT_EQ(panel.chosen().userId, "u1");
  panel.rows()[1]->set_active(true);
  EXPECT_EQ(panel.chosen().userId, "u2");
  testing::expectEveryControlNamed(panel);
}

}  // namespace
}  // namespace qzv::widgets
