// The shared text styles and theme colour accessors: every screen takes its small text styles
// and its colours from these instead of naming fonts, sizes and colours itself. They read the
// theme data in force (widgets/ui/theme_service.h finds it for a widget) and hold no state.
#pragma once

#include "core/text_style.h"
#include "settings/theme_data.h"

namespace qzv::widgets {

using settings::AppThemeData;

// The colour theme attached to the data; without one, the default theme of the data's brightness.
const settings::ColorTheme& currentColorTheme(const AppThemeData& theme);
core::Argb themeBodyTextColor(const AppThemeData& theme);
core::Argb themeMutedTextColor(const AppThemeData& theme);
core::Argb themeMutedForeground(const AppThemeData& theme);  // hairlines, dividers, swatch rims
core::Argb themePrimaryColor(const AppThemeData& theme);
core::Argb accentColorOf(const AppThemeData& theme);  // on-primary: text and icons on the accent
core::Argb themeOnSurfaceColor(const AppThemeData& theme);
core::Argb schemeSurfaceColor(const AppThemeData& theme);
// The primary at alpha 0.12 over the surface: opaque whenever the surface is.
core::Argb accentTintOf(const AppThemeData& theme);
// On-surface-variant, the colour of muted captions and placeholders.
core::Argb mutedSchemeColor(const AppThemeData& theme);

// The text colour on `background`: the matching "on" colour when the background is one of the
// scheme's colours (every surface colour gives on-surface), else white on a dark colour and black
// at 87 % on a light one.
core::Argb contrastingSchemeColor(const settings::ColorScheme& scheme, core::Argb background);

core::TextStyle bodyTextStyle(const AppThemeData& theme);       // 12, 400, 1.3, body text
core::TextStyle smallBodyTextStyle(const AppThemeData& theme);  // 11, 400, 1.2, body text
core::TextStyle labelTextStyle(const AppThemeData& theme);      // 13, 400, 1.4, on-surface
core::TextStyle captionTextStyle(const AppThemeData& theme);    // the medium body style at 12, 1.4, on-surface

}  // namespace qzv::widgets
