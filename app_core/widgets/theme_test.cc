// Tests of the colour themes, their theme data and the shared text styles and colour accessors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include <pango/pangocairo.h>

#include "settings/readable_text.h"
#include "settings/theme_data.h"
#include "styles/fonts.h"
#include "widgets/text_measure.h"
#include "widgets/theme_colors.h"
#include "widgets/toolbar_look.h"

namespace qzv::widgets {
namespace {

using settings::Brightness;
using settings::ColorTheme;

// Pins the values and rules of the colour themes, the theme data and style sheet built from them,
// the accessors the screens use, and the toolbar look. Most tests take a theme by its id, build
// its data and compare single colours or sizes with literals or with the settings functions. Two
// tests lean on things outside the program: the font test needs the bundled font folder, and the
// generated scheme is compared with the output of a node script. The themes come from the light
// and dark lists, so a theme added there is also covered by the contrast and scheme tests.
TEST(ColorThemes, LookupFallsBackToEachListsDefault) {
  EXPECT_EQ(settings::lightColorThemes(std::string("githubLight")).background, 0xFFFFFFFFu);
  EXPECT_EQ(settings::lightColorThemes(std::string("githubLight")).onAccent, 0xFFFFFFFFu);
  EXPECT_EQ(settings::lightColorThemes(std::string("githubLight")).accent, 0xFF0969DAu);
  for (const std::optional<std::string>& id : {std::optional<std::string>{}, std::optional<std::string>("nope"),
                                                std::optional<std::string>("tamberloDark"),
                                                std::optional<std::string>("")}) {
    EXPECT_EQ(settings::lightColorThemes(id).id, "tamberloLight");
  }
  // The fallback also holds the other way round: a light id is unknown to the dark list.
  EXPECT_EQ(settings::darkColorThemes(std::string("tamberloLight")).id, "tamberloDark");
  // The label key need not resemble the id, so a label must be looked up through the theme and not
  // built from its id.
  EXPECT_EQ(settings::darkColorThemes(std::string("githubDark")).labelKey, "colorThemeDeepseaDark");
  // Adding or removing a theme has to change these counts too.
  EXPECT_EQ(settings::lightThemeList().size(), 8u);
  EXPECT_EQ(settings::darkThemeList().size(), 8u);
}

TEST(ColorThemes, LabelsAreFixedAndUnknownKeysPassThrough) {
  EXPECT_EQ(settings::colorThemeLabels("colorThemeTerraLight"), "terra-light");
  EXPECT_EQ(settings::colorThemeLabels("colorThemeTamberloDark"), "Tamberlo Korvel-dark");
  EXPECT_EQ(settings::colorThemeLabels("colorThemeOceanLight"), "ocean-light");
  // An unknown key comes back unchanged, so a missing label shows up as its key and not as blank
  // text.
  EXPECT_EQ(settings::colorThemeLabels("someOtherKey"), "someOtherKey");
}

TEST(ColorThemes, TranslucentBordersOfTheDefaultDarkThemeStayTranslucent) {
  const ColorTheme& t = settings::darkColorThemes(std::nullopt);
  // The top byte is the alpha: 0x3D is 61 of 255, about 24 % white.
  EXPECT_EQ(t.border, 0x3DFFFFFFu);
  EXPECT_EQ(t.borderStrong, 0x4DFFFFFFu);
  EXPECT_EQ(t.bodyText, 0xB3FFFFFFu);
  EXPECT_EQ(t.mutedText, 0x62FFFFFFu);
  // 0x62 is 98, and 98 / 255 is 0.384: the style sheet must write the alpha with three decimals
  // and not flatten the colour.
  EXPECT_THAT(settings::appThemeCss(settings::buildAppThemeData(t), 1.0), testing::HasSubstr("rgba(255, 255, 255, 0.384)"));
}

TEST(ColorThemes, LerpSwitchesIdentityAtHalfAndBlendsColours) {
  const ColorTheme& a = settings::lightColorThemes(std::nullopt);
  const ColorTheme& b = settings::darkColorThemes(std::nullopt);
  // Without a second theme there is nothing to blend toward, and the first comes back whole,
  // whatever the position.
  EXPECT_EQ(ColorTheme::lerp(a, nullptr, 0.7), a);
  EXPECT_EQ(ColorTheme::lerp(a, &b, 0.49).id, "tamberloLight");
  // Id and brightness cannot be blended, so they switch in one step, and exactly one half already
  // belongs to the second theme.
  EXPECT_EQ(ColorTheme::lerp(a, &b, 0.5).id, "tamberloDark");
  EXPECT_EQ(ColorTheme::lerp(a, &b, 0.5).brightness, Brightness::dark);
  // NaN compares false with every number; this pins the side it lands on, the second theme.
  EXPECT_EQ(ColorTheme::lerp(a, &b, NAN).id, "tamberloDark");
  EXPECT_EQ(ColorTheme::lerp(a, &b, 0.0).background, a.background);
  EXPECT_EQ(ColorTheme::lerp(a, &b, 1.0).border, b.border);
  // Half way between #FFFFFF9F2 and #121510, alpha included for the translucent border.
  const ColorTheme mid = ColorTheme::lerp(a, &b, 0.5);
  // Blended channels round to the nearest step: 255 and 18 average 136.5, which becomes 137.
  EXPECT_EQ(core::redOf(mid.background), (0xFF + 0x12 + 1) / 2);
  // Alpha is blended like a colour channel: 255 and 61 give 158.
  EXPECT_EQ(core::alphaOf(mid.border), (0xFF + 0x3D + 1) / 2);
}

TEST(ThemeAccessors, AccentTintOfTheDefaultLightThemeIsOpaque) {
  const auto data = settings::buildAppThemeData(settings::lightColorThemes(std::nullopt));
  // The tint is 12 % primary over 88 % surface. Green, for example, is 0.12 × 106 + 0.88 × 249 =
  // 231.84, so 0xE8.
  EXPECT_EQ(accentTintOf(data), 0xFFE6E8DEu);
  EXPECT_EQ(themePrimaryColor(data), 0xFF2D6A4Eu);
  EXPECT_EQ(schemeSurfaceColor(data), 0xFFFFF9F2u);
}

TEST(ThemeAccessors, ContrastingTextTakesTheSchemesOnColourElseFollowsBrightness) {
  const auto scheme = settings::buildAppThemeData(settings::lightColorThemes(std::nullopt)).scheme;
  // Both container and inverse roles must find their own partner and not fall through to the black
  // or white choice.
  EXPECT_EQ(contrastingSchemeColor(scheme, scheme.errorContainer), scheme.onErrorContainer);
  EXPECT_EQ(contrastingSchemeColor(scheme, scheme.inverseSurface), scheme.onInverseSurface);
  // The surface containers have no partner of their own and share the on-surface colour.
  EXPECT_EQ(contrastingSchemeColor(scheme, scheme.surfaceContainerHigh), scheme.onSurface);
  // Outside the scheme: white on dark colours (a mid grey counts as dark), black at 87 % on light ones.
  EXPECT_EQ(contrastingSchemeColor(scheme, 0xFF000000u), 0xFFFFFFFFu);
  EXPECT_EQ(contrastingSchemeColor(scheme, 0xFF757575u), 0xFFFFFFFFu);
  // This yellow has a luminance of about 0.81, well above the limit. Black at 87 % has alpha 0.87
  // × 255 = 221.85, rounded to 0xDE.
  EXPECT_EQ(contrastingSchemeColor(scheme, 0xFFFFEB3Bu), 0xDE000000u);
}

TEST(ThemeAccessors, BareThemeDataFallsBackByItsOwnBrightness) {
  // The default themes' own colours, drawn as they read on their pages.
  const auto& light = currentColorTheme(settings::bareThemeData(Brightness::light));
  // The temporary theme data is gone after this statement, so the reference must point to a
  // default theme and not into the data.
  const auto& dark = currentColorTheme(settings::bareThemeData(Brightness::dark));
  EXPECT_EQ(light.bodyText, 0xFF8A8580u);
  EXPECT_EQ(light.mutedText, 0xFFB0ABA5u);
  EXPECT_EQ(dark.bodyText, 0xB3FFFFFFu);
  EXPECT_EQ(dark.mutedText, 0x62FFFFFFu);
  // The expected value is the adjusted colour, not `light.bodyText`, because the accessor may move
  // a colour that reads poorly on its page.
  EXPECT_EQ(themeBodyTextColor(settings::bareThemeData(Brightness::light)), settings::readableTextColors(light).body);
  EXPECT_EQ(themeMutedTextColor(settings::bareThemeData(Brightness::light)), settings::readableTextColors(light).muted);
  EXPECT_EQ(themeBodyTextColor(settings::bareThemeData(Brightness::dark)), settings::readableTextColors(dark).body);
  EXPECT_EQ(themeMutedTextColor(settings::bareThemeData(Brightness::dark)), settings::readableTextColors(dark).muted);
  // The dark theme's translucent body white already reads: it stays blended, as the theme has it.
  EXPECT_EQ(themeBodyTextColor(settings::bareThemeData(Brightness::dark)), 0xB3FFFFFFu);
}

TEST(ThemeAccessors, TextStylesAndCaptionKeepsTheMediumBodyWeight) {
  // Not const, as the medium body weight is changed further down.
  auto data = settings::buildAppThemeData(settings::darkColorThemes(std::string("oneDark")));
  EXPECT_EQ(bodyTextStyle(data).size, 12);
  // One Dark's body grey (#747A85, 3.6:1 on its page) is drawn mixed toward its foreground.
  EXPECT_EQ(bodyTextStyle(data).color, settings::readableTextColors(*data.colorTheme).body);
  // Shows that the adjustment took place: returning the theme's raw grey would fail here.
  EXPECT_NE(bodyTextStyle(data).color, 0xFF747A85u);
  EXPECT_EQ(smallBodyTextStyle(data).lineHeight, 1.2);
  // Labels use the on-surface role, which is this theme's plain foreground, so no adjustment
  // applies to them.
  EXPECT_EQ(labelTextStyle(data).color, 0xFFABB2BFu);
  // The other small styles fix their weight at 400, so 500 can reach the caption only through the
  // medium body style.
  data.bodyMedium.weight = 500;
  EXPECT_EQ(captionTextStyle(data).weight, 500);
  EXPECT_EQ(captionTextStyle(data).size, 12);
  EXPECT_EQ(captionTextStyle(data).lineHeight, 1.4);
}

TEST(ThemeData, OverridesSevenRolesAndKeepsTheRestGenerated) {
  const ColorTheme& t = settings::lightColorThemes(std::string("solarizedLight"));
  const auto scheme = settings::colorSchemeForTheme(t);
  // The same accent and brightness give the untouched scheme, the yardstick for the roles a theme
  // does not override.
  const auto generated = settings::tonalSpotScheme(t.accent, false);
  // From here to the outline stand the seven roles that take the colour theme's own values.
  EXPECT_EQ(scheme.surface, t.background);
  EXPECT_EQ(scheme.onSurface, t.foreground);
  EXPECT_EQ(scheme.primary, t.accent);
  EXPECT_EQ(scheme.onPrimary, t.onAccent);
  EXPECT_EQ(scheme.primaryContainer, t.accentContainer);
  EXPECT_EQ(scheme.onPrimaryContainer, t.onAccentContainer);
  EXPECT_EQ(scheme.outline, t.outline);
  // Two samples of the remaining roles: they must equal the generated scheme, which shows that the
  // overrides do not spill over.
  EXPECT_EQ(scheme.secondary, generated.secondary);
  EXPECT_EQ(scheme.surfaceContainerHighest, generated.surfaceContainerHighest);
  const auto data = settings::buildAppThemeData(t);
  EXPECT_EQ(data.headlineLarge.family, "Merriweather");
  EXPECT_EQ(data.headlineLarge.size, 32);
  EXPECT_EQ(data.headlineMedium.weight, 700);
  // Asserted, not just expected, because the next line reads through it.
  ASSERT_TRUE(data.colorTheme);
  EXPECT_EQ(data.colorTheme->id, "solarizedLight");
}

TEST(ThemeData, ModeChoosesBetweenTheTwoData) {
  // The light and dark ids come from different theme families, so a mix-up of the two cannot go
  // unnoticed.
  auto themes = settings::buildAppThemes(std::string("oneLight"), std::string("draculaDark"), settings::ThemeMode::system);
  // In system mode the argument decides: false picks the light data, true the dark.
  EXPECT_EQ(themes.active(false).colorTheme->id, "oneLight");
  EXPECT_EQ(themes.active(true).colorTheme->id, "draculaDark");
  themes.mode = settings::ThemeMode::light;
  // The argument now contradicts the mode on purpose, so the check passes only if the fixed mode
  // wins.
  EXPECT_EQ(themes.active(true).colorTheme->id, "oneLight");
  themes.mode = settings::ThemeMode::dark;
  EXPECT_EQ(themes.active(false).colorTheme->id, "draculaDark");
}

TEST(ThemeData, StyleSheetScalesWithTheUiScale) {
  const auto data = settings::buildAppThemeData(settings::lightColorThemes(std::nullopt));
  EXPECT_THAT(settings::appThemeCss(data, 1.0), testing::HasSubstr("font-size: 13px"));
  // 13 × 1.5 = 19.5: the scaled size keeps its fraction and is not rounded to whole pixels.
  EXPECT_THAT(settings::appThemeCss(data, 1.5), testing::HasSubstr("font-size: 19.5px"));
  // The default light page colour #FFF9F2 in decimal; an opaque colour is written with its alpha
  // as well.
  EXPECT_THAT(settings::appThemeCss(data, 1.0), testing::HasSubstr("background-color: rgba(255, 249, 242, 1.000)"));
}

// Text the screens draw from the theme reads at WCAG AA (4.5:1) in every theme: the page text on
// the page, on both panels and on the tonal button, and the filled button's label on the accent
// wherever a theme's own accent pair allows it (the table's pairs are the themes' own design).
TEST(ThemeContrast, ScreenTextMeetsAaInAllSixteenThemes) {
  // One list of both brightnesses, so the light and dark themes meet exactly the same demands.
  std::vector<ColorTheme> all(settings::lightThemeList().begin(), settings::lightThemeList().end());
  all.insert(all.end(), settings::darkThemeList().begin(), settings::darkThemeList().end());
  for (const auto& t : all) {
    // Adds the theme's id to a failure, which would otherwise not tell which pass of the loop
    // broke.
    SCOPED_TRACE(t.id);
    EXPECT_GE(core::contrastRatio(t.foreground, t.background), 4.5);
    EXPECT_GE(core::contrastRatio(t.foreground, t.panel), 4.5);
    EXPECT_GE(core::contrastRatio(t.foreground, t.panelRaised), 4.5);
    const auto scheme = settings::colorSchemeForTheme(t);
    // The inverse pair is checked by itself, since it lies on a surface of its own and not on the
    // page or a panel.
    EXPECT_GE(core::contrastRatio(scheme.onInverseSurface, scheme.inverseSurface), 4.5);
    // Muted captions, body text and text buttons (the accent), as the screens and the style sheet
    // draw them: on the page and on both panels.
    const auto data = settings::buildAppThemeData(t);
    const settings::ReadableTextColors text = settings::readableTextColors(t);
    // Ties the accessors to the adjusted colours, so the ratios measured below hold for what a
    // screen gets from them.
    EXPECT_EQ(themeMutedTextColor(data), text.muted);
    EXPECT_EQ(themeBodyTextColor(data), text.body);
    const std::string css = settings::appThemeCss(data, 1.0);
    // The opacity belongs to the check: anything below 1 would fade the text and lower the
    // contrast measured on the colour alone.
    EXPECT_THAT(css, testing::HasSubstr(".qzv-muted, .dim-label { color: " + core::cssColor(text.muted) + "; opacity: 1;"));
    EXPECT_THAT(css, testing::HasSubstr(".qzv-body-text { color: " + core::cssColor(text.body)));
    EXPECT_THAT(css, testing::HasSubstr("background-color: transparent; color: " + core::cssColor(text.accent)));
    // Three text colours on three surfaces make nine ratios for each theme.
    for (const auto& [name, colour] : {std::pair{"muted", text.muted}, {"body", text.body}, {"accent", text.accent}}) {
      SCOPED_TRACE(name);
      for (core::Argb surface : {t.background, t.panel, t.panelRaised})
        EXPECT_GE(core::contrastRatio(colour, surface), settings::kTextContrastRatio) << std::hex << colour;
    }
  }
}

// A text colour moves toward the foreground only as far as it must: one that reads stays as the
// theme has it (translucent whites included), one that does not ends just past the ratio and keeps
// its hue's side of the mix.
TEST(ThemeContrast, ReadableTextMovesTheThemesColourOnlyAsFarAsItMust) {
  const ColorTheme& light = settings::lightColorThemes(std::string("tamberloLight"));
  // The arguments are the colour to adjust, the colour to move toward, the surfaces it must read
  // on and the ratio to reach.
  const auto moved = settings::readableOn(light.mutedText, light.foreground, {light.background}, 4.5);
  EXPECT_NE(moved, light.mutedText);
  EXPECT_GE(core::contrastRatio(moved, light.background), 4.5);
  // The upper bound catches an adjustment that overshoots: jumping straight to the foreground
  // would satisfy the lower bound too.
  EXPECT_LT(core::contrastRatio(moved, light.background), 4.8);
  // A colour that already reads must come back unchanged even though black, the target here, would
  // give more contrast.
  EXPECT_EQ(settings::readableOn(light.foreground, 0xFF000000u, {light.background}, 4.5), light.foreground);
  const auto translucent = core::withAlpha(0xFFFFFFFFu, 0.9);
  // White at 90 % on a near-black page reads well, so it has to keep its alpha and not be
  // flattened.
  EXPECT_EQ(settings::readableOn(translucent, 0xFFFFFFFFu, {0xFF101010u}, 4.5), translucent);
  // A foreground that cannot reach the ratio is the answer itself.
  EXPECT_EQ(settings::readableOn(0xFF777777u, 0xFF888888u, {0xFF808080u}, 4.5), 0xFF888888u);
}

// The interface and headline families ship with the program and are found once registered.
TEST(BundledFonts, InterfaceAndHeadlineFamiliesResolve) {
  // Registration has to come before the lookup, and a failure ends the test, as the families could
  // not be expected afterwards.
  ASSERT_TRUE(styles::registerBundledFonts(QZV_FONTS_DIR));
  for (const char* family : {"Source Sans 3", "Merriweather"}) {
    PangoFontDescription* d = pango_font_description_from_string((std::string(family) + " 14px").c_str());
    // Pango may answer with a substitute for a family it does not have, so a non-null font proves
    // little by itself.
    PangoFont* font = pango_font_map_load_font(pango_cairo_font_map_get_default(), headlessPangoContext(), d);
    ASSERT_NE(font, nullptr);
    // Reading the description back from the loaded font reveals which family was really chosen.
    PangoFontDescription* got = pango_font_describe(font);
    EXPECT_THAT(pango_font_description_get_family(got), testing::StartsWith(family));
    // The family name belongs to this description, so it is freed after the comparison. The
    // description and the font are the caller's to release.
    pango_font_description_free(got);
    pango_font_description_free(d);
    g_object_unref(font);
  }
}

// The generated roles against the published library (run through node), for the sixteen accents.
TEST(DynamicColor, TonalSpotMatchesThePublishedAlgorithm) {
  const std::filesystem::path lib = std::filesystem::path(QZV_NPM_MODULES) / "@material/material-color-utilities";
  // Stops with a hint about the setup before node is started.
  ASSERT_TRUE(std::filesystem::exists(lib / "index.js"))
      << "the scheme oracle is not installed: scripts/test.sh installs it into the build folder";
  std::vector<core::Argb> seeds;
  for (const auto& t : settings::lightThemeList()) seeds.push_back(t.accent);
  for (const auto& t : settings::darkThemeList()) seeds.push_back(t.accent);
  // Four fixed seeds join the sixteen accents, among them pure red, pure green and a grey without
  // any hue, the extremes the accents may not reach.
  seeds.push_back(0xFF6750A4);
  seeds.push_back(0xFFFF0000);
  seeds.push_back(0xFF00FF00);
  seeds.push_back(0xFF808080);
  std::string command = "node '" + std::string(QZV_SCHEME_ORACLE) + "' '" + lib.string() + "'";
  for (auto s : seeds) {
    char buf[16];
    // A space and eight hex digits with the terminating null take 10 bytes, within the 16 of the
    // buffer.
    std::snprintf(buf, sizeof buf, " %08X", s);
    command += buf;
  }
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char chunk[4096];
  while (std::size_t n = fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  // Closing waits for node and returns its exit status. The output is read to its end beforehand,
  // so the script cannot block on a full pipe.
  ASSERT_EQ(pclose(pipe), 0) << out;
  std::istringstream lines(out);
  std::string line;
  int compared = 0;
  // Each line holds the seed in hex, a 0 or 1 for dark, and then pairs of the form role=colour,
  // separated by white space.
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string seedText;
    int dark = 0;
    fields >> seedText >> dark;
    // The seed is read back from the output and not taken from the list, so the order of the lines
    // does not matter.
    const auto seed = static_cast<core::Argb>(std::stoul(seedText, nullptr, 16));
    const auto mine = settings::tonalSpotScheme(seed, dark != 0);
    // The keys are the role names as the script prints them, and one differs from the field name:
    // `inverseOnSurface` stands for `onInverseSurface`.
    const std::map<std::string, core::Argb> roles{
        {"primary", mine.primary}, {"onPrimary", mine.onPrimary}, {"primaryContainer", mine.primaryContainer},
        {"onPrimaryContainer", mine.onPrimaryContainer}, {"inversePrimary", mine.inversePrimary},
        {"secondary", mine.secondary}, {"onSecondary", mine.onSecondary},
        {"secondaryContainer", mine.secondaryContainer}, {"onSecondaryContainer", mine.onSecondaryContainer},
        {"tertiary", mine.tertiary}, {"onTertiary", mine.onTertiary}, {"tertiaryContainer", mine.tertiaryContainer},
        {"onTertiaryContainer", mine.onTertiaryContainer}, {"error", mine.error}, {"onError", mine.onError},
        {"errorContainer", mine.errorContainer}, {"onErrorContainer", mine.onErrorContainer},
        {"surface", mine.surface}, {"onSurface", mine.onSurface}, {"surfaceVariant", mine.surfaceVariant},
        {"onSurfaceVariant", mine.onSurfaceVariant}, {"surfaceDim", mine.surfaceDim},
        {"surfaceBright", mine.surfaceBright}, {"surfaceContainerLowest", mine.surfaceContainerLowest},
        {"surfaceContainerLow", mine.surfaceContainerLow}, {"surfaceContainer", mine.surfaceContainer},
        {"surfaceContainerHigh", mine.surfaceContainerHigh}, {"surfaceContainerHighest", mine.surfaceContainerHighest},
        {"inverseSurface", mine.inverseSurface}, {"inverseOnSurface", mine.onInverseSurface},
        {"outline", mine.outline}, {"outlineVariant", mine.outlineVariant}, {"shadow", mine.shadow},
        {"scrim", mine.scrim}};
    std::string pair;
    while (fields >> pair) {
      const auto eq = pair.find('=');
      const std::string role = pair.substr(0, eq);
      const auto expected = static_cast<core::Argb>(std::stoul(pair.substr(eq + 1), nullptr, 16));
      const auto it = roles.find(role);
      // A role without an entry in the map ends the test, so a renamed role cannot be skipped in
      // silence.
      ASSERT_NE(it, roles.end()) << role;
      const core::Argb got = it->second;
      // The largest difference among red, green and blue counts; alpha is left out. One step of
      // tolerance allows for rounding.
      const int diff = std::max({std::abs(core::redOf(got) - core::redOf(expected)),
                                 std::abs(core::greenOf(got) - core::greenOf(expected)),
                                 std::abs(core::blueOf(got) - core::blueOf(expected))});
      EXPECT_LE(diff, 1) << seedText << (dark ? " dark " : " light ") << role << ": got " << std::hex << got
                         << " expected " << expected;
      ++compared;
    }
  }
  // Guards against output that is empty or cut short, which would pass the loop with few or no
  // comparisons. With 20 seeds, two brightnesses and 34 roles it expects 1360.
  EXPECT_EQ(compared, static_cast<int>(seeds.size()) * 2 * 34);
}

// The toolbar tiles' colours by state, and the borders and shadows of their forms.
TEST(ToolbarLook, ColoursByStateAndForm) {
  const auto scheme = settings::tonalSpotScheme(0xFF4D8B6F, false);
  // The pressed colour is computed here from its recipe, 10 % of the text colour over the highest
  // container, and not copied as a literal.
  const auto pressed = core::compositeOver(scheme.onSurface, 0.10, scheme.surfaceContainerHighest);
  // The first case sets pressed and hovered on a disabled button, so it shows that disabled
  // outranks both. The second shows that pressed outranks hovered. The last two tell hover from
  // rest.
  struct Case {
    bool enabled, pressed, hovered;
    core::Argb background;
  } cases[] = {
      {false, true, true, scheme.surfaceContainerHighest},  {true, true, true, pressed},
      {true, false, true, scheme.surfaceContainerHighest},  {true, false, false, scheme.surfaceContainerHigh},
  };
  for (const Case& c : cases)
    EXPECT_EQ(toolbarButtonBackground(scheme, c.enabled, c.pressed, c.hovered), c.background)
        << c.enabled << c.pressed << c.hovered;
  EXPECT_EQ(toolbarButtonForeground(scheme, true), scheme.onSurface);
  // A disabled button changes its text to the muted role and does not fade the normal one.
  EXPECT_EQ(toolbarButtonForeground(scheme, false), scheme.onSurfaceVariant);

  const auto plain = toolbarTileLook(scheme, ToolbarTileForm::plain, true, false);
  EXPECT_EQ(plain.border, scheme.outlineVariant);
  EXPECT_TRUE(plain.tracksHover);
  EXPECT_FALSE(plain.raised);
  const auto print = toolbarTileLook(scheme, ToolbarTileForm::raised, true, false);
  // The raised form is the opposite of the plain one in both respects: it has a shadow but does
  // not follow the pointer.
  EXPECT_TRUE(print.raised);
  EXPECT_FALSE(print.tracksHover);
  // The accent border needs the third argument to be true: with false the same form falls back to
  // the plain outline.
  EXPECT_EQ(toolbarTileLook(scheme, ToolbarTileForm::accidental, true, true).border, core::withAlpha(scheme.primary, 0.45));
  EXPECT_EQ(toolbarTileLook(scheme, ToolbarTileForm::accidental, false, true).border, scheme.outlineVariant);
  // Steps take a slightly stronger accent, 0.50 against 0.45, and get it although the last
  // argument is false.
  EXPECT_EQ(toolbarTileLook(scheme, ToolbarTileForm::steps, true, false).border, core::withAlpha(scheme.primary, 0.50));
  EXPECT_EQ(toolbarTileLook(scheme, ToolbarTileForm::steps, false, false).border, scheme.outlineVariant);
}

}  // namespace
}  // namespace qzv::widgets
