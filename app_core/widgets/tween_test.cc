// Tests of the eased value moves on a fake clock.
#include "widgets/tween.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/fake_clock.h"

namespace qzv::widgets {
namespace {

TEST(TweenTest, CurvesStartAtZeroEndAtOneAndKeepTheirShape) {
  for (Curve c : {decelerateCurve, easeInOutCurve, linearCurve}) {
    EXPECT_NEAR(c(0), 0, 1e-9);
    EXPECT_NEAR(c(1), 1, 1e-9);
    EXPECT_NEAR(c(2), 1, 1e-9);  // clamped
  }
  EXPECT_DOUBLE_EQ(decelerateCurve(0.5), 0.75);
  EXPECT_NEAR(easeInOutCurve(0.5), 0.5, 1e-6);  // symmetric
  EXPECT_LT(easeInOutCurve(0.2), 0.2);          // slow start
  EXPECT_GT(easeInOutCurve(0.8), 0.8);          // slow end
  EXPECT_NEAR(easeInOutCurve(0.25), 0.1291, 1e-3);
}

TEST(TweenTest, MovesOverItsDurationAndJumpsWithoutAnimations) {
  auto& clock = core::installFakeClock();
  std::vector<double> shown;
  Tween tween([&](double v) { shown.push_back(v); });
  tween.jumpTo(0);
  tween.animateTo(100, std::chrono::milliseconds(100));
  EXPECT_TRUE(tween.running());
  clock.advance(std::chrono::milliseconds(48));
  EXPECT_NEAR(tween.value(), 100 * decelerateCurve(0.48), 1e-9);
  // A new target continues from the value shown.
  tween.animateTo(0, std::chrono::milliseconds(100));
  clock.advance(std::chrono::milliseconds(16));
  EXPECT_LT(tween.value(), 100 * decelerateCurve(0.48));
  clock.advance(std::chrono::milliseconds(200));
  EXPECT_FALSE(tween.running());
  EXPECT_EQ(shown.back(), 0);
  for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_LE(shown[i], 100);

  tween.animateTo(40, std::chrono::milliseconds(100), decelerateCurve, /*animations=*/false);
  EXPECT_FALSE(tween.running());
  EXPECT_EQ(shown.back(), 40);
}

}  // namespace
}  // namespace qzv::widgets
