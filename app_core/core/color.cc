// Colours as 32-bit ARGB values (alpha in the top byte), the form preferences store them in, and
// the small arithmetic every painter and theme needs.
#include "core/color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qzv::core {

namespace {

// Channels are unpacked to numbers, worked on as doubles, then rounded and clamped back to bytes
// before they are packed again. Contrast builds on the other steps: it blends the foreground over
// the background, then compares the luminance of the two results.
int clampByte(double v) { return static_cast<int>(std::clamp(std::lround(v), 0L, 255L)); }

double linearChannel(int byte) {
  const double c = byte / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

Argb withAlpha(Argb c, double alpha) {
  // An alpha of 0.5 gives 127.5, which rounds to 128, so the top byte becomes 0x80.
  return (c & 0x00FFFFFFu) | (static_cast<Argb>(clampByte(alpha * 255.0)) << 24);
}

Argb compositeOver(Argb top, Argb bottom) { return compositeOver(top, alphaOf(top) / 255.0, bottom); }

Argb compositeOver(Argb top, double topAlpha, Argb bottom) {
  const double a1 = topAlpha;
  const double a2 = alphaOf(bottom) / 255.0;
  const double a = a1 + a2 * (1 - a1);
  // Two fully transparent colours would otherwise divide by zero in `mix`.
  if (a <= 0) return 0;
  // Each colour is weighted by its alpha and the sum divided by the resulting alpha, since the
  // stored channels are not premultiplied.
  auto mix = [&](int c1, int c2) { return (c1 * a1 + c2 * a2 * (1 - a1)) / a; };
  return argbOf(clampByte(a * 255.0), clampByte(mix(redOf(top), redOf(bottom))),
                clampByte(mix(greenOf(top), greenOf(bottom))), clampByte(mix(blueOf(top), blueOf(bottom))));
}

Argb lerpArgb(Argb a, Argb b, double t) {
  auto mix = [t](int x, int y) { return clampByte(x + (y - x) * t); };
  return argbOf(mix(alphaOf(a), alphaOf(b)), mix(redOf(a), redOf(b)), mix(greenOf(a), greenOf(b)),
                mix(blueOf(a), blueOf(b)));
}

double relativeLuminance(Argb c) {
  return 0.2126 * linearChannel(redOf(c)) + 0.7152 * linearChannel(greenOf(c)) + 0.0722 * linearChannel(blueOf(c));
}

double contrastRatio(Argb foreground, Argb background) {
  // The background counts as opaque, so the blended foreground is opaque too and luminance can
  // ignore alpha.
  const Argb bg = background | 0xFF000000u;
  const Argb fg = compositeOver(foreground, bg);
  const double l1 = relativeLuminance(fg);
  const double l2 = relativeLuminance(bg);
  // The lighter colour is always on top, so swapping two opaque colours changes nothing: black and
  // white give 1.05 / 0.05 = 21 either way.
  return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

std::string cssColor(Argb c) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "rgba(%d, %d, %d, %.3f)", redOf(c), greenOf(c), blueOf(c), alphaOf(c) / 255.0);
  return buf;
}

}  // namespace qzv::core
