// The application's theme data, built from one colour theme.
#include "settings/theme_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "settings/readable_text.h"
#include "settings/ui_scale_style.h"

namespace qzv::settings {

namespace {

constexpr core::Argb kDefaultSeed = 0xFF6750A4;

core::TextStyle style(const char* family, double size, int weight, core::Argb color) {
  core::TextStyle s;
  s.family = family;
  s.size = size;
  s.weight = weight;
  s.color = color;
  return s;
}

AppThemeData fromScheme(const ColorScheme& scheme, Brightness brightness) {
  AppThemeData d;
  d.brightness = brightness;
  d.scheme = scheme;
  d.bodyMedium = style(kInterfaceFontFamily, 14, 400, scheme.onSurface);
  d.bodyMedium.lineHeight = 1.43;
  d.headlineLarge = style(kHeadlineFontFamily, 32, 700, scheme.onSurface);
  d.headlineMedium = style(kHeadlineFontFamily, 24, 700, scheme.onSurface);
  return d;
}

// The buttons' sizes before the UI scale: text buttons, filled (suggested) and destructive ones.
const ButtonStyle kTextButtonStyle{28, 18, ButtonPadding{10, 6, 10, 6}};
const ButtonStyle kFilledButtonStyle{36, std::nullopt, ButtonPadding{14, 6, 14, 6}};
const ButtonStyle kDestructiveButtonStyle{std::nullopt, std::nullopt, ButtonPadding{14, 6, 14, 6}};
constexpr double kEntryMinHeight = 18;

std::string px(double v, double scale) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%gpx", std::round(v * scale * 100.0) / 100.0);
  return buf;
}

}  // namespace

ColorScheme colorSchemeForTheme(const ColorTheme& theme) {
  ColorScheme s = tonalSpotScheme(theme.accent, theme.brightness == Brightness::dark);
  s.surface = theme.background;
  s.onSurface = theme.foreground;
  s.primary = theme.accent;
  s.onPrimary = theme.onAccent;
  s.primaryContainer = theme.accentContainer;
  s.onPrimaryContainer = theme.onAccentContainer;
  s.outline = theme.outline;
  s.surfaceTint = theme.accent;
  return s;
}

AppThemeData buildAppThemeData(const ColorTheme& theme) {
  AppThemeData d = fromScheme(colorSchemeForTheme(theme), theme.brightness);
  d.colorTheme = theme;
  return d;
}

AppThemeData bareThemeData(Brightness brightness) {
  return fromScheme(tonalSpotScheme(kDefaultSeed, brightness == Brightness::dark), brightness);
}

const AppThemeData& AppThemes::active(bool systemDark) const {
  switch (mode) {
    case ThemeMode::light: return light;
    case ThemeMode::dark: return dark;
    case ThemeMode::system: break;
  }
  return systemDark ? dark : light;
}

AppThemes buildAppThemes(const std::optional<std::string>& lightId, const std::optional<std::string>& darkId,
                         ThemeMode mode) {
  return AppThemes{buildAppThemeData(darkColorThemes(darkId)), buildAppThemeData(lightColorThemes(lightId)), mode};
}

AppThemeData lerpAppThemeData(const AppThemeData& a, const AppThemeData& b, double t) {
  if (std::isnan(t)) t = 1.0;
  t = std::clamp(t, 0.0, 1.0);
  AppThemeData out = t < 0.5 ? a : b;
  using S = ColorScheme;
  for (auto f : {&S::primary, &S::onPrimary, &S::primaryContainer, &S::onPrimaryContainer, &S::inversePrimary,
                 &S::secondary, &S::onSecondary, &S::secondaryContainer, &S::onSecondaryContainer, &S::tertiary,
                 &S::onTertiary, &S::tertiaryContainer, &S::onTertiaryContainer, &S::error, &S::onError,
                 &S::errorContainer, &S::onErrorContainer, &S::surface, &S::onSurface, &S::surfaceVariant,
                 &S::onSurfaceVariant, &S::surfaceDim, &S::surfaceBright, &S::surfaceContainerLowest,
                 &S::surfaceContainerLow, &S::surfaceContainer, &S::surfaceContainerHigh,
                 &S::surfaceContainerHighest, &S::inverseSurface, &S::onInverseSurface, &S::outline,
                 &S::outlineVariant, &S::shadow, &S::scrim, &S::surfaceTint}) {
    out.scheme.*f = core::lerpArgb(a.scheme.*f, b.scheme.*f, t);
  }
  if (a.colorTheme && b.colorTheme) out.colorTheme = ColorTheme::lerp(*a.colorTheme, &*b.colorTheme, t);
  for (auto f : {&AppThemeData::bodyMedium, &AppThemeData::headlineLarge, &AppThemeData::headlineMedium}) {
    if ((a.*f).color && (b.*f).color) (out.*f).color = core::lerpArgb(*(a.*f).color, *(b.*f).color, t);
  }
  return out;
}

