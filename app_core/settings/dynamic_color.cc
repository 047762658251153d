// The tonal-spot colour scheme of the published dynamic-colour algorithm.
#include "settings/dynamic_color.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qzv::settings {

namespace {

// Builds a full colour scheme from one seed colour by way of CAM16 hue and chroma and the L* tone.
// tonalSpotScheme takes the seed's hue from Hct::fromArgb, forms palettes of fixed hue and chroma,
// and asks each for the tones of its roles. Every tone goes through Hct::toArgb, where findByJ
// searches for the lightness J that gives the wanted luminance, using linrgbFromJch as the reverse
// of fromArgb. Both directions share the constants of viewing(), so a change there affects both.
// Linear channels and luminance run from 0 to 100 here, not 0 to 1.
constexpr double kPi = std::numbers::pi;

// fmod keeps the sign of its input, so -30 stays -30 and needs the extra turn to become 330.
double sanitizeDegrees(double d) {
  d = std::fmod(d, 360.0);
  return d < 0 ? d + 360.0 : d;
}
double signum(double v) { return v < 0 ? -1.0 : (v == 0 ? 0.0 : 1.0); }

double linearized(int channel) {
  const double n = channel / 255.0;
  return (n <= 0.040449936 ? n / 12.92 : std::pow((n + 0.055) / 1.055, 2.4)) * 100.0;
}
// Rounds and clamps, which absorbs the small overshoot findByJ lets through: 100.01 still gives
// 255.
int delinearized(double linear) {
  const double n = linear / 100.0;
  const double d = n <= 0.0031308 ? n * 12.92 : 1.055 * std::pow(n, 1.0 / 2.4) - 0.055;
  return static_cast<int>(std::clamp(std::lround(d * 255.0), 0L, 255L));
}
double labF(double t) {
  constexpr double e = 216.0 / 24389.0, kappa = 24389.0 / 27.0;
  return t > e ? std::cbrt(t) : (kappa * t + 16) / 116;
}
// Inverse of labF. The threshold is tested on the cube, because e is given on the input side of
// labF.
double labInvF(double ft) {
  constexpr double e = 216.0 / 24389.0, kappa = 24389.0 / 27.0;
  const double ft3 = ft * ft * ft;
  return ft3 > e ? ft3 : (116 * ft - 16) / kappa;
}
// Tone to luminance: L* 50 gives (66 / 116) cubed, a Y of about 18.4. lstarFromY goes the other
// way.
double yFromLstar(double l) { return 100.0 * labInvF((l + 16.0) / 116.0); }
double lstarFromY(double y) { return labF(y / 100.0) * 116.0 - 16.0; }

core::Argb argbFromLinrgb(double r, double g, double b) {
  return core::argbOf(255, delinearized(r), delinearized(g), delinearized(b));
}
core::Argb argbFromLstar(double l) {
  const int c = delinearized(yFromLstar(l));
  return core::argbOf(255, c, c, c);
}

// The standard viewing conditions: D65 white, an adapting luminance of a mid-grey background at
// 200 / pi lux, average surround.
struct Viewing {
  double n, aw, nbb, ncb, c, nc, fl, fLRoot, z;
  double rgbD[3];
  // The order matters: the adaptation factors need d, the white's response needs fl and rgbD, and
  // aw needs nbb.
  Viewing() {
    const double white[3] = {95.047, 100.0, 108.883};
    const double adaptingLuminance = (200.0 / kPi) * yFromLstar(50.0) / 100.0;
    const double rW = white[0] * 0.401288 + white[1] * 0.650173 + white[2] * -0.051461;
    const double gW = white[0] * -0.250268 + white[1] * 1.204414 + white[2] * 0.045854;
    const double bW = white[0] * -0.002079 + white[1] * 0.048952 + white[2] * 0.953127;
    // Comes to 1.0, so c becomes 0.69 and nc 1.0.
    const double f = 0.8 + 2.0 / 10.0;
    c = f >= 0.9 ? 0.59 + (0.69 - 0.59) * ((f - 0.9) * 10.0) : 0.525 + (0.59 - 0.525) * ((f - 0.8) * 10.0);
    double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
    d = std::clamp(d, 0.0, 1.0);
    nc = f;
    // Scales each cone channel towards the white point by degree d: at d = 1 the white's response
    // would become exactly 100, at d = 0 nothing would change.
    rgbD[0] = d * (100.0 / rW) + 1.0 - d;
    rgbD[1] = d * (100.0 / gW) + 1.0 - d;
    rgbD[2] = d * (100.0 / bW) + 1.0 - d;
    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    const double k4F = 1.0 - k4;
    fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
    n = yFromLstar(50.0) / white[1];
    z = 1.48 + std::sqrt(n);
    nbb = 0.725 / std::pow(n, 0.2);
    ncb = nbb;
    const double factors[3] = {std::pow(fl * rgbD[0] * rW / 100.0, 0.42), std::pow(fl * rgbD[1] * gW / 100.0, 0.42),
                               std::pow(fl * rgbD[2] * bW / 100.0, 0.42)};
    double rgbA[3];
    for (int i = 0; i < 3; ++i) rgbA[i] = 400.0 * factors[i] / (factors[i] + 27.13);
    // Achromatic response of the white, the reference against which J = 100 is measured.
    aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;
    fLRoot = std::pow(fl, 0.25);
  }
};

const Viewing& viewing() {
  // Built once, on first use, and only read afterwards.
  static const Viewing v;
  return v;
}

// The linear sRGB colour (0..100) of CAM16 hue, chroma and lightness J; false when out of gamut.
struct Linrgb {
  double r, g, b;
};
// Undoes the steps of Hct::fromArgb in reverse order. Nothing is clamped to the gamut: a colour
// sRGB cannot show comes back with channels below 0 or above 100, and findByJ tests for that.
Linrgb linrgbFromJch(double j, double chroma, double hueRadians) {
  const Viewing& vc = viewing();
  // Zero chroma or zero J would otherwise lead to a division by zero or a meaningless ratio; alpha
  // 0 makes the colour neutral.
  const double alpha = (chroma == 0 || j == 0) ? 0 : chroma / std::sqrt(j / 100.0);
  const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, vc.n), 0.73), 1.0 / 0.9);
  const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
  const double ac = vc.aw * std::pow(j / 100.0, 1.0 / vc.c / vc.z);
  const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
  const double p2 = ac / vc.nbb;
  const double hSin = std::sin(hueRadians), hCos = std::cos(hueRadians);
  const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
  const double a = gamma * hCos, b = gamma * hSin;
  const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
  const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
  const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
  auto unadapt = [&](double adapted) {
    const double abs = std::fabs(adapted);
    // Beyond an absolute response of 400 the quotient turns negative, and the floor of 0 keeps pow
    // from returning NaN.
    const double base = std::max(0.0, 27.13 * abs / (400.0 - abs));
    return signum(adapted) * (100.0 / vc.fl) * std::pow(base, 1.0 / 0.42);
  };
  const double rF = unadapt(rA) / vc.rgbD[0], gF = unadapt(gA) / vc.rgbD[1], bF = unadapt(bA) / vc.rgbD[2];
  const double x = 1.86206786 * rF - 1.01125463 * gF + 0.14918677 * bF;
  const double y = 0.38752654 * rF + 0.62144744 * gF - 0.00897398 * bF;
  const double z = -0.01584150 * rF - 0.03412294 * gF + 1.04996444 * bF;
  return {3.2413774792388685 * x - 1.5376652402851851 * y - 0.49885366846268053 * z,
          -0.9691452513005321 * x + 1.8758853451067872 * y + 0.04156585616912061 * z,
          0.05562093689691305 * x - 0.20395524564742123 * y + 1.0571799111220335 * z};
}

