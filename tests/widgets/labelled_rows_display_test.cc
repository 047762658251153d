// Labelled rows: the label and control sit side by side while both fit, and stack (label above,
// control at least 28 high) when the control's share, its text or the label's lines do not fit;
// and the compact rows the settings pages, device panels and lists build their panels from.
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/entry.h>
#include <gtkmm/main.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/scale.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "core/task.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/compact_rows.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/labelled_rows.h"
#include "widgets/ui/list_rows.h"
#include "widgets/ui/theme_service.h"

namespace qzv::widgets {
namespace {

TEST(LabelledRowRules, SideBySideOnlyWhenShareTextAndLabelFit) {
  struct Case {
    double width, scale, text, extra;
    int lines;
    bool sideBySide;
  } cases[] = {
      {400, 1, 100, 0, 2, true},   // control share 210
      {400, 1, 100, 0, 3, false},  // label needs a third line
      {400, 1, 176, 0, 1, true},   // 176 + 34 fills the share exactly
      {400, 1, 150, 40, 1, false}, // the extra element pushes it over
      {150, 1, 10, 0, 1, false},   // share 75.6 is under 80
      {300, 2, 10, 0, 1, false},   // share 156 is under 80 x 2
      {300, 1.5, 10, 0, 1, true},  // share 156 is at least 120
  };
  for (const auto& c : cases) {
    EXPECT_EQ(labelledControlRowSideBySide(c.width, c.scale, c.text, c.extra, c.lines), c.sideBySide)
        << c.width << " " << c.scale << " " << c.text << " " << c.extra << " " << c.lines;
  }
  EXPECT_TRUE(labelledListRowSideBySide(400, 176, 2));
  EXPECT_FALSE(labelledListRowSideBySide(400, 177, 2));
  EXPECT_FALSE(labelledListRowSideBySide(400, 10, 3));
  EXPECT_TRUE(labelledListRowSideBySide(100, 10, 1));  // a list row has no minimum share
}

class LabelledRowsDisplayTest : public widgets::testing::DisplayTest {
 protected:
  static int allocateAt(Gtk::Widget& row, int width) {
    int minH = 0, natH = 0;
    row.get_preferred_height_for_width(width, minH, natH);
    Gtk::Allocation a(0, 0, width, natH);
    row.size_allocate(a);
    return natH;
  }
};

// A drawn button of a list row that counts how often its accessible is asked for.
class CountedDrawnButton : public DrawnContentButton<Gtk::Button> {
 public:
  CountedDrawnButton() : DrawnContentButton(DrawnButtonLook{"Accept", {}, 16}) {}
  int asked = 0;

 protected:
  Glib::RefPtr<Atk::Object> get_accessible_vfunc() override {
    ++asked;
    return DrawnContentButton::get_accessible_vfunc();
  }
};

TEST_F(LabelledRowsDisplayTest, AListRowsButtonMakesItsAccessibleWhenAskedWithWhatItWasNamed) {
  Gtk::Window window;
  CountedDrawnButton button;
  setAccessible(button, "Accept the share", ATK_ROLE_PUSH_BUTTON, "From Ann");
  window.add(button);
  window.show_all();
  settle();
  // Named, shown and drawn: no accessible yet.
  EXPECT_EQ(button.asked, 0);
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(button.gobj()));
  ASSERT_NE(accessible, nullptr);
  EXPECT_STREQ(atk_object_get_name(accessible), "Accept the share");
  EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_PUSH_BUTTON);
  EXPECT_STREQ(atk_object_get_description(accessible), "From Ann");
  // Once made, a new name goes straight into it.
  setAccessible(button, "Accept");
  setAccessibleValue(button, "From Bo");
  EXPECT_STREQ(atk_object_get_name(accessible), "Accept");
  EXPECT_STREQ(atk_object_get_description(accessible), "From Bo");
  EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_PUSH_BUTTON);
  testing::expectEveryControlNamed(window);
}

