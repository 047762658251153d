// The shared text styles and theme colour accessors: every screen takes its small text styles and
// its colours from these instead of naming fonts, sizes and colours itself.
#include "widgets/theme_colors.h"

#include "settings/readable_text.h"

namespace qzv::widgets {

namespace {
// Gives screens their small text styles and their colours, all computed from the theme data passed
// in, with nothing stored between calls. Body and muted text colours go through the readable-text
// adjustment of the colour theme, while most other accessors read a role of the generated scheme
// directly. The text styles build on these accessors, so a change to a colour accessor also
// reaches the styles that use it.
core::TextStyle styleOf(double size, int weight, double lineHeight, core::Argb color) {
  core::TextStyle s;
  s.family = settings::kInterfaceFontFamily;
  s.size = size;
  s.weight = weight;
  s.lineHeight = lineHeight;
  s.color = color;
  return s;
}
}  // namespace

// The result is a reference: with an attached colour theme it is valid no longer than that theme.
const settings::ColorTheme& currentColorTheme(const AppThemeData& theme) {
  if (theme.colorTheme) return *theme.colorTheme;
  return theme.brightness == settings::Brightness::dark ? settings::darkColorThemes(std::nullopt)
                                                         : settings::lightColorThemes(std::nullopt);
}
core::Argb themeBodyTextColor(const AppThemeData& theme) {
  return settings::readableTextColors(currentColorTheme(theme)).body;
}
core::Argb themeMutedTextColor(const AppThemeData& theme) {
  return settings::readableTextColors(currentColorTheme(theme)).muted;
}
// Comes from the colour theme's border, not from the scheme's outline, and may be translucent.
core::Argb themeMutedForeground(const AppThemeData& theme) { return currentColorTheme(theme).border; }
core::Argb themePrimaryColor(const AppThemeData& theme) { return theme.scheme.primary; }
core::Argb accentColorOf(const AppThemeData& theme) { return theme.scheme.onPrimary; }
core::Argb themeOnSurfaceColor(const AppThemeData& theme) { return theme.scheme.onSurface; }
core::Argb schemeSurfaceColor(const AppThemeData& theme) { return theme.scheme.surface; }
core::Argb accentTintOf(const AppThemeData& theme) {
  // A primary red of 0x2D over a surface red of 0xFF gives 0.12 × 45 + 0.88 × 255 = 229.8, so
  // 0xE6.
  return core::compositeOver(theme.scheme.primary, 0.12, theme.scheme.surface);
}
core::Argb mutedSchemeColor(const AppThemeData& theme) { return theme.scheme.onSurfaceVariant; }

core::TextStyle bodyTextStyle(const AppThemeData& theme) { return styleOf(12, 400, 1.3, themeBodyTextColor(theme)); }
core::TextStyle smallBodyTextStyle(const AppThemeData& theme) {
  return styleOf(11, 400, 1.2, themeBodyTextColor(theme));
}
core::TextStyle labelTextStyle(const AppThemeData& theme) { return styleOf(13, 400, 1.4, themeOnSurfaceColor(theme)); }
core::TextStyle captionTextStyle(const AppThemeData& theme) {
  // Starting from the medium body style keeps its family and weight; the other small styles fix
  // both.
  core::TextStyle s = theme.bodyMedium;
  s.size = 12;
  s.lineHeight = 1.4;
  s.color = themeOnSurfaceColor(theme);
  return s;
}

core::Argb contrastingSchemeColor(const settings::ColorScheme& scheme, core::Argb background) {
  const std::pair<core::Argb, core::Argb> pairs[] = {
      {scheme.inverseSurface, scheme.onInverseSurface},
      {scheme.error, scheme.onError},
      {scheme.errorContainer, scheme.onErrorContainer},
      {scheme.primary, scheme.onPrimary},
      {scheme.primaryContainer, scheme.onPrimaryContainer},
      {scheme.secondary, scheme.onSecondary},
      {scheme.secondaryContainer, scheme.onSecondaryContainer},
      {scheme.tertiary, scheme.onTertiary},
      {scheme.tertiaryContainer, scheme.onTertiaryContainer},
      {scheme.surface, scheme.onSurface},
      {scheme.surfaceDim, scheme.onSurface},
      {scheme.surfaceBright, scheme.onSurface},
      {scheme.surfaceContainerLowest, scheme.onSurface},
      {scheme.surfaceContainerLow, scheme.onSurface},
      {scheme.surfaceContainer, scheme.onSurface},
      {scheme.surfaceContainerHigh, scheme.onSurface},
      {scheme.surfaceContainerHighest, scheme.onSurface},
  };
  // The first match wins, so where two roles share one colour the earlier pair decides the text
  // colour.
  for (const auto& [color, on] : pairs)
    if (color == background) return on;
  const double shade = core::relativeLuminance(background) + 0.05;
  // The limit lies at a luminance of about 0.337, since 0.387 squared is 0.15. Grey #757575, at
  // about 0.178, counts as dark and gets white text.
  const bool dark = shade * shade <= 0.15;
  return dark ? core::argbOf(0xFF, 0xFF, 0xFF, 0xFF) : core::withAlpha(core::argbOf(0xFF, 0, 0, 0), 0.87);
}

}  // namespace qzv::widgets