std::string appThemeCss(const AppThemeData& data, double uiScale) {
  using core::cssColor;
  using core::withAlpha;
  const ColorScheme& s = data.scheme;
  const ColorTheme& t = data.colorTheme ? *data.colorTheme
                                         : (data.brightness == Brightness::dark ? darkColorThemes(std::nullopt)
                                                                                : lightColorThemes(std::nullopt));
  const double k = uiScale > 0 && std::isfinite(uiScale) ? uiScale : 1.0;
  // Text takes the theme's colours mixed just far enough toward its foreground to read.
  const ReadableTextColors text = readableTextColors(t);
  std::ostringstream css;
  // Pages, dialogs and the default text.
  css << "window, dialog, .background, messagedialog .dialog-action-area { background-color: " << cssColor(s.surface)
      << "; color: " << cssColor(s.onSurface) << "; }\n";
  css << "window, dialog, popover, tooltip, menu { font-family: \"" << kInterfaceFontFamily
      << "\", sans-serif; font-size: " << px(14, k) << "; }\n";
  css << "label { color: inherit; }\n";
  css << "label:disabled { color: " << cssColor(withAlpha(s.onSurface, 0.38)) << "; }\n";
  css << ".qzv-body-text { color: " << cssColor(text.body) << "; }\n";
  css << ".qzv-small-body { font-size: " << px(11, k) << "; color: " << cssColor(text.body) << "; }\n";
  // (GTK's own dim-label fades by opacity, which would undo the readable colour.)
  css << ".qzv-muted, .dim-label { color: " << cssColor(text.muted) << "; opacity: 1; }\n";
  css << ".qzv-headline-large { font-family: \"" << kHeadlineFontFamily << "\", serif; font-size: " << px(32, k)
      << "; font-weight: 700; }\n";
  css << ".qzv-headline-medium { font-family: \"" << kHeadlineFontFamily << "\", serif; font-size: " << px(24, k)
      << "; font-weight: 700; }\n";
  css << ".qzv-panel { background-color: " << cssColor(t.panel) << "; }\n";
  // The library sidebar: the panel colour with a hairline on its right; its tab bar a step
  // raised; its icon buttons compact, so that its rows fit the sidebar's default width.
  css << ".qzv-sidebar { background-color: " << cssColor(t.panel) << "; border-right: 1px solid " << cssColor(t.border)
      << "; }\n";
  css << "notebook.qzv-main-tabs > header { background-color: " << cssColor(t.panelRaised)
      << "; border-bottom: 1px solid " << cssColor(t.border) << "; }\n";
  css << "notebook.qzv-main-tabs > header tab { color: " << cssColor(text.body) << "; }\n";
  css << "notebook.qzv-main-tabs > header tab:checked { color: " << cssColor(text.accent) << "; }\n";
  // The main tabs share the sidebar's width, however narrow: the icon is their least width.
  css << "notebook.qzv-main-tabs > header.top > tabs > tab, notebook.qzv-sub-tabs > header.top > tabs > tab { min-width: 0; "
         "padding-left: " << px(2, k) << "; padding-right: "
      << px(2, k) << "; }\n";
  css << ".qzv-sidebar button.image-button { min-width: " << px(16, k) << "; padding-left: " << px(5, k)
      << "; padding-right: " << px(5, k) << "; }\n";
  css << ".qzv-panel-raised { background-color: " << cssColor(t.panelRaised) << "; }\n";
  css << ".qzv-floating-panel { border: 1px solid " << cssColor(s.outline) << "; }\n";
  css << "separator, .qzv-rule { background-color: " << cssColor(t.border) << "; min-width: 1px; min-height: 1px; }\n";
  css << ".qzv-rule-variant { background-color: " << cssColor(s.outlineVariant) << "; }\n";
  // Text buttons, filled buttons and destructive filled buttons.
  const double density = visualDensity(k);
  css << "button { font-size: " << px(13, k) << "; font-weight: 400; "
      << buttonStyleDeclarations(scaleButtonStyle(kTextButtonStyle, k), density) << "border-radius: " << px(5, k)
      << "; border: none; box-shadow: none; text-shadow: none; -gtk-icon-shadow: none; background-image: none; "
         "background-color: transparent; color: "
      << cssColor(text.accent) << "; }\n";
  css << "button:hover { background-color: " << cssColor(withAlpha(s.primary, 0.08)) << "; }\n";
  css << "button:active, button:checked { background-color: " << cssColor(withAlpha(s.primary, 0.12)) << "; }\n";
  css << "button:disabled { color: " << cssColor(withAlpha(s.onSurface, 0.38)) << "; }\n";
  css << "button label { color: inherit; }\n";
  css << "button.qzv-tonal { background-color: " << cssColor(t.panelRaised) << "; color: " << cssColor(s.onSurface)
      << "; border: 1px solid " << cssColor(t.border) << "; }\n";
  css << "button.suggested-action { font-weight: 500; "
      << buttonStyleDeclarations(scaleButtonStyle(kFilledButtonStyle, k), density) << "background-color: " << cssColor(s.primary)
      << "; color: " << cssColor(s.onPrimary) << "; }\n";
  css << "button.suggested-action:hover { background-color: " << cssColor(core::compositeOver(s.onPrimary, 0.08, s.primary)) << "; }\n";
  css << "button.destructive-action { font-weight: 500; "
      << buttonStyleDeclarations(scaleButtonStyle(kDestructiveButtonStyle, k), density) << "background-color: " << cssColor(s.error) << "; color: " << cssColor(s.onError) << "; }\n";
  css << "button.suggested-action:disabled, button.destructive-action:disabled { background-color: "
      << cssColor(withAlpha(s.onSurface, 0.12)) << "; color: " << cssColor(withAlpha(s.onSurface, 0.38)) << "; }\n";
  // The library toggle floats over the song: a round face of the page's colour, so that the lines
  // scrolling under it do not show through around its glyph; the glyph and the edge faint, whole
  // under the pointer (over 120 ms).
  css << "button.qzv-library-toggle { background-color: " << cssColor(s.surface) << "; background-image: none; border: 1px solid "
      << cssColor(withAlpha(s.outline, 0.55)) << "; border-radius: 50%; padding: 0; min-width: " << px(24, k)
      << "; min-height: " << px(24, k) << "; box-shadow: none; color: " << cssColor(withAlpha(s.onSurface, 0.55))
      << "; transition: 120ms ease-out; }\n";
  css << "button.qzv-library-toggle:hover { color: " << cssColor(s.onSurface) << "; border-color: " << cssColor(s.outline)
      << "; }\n";
  // Small floating action buttons (the chord history's back and forward): the primary container
  // while usable; the highest surface container, a faint icon and no elevation while not.
  css << "button.qzv-small-fab { border-radius: " << px(12, k) << "; background-color: " << cssColor(s.primaryContainer)
      << "; color: " << cssColor(s.onPrimaryContainer) << "; box-shadow: 0 1px 3px " << cssColor(withAlpha(s.shadow, 0.3))
      << "; }\n";
  css << "button.qzv-small-fab:disabled { background-color: " << cssColor(s.surfaceContainerHighest) << "; color: "
      << cssColor(withAlpha(s.onSurfaceVariant, 0.38)) << "; box-shadow: none; }\n";
  // Cards, dialogs, popovers, tooltips.
  css << ".qzv-card { border-radius: " << px(6, k) << "; border: none; background-color: " << cssColor(t.panel)
      << "; }\n";
  // A dialog's corners are rounded only where the desktop lets what lies behind show through them
  // (drawn by the program on a composited screen): elsewhere the corners outside the curve
  // would stay black.
  css << "dialog.csd:not(.solid-csd), .qzv-dialog.csd:not(.solid-csd) { border-radius: " << px(8, k) << "; }\n";
  css << "popover, .qzv-popover { background-color: " << cssColor(s.surface) << "; color: " << cssColor(s.onSurface)
      << "; border: 1px solid " << cssColor(t.border) << "; border-radius: " << px(8, k) << "; }\n";
  css << "tooltip, tooltip.background { background-color: " << cssColor(s.inverseSurface)
      << "; color: " << cssColor(s.onInverseSurface) << "; border-radius: " << px(4, k) << "; }\n";
  css << "tooltip label { color: " << cssColor(s.onInverseSurface) << "; }\n";
  // Input fields.
  css << "entry { background-color: " << cssColor(s.surface) << "; color: " << cssColor(s.onSurface)
      << "; border: 1px solid " << cssColor(s.outline) << "; border-radius: " << px(5, k)
      << "; box-shadow: none; background-image: none; min-height: "
      << px(std::max(0.0, kEntryMinHeight + density * kDensityStep / k), k) << "; }\n";
  css << "entry:focus { border-color: " << cssColor(s.primary) << "; box-shadow: inset 0 0 0 1px "
      << cssColor(s.primary) << "; }\n";
  css << "entry selection, textview selection, label selection { background-color: "
      << cssColor(withAlpha(s.primary, 0.3)) << "; color: " << cssColor(s.onSurface) << "; }\n";
  css << "textview, textview text { background-color: " << cssColor(s.surface) << "; color: " << cssColor(s.onSurface)
      << "; }\n";
  // Lists drawn by a tree view (the set-list editor's song picker) take the theme's surface: GTK's
  // own light base stood white in the dark theme.
  css << "treeview.view:not(:selected) { background-color: " << cssColor(s.surface) << "; color: "
      << cssColor(s.onSurface) << "; }\n";
  // Sliders.
  css << "scale trough { background-color: " << cssColor(t.borderStrong) << "; min-height: " << px(2, k)
      << "; min-width: " << px(2, k) << "; border: none; }\n";
  css << "scale highlight { background-color: " << cssColor(s.primary) << "; border: none; }\n";
  css << "scale slider { background-color: " << cssColor(s.primary) << "; background-image: none; border: none; "
      << "min-width: " << px(12, k) << "; min-height: " << px(12, k) << "; margin: -" << px(5, k)
      << "; border-radius: 50%; box-shadow: 0 1px 2px " << cssColor(withAlpha(s.shadow, 0.3)) << "; }\n";
  // Switches, by state (disabled first, then selected, then otherwise).
  css << "switch { background-color: " << cssColor(s.surfaceContainerHighest) << "; background-image: none; border: "
      << px(2, k) << " solid " << cssColor(withAlpha(s.outline, 0.42)) << "; border-radius: " << px(14, k)
      << "; color: transparent; }\n";
  css << "switch slider { background-color: " << cssColor(s.outline) << "; background-image: none; border: none; "
      << "border-radius: 50%; box-shadow: none; }\n";
  css << "switch:hover slider { box-shadow: 0 0 0 " << px(6, k) << " " << cssColor(withAlpha(s.onSurface, 0.08))
      << "; }\n";
  css << "switch:checked { background-color: " << cssColor(s.primary) << "; border-color: transparent; }\n";
  css << "switch:checked slider { background-color: " << cssColor(s.onPrimary) << "; }\n";
  css << "switch:checked:hover slider { box-shadow: 0 0 0 " << px(6, k) << " " << cssColor(withAlpha(s.primary, 0.12))
      << "; }\n";
  css << "switch:disabled { background-color: " << cssColor(withAlpha(s.onSurface, 0.12)) << "; }\n";
  css << "switch:disabled slider { background-color: " << cssColor(withAlpha(s.onSurface, 0.38)) << "; }\n";
  // Check boxes, lists, notebooks, menus.
  css << "check, radio { color: " << cssColor(s.onPrimary) << "; border: 1.5px solid " << cssColor(t.mutedText)
      << "; border-radius: " << px(5, k) << "; background-image: none; background-color: transparent; }\n";
  css << "check:checked, radio:checked { background-color: " << cssColor(s.primary) << "; border-color: "
      << cssColor(s.primary) << "; }\n";
  // A radio is round whether chosen or not.
  css << "radio { border-radius: 100%; }\n";
  css << "list, row { background-color: transparent; color: " << cssColor(s.onSurface) << "; }\n";
  css << "row:selected, .qzv-selected { background-color: "
      << cssColor(core::compositeOver(s.primary, 0.12, s.surface)) << "; color: " << cssColor(s.onSurface)
      << "; }\n";
  css << "notebook header, notebook > stack { background-color: " << cssColor(s.surface) << "; }\n";
  css << "notebook tab label { color: " << cssColor(text.body) << "; }\n";
  css << "notebook tab:checked label { color: " << cssColor(text.accent) << "; }\n";
  // A tab's icon and the bar's scroll arrows in the same colours as the tab texts: the base theme
  // dims them for its own light background, and on a dark header they would hardly show.
  css << "notebook > header tab { color: " << cssColor(text.body) << "; }\n";
  css << "notebook > header tab:checked { color: " << cssColor(text.accent) << "; }\n";
  css << "notebook > header > tabs > arrow { color: " << cssColor(text.body) << "; }\n";
  css << "notebook > header > tabs > arrow:disabled { color: " << cssColor(withAlpha(text.body, 0.38)) << "; }\n";
  // A tab under the pointer takes a tint of the text over its header, not the base theme's light
  // grey, on which the theme's light text would not read.
  css << "notebook > header tab:hover { background-color: " << cssColor(withAlpha(s.onSurface, 0.08)) << "; }\n";
  // The file chooser's list of places lies on the panel colour: the base theme's light sidebar would
  // carry the theme's light row text.
  css << "placessidebar, placessidebar list { background-color: " << cssColor(t.panel) << "; color: "
      << cssColor(s.onSurface) << "; }\n";
  css << "menu, .menu, menuitem { background-color: " << cssColor(t.panel) << "; color: " << cssColor(s.onSurface)
      << "; }\n";
  // The menu bar's own entries lie on the page along the whole bar (the panel colour is the open
  // menus'); the entry under the pointer or open is tinted.
  css << "menubar > menuitem { background-color: transparent; }\n";
  css << "menubar > menuitem:hover { background-color: " << cssColor(withAlpha(s.primary, 0.08)) << "; }\n";
  css << "scrolledwindow, viewport { background-color: transparent; }\n";
  // The key stepper's steps tell what the song is transposed by: readable also while they cannot
  // be reset (at 0).
  css << "button.qzv-key-steps:disabled, button.qzv-key-steps:disabled label { color: " << cssColor(s.onSurfaceVariant)
      << "; }\n";
  // The status bar's small icon buttons (the notices bell): a border, and a background on hover and press.
  css << ".qzv-status-icon-button { border: 1px solid " << cssColor(t.border) << "; border-radius: " << px(5, k)
      << "; }\n";
  css << ".qzv-status-icon-button.hover { background-color: " << cssColor(core::compositeOver(s.onSurface, 0.08, s.surface))
      << "; }\n";
  css << ".qzv-status-icon-button.pressed { background-color: "
      << cssColor(core::compositeOver(s.onSurface, 0.16, s.surface)) << "; }\n";
  // The overlay layer: snack bars, the top banner, the quitting scrim and card, the slider editor.
  css << ".qzv-snackbar { background-color: " << cssColor(s.inverseSurface) << "; color: "
      << cssColor(s.onInverseSurface) << "; border-radius: " << px(4, k) << "; padding: " << px(6, k) << " "
      << px(16, k) << "; }\n";
  css << ".qzv-snackbar label { color: " << cssColor(s.onInverseSurface) << "; }\n";
  css << ".qzv-snackbar button { color: " << cssColor(s.inversePrimary) << "; }\n";
  css << ".qzv-banner { background-color: " << cssColor(s.surfaceContainerHigh) << "; color: " << cssColor(s.onSurface)
      << "; padding: " << px(8, k) << " " << px(16, k) << "; border-bottom: 1px solid " << cssColor(t.border)
      << "; }\n";
  // The maker's notices: strips and cards in the severity's colours (critical in the error colours).
  css << ".qzv-notice-strip { padding: " << px(6, k) << " " << px(16, k) << "; }\n";
  css << ".qzv-notice-strip.critical, .qzv-notice-strip.blocked { background-color: " << cssColor(s.errorContainer)
      << "; color: " << cssColor(s.onErrorContainer) << "; }\n";
  css << ".qzv-notice-strip.critical label, .qzv-notice-strip.blocked label, .qzv-notice-strip.critical image, "
         ".qzv-notice-strip.blocked image { color: " << cssColor(s.onErrorContainer) << "; }\n";
  css << ".qzv-notice-strip.warning { background-color: " << cssColor(s.tertiaryContainer) << "; color: "
      << cssColor(s.onTertiaryContainer) << "; }\n";
  css << ".qzv-notice-strip.warning label, .qzv-notice-strip.warning image { color: " << cssColor(s.onTertiaryContainer)
      << "; }\n";
  css << ".qzv-notice-strip.update { background-color: " << cssColor(s.primaryContainer) << "; color: "
      << cssColor(s.onPrimaryContainer) << "; }\n";
  css << ".qzv-notice-strip.update label, .qzv-notice-strip.update image { color: " << cssColor(s.onPrimaryContainer)
      << "; }\n";
  css << ".qzv-notice-card { border: 1px solid " << cssColor(s.outline) << "; border-radius: " << px(12, k)
      << "; padding: " << px(12, k) << "; background-color: " << cssColor(s.surface) << "; }\n";
  css << ".qzv-notice-card.critical { border-color: " << cssColor(s.error) << "; }\n";
  css << ".qzv-notice-card.warning { border-color: " << cssColor(s.tertiary) << "; }\n";
  css << ".qzv-notice-card.notice { border-color: " << cssColor(s.primary) << "; }\n";
  css << ".qzv-notice-marker { background-color: " << cssColor(s.error) << "; border-radius: " << px(4, k)
      << "; min-width: " << px(8, k) << "; min-height: " << px(8, k) << "; }\n";
  css << ".qzv-scrim { background-color: " << cssColor(withAlpha(s.scrim, 0.45)) << "; }\n";
  css << ".qzv-quitting-card { background-color: " << cssColor(s.surface) << "; color: " << cssColor(s.onSurface)
      << "; border-radius: " << px(12, k) << "; padding: " << px(20, k) << " " << px(24, k)
      << "; box-shadow: 0 3px 12px " << cssColor(withAlpha(s.shadow, 0.35)) << "; font-size: " << px(13, k)
      << "; }\n";
  css << ".qzv-slider-editor { background-color: " << cssColor(s.surface) << "; border: 1px solid "
      << cssColor(t.border) << "; border-radius: " << px(16, k) << "; padding: " << px(14, k)
      << "; box-shadow: 0 8px 22px " << cssColor(withAlpha(s.shadow, 0.14)) << ", 0 1px 3px "
      << cssColor(withAlpha(s.shadow, 0.06)) << "; }\n";
  css << ".qzv-stepper { background-color: " << cssColor(core::compositeOver(s.primary, 0.12, s.surface))
      << "; border: 1px solid " << cssColor(t.border) << "; border-radius: " << px(12, k) << "; }\n";
  // The theater mode's pills (page indicator, zoom, margin): black at 62 %, white icons and text.
  css << ".qzv-theater-pill { background-color: rgba(0, 0, 0, 0.62); background-image: none; border: none; "
         "border-radius: " << px(22, k) << "; color: #ffffff; }\n";
  css << ".qzv-theater-pill label, .qzv-theater-pill button { color: #ffffff; }\n";
  css << ".qzv-theater-pill button:disabled { color: rgba(255, 255, 255, 0.38); }\n";
  css << ".qzv-theater-pill scale trough { background-color: rgba(255, 255, 255, 0.24); }\n";
  css << ".qzv-theater-pill scale highlight, .qzv-theater-pill scale slider { background-color: #ffffff; }\n";
  css << ".qzv-adjust-bar { background-color: rgba(0, 0, 0, 0.62); border-radius: " << px(22, k) << "; padding: "
      << px(4, k) << " " << px(8, k) << "; color: #ffffff; }\n";
  css << ".qzv-adjust-bar label, .qzv-adjust-bar button { color: #ffffff; }\n";
  css << ".qzv-adjust-bar button:disabled { color: rgba(255, 255, 255, 0.38); }\n";
  css << ".qzv-adjust-bar scale trough { background-color: rgba(255, 255, 255, 0.24); }\n";
  css << ".qzv-adjust-bar scale highlight, .qzv-adjust-bar scale slider { background-color: #ffffff; }\n";
  css << ".qzv-adjust-bar scale slider { min-width: " << px(14, k) << "; min-height: " << px(14, k)
      << "; margin: -" << px(6, k) << "; }\n";
  css << uiScaleExemptionCss(k,
                             {{"", 14}, {".qzv-small-body", 11}, {".qzv-headline-large", 32},
                              {".qzv-headline-medium", 24}, {"button", 13}},
                             *kTextButtonStyle.minHeight, kEntryMinHeight);
  return css.str();
}

}  // namespace qzv::settings
