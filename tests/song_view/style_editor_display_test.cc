// The style editor on a display: single-style edits (sizes at their ends and typed, bold and italic
// by the family's faces, the family from the picker, reset), and settings mode, whose changes reach
// every style of the chosen scope.
#include "styles/ui/style_editor.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include "chordpro/records/display_settings.h"
#include "styles/style_edit.h"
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

}  // namespace
}  // namespace qzv::styles