// Newton's method on J so that the colour of this hue and chroma has luminance y; none when the
// colour falls outside sRGB.
bool findByJ(double hueRadians, double chroma, double y, Linrgb& out) {
  // First guess, taking luminance to grow roughly with the square of J: y = 18.4 starts at about
  // 47.
  double j = std::sqrt(y) * 11.0;
  for (int iteration = 0; iteration < 5; ++iteration) {
    const Linrgb lin = linrgbFromJch(j, chroma, hueRadians);
    if (lin.r < 0 || lin.g < 0 || lin.b < 0) return false;
    const double fnj = 0.2126 * lin.r + 0.7152 * lin.g + 0.0722 * lin.b;
    if (fnj <= 0) return false;
    // Accepts the fifth evaluation even if it is not within 0.002. `out` is written only on
    // success, which the search in toArgb relies on.
    if (iteration == 4 || std::fabs(fnj - y) < 0.002) {
      if (lin.r > 100.01 || lin.g > 100.01 || lin.b > 100.01) return false;
      out = lin;
      return true;
    }
    // With luminance near the square of J, the slope is 2 * fnj / j. For j = 40, fnj = 16 and y =
    // 18.4 the step leads to 43.
    j = j - (fnj - y) * j / (2.0 * fnj);
  }
  return false;
}

