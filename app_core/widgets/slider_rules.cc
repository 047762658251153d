// The rules of the settings slider: how each kind of value is shown, stepped, snapped and read back
// from typed text, and where the floating value editor is placed.
#include "widgets/slider_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace qzv::widgets {

namespace {
// Slack for the rounding error that repeated steps leave, so a value a hair short of a limit
// counts as having reached it.
constexpr double kSliderEps = 0.000000001;
std::string integerText(double v) {
  const double r = std::round(v);  // half away from zero
  char buf[32];
  // Rounding -0.3 gives negative zero, which would print as "-0"; it compares equal to 0 and is
  // replaced by a plain zero.
  std::snprintf(buf, sizeof buf, "%.0f", r == 0 ? 0.0 : r);
  return buf;
}
// Gives the fewest digits that read back as the same double, with a point whatever the locale, so
// 0.1 stays "0.1".
std::string shortestDecimal(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::to_string(v);
}
}  // namespace

std::string formatSliderValue(SliderValueKind kind, double value) {
  switch (kind) {
    case SliderValueKind::percent: return integerText(value * 100);
    case SliderValueKind::points:
    case SliderValueKind::pixels: return integerText(value);
    case SliderValueKind::raw: return value == std::floor(value) ? integerText(value) : shortestDecimal(value);
  }
  return "";
}

std::optional<std::string> sliderUnitSuffix(SliderValueKind kind) {
  switch (kind) {
    case SliderValueKind::percent: return "%";
    case SliderValueKind::points: return "pt";
    case SliderValueKind::pixels: return "px";
    case SliderValueKind::raw: return std::nullopt;
  }
  return std::nullopt;
}

std::string sliderValueLabel(SliderValueKind kind, double value) {
  std::string out = formatSliderValue(kind, value);
  if (auto unit = sliderUnitSuffix(kind)) out += " " + *unit;
  return out;
}

double sliderFineStep(SliderValueKind kind, double min, double max) {
  switch (kind) {
    case SliderValueKind::percent: return 0.01;
    case SliderValueKind::points:
    case SliderValueKind::pixels: return 1;
    case SliderValueKind::raw: return (max - min) / 100;
  }
  return 1;
}

std::optional<double> sliderSnapStep(SliderValueKind kind, double min, double max) {
  switch (kind) {
    case SliderValueKind::percent: return 0.05;
    case SliderValueKind::points:
    case SliderValueKind::raw: return (max - min) / 20;
    case SliderValueKind::pixels: return std::nullopt;
  }
  return std::nullopt;
}

// The grid starts at min, not at zero: a percent slider from 0.12 has stops at 0.12, 0.17 and so
// on. Needs min <= max, as std::clamp does.
double snapSliderValue(SliderValueKind kind, double min, double max, bool snap, double v) {
  v = std::clamp(v, min, max);
  const auto step = sliderSnapStep(kind, min, max);
  // An empty range can make the step 0, which must not be divided by. The second clamp matters
  // when the range is no whole number of steps: with percent 0..0.98, the value 0.98 rounds to
  // stop 20, which is 1.0, and is brought back to 0.98.
  if (snap && step && *step > 0) v = std::clamp(min + std::round((v - min) / *step) * *step, min, max);
  return v;
}

// The result is not limited to the slider's range; that is left to the caller. "12,5%" on a
// percent slider gives 0.125.
std::optional<double> parseTypedSliderValue(SliderValueKind kind, const std::string& text) {
  std::string t;
  for (char c : text) {
    if (c == '%') continue;
    t += c == ',' ? '.' : c;
  }
  const auto first = t.find_first_not_of(" \t\n");
  if (first == std::string::npos) return std::nullopt;
  t = t.substr(first, t.find_last_not_of(" \t\n") - first + 1);
  double v = 0;
  const char* begin = t.data();
  // std::from_chars accepts a leading minus but no plus, so the plus is skipped here.
  if (!t.empty() && t[0] == '+') ++begin;
  auto [end, ec] = std::from_chars(begin, t.data() + t.size(), v);
  // The whole text must be consumed, so "12px" and "1,234.5" (read as "1.234.5") are refused. The
  // finite check is needed because from_chars also reads "inf" and "nan".
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return kind == SliderValueKind::percent ? v / 100 : v;
}

std::optional<int> sliderDivisions(SliderValueKind kind, double min, double max, bool snap) {
  if (!snap || kind == SliderValueKind::pixels) return std::nullopt;
  const double step = sliderSnapStep(kind, min, max).value_or(0);
  if (step <= 0) return 20;
  // Limiting the count before the cast keeps it within int and at least 1; percent 0..1 gives 20.
  return static_cast<int>(std::clamp(std::round((max - min) / step), 1.0, 100000.0));
}

double steppedSliderValue(SliderValueKind kind, double min, double max, bool snap, double current, int direction) {
  const bool snapping = snap && kind != SliderValueKind::pixels;
  const double step = snapping ? sliderSnapStep(kind, min, max).value_or(0) : sliderFineStep(kind, min, max);
  double v = current + direction * step;
  // The step is added first and the sum then snapped, so a value between stops lands on a stop:
  // percent 0.52 plus one step is 0.57, which becomes 0.55.
  if (snapping) v = snapSliderValue(kind, min, max, true, v);
  return std::clamp(v, min, max);
}

bool sliderCanStepUp(double value, double max) { return value < max - kSliderEps; }
bool sliderCanStepDown(double value, double min) { return value > min + kSliderEps; }

EditorPlacement sliderEditorPlacement(Rect slider, Size overlay, bool roomKnown) {
  EditorPlacement p;
  // Centres the 200 wide editor on the slider, 8 clear of either overlay edge: a slider at 300 of
  // width 100 in a 500 wide overlay gives 250. The inner max keeps the clamp's bounds in order for
  // overlays between 200 and 216 wide.
  p.left = overlay.width > 200 ? std::clamp(slider.x + slider.width / 2 - 100, 8.0, std::max(8.0, overlay.width - 208))
                               : 0;
  p.above = roomKnown && slider.y > 120;
  p.anchorY = p.above ? slider.y - 8 : slider.y + slider.height + 8;
  return p;
}

AdjustmentBarRange adjustmentBarRange(AdjustmentBarKind kind) {
  return kind == AdjustmentBarKind::textSize ? AdjustmentBarRange{0.5, 4.0} : AdjustmentBarRange{0, 600};
}

std::string adjustmentBarValueLabel(AdjustmentBarKind kind, double value) {
  const auto range = adjustmentBarRange(kind);
  // std::clamp would let NaN through, so it is replaced by the minimum first.
  const double v = std::clamp(std::isnan(value) ? range.min : value, range.min, range.max);
  return kind == AdjustmentBarKind::textSize ? integerText(v * 100) + "%" : integerText(v) + "px";
}

std::string adjustmentBarTooltip(AdjustmentBarKind kind, int direction) {
  // U+2212 is the real minus sign, not the ASCII hyphen; direction 0 counts as plus.
  const std::string sign = direction < 0 ? "\u2212" : "+";
  return kind == AdjustmentBarKind::textSize ? sign : sign + "10px";
}

}  // namespace qzv::widgets