// A menu button that watches the arrow GTK gives it.
class WatchedMenuButton : public Gtk::MenuButton {
 public:
  WatchedMenuButton() {
    if (auto* arrow = get_child())
      g_object_weak_ref(G_OBJECT(arrow->gobj()), [](gpointer gone, GObject*) { *static_cast<bool*>(gone) = true; },
                        &arrowGone);
  }
  bool arrowGone = false;
};

TEST_F(LabelledRowsDisplayTest, ADrawnMenuButtonLeavesNoArrowBehind) {
  Gtk::Window window;
  DrawnContentButton<WatchedMenuButton> button(DrawnButtonLook{{}, "view-more-symbolic", 16});
  // The arrow GTK made is gone, not only taken out (a leftover would keep its style context).
  EXPECT_TRUE(button.arrowGone);
  EXPECT_EQ(button.get_child(), nullptr);
  setAccessible(button, "More actions", ATK_ROLE_TOGGLE_BUTTON);
  window.add(button);
  window.show_all();
  settle();
  EXPECT_GT(button.get_allocated_width(), 16);
  testing::expectEveryControlNamed(window);
}

TEST_F(LabelledRowsDisplayTest, ControlRowStacksWhenNarrowAndNamesItsControl) {
  Gtk::Window window;
  Gtk::Entry entry;
  // An entry asks for 150 px by default, and GTK measures a row no narrower than it asks for: a
  // few characters keep the narrow width below the row's minimum.
  entry.set_width_chars(4);
  LabelledControlRow row("Tuning", entry, "Standard");
  window.add(row);
  window.show_all();
  settle();
  EXPECT_EQ(accessibleName(entry), "Tuning");
  testing::expectEveryControlNamed(window);

  const int wideHeight = allocateAt(row, 400);
  EXPECT_TRUE(row.sideBySide());
  EXPECT_GE(wideHeight, 28);
  EXPECT_EQ(row.label().get_allocation().get_x(), 0);
  EXPECT_EQ(entry.get_allocation().get_x(), 189);  // 46 % of 390, then the 10 gap
  EXPECT_EQ(entry.get_allocation().get_width(), 211);

  const int narrowHeight = allocateAt(row, 140);
  EXPECT_FALSE(row.sideBySide());
  EXPECT_EQ(entry.get_allocation().get_x(), 0);
  EXPECT_EQ(entry.get_allocation().get_width(), 140);
  EXPECT_GE(entry.get_allocation().get_y(), row.label().get_allocation().get_height() + 2);
  EXPECT_GE(entry.get_allocation().get_height(), 28);
  EXPECT_GT(narrowHeight, wideHeight);

  // A long chosen value no longer fits beside the label.
  row.setControlText(std::string(60, 'W'));
  allocateAt(row, 400);
  EXPECT_FALSE(row.sideBySide());
}

TEST_F(LabelledRowsDisplayTest, ControlRowWithVariantsShowsTheOneThatFitsOrStacks) {
  Gtk::Window window;
  Gtk::Entry entry;
  entry.set_width_chars(4);
  Gtk::Button link;
  setAccessible(link, "Link");
  link.set_size_request(20, 20);
  const std::string full = "Distance between the chord line and the lyric line below it";
  LabelledControlRow row(full, entry, "");
  row.setLabelVariants({"Chord distance"});
  row.addLabelTrailer(link);
  row.setValueText("12 pt");  // placed before the side button
  Gtk::Label& value = row.valueLabel();
  window.add(row);
  window.show_all();
  settle();
  testing::expectEveryControlNamed(window);
  EXPECT_EQ(accessibleName(entry), full);

  // 1800 wide: the whole label fits its line, the value and the side button after it.
  // Each check follows the row's own allocation at once: a turn of the main loop would let the
  // window lay the row out again at the window's width (a label change queues a resize).
  allocateAt(row, 1800);
  EXPECT_TRUE(row.sideBySide());
  EXPECT_EQ(row.label().get_text(), full);
  EXPECT_LT(link.get_allocation().get_x() + 20, entry.get_allocation().get_x());
  EXPECT_GT(link.get_allocation().get_x(), value.get_allocation().get_x());
  // 450 wide: only the shorter variant fits beside the value and the button.
  allocateAt(row, 450);
  EXPECT_TRUE(row.sideBySide());
  EXPECT_EQ(row.label().get_text(), "Chord distance");
  // 300 wide with a label that has no shorter variant fitting: stacked, the whole label above.
  row.setLabelVariants({std::string(40, 'M')});
  allocateAt(row, 300);
  EXPECT_FALSE(row.sideBySide());
  EXPECT_EQ(row.label().get_text(), full);
  EXPECT_EQ(entry.get_allocation().get_x(), 0);
}

