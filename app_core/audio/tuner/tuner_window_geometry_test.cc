// The floating tuner's geometry: centred at first, kept inside the area, never below its minimum
// unless the area itself is smaller, and stored between openings.
#include "audio/tuner/tuner_window_geometry.h"

#include <gtest/gtest.h>

#include "core/temp_home.h"

namespace qzv::audio {
namespace {

TEST(TunerWindowGeometryTest, CentredFirstThenPulledInsideTheArea) {
  const auto first = layoutTunerWindow({}, 1200, 800);
  EXPECT_EQ(first, (TunerWindowGeometry{370, 140, 460, 520}));
  // Stored in a larger window: shrinks and moves inside a smaller one.
  const auto pulled = layoutTunerWindow({900, 700, 600, 700}, 800, 600);
  EXPECT_EQ(pulled, (TunerWindowGeometry{200, 0, 600, 600}));
  // A space below 260 x 170 takes the whole space; nothing inverts.
  const auto tiny = layoutTunerWindow({10, 10, 460, 520}, 200, 100);
  EXPECT_EQ(tiny, (TunerWindowGeometry{0, 0, 200, 100}));
  EXPECT_EQ(resizeTunerWindow(tiny, 50, 50, 200, 100), tiny);
  EXPECT_EQ(moveTunerWindow(tiny, 50, 50, 200, 100), tiny);
}

TEST(TunerWindowGeometryTest, MovesStopAtEdgesAndResizesStayInside) {
  const TunerWindowGeometry g{100, 100, 460, 520};
  EXPECT_EQ(moveTunerWindow(g, -500, 5000, 1200, 800), (TunerWindowGeometry{0, 280, 460, 520}));
  EXPECT_EQ(resizeTunerWindow(g, 5000, 5000, 1200, 800), (TunerWindowGeometry{100, 100, 1100, 700}));
  EXPECT_EQ(resizeTunerWindow(g, -5000, -5000, 1200, 800), (TunerWindowGeometry{100, 100, 260, 170}));
}

TEST(TunerWindowGeometryTest, StoredGeometryIsTheNextOpeningsPlace) {
  core::installTempHome();
  core::runUntilComplete(setTunerWindowGeometry({30, 40, 500, 300}));
  EXPECT_EQ(core::runUntilComplete(restoreTunerWindowGeometry({})), (TunerWindowGeometry{30, 40, 500, 300}));
}

}  // namespace
}  // namespace qzv::audio
