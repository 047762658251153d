// Where the one window stands and how large it is.
#include "shell/window_geometry.h"

#include <algorithm>

#include "core/errors.h"
#include "core/preference_store.h"
#include "diagnostics/debug_console.h"
#include "shell/guarded_zone.h"
#include "shell/shutdown.h"
#include "shell/window_manager.h"

namespace qzv::shell {

namespace {

// The length two ranges share, never negative: 1800 to 3000 against 0 to 1920 gives 120, and
// ranges that do not meet give 0.
double overlap(double a0, double a1, double b0, double b1) { return std::max(0.0, std::min(a1, b1) - std::max(a0, b0)); }

// Both directions must pass on the same display; parts lying on two displays are not added up. The
// limit is capped by the window's own size, so a window smaller than kMinVisibleWindowPart must be
// wholly visible.
bool visibleEnough(const WindowBounds& w, const std::vector<DisplayInfo>& displays) {
  for (const auto& d : displays) {
    double ox = overlap(w.x, w.x + w.width, d.visibleX, d.visibleX + d.visibleWidth);
    double oy = overlap(w.y, w.y + w.height, d.visibleY, d.visibleY + d.visibleHeight);
    if (ox >= std::min(kMinVisibleWindowPart, w.width) && oy >= std::min(kMinVisibleWindowPart, w.height)) return true;
  }
  return false;
}

}  // namespace

core::Task<void> WindowGeometryService::restore() {
  try {
    auto store = co_await core::PreferenceStore::obtain();
    auto& wm = windowManager();
    // A maximized window takes nothing else from the store.
    if (store->getBool(kWinMaximizedKey).value_or(false)) {
      co_await wm.maximize();
      co_return;
    }
    auto x = store->getDouble(kWinXKey);
    auto y = store->getDouble(kWinYKey);
    auto w = store->getDouble(kWinWKey);
    auto h = store->getDouble(kWinHKey);
    // Stands in for the size when the saved one is missing or too small, so that the visibility
    // test below still has a full rectangle to work with.
    WindowBounds target{0, 0, kDefaultWindowWidth, kDefaultWindowHeight};
    // The size counts only as a pair, and is judged apart from the position: an unusable size does
    // not discard a good position.
    if (w && h && *w >= kMinWindowWidth && *h >= kMinWindowHeight) {
      co_await wm.setSize(*w, *h);
      target.width = *w;
      target.height = *h;
    }
    if (x && y) {
      target.x = *x;
      target.y = *y;
      // A display that was connected when the position was saved may be gone: a window placed
      // there could not be seen or reached.
      auto displays = co_await wm.displays();
      if (visibleEnough(target, displays)) co_await wm.setPosition(*x, *y);
    }
  } catch (...) {
    diagnostics::debugPrint("WindowGeometryService.restore error: " + core::errorText(std::current_exception()));
  }
}

core::Task<void> WindowGeometryService::save() {
  try {
    auto store = co_await core::PreferenceStore::obtain();
    auto& wm = windowManager();
    bool maximized = co_await wm.isMaximized();
    co_await store->setBool(kWinMaximizedKey, maximized);
    // Returning here keeps the stored size and position of the normal window instead of
    // overwriting them with the maximized ones.
    if (maximized) co_return;
    WindowBounds size = co_await wm.getBounds();
    WindowBounds position = co_await wm.getBounds();
    // A size below the minimum would be refused by restore, so the last good values stay in the
    // store.
    if (size.width < kMinWindowWidth || size.height < kMinWindowHeight) co_return;
    co_await store->setDouble(kWinWKey, size.width);
    co_await store->setDouble(kWinHKey, size.height);
    co_await store->setDouble(kWinXKey, position.x);
    co_await store->setDouble(kWinYKey, position.y);
  } catch (...) {
    diagnostics::debugPrint("WindowGeometryService.save error: " + core::errorText(std::current_exception()));
  }
}

// With these keys gone, restore changes nothing and the window stays as prepareWindow set it:
// default size, centred.
core::Task<void> WindowGeometryService::clearPersisted() {
  try {
    auto store = co_await core::PreferenceStore::obtain();
    for (const char* key : {kWinXKey, kWinYKey, kWinWKey, kWinHKey, kWinMaximizedKey}) co_await store->remove(key);
  } catch (...) {
    diagnostics::debugPrint("WindowGeometryService.clearPersisted error: " +
                            core::errorText(std::current_exception()));
  }
}

core::Task<void> prepareWindow(std::string title) {
  WindowOptions options;
  options.width = kDefaultWindowWidth;
  options.height = kDefaultWindowHeight;
  options.center = true;
  options.minWidth = kMinWindowWidth;
  options.minHeight = kMinWindowHeight;
  options.title = std::move(title);
  co_await windowManager().prepare(std::move(options));
  // A failure past the geometry is a failure of the start-up: it reaches the zone's handler.
  auto guarded = []() -> core::Task<void> {
    try {
      co_await restoreWindowAndShow();
    } catch (...) {
      handleUncaughtAsyncError(std::current_exception());
    }
  };
  // Not awaited, so prepareWindow returns while the window is still being restored. The lambda
  // captures nothing, so its coroutine does not depend on the closure outliving this call.
  core::spawn(guarded(), "restore window and show", "bootstrap");
}

// The geometry comes first so that the window does not appear in one place and jump to another.
// Closing is intercepted and the shutdown coordinator listens before the window is shown, so even
// an early close goes through it.
core::Task<void> restoreWindowAndShow() {
  co_await WindowGeometryService::restore();
  auto& wm = windowManager();
  co_await wm.setPreventClose(true);
  co_await wm.addListener(&shutdownCoordinator());
  if (co_await wm.isMinimized()) co_await wm.restore();
  co_await wm.show();
  co_await wm.focus();
}

}  // namespace qzv::shell
