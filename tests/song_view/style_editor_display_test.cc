// The style editor on a display: single-style edits (sizes at their ends and typed, bold and italic
// by the family's faces, the family from the picker, reset), and settings mode, whose changes reach
// every style of the chosen scope.
#include "styles/ui/style_editor.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include "chordpro/records/display_settings.h"
#include "styles/style_edit.h"
#include "styles/ui/compact_rows.h"
#include "styles/ui/display_layout_choice.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/display_test_support.h"

namespace qzv::styles {
namespace {

class StyleEditorDisplayTest : public widgets::testing::DisplayTest {};

TEST_F(StyleEditorDisplayTest, SingleStyleEditsReportEveryChangeAndResetToTheOpeningStyle) {
  chordpro::SongTextStyle start;
  start.fontSize = 9;
  std::vector<chordpro::SongTextStyle> reported;
  StyleEditorOptions options;
  options.title = "Chorus";
  options.style = start;
  options.onStyle = [&](const chordpro::SongTextStyle& s) { reported.push_back(s); };
  Gtk::Window window;
  auto* editor = Gtk::make_managed<StyleEditor>(options);
  window.add(*editor);
  window.show_all();
  settle();

  editor->decreaseButton().clicked();
  editor->decreaseButton().clicked();
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported.back().fontSize, 8);  // 8 is the smallest
  EXPECT_EQ(editor->sizeField().get_text(), "8");
  const struct {
    const char* typed;
    double size;
    const char* shown;
  } typed[] = {{"7", 8, "8"}, {"100", 80, "80"}, {"12.4", 12.4, "12"}, {"letters", 12.4, "12"}};
  for (const auto& t : typed) {
    editor->sizeField().set_text(t.typed);
    editor->commitFontSizeText();
    EXPECT_EQ(editor->current().fontSize, t.size) << t.typed;
    EXPECT_EQ(editor->sizeField().get_text(), t.shown) << t.typed;
  }
  const std::size_t beforeLetters = reported.size();
  editor->sizeField().set_text("abc");
  editor->commitFontSizeText();
  EXPECT_EQ(reported.size(), beforeLetters);  // nothing reported for letters

  // Oswald has no italic face: the toggle is off and disabled even with italic on.
  ASSERT_TRUE(editor->fontPicker().choose("Oswald"));
  EXPECT_EQ(reported.back().fontFamily, std::optional<std::string>("Oswald"));
  editor->commit(editor->current().copyWith({.italic = true}));
  EXPECT_FALSE(editor->italicToggle().get_sensitive());
  EXPECT_FALSE(editor->italicToggle().get_active());
  EXPECT_TRUE(editor->boldToggle().get_sensitive());
  ASSERT_TRUE(editor->fontPicker().choose(""));  // the system default clears the family
  EXPECT_FALSE(reported.back().fontFamily);

  editor->applyPickedColor(0xFF112233u);
  EXPECT_EQ(reported.back().color, std::optional<chordpro::ArgbColor>(0xFF112233u));
  editor->applyPickedColor(0x00000000u);
  EXPECT_FALSE(reported.back().color);
  widgets::testing::expectEveryControlNamed(window);

