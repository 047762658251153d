// The rules of the settings slider: how each kind of value is shown, stepped, snapped and read
// back from typed text, and where the floating value editor is placed.
#pragma once

#include <optional>
#include <string>

#include "core/enums.h"
#include "widgets/layout_rules.h"

namespace qzv::widgets {

enum class SliderValueKind { percent, points, pixels, raw };

// The shown value: percent × 100 rounded, points and pixels rounded, raw rounded when whole else
// its shortest decimal text. Rounding is half away from zero.
std::string formatSliderValue(SliderValueKind kind, double value);
// "%", "pt", "px" or none.
std::optional<std::string> sliderUnitSuffix(SliderValueKind kind);
// The label after the slider: the value, a space and the unit.
std::string sliderValueLabel(SliderValueKind kind, double value);
double sliderFineStep(SliderValueKind kind, double min, double max);
// None: pixel sliders never snap.
std::optional<double> sliderSnapStep(SliderValueKind kind, double min, double max);
// Clamped to min..max, and onto the snap grid when snapping is on.
double snapSliderValue(SliderValueKind kind, double min, double max, bool snap, double v);
// Every "%" removed, "," read as ".", a decimal number; percent divided by 100. None when unreadable.
std::optional<double> parseTypedSliderValue(SliderValueKind kind, const std::string& text);
// The slider's divisions while snapping (none: continuous).
std::optional<int> sliderDivisions(SliderValueKind kind, double min, double max, bool snap);
// The result of plus or minus.
double steppedSliderValue(SliderValueKind kind, double min, double max, bool snap, double current, int direction);
bool sliderCanStepUp(double value, double max);
bool sliderCanStepDown(double value, double min);

// The editor's rectangle (200 wide) beside the slider inside the overlay.
struct EditorPlacement {
  double left = 0;
  bool above = true;
  double anchorY = 0;  // the editor's bottom edge when above, else its top edge
};
EditorPlacement sliderEditorPlacement(Rect slider, Size overlay, bool roomKnown = true);

// The song view's dark adjustment bars: text size (0.5 to 4, shown in percent) and indent (0 to
// 600 pixels, stepped by 10).
enum class AdjustmentBarKind { textSize, indent };
struct AdjustmentBarRange {
  double min = 0, max = 1;
};
AdjustmentBarRange adjustmentBarRange(AdjustmentBarKind kind);
// The value clamped to the bar's range, as its label shows it: "85%", "120px".
std::string adjustmentBarValueLabel(AdjustmentBarKind kind, double value);
// The tooltip of the minus (direction −1) or plus (+1) button: "−" and "+", or "−10px" and "+10px".
std::string adjustmentBarTooltip(AdjustmentBarKind kind, int direction);

}  // namespace qzv::widgets

template <>
struct qzv::core::EnumNames<qzv::widgets::AdjustmentBarKind> {
  static constexpr std::string_view type = "AdjustmentBarKind";
  static constexpr std::array<std::string_view, 2> names{"textSize", "indent"};
};

template <>
struct qzv::core::EnumNames<qzv::widgets::SliderValueKind> {
  static constexpr std::string_view type = "SliderValueKind";
  static constexpr std::array<std::string_view, 4> names{"percent", "points", "pixels", "raw"};
};
