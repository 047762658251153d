// The floating tuner's geometry: layout, move, resize and its stored place.
#include "audio/tuner/tuner_window_geometry.h"

#include <algorithm>

#include "core/preference_store.h"

namespace qzv::audio {
namespace {

// clamp that never inverts: an upper bound below the lower one wins.
double fit(double v, double lo, double hi) { return std::max(std::min(v, hi), std::min(lo, hi)); }

}  // namespace

// Size is fitted before position because the offset limits depend on the final width and height.
// At left 500 and width 460 in an area 800 wide, the limit is 340, so the panel moves to 340.
TunerWindowGeometry layoutTunerWindow(TunerWindowGeometry g, double W, double H) {
  // A negative area counts as zero; otherwise fit would hand back a negative width or height.
  W = std::max(W, 0.0);
  H = std::max(H, 0.0);
  g.width = fit(g.width, kTunerMinWidth, W);
  g.height = fit(g.height, kTunerMinHeight, H);
  // Only an unset offset is centred; a set one is merely pulled inside. Both offsets are set
  // afterwards.
  g.left = fit(g.left.value_or((W - g.width) / 2), 0, std::max(0.0, W - g.width));
  g.top = fit(g.top.value_or((H - g.height) / 2), 0, std::max(0.0, H - g.height));
  return g;
}

// Expects a geometry already laid out: an unset offset counts as 0 here, not as centred. The size
// stays as it is.
TunerWindowGeometry moveTunerWindow(TunerWindowGeometry g, double dx, double dy, double W, double H) {
  g.left = fit(g.left.value_or(0) + dx, 0, std::max(0.0, W - g.width));
  g.top = fit(g.top.value_or(0) + dy, 0, std::max(0.0, H - g.height));
  return g;
}

// Left and top stay put, so growth ends at the far edge.
TunerWindowGeometry resizeTunerWindow(TunerWindowGeometry g, double dx, double dy, double W, double H) {
  const double maxW = fit(W - g.left.value_or(0), kTunerMinWidth, W);
  const double maxH = fit(H - g.top.value_or(0), kTunerMinHeight, H);
  g.width = fit(g.width + dx, kTunerMinWidth, maxW);
  g.height = fit(g.height + dy, kTunerMinHeight, maxH);
  return g;
}

// Each key overrides on its own, and a missing one keeps the caller's value. Nothing is fitted to
// an area here; layoutTunerWindow does that.
core::Task<TunerWindowGeometry> restoreTunerWindowGeometry(TunerWindowGeometry g) {
  auto store = co_await core::PreferenceStore::obtain();
  if (auto v = store->read<double>("tuner.win_width")) g.width = *v;
  if (auto v = store->read<double>("tuner.win_height")) g.height = *v;
  if (auto v = store->read<double>("tuner.win_left")) g.left = *v;
  if (auto v = store->read<double>("tuner.win_top")) g.top = *v;
  co_return g;
}

// Unset offsets are left out, so values stored earlier under those keys are not overwritten.
core::Task<void> setTunerWindowGeometry(TunerWindowGeometry g) {
  auto store = co_await core::PreferenceStore::obtain();
  std::vector<core::PreferenceStore::Change> changes;
  if (g.left) changes.emplace_back("tuner.win_left", *g.left);
  if (g.top) changes.emplace_back("tuner.win_top", *g.top);
  changes.emplace_back("tuner.win_width", g.width);
  changes.emplace_back("tuner.win_height", g.height);
  co_await store->apply(std::move(changes));
}

}  // namespace qzv::audio
