// The rules of the settings slider: how each kind of value is shown, stepped, snapped and read
// back from typed text, and where the floating value editor is placed.
#pragma once

#include <optional>
#include <string>

#include "core/enum_list.h"
#include "widgets/layout_rules.h"

namespace qzv::widgets {

#define QZV_SLIDER_VALUE_KIND(X) X(percent, "percent") X(points, "points") X(pixels, "pixels") X(raw, "raw")
enum class SliderValueKind { QZV_SLIDER_VALUE_KIND(QZV_ENUM_MEMBER) };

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
#define QZV_ADJUSTMENT_BAR_KIND(X) X(textSize, "textSize") X(indent, "indent")
enum class AdjustmentBarKind { QZV_ADJUSTMENT_BAR_KIND(QZV_ENUM_MEMBER) };
struct AdjustmentBarRange {
  double min = 0, max = 1;
};
AdjustmentBarRange adjustmentBarRange(AdjustmentBarKind kind);
// The value clamped to the bar's range, as its label shows it: "85%", "120px".
std::string adjustmentBarValueLabel(AdjustmentBarKind kind, double value);
// The tooltip of the minus (direction −1) or plus (+1) button: "−" and "+", or "−10px" and "+10px".
std::string adjustmentBarTooltip(AdjustmentBarKind kind, int direction);

}  // namespace qzv::widgets

namespace qzv::core {
QZV_ENUM_NAMES(widgets::AdjustmentBarKind, "AdjustmentBarKind", QZV_ADJUSTMENT_BAR_KIND)
}  // namespace qzv::core
#undef QZV_ADJUSTMENT_BAR_KIND

namespace qzv::core {
QZV_ENUM_NAMES(widgets::SliderValueKind, "SliderValueKind", QZV_SLIDER_VALUE_KIND)
}  // namespace qzv::core
#undef QZV_SLIDER_VALUE_KIND
