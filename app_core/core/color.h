// Colours as 32-bit ARGB values (alpha in the top byte), the form preferences store them in, and
// the small arithmetic every painter and theme needs: channels, alpha replacement, source-over
// blending, interpolation, relative luminance and contrast ratios, and CSS text.
#pragma once

#include <cstdint>
#include <string>

namespace qzv::core {

using Argb = std::uint32_t;

constexpr int alphaOf(Argb c) { return static_cast<int>((c >> 24) & 0xFF); }
constexpr int redOf(Argb c) { return static_cast<int>((c >> 16) & 0xFF); }
constexpr int greenOf(Argb c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int blueOf(Argb c) { return static_cast<int>(c & 0xFF); }
constexpr Argb argbOf(int a, int r, int g, int b) {
  return (static_cast<Argb>(a & 0xFF) << 24) | (static_cast<Argb>(r & 0xFF) << 16) |
         (static_cast<Argb>(g & 0xFF) << 8) | static_cast<Argb>(b & 0xFF);
}

// The colour with its alpha replaced by `alpha` (0 to 1).
Argb withAlpha(Argb c, double alpha);
// `top` composited over `bottom` with ordinary source-over blending.
Argb compositeOver(Argb top, Argb bottom);
// `top` with its alpha replaced by `topAlpha` (exactly, not rounded to a byte first) over `bottom`.
Argb compositeOver(Argb top, double topAlpha, Argb bottom);
// Channel-by-channel linear interpolation, alpha included.
Argb lerpArgb(Argb a, Argb b, double t);
// WCAG relative luminance of the opaque colour (alpha ignored).
double relativeLuminance(Argb c);
// WCAG contrast ratio of two colours; a translucent foreground is first blended over the background.
double contrastRatio(Argb foreground, Argb background);
// "rgba(r, g, b, a)" for style sheets.
std::string cssColor(Argb c);

}  // namespace qzv::core
