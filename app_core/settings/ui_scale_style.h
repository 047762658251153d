// What the UI scale does to the theme beyond text sizes: the visual density (a step is 4 pixels of
// a control's minimum height), the scaled button styles, and the style rules of a subtree exempt
// from the scale (one that has its own zoom, like the rendered song).
#pragma once

#include <optional>
#include <string>

namespace qzv::settings {

// The visual density at a UI scale: (s - 1) x 4 clamped to [-4, 4]; 0 for a scale that is not a
// positive number.
double visualDensity(double uiScale);
inline constexpr double kDensityStep = 4;  // pixels of minimum height per density step

struct ButtonPadding {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const ButtonPadding&) const = default;
};

// The sizes of a button style that the UI scale changes; unset ones are left to GTK.
struct ButtonStyle {
  std::optional<double> minWidth, minHeight;
  std::optional<ButtonPadding> padding;
  bool operator==(const ButtonStyle&) const = default;
};

// The style at a UI scale: unchanged at exactly 1; otherwise its minimum size and each side of its
// padding multiplied by the scale, unset ones kept unset. No style counts as an empty one.
ButtonStyle scaleButtonStyle(const std::optional<ButtonStyle>& style, double uiScale);

// The CSS declarations of a style ("padding: …; min-width: …; min-height: …;"), the minimum height
// raised by the density's steps.
std::string buttonStyleDeclarations(const ButtonStyle& style, double density = 0);

// The style class of a subtree exempt from the UI scale.
inline constexpr const char* kUiScaleExemptClass = "qzv-ui-scale-exempt";

// Rules that undo the scale below the exempt class: the text sizes of the theme (`baseFontSize`
// for plain text, the rest given as class -> size pairs) at their unscaled sizes and the standard
// density for entries and buttons (whose scaled size is kept). Empty at scale 1.
struct ExemptTextSize {
  const char* selector;
  double size;
};
std::string uiScaleExemptionCss(double uiScale, std::initializer_list<ExemptTextSize> textSizes,
                                double buttonMinHeight, double entryMinHeight);

}  // namespace qzv::settings
