// The colours text is drawn in, read from a theme's own colours.
#include "settings/readable_text.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace qzv::settings {

core::Argb readableOn(core::Argb text, core::Argb toward, std::initializer_list<core::Argb> backgrounds,
                      double ratio) {
  auto reads = [&](core::Argb c) {
    return std::all_of(backgrounds.begin(), backgrounds.end(),
                       [&](core::Argb bg) { return core::contrastRatio(c, bg) >= ratio; });
  };
  if (reads(text)) return text;
  if (!reads(toward)) return toward;
  // The least mix that reads, found by halving: the contrast grows along the mix toward a
  // foreground that reads.
  double lo = 0, hi = 1;
  for (int i = 0; i < 12; ++i) {
    const double mid = (lo + hi) / 2;
    (reads(core::lerpArgb(text, toward, mid)) ? hi : lo) = mid;
  }
  return core::lerpArgb(text, toward, hi);
}

ReadableTextColors readableTextColors(const ColorTheme& theme) {
  // Painters ask for these per row: the last theme's answer is kept (per thread, as painters run).
  thread_local std::optional<std::pair<ColorTheme, ReadableTextColors>> last;
  if (last && last->first == theme) return last->second;
  auto readable = [&](core::Argb c) {
    return readableOn(c, theme.foreground, {theme.background, theme.panel, theme.panelRaised}, kTextContrastRatio);
  };
  // A text button's label reads on its hover and pressed tints (the accent at 8 and 12 %) too.
  std::vector<core::Argb> buttonGrounds;
  for (core::Argb surface : {theme.background, theme.panel, theme.panelRaised})
    buttonGrounds.push_back(core::compositeOver(theme.accent, 0.12, surface | 0xFF000000u));
  core::Argb accent = readable(theme.accent);
  for (core::Argb ground : buttonGrounds)
    accent = readableOn(accent, theme.foreground, {ground}, kTextContrastRatio);
  const ReadableTextColors out{readable(theme.bodyText), readable(theme.mutedText), accent};
  last.emplace(theme, out);
  return out;
}

}  // namespace qzv::settings
