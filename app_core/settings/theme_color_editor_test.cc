// Tests of the colour-theme editor: the colours its buttons start from, what a picked colour does,
// the stored form and the themes the application is built from.
#include "settings/theme_color_editor.h"

#include <gtest/gtest.h>

#include "core/preference_store.h"
#include "core/temp_home.h"
#include "settings/app_theme_provider.h"
#include "settings/preferences_notifier.h"

namespace qzv::settings {
namespace {

using core::runUntilComplete;

// Checks a theme colour editor from its defaults through picking, storing and reloading to the
// application themes built from it. Each test gets a fresh fixture, whose temporary home is
// installed before the preferences are constructed, since members initialise in declaration order.
// Editor calls that return pending work are run to completion before the next check. Slots are
// numbered from 1 in the editor's calls but from 0 in its state arrays, so slot 2 of the light
// variant is light[1].
class ThemeColorEditorTest : public testing::Test {
 protected:
  std::shared_ptr<core::PreferenceStore> store() { return runUntilComplete(core::PreferenceStore::obtain()); }

  core::TempHome& home = core::installTempHome();
  PreferencesNotifier prefs;
};

TEST_F(ThemeColorEditorTest, ButtonsStartFromTheSlotThenItsFallbacks) {
  ThemeColorEditor editor(prefs);
  runUntilComplete(editor.loaded());
  const ColorTheme& light = lightColorThemes(std::nullopt);
  const ColorTheme& dark = darkColorThemes(std::nullopt);
  struct Case {
    int slot;
    bool dark;
    core::Argb expected;
  };
  // Nothing set: the variant's defaults.
  for (const Case& c : {Case{1, true, dark.accent}, Case{1, false, light.accent}, Case{2, true, dark.background},
                        Case{2, false, light.background}, Case{3, true, 0xB3FFFFFF}, Case{3, false, light.bodyText},
                        Case{4, true, 0xB3FFFFFF}, Case{4, false, light.bodyText}, Case{5, true, 0xFF1E1E1E},
                        Case{5, false, light.panel}}) {
    EXPECT_EQ(editor.startingColor(c.slot, c.dark), c.expected) << "slot " << c.slot << " dark " << c.dark;
  }
  EXPECT_EQ(editor.initialColor1(true), dark.accent);
  EXPECT_EQ(editor.initialColor2(false), light.background);

  // Slot 3 follows slot 4 until it has a colour of its own; each variant keeps its own colours.
  runUntilComplete(editor.setColor4(0xFF112233, true));
  EXPECT_EQ(editor.startingColor(3, true), 0xFF112233u);
  EXPECT_EQ(editor.startingColor(3, false), light.bodyText);
  // Slot 4 still holds 0xFF112233 here, so the next check shows that slot 3's own colour wins over
  // the one it was following.
  runUntilComplete(editor.setColor3(0xFF445566, true));
  EXPECT_EQ(editor.startingColor(3, true), 0xFF445566u);
  runUntilComplete(editor.setColor5(0xFF010203, false));
  EXPECT_EQ(editor.startingColor(5, false), 0xFF010203u);
  EXPECT_EQ(editor.startingColor(5, true), 0xFF1E1E1Eu);
  // Slots run from 1 to 5, so 6 is the first number past the end.
  EXPECT_THROW(editor.startingColor(6, true), std::out_of_range);
}

TEST_F(ThemeColorEditorTest, APickedColourIsStoredATransparentOneClearsAndCancelChangesNothing) {
  {
    ThemeColorEditor editor(prefs);
    runUntilComplete(editor.loaded());
    runUntilComplete(editor.applyPicked(1, true, 0xFFAA0000));
    runUntilComplete(editor.applyPicked(2, false, 0xFF00AA00));
    EXPECT_EQ(editor.currentTheme(true).accent, 0xFFAA0000u);
    EXPECT_EQ(editor.currentTheme(false).background, 0xFF00AA00u);
    EXPECT_EQ(editor.currentTheme(false).accent, lightColorThemes(std::nullopt).accent);

    // An empty pick stands for a cancelled dialog: slot 1 keeps 0xFFAA0000 instead of being
    // cleared.
    runUntilComplete(editor.applyPicked(1, true, std::nullopt));
    EXPECT_EQ(editor.state().dark[0], 0xFFAA0000u);
    // The alpha byte is 00, so the pick clears the slot although its other bytes are not zero.
    runUntilComplete(editor.applyPicked(2, false, 0x00123456));
    EXPECT_FALSE(editor.state().light[1]);
    EXPECT_EQ(editor.currentTheme(false).background, lightColorThemes(std::nullopt).background);
  }
  // The colours come back at the next start.
  ThemeColorEditor again(prefs);
  runUntilComplete(again.loaded());
  EXPECT_EQ(again.state().dark[0], 0xFFAA0000u);
  EXPECT_FALSE(again.state().light[1]);
}

TEST_F(ThemeColorEditorTest, UnreadableStoredColoursReadAsUnset) {
  EXPECT_EQ(decodeThemeColorSlots("not json"), ThemeColorSlots{});
  // 4278190335 is 0xFF0000FF and fits in 32 bits, while 4294967296 is 2^32, one too large. Text,
  // null and a negative number also leave their slots unset without spoiling the valid first
  // entry. The sixth entry has no slot, and dark is an object where a list belongs.
  const auto slots = decodeThemeColorSlots(R"({"light":[4278190335,"red",null,-1,4294967296,7],"dark":{}})");
  EXPECT_EQ(slots.light[0], 4278190335u);
  for (std::size_t i = 1; i < 5; ++i) EXPECT_FALSE(slots.light[i]) << i;
  EXPECT_EQ(slots.dark, ThemeColorSlots::Variant{});
  ThemeColorSlots round;
  round.dark[4] = 0xFF1E1E1E;
  EXPECT_EQ(decodeThemeColorSlots(encodeThemeColorSlots(round)), round);
}

TEST_F(ThemeColorEditorTest, TheApplicationsThemesCarryTheEditorsColours) {
  ThemeColorEditor editor(prefs);
  runUntilComplete(editor.loaded());
  AppThemeProvider themes(prefs, &editor);
  // Counted after construction, so that the check below sees just the rebuilds caused by the new
  // colour.
  const int builds = themes.builds();
  runUntilComplete(editor.setColor1(0xFF336699, false));
  EXPECT_EQ(themes.builds(), builds + 1);
  EXPECT_EQ(themes.state().light.colorTheme->accent, 0xFF336699u);
  EXPECT_EQ(themes.state().dark.colorTheme->accent, darkColorThemes(std::nullopt).accent);
}

}  // namespace
}  // namespace qzv::settings