  editor->reset();
  EXPECT_EQ(reported.back().fontSize, 9);
  EXPECT_EQ(editor->sizeField().get_text(), "9");
}

TEST_F(StyleEditorDisplayTest, SettingsModeChangesEveryStyleOfItsScope) {
  chordpro::DisplaySettings settings;
  settings.customBlockStyles = {{"Solo", chordpro::SongTextStyle{}}};
  settings = mapDisplayTextStyles(
      settings, [](const chordpro::SongTextStyle& s, bool) { return s.copyWith({.fontSize = 16.0}); },
      DisplayStyleScope::allStyles);
  std::optional<chordpro::DisplaySettings> reported;
  StyleEditorOptions options;
  options.title = "All sections";
  options.settingsMode = true;
  options.settings = settings;
  options.onSettings = [&](const chordpro::DisplaySettings& s) { reported = s; };
  Gtk::Window window;
  auto* editor = Gtk::make_managed<StyleEditor>(options);
  window.add(*editor);
  window.show_all();
  settle();
  EXPECT_EQ(editor->sizeField().get_text(), "16");
  editor->increaseButton().clicked();
  editor->increaseButton().clicked();
  ASSERT_TRUE(reported);
  EXPECT_EQ(reported->titleStyle.fontSize, 18);
  EXPECT_EQ(reported->customBlockStyles[0].second.fontSize, 18);
  ASSERT_NE(editor->scopeChip(DisplayStyleScope::bodyOnly), nullptr);
  editor->scopeChip(DisplayStyleScope::bodyOnly)->clicked();
  EXPECT_EQ(editor->scope(), DisplayStyleScope::bodyOnly);
  EXPECT_EQ(reported->titleStyle.fontSize, 16);
  EXPECT_EQ(reported->verseStyle.fontSize, 18);
  widgets::testing::expectEveryControlNamed(window);
  editor->reset();
  EXPECT_EQ(reported->verseStyle.fontSize, 16);
}

TEST_F(StyleEditorDisplayTest, TheLayoutChoiceStartsOnTheFirstLayoutAndGivesTheTappedOne) {
  database::DisplayLayout stage, home;
  stage.id = "a";
  stage.name = "Stage";
  home.id = "b";
  home.name = "Home";
  std::optional<std::string> chosen;
  int closed = 0;
  DisplayLayoutChoiceDialog dialog({stage, home});
  dialog.setCloser([&](std::any result) {
    ++closed;
    if (const auto* layout = std::any_cast<database::DisplayLayout>(&result)) chosen = layout->id;
  });
  dialog.show();
  settle();
  EXPECT_EQ(dialog.selected().id, "a");
  EXPECT_TRUE(dialog.row(0).get_active());
  widgets::testing::expectEveryControlNamed(dialog);
  dialog.confirmButton().clicked();
  EXPECT_EQ(chosen, std::optional<std::string>("a"));
  dialog.row(1).clicked();
  EXPECT_EQ(dialog.selected().id, "b");
  EXPECT_FALSE(dialog.row(0).get_active());
  dialog.confirmButton().clicked();
  EXPECT_EQ(chosen, std::optional<std::string>("b"));
  chosen.reset();
  dialog.cancelButton().clicked();
  EXPECT_EQ(closed, 3);
  EXPECT_FALSE(chosen);
}

TEST_F(StyleEditorDisplayTest, CompactRowsShowTheirOwnersValuesAndReportTaps) {
  Gtk::Window window;
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  window.add(*column);

  // A marker as the last child leaves no right group; one in the middle splits the children.
  auto* a = Gtk::make_managed<Gtk::Button>("A");
  auto* b = Gtk::make_managed<Gtk::Button>("B");
  SplitToolbar onlyLeft({a, nullptr});
  EXPECT_EQ(onlyLeft.rightGroup(), nullptr);
  EXPECT_EQ(onlyLeft.leftGroup().get_children().size(), 1u);
  auto* split = Gtk::make_managed<SplitToolbar>(std::vector<Gtk::Widget*>{Gtk::make_managed<Gtk::Button>("C"), nullptr, b});
  ASSERT_NE(split->rightGroup(), nullptr);
  EXPECT_EQ(split->rightGroup()->get_children().size(), 1u);
  column->pack_start(*split, false, false);

  // No items: the heading and the empty message only; with items, a check reports its item.
  CheckListSection empty("Bands", "No bands", {}, {}, true, {});
  EXPECT_TRUE(empty.emptyShown());
  std::vector<std::string> toggled;
  auto* list = Gtk::make_managed<CheckListSection>(
      "Bands", "No bands", std::vector<CheckListItem>{{"x", "Band X"}, {"y", "Band Y"}}, std::set<std::string>{"y"},
      true, [&](const CheckListItem& item) { toggled.push_back(item.id); });
  ASSERT_NE(list->check("y"), nullptr);
  EXPECT_TRUE(list->check("y")->get_active());
  list->check("x")->clicked();
  EXPECT_EQ(toggled, std::vector<std::string>{"x"});
  column->pack_start(*list, false, false);

  // A fully transparent colour shows the block mark; a tap reaches the owner.
  int taps = 0;
  auto* none = Gtk::make_managed<ColorChoiceRow>("Chorus colour", "Chorus", 0x00FF0000u, [&] { ++taps; });
  EXPECT_TRUE(none->showsNoColor());
  EXPECT_FALSE(ColorChoiceRow("Verse colour", "", 0xFF00FF00u, {}).showsNoColor());
  none->clicked();
  EXPECT_EQ(taps, 1);
  column->pack_start(*none, false, false);

  // The switch row reports the opposite of its value and keeps showing the owner's value.
  std::vector<bool> switched;
  auto* row = Gtk::make_managed<SwitchRow>("Metronome", true, [&](bool v) { switched.push_back(v); });
  row->click();
  row->setValue(false);
  row->click();
  EXPECT_EQ(switched, (std::vector<bool>{false, true}));
  column->pack_start(*row, false, false);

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

  std::vector<double> moves;
  auto* handle = Gtk::make_managed<RowResizeHandle>([&](double dy) { moves.push_back(dy); });
  handle->dragFrom(100);
  handle->dragTo(112);
  handle->dragTo(105);
  EXPECT_EQ(moves, (std::vector<double>{12, -7}));
  column->pack_start(*handle, false, false);

  ChordColorPreview dotOnly(false);
  EXPECT_EQ(dotOnly.dots().size(), 1u);
  auto* preview = Gtk::make_managed<ChordColorPreview>(true);
  EXPECT_EQ(preview->dots().size(), 3u);
  column->pack_start(*preview, false, false);
  column->pack_start(*Gtk::make_managed<SideIconButton>("insert-link-symbolic", "Linked", [] {}), false, false);
  column->pack_start(*Gtk::make_managed<SettingsSectionHeading>("Chords"), false, false);
  window.show_all();
  settle();
  widgets::testing::expectEveryControlNamed(window);
}

}  // namespace
}  // namespace qzv::styles