// A fixed hue and chroma of which only the tone varies. Nothing is cached, so each call runs the
// conversion again.
struct TonalPalette {
  double hue, chroma;
  core::Argb tone(double t) const { return Hct::toArgb(hue, chroma, t); }
};

}  // namespace

// Alpha is ignored. Black yields hue 0 and chroma 0, so a black seed still gives a scheme, built
// on hue 0.
Hct Hct::fromArgb(core::Argb argb) {
  const Viewing& vc = viewing();
  const double r = linearized(core::redOf(argb)), g = linearized(core::greenOf(argb)),
               b = linearized(core::blueOf(argb));
  const double x = 0.41233895 * r + 0.35762064 * g + 0.18051042 * b;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double z = 0.01932141 * r + 0.11916382 * g + 0.95034478 * b;
  const double rC = 0.401288 * x + 0.650173 * y - 0.051461 * z;
  const double gC = -0.250268 * x + 1.204414 * y + 0.045854 * z;
  const double bC = -0.002079 * x + 0.048952 * y + 0.953127 * z;
  // The sign is taken off before the fractional power and put back after it, since cone responses
  // can be negative.
  auto adapt = [&](double c, double d) {
    const double cd = d * c;
    const double af = std::pow(vc.fl * std::fabs(cd) / 100.0, 0.42);
    return signum(cd) * 400.0 * af / (af + 27.13);
  };
  const double rA = adapt(rC, vc.rgbD[0]), gA = adapt(gC, vc.rgbD[1]), bA = adapt(bC, vc.rgbD[2]);
  const double a = (11.0 * rA - 12.0 * gA + bA) / 11.0;
  const double bb = (rA + gA - 2.0 * bA) / 9.0;
  const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
  const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;
  const double hue = sanitizeDegrees(std::atan2(bb, a) * 180.0 / kPi);
  const double ac = p2 * vc.nbb;
  const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
  const double huePrime = hue < 20.14 ? hue + 360 : hue;
  const double eHue = 0.25 * (std::cos(huePrime * kPi / 180.0 + 2.0) + 3.8);
  const double p1 = 50000.0 / 13.0 * eHue * vc.nc * vc.ncb;
  const double t = p1 * std::hypot(a, bb) / (u + 0.305);
  const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
  const double chroma = alpha * std::sqrt(j / 100.0);
  // The tone is L* from the luminance, not the J computed above, which serves only to derive the
  // chroma.
  return Hct{hue, chroma, lstarFromY(y)};
}

