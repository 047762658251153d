// The values around the preferences record that code reads without the record itself: the colour
// type, the instruments with a chord-grid scale, the limits every read applies, the UI scale's
// steps, and the process-wide chord colours. An edit of `AppPreferences` (app_preferences.h)
// leaves the units that include only this header alone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qzv::settings {

// A colour as a 32-bit ARGB value (alpha in the top byte).
using ArgbColor = std::uint32_t;

// The instruments that have a chord-grid scale, in their order.
inline constexpr std::string_view kChordGridInstruments[] = {"guitar", "ukulele", "mandolin", "banjo", "piano"};

// The limits that every way of reading a record applies.
inline constexpr double kSidebarWidthMin = 130, kSidebarWidthMax = 390;
inline constexpr double kSidebarDividerMin = 0.08, kSidebarDividerMax = 0.92;
inline constexpr double kSetlistSplitMin = 0.1, kSetlistSplitMax = 0.9;
inline constexpr double kEditorFontScaleMin = 0.7, kEditorFontScaleMax = 3.0;
inline constexpr int kMetronomeBpmMin = 30, kMetronomeBpmMax = 300;

// The UI scale's choices.
inline constexpr std::array<double, 5> kUiScaleChoices{0.85, 1.0, 1.15, 1.3, 1.5};
// A UI scale within 0.8..1.5; a value that is not a finite number gives 1.0.
double clampUiScale(double value);
// The clamped UI scale snapped to the nearest of 0.85, 1.0, 1.15, 1.3 and 1.5 (the smaller step
// wins a tie).
double snapUiScale(double value);

// The six chord colours that diagram painters use in place of the theme's, process-wide.
struct ChordColorOverrides {
  std::optional<ArgbColor> rootLight, rootDark, bassLight, bassDark, dotLight, dotDark;
  bool operator==(const ChordColorOverrides&) const = default;
};
const ChordColorOverrides& chordColorOverrides();

}  // namespace qzv::settings
