// The colours text is drawn in: a theme's body text, muted text and accent (the text of text
// buttons and chosen tabs), each mixed toward the theme's foreground just far enough to read at
// 4.5:1 (WCAG AA) on the page and on both panels, so that a theme keeps its hues and its captions
// read. The theme's own colours stay as stored; the style sheet and the painters draw these.
#pragma once

#include <initializer_list>

#include "core/color.h"
#include "settings/color_theme.h"

namespace qzv::settings {

inline constexpr double kTextContrastRatio = 4.5;

struct ReadableTextColors {
  core::Argb body = 0;
  core::Argb muted = 0;
  core::Argb accent = 0;
};
ReadableTextColors readableTextColors(const ColorTheme& theme);

// `text` mixed toward `toward` (channel by channel, alpha included) just far enough to read at
// `ratio` on every one of `backgrounds`; unchanged when it already does, `toward` when even the
// mix's end falls short.
core::Argb readableOn(core::Argb text, core::Argb toward, std::initializer_list<core::Argb> backgrounds,
                      double ratio);

}  // namespace qzv::settings
