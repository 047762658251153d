// The small controls that other screens place: their rules, the path box's opener (an argument
// vector through a recording opener on PATH), the picker rows and the choice of a new owner, and
// every control named.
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
#include "widgets/ui/label_buttons.h"
#include "widgets/ui/path_box.h"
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