// A compact row of a slider: the slider takes the compact look; with a long label the row stacks
// 300 wide and sits side by side 800 wide.
TEST_F(LabelledRowsDisplayTest, CompactSliderRowStacksOnlyWhenNarrow) {
  Gtk::Window window;
  Gtk::Scale slider(Gtk::Adjustment::create(1, 0.5, 3));
  LabelledControlRow row("Size of the chord symbols above the lyrics", slider, "");
  row.setLabelVariants({"Chord size"});
  window.add(row);
  window.show_all();
  settle();
  EXPECT_TRUE(slider.get_style_context()->has_class("compact-slider"));
  allocateAt(row, 300);
  EXPECT_TRUE(row.sideBySide());
  EXPECT_EQ(row.label().get_text(), "Chord size");
  row.setLabelVariants({});
  allocateAt(row, 300);
  EXPECT_FALSE(row.sideBySide());
  allocateAt(row, 800);
  EXPECT_TRUE(row.sideBySide());
  EXPECT_GE(slider.get_allocation().get_height(), 28);
}

TEST_F(LabelledRowsDisplayTest, ListRowHoldsItsTrailingElementsAndTheirTextCountsAgainstTheLabel) {
  Gtk::Window window;
  Gtk::Entry plainEntry, shortEntry, longEntry;
  Gtk::Label shortValue("+2"), longValue(std::string(40, 'M'));
  Gtk::Button shortReset, longReset;
  setAccessible(shortReset, "Reset");
  setAccessible(longReset, "Reset");
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
  LabelledListRow plain({"Capo", "Fret"}, plainEntry, "2");
  LabelledListRow shortTrail({"Capo", "Fret"}, shortEntry, "2", &shortValue, "+2", &shortReset);
  LabelledListRow longTrail({"Capo", "Fret"}, longEntry, "2", &longValue, longValue.get_text(), &longReset);
  for (auto* row : {&plain, &shortTrail, &longTrail}) box.add(*row);
  window.add(box);
  window.show_all();
  settle();
  testing::expectEveryControlNamed(window);
  for (auto* row : {&plain, &shortTrail, &longTrail}) allocateAt(*row, 400);
  EXPECT_TRUE(plain.sideBySide());
  EXPECT_TRUE(shortTrail.sideBySide());
  EXPECT_FALSE(longTrail.sideBySide());
  // Side by side, the value and the further button follow the label inside its share, in order.
  const auto label = shortTrail.label().get_allocation();
  const auto value = shortValue.get_allocation();
  const auto reset = shortReset.get_allocation();
  const auto entry = shortEntry.get_allocation();
  EXPECT_GE(value.get_x(), label.get_x() + label.get_width());
  EXPECT_GE(reset.get_x(), value.get_x() + value.get_width());
  EXPECT_LE(reset.get_x() + reset.get_width(), entry.get_x());
  // Stacked, they stay on the label's line, above the control.
  EXPECT_LT(longReset.get_allocation().get_y(), longEntry.get_allocation().get_y());
}

