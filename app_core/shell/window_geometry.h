// Where the one window stands and how large it is: prepared at a default size at start, then the
// size, position and maximised state saved at the end of the previous run are restored; window
// events keep the saved geometry current.
#pragma once

#include <string>

#include "core/task.h"

namespace qzv::shell {

inline constexpr double kDefaultWindowWidth = 1200;
inline constexpr double kDefaultWindowHeight = 780;
inline constexpr double kMinWindowWidth = 480;
inline constexpr double kMinWindowHeight = 320;
// How much of the window must lie on a connected display for a saved position to be applied.
inline constexpr double kMinVisibleWindowPart = 64;

inline constexpr const char* kWinXKey = "win_x";
inline constexpr const char* kWinYKey = "win_y";
inline constexpr const char* kWinWKey = "win_w";
inline constexpr const char* kWinHKey = "win_h";
inline constexpr const char* kWinMaximizedKey = "win_maximized";

// Holds no state: every operation reads or writes the preference store.
class WindowGeometryService {
 public:
  // Maximises, or applies the saved size (when not below the minimum) and the saved position
  // (when enough of the window then lies on a connected display). Never fails outward.
  static core::Task<void> restore();
  // Stores the maximised flag and, when not maximised and not below the minimum, the bounds.
  // Never fails outward.
  static core::Task<void> save();
  // Removes the five keys. Never fails outward.
  static core::Task<void> clearPersisted();
};

// Start-up's window preparation: default size, centred on the display under the pointer, minimum
// size and title; then starts `restoreWindowAndShow` without waiting for it.
core::Task<void> prepareWindow(std::string title);
// Restores the geometry, refuses direct closing, adds the window-close listener, shows and focuses.
core::Task<void> restoreWindowAndShow();

}  // namespace qzv::shell
