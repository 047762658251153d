// Chord diagram colours: the CIE L*a*b* conversion, CIEDE2000 and the pick of distinct colours.
#include "settings/diagram_colors.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "settings/preference_limits.h"

namespace qzv::settings {

namespace {

// Chooses the colours of chord diagrams by measuring how different they look. chordDiagramColors
// is the cached entry point: on a changed scheme or changed overrides it calls
// chordDiagramPalette, which settles dot, root and bass in that order. Colours the user did not
// set go through pickDistinctColor, which converts each colour to L*a*b* and keeps the smallest
// CIEDE2000 difference to the colours already taken.
struct FixedColors {
  core::Argb root, bass, teal, pink;
};
constexpr FixedColors kLightColors{0xFFF59E0B, 0xFF8B5CF6, 0xFF0D9488, 0xFFDB2777};
constexpr FixedColors kDarkColors{0xFFFCD34D, 0xFFDDD6FE, 0xFF5EEAD4, 0xFFF472B6};

// Cube root with a straight line near zero, where the root would be too steep. Both branches meet
// at the threshold: 903.296 * 0.008856 is 8, and (8 + 16) / 116 equals 6/29, the cube root of the
// threshold.
double cieLabF(double t) {
  constexpr double kEpsilon = (6.0 / 29.0) * (6.0 / 29.0) * (6.0 / 29.0);
  return t > kEpsilon ? std::cbrt(t) : (903.2962962962963 * t + 16.0) / 116.0;
}

double toDegrees(double radians) { return radians * 180.0 / std::numbers::pi; }
double toRadians(double degrees) { return degrees * std::numbers::pi / 180.0; }

double smallestDifference(core::Argb color, std::span<const core::Argb> avoid) {
  const LabColor lab = srgbToLab(color);
  // With nothing to avoid the result stays infinite, so pickDistinctColor accepts the preferred
  // colour at once.
  double best = INFINITY;
  for (core::Argb a : avoid) best = std::min(best, colorDifferenceCiede2000(lab, srgbToLab(a)));
  return best;
}

}  // namespace

double srgbToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

LabColor srgbToLab(core::Argb color) {
  const double r = srgbToLinear(core::redOf(color) / 255.0);
  const double g = srgbToLinear(core::greenOf(color) / 255.0);
  const double b = srgbToLinear(core::blueOf(color) / 255.0);
  const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
  // Dividing by the D65 white point makes white come out at L = 100 with a and b practically 0.
  const double fx = cieLabF(x / 0.95047), fy = cieLabF(y / 1.0), fz = cieLabF(z / 1.08883);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

double colorDifferenceCiede2000(const LabColor& x, const LabColor& y) {
  const double c1 = std::hypot(x.a, x.b), c2 = std::hypot(y.a, y.b);
  const double cMean = (c1 + c2) / 2.0;
  const double cMean7 = std::pow(cMean, 7.0);
  // Stretches the a axis for weak colours: g is 0.5 for greys and falls towards 0 as the mean
  // chroma rises well past 25.
  const double g = 0.5 * (1.0 - std::sqrt(cMean7 / (cMean7 + std::pow(25.0, 7.0))));
  const double a1 = (1.0 + g) * x.a, a2 = (1.0 + g) * y.a;
  const double c1p = std::hypot(a1, x.b), c2p = std::hypot(a2, y.b);
  auto hue = [](double b, double a) {
    if (a == 0 && b == 0) return 0.0;
    const double h = toDegrees(std::atan2(b, a));
    return h < 0 ? h + 360.0 : h;
  };
  const double h1 = hue(x.b, a1), h2 = hue(y.b, a2);

  const double dL = y.l - x.l;
  const double dC = c2p - c1p;
  double dh = 0;
  if (c1p * c2p != 0) {
    // Takes the short way round the hue circle: from 350 to 10 degrees the raw difference is -340,
    // which becomes 20.
    dh = h2 - h1;
    if (dh > 180) dh -= 360;
    else if (dh < -180) dh += 360;
  }
  const double dH = 2.0 * std::sqrt(c1p * c2p) * std::sin(toRadians(dh / 2.0));

  const double lMean = (x.l + y.l) / 2.0;
  const double cpMean = (c1p + c2p) / 2.0;
  // A grey has hue 0 here, so if either chroma is zero the plain sum is already the hue of the
  // other colour and must not be halved.
  double hMean = h1 + h2;
  if (c1p * c2p != 0) {
    if (std::abs(h1 - h2) <= 180) hMean = (h1 + h2) / 2.0;
    else hMean = h1 + h2 < 360 ? (h1 + h2 + 360) / 2.0 : (h1 + h2 - 360) / 2.0;
  }
  const double t = 1.0 - 0.17 * std::cos(toRadians(hMean - 30)) + 0.24 * std::cos(toRadians(2 * hMean)) +
                   0.32 * std::cos(toRadians(3 * hMean + 6)) - 0.20 * std::cos(toRadians(4 * hMean - 63));
  // Non-zero mainly around hue 275, the blues, where chroma and hue differences interact. At 275
  // it is 30 degrees; at hue 100 the exponent is -49 and the term vanishes.
  const double dTheta = 30.0 * std::exp(-std::pow((hMean - 275.0) / 25.0, 2.0));
  const double cpMean7 = std::pow(cpMean, 7.0);
  const double rC = 2.0 * std::sqrt(cpMean7 / (cpMean7 + std::pow(25.0, 7.0)));
  const double lShift = (lMean - 50.0) * (lMean - 50.0);
  const double sL = 1.0 + 0.015 * lShift / std::sqrt(20.0 + lShift);
  const double sC = 1.0 + 0.045 * cpMean;
  const double sH = 1.0 + 0.015 * cpMean * t;
  const double rT = -std::sin(toRadians(2.0 * dTheta)) * rC;
  const double l = dL / sL, c = dC / sC, h = dH / sH;
  return std::sqrt(l * l + c * c + h * h + rT * c * h);
}

std::array<core::Argb, 2> pianoKeyBaseColors(const ColorScheme& scheme) {
  return {0xFF000000, scheme.dark ? scheme.surfaceDim : 0xFFFFFFFF};
}

core::Argb pickDistinctColor(core::Argb preferred, std::span<const core::Argb> candidates,
                             std::span<const core::Argb> avoid) {
  // The preferred colour's score is the one to beat, so a candidate below the threshold replaces
  // it only when strictly better.
  double bestScore = smallestDifference(preferred, avoid);
  if (bestScore >= kDistinctColorThreshold) return preferred;
  core::Argb best = preferred;
  for (core::Argb c : candidates) {
    const double score = smallestDifference(c, avoid);
    if (score >= kDistinctColorThreshold) return c;
    if (score > bestScore) {
      bestScore = score;
      best = c;
    }
  }
  return best;
}

DiagramColorSet chordDiagramPalette(const ColorScheme& scheme, std::optional<core::Argb> bassOverride,
                                    Brightness brightness, std::optional<core::Argb> rootOverride,
                                    std::optional<core::Argb> dotOverride) {
  const auto [blackKey, whiteKey] = pianoKeyBaseColors(scheme);
  // The fixed colours follow the brightness argument, whereas the white key fill follows
  // scheme.dark.
  const FixedColors& fixed = brightness == Brightness::dark ? kDarkColors : kLightColors;
  const std::array<core::Argb, 3> candidates{fixed.teal, fixed.pink, scheme.tertiary};
  DiagramColorSet out;
  out.dot = dotOverride.value_or(scheme.primary);
  if (rootOverride) {
    out.root = *rootOverride;
  } else {
    // The dot must be settled by now, whether set by the user or taken from the scheme.
    const std::array<core::Argb, 3> avoid{out.dot, whiteKey, blackKey};
    out.root = pickDistinctColor(fixed.root, candidates, avoid);
  }
  if (bassOverride) {
    out.bass = *bassOverride;
  } else {
    // Including the root keeps both from landing on one fallback: if the root became teal, teal
    // scores 0 here and pink or the tertiary colour is tried.
    const std::array<core::Argb, 4> avoid{out.dot, out.root, whiteKey, blackKey};
    out.bass = pickDistinctColor(fixed.bass, candidates, avoid);
  }
  return out;
}

DiagramColorSet chordDiagramColors(Brightness brightness, const ColorScheme& scheme) {
  struct Entry {
    ColorScheme scheme;
    settings::ChordColorOverrides overrides;
    DiagramColorSet colors;
  };
  static std::optional<Entry> cache[2];
  const bool dark = brightness == Brightness::dark;
  const settings::ChordColorOverrides& o = settings::chordColorOverrides();
  std::optional<Entry>& entry = cache[dark ? 1 : 0];
  // Compares the overrides of both brightnesses, so changing a dark colour also makes the light
  // entry be worked out again.
  if (!entry || entry->scheme != scheme || entry->overrides != o) {
    const DiagramColorSet colors = dark ? chordDiagramPalette(scheme, o.bassDark, brightness, o.rootDark, o.dotDark)
                                        : chordDiagramPalette(scheme, o.bassLight, brightness, o.rootLight, o.dotLight);
    // Stores copies of the scheme and the overrides, which lets the next call notice a change in
    // either.
    entry = Entry{scheme, o, colors};
  }
  return entry->colors;
}

}  // namespace qzv::settings