TEST_F(LabelledRowsDisplayTest, CompactSwitchAndRuleKeepTheirSizes) {
  Gtk::Window window;
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
  CompactLabelledSwitch line("Show the verse label", true);
  HorizontalRule rule;
  box.add(line);
  box.add(rule);
  window.add(box);
  window.show_all();
  settle();
  testing::expectEveryControlNamed(window);
  EXPECT_EQ(accessibleName(line.toggle()), "Show the verse label");
  EXPECT_TRUE(line.toggle().get_active());
  int minW = 0, natW = 0, minH = 0, natH = 0;
  line.get_children().back()->get_preferred_width(minW, natW);
  line.get_children().back()->get_preferred_height(minH, natH);
  EXPECT_EQ(natW, 60);
  EXPECT_EQ(natH, 28);
  rule.get_preferred_height(minH, natH);
  EXPECT_EQ(natH, 1 + 6 + 6);  // the line and its room above and below
}

TEST_F(LabelledRowsDisplayTest, CompactRowsShowTheirOwnersValuesAndReportTaps) {
  Gtk::Window window;
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  window.add(*column);

  EXPECT_EQ(AccountRow::badgeText({"Ann", "  ann@example.org ", "c1"}), "Ann <ann@example.org>");
  EXPECT_EQ(AccountRow::badgeText({"Ann", "   ", std::nullopt}), "Ann");
  auto* account = Gtk::make_managed<AccountRow>(AccountRowData{"Ann", " ", "c1"});
  EXPECT_FALSE(account->emailShown());
  ASSERT_NE(account->badge(), nullptr);
  column->pack_start(*account, false, false);

  core::TextStyle notes;
  notes.size = 12;
  auto* loading = Gtk::make_managed<ExpandableTextSection>("Release notes", std::nullopt, notes);
  EXPECT_TRUE(loading->loading());
  ExpandableTextSection loaded("Release notes", std::string("**New** things"), notes);
  EXPECT_FALSE(loaded.loading());
  EXPECT_EQ(loaded.shownText(), "New things");
  column->pack_start(*loading, false, false);

  ChordColorPreview dotOnly(false);
  EXPECT_EQ(dotOnly.dots().size(), 1u);
  auto* preview = Gtk::make_managed<ChordColorPreview>(true);
  EXPECT_EQ(preview->dots().size(), 3u);
  // A tap opens the preferences on the first tab at the chord colours' section.
  struct Opener : PreferencesDialogOpener {
    std::vector<std::pair<int, std::optional<int>>> opened;
    void openPreferencesDialog(Gtk::Widget&, int tab, std::optional<int> section) override {
      opened.emplace_back(tab, section);
    }
  };
  auto opener = std::make_shared<Opener>();
  core::seams().provide<PreferencesDialogOpener>(opener);
  preview->open();
  const auto& opened = opener->opened;
  EXPECT_EQ(opened, (std::vector<std::pair<int, std::optional<int>>>{{0, 4}}));
  column->pack_start(*preview, false, false);
  window.show_all();
  settle();
  // Narrower than its row, the preview draws the row scaled down, and takes less height.
  int minW = 0, natW = 0;
  preview->get_preferred_width(minW, natW);
  const int fullHeight = allocateAt(*preview, natW);
  EXPECT_DOUBLE_EQ(preview->shownScale(), 1.0);
  const int narrowHeight = allocateAt(*preview, natW * 3 / 4);
  EXPECT_NEAR(preview->shownScale(), 0.75, 0.01);
  EXPECT_LT(narrowHeight, fullHeight);
  EXPECT_LT(minW, natW);
  // Drawn, the row ends within the narrower width.
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, natW, fullHeight);
  gtk_widget_draw(GTK_WIDGET(preview->gobj()), Cairo::Context::create(surface)->cobj());
  surface->flush();
  int rightmost = -1;
  for (int y = 0; y < fullHeight; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(surface->get_data() + y * surface->get_stride());
    for (int x = 0; x < natW; ++x) {
      if ((row[x] >> 24) != 0) rightmost = std::max(rightmost, x);
    }
  }
  EXPECT_GT(rightmost, natW / 2);
  EXPECT_LE(rightmost, natW * 3 / 4 + 1);
  column->pack_start(*Gtk::make_managed<SideIconButton>("insert-link-symbolic", "Linked", [] {}), false, false);
  window.show_all();
  settle();
  testing::expectEveryControlNamed(window);
}

}  // namespace
}  // namespace qzv::widgets
