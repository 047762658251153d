// Where the floating tuner lies: 460 x 520 centred at first, at least 260 x 170, always wholly
// inside the available area; moved by its title bar, resized by its corner, and stored under the
// "tuner.win_" keys at the end of each drag.
#pragma once

#include <optional>

#include "core/task.h"

namespace qzv::audio {

struct TunerWindowGeometry {
  std::optional<double> left;
  std::optional<double> top;
  double width = 460;
  double height = 520;
  bool operator==(const TunerWindowGeometry&) const = default;
};

inline constexpr double kTunerMinWidth = 260;
inline constexpr double kTunerMinHeight = 170;

// The geometry laid out in an area of W x H. An area smaller than the minimum gives the panel
// the whole area (the minimum never exceeds what is available).
TunerWindowGeometry layoutTunerWindow(TunerWindowGeometry g, double W, double H);
TunerWindowGeometry moveTunerWindow(TunerWindowGeometry g, double dx, double dy, double W, double H);
TunerWindowGeometry resizeTunerWindow(TunerWindowGeometry g, double dx, double dy, double W, double H);

core::Task<TunerWindowGeometry> restoreTunerWindowGeometry(TunerWindowGeometry g);
core::Task<void> setTunerWindowGeometry(TunerWindowGeometry g);

}  // namespace qzv::audio
