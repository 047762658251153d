// The setting fields other screens place (the number and monospace fields of the mapping screens,
// the option switch row, the settings section), the typed confirmation of the account deletion,
// the workflow status control and badge, the labelled toolbar button and the sort chip: their
// rules, and every control named.
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <string>
#include <vector>

#include "library/ui/workflow_status.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/confirm_dialogs.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/label_buttons.h"
#include "widgets/ui/setting_fields.h"

namespace qzv::widgets {
namespace {

class SettingFieldsDisplayTest : public testing::DisplayTest {};

TEST_F(SettingFieldsDisplayTest, FieldsChipsAndTheTypedConfirmation) {
  EXPECT_EQ(committedInteger("0", 1, 16), 1);
  EXPECT_EQ(committedInteger(" 20 ", 1, 16), 16);
  EXPECT_EQ(committedInteger("x", 1, 16), std::nullopt);
  EXPECT_TRUE(typedNameConfirms("  my band ", "My Band"));
  EXPECT_FALSE(typedNameConfirms("My Ban", "My Band"));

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
                                                            &control, &row}) {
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

}  // namespace
}  // namespace qzv::widgets