core::Argb Hct::toArgb(double hue, double chroma, double tone) {
  // Near-grey colours and both ends of the tone scale need no search: tone 0 is black and tone 100
  // white, whatever the hue.
  if (chroma < 0.0001 || tone < 0.0001 || tone > 99.9999) return argbFromLstar(tone);
  const double hueRadians = sanitizeDegrees(hue) / 180.0 * kPi;
  const double y = yFromLstar(tone);
  Linrgb lin{};
  if (findByJ(hueRadians, chroma, y, lin)) return argbFromLinrgb(lin.r, lin.g, lin.b);
  // Out of gamut: the largest chroma of this hue and tone that sRGB can show.
  double lo = 0, hi = chroma;
  Linrgb best{y, y, y};
  // Halves the interval while `lo` is the largest chroma found to fit, `best` its colour and `hi`
  // one that did not fit. Starting from 84, it takes 20 halvings to get below 0.0001.
  for (int i = 0; i < 40 && hi - lo > 1e-4; ++i) {
    const double mid = (lo + hi) / 2;
    if (findByJ(hueRadians, mid, y, lin)) {
      lo = mid;
      best = lin;
    } else {
      hi = mid;
    }
  }
  // No chroma tried could be shown, so the plain grey of that tone is returned.
  if (lo == 0) return argbFromLstar(tone);
  return argbFromLinrgb(best.r, best.g, best.b);
}

// Only the hue of the seed survives: its chroma and tone are replaced by the fixed values below,
// so a pale and a vivid seed of equal hue give the same scheme.
ColorScheme tonalSpotScheme(core::Argb seed, bool dark) {
  const Hct source = Hct::fromArgb(seed);
  const TonalPalette p{source.hue, 36.0};
  const TonalPalette s{source.hue, 16.0};
  // Wraps past the full circle: a source hue of 330 gives 30.
  const TonalPalette t{sanitizeDegrees(source.hue + 60.0), 24.0};
  const TonalPalette n{source.hue, 6.0};
  const TonalPalette nv{source.hue, 8.0};
  // Does not depend on the seed, so error colours are the same in every scheme of that brightness.
  const TonalPalette e{25.0, 84.0};
  // The light tone comes first, the dark one second. Text and fill pairs keep their tones far
  // apart: primary and onPrimary are 40 and 100 in light, 80 and 20 in dark.
  auto pick = [dark](const TonalPalette& pal, double light, double darkTone) {
    return pal.tone(dark ? darkTone : light);
  };
  ColorScheme c;
  c.dark = dark;
  c.primary = pick(p, 40, 80);
  c.onPrimary = pick(p, 100, 20);
  c.primaryContainer = pick(p, 90, 30);
  c.onPrimaryContainer = pick(p, 30, 90);
  c.inversePrimary = pick(p, 80, 40);
  c.secondary = pick(s, 40, 80);
  c.onSecondary = pick(s, 100, 20);
  c.secondaryContainer = pick(s, 90, 30);
  c.onSecondaryContainer = pick(s, 30, 90);
  c.tertiary = pick(t, 40, 80);
  c.onTertiary = pick(t, 100, 20);
  c.tertiaryContainer = pick(t, 90, 30);
  c.onTertiaryContainer = pick(t, 30, 90);
  c.error = pick(e, 40, 80);
  c.onError = pick(e, 100, 20);
  c.errorContainer = pick(e, 90, 30);
  c.onErrorContainer = pick(e, 30, 90);
  c.surface = pick(n, 98, 6);
  c.onSurface = pick(n, 10, 90);
  c.surfaceVariant = pick(nv, 90, 30);
  c.onSurfaceVariant = pick(nv, 30, 80);
  c.surfaceDim = pick(n, 87, 6);
  c.surfaceBright = pick(n, 98, 24);
  // From here to the highest container the tones step down from 100 to 90 in light and up from 4
  // to 22 in dark, so a higher level moves away from the page in both.
  c.surfaceContainerLowest = pick(n, 100, 4);
  c.surfaceContainerLow = pick(n, 96, 10);
  c.surfaceContainer = pick(n, 94, 12);
  c.surfaceContainerHigh = pick(n, 92, 17);
  c.surfaceContainerHighest = pick(n, 90, 22);
  c.inverseSurface = pick(n, 20, 90);
  c.onInverseSurface = pick(n, 95, 20);
  c.outline = pick(nv, 50, 60);
  c.outlineVariant = pick(nv, 80, 30);
  c.shadow = n.tone(0);
  c.scrim = n.tone(0);
  // Copies the finished primary, so it has to come after that assignment.
  c.surfaceTint = c.primary;
  return c;
}

}  // namespace qzv::settings
