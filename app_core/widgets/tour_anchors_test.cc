// The tour anchor registry's ownership rule and the placement of tour cards and tip bubbles.
#include "widgets/tour_anchors.h"

#include <gtest/gtest.h>

namespace qzv::widgets {
namespace {

std::shared_ptr<const TourAnchorHandle> at(Rect r, bool mounted = true) {
  return std::make_shared<TourAnchorHandle>(TourAnchorHandle{[mounted] { return mounted; }, [r] { return r; }});
}

TEST(TourAnchorRegistry, TheLaterRegistrationWinsAndAnEarlierOwnerCannotRemoveIt) {
  TourAnchorRegistry registry;
  int first = 0, second = 0, told = 0;
  auto watch = registry.watch([&](const TourAnchorMap&) { ++told; });
  registry.registerAnchor(TourAnchorId::tabBar, &first, at({1, 2, 3, 4}));
  registry.registerAnchor(TourAnchorId::tabBar, &second, at({5, 6, 7, 8}));
  registry.unregisterAnchor(TourAnchorId::tabBar, &first);
  EXPECT_EQ(registry.locate(TourAnchorId::tabBar), (Rect{5, 6, 7, 8}));
  EXPECT_EQ(told, 2);
  registry.unregisterAnchor(TourAnchorId::tabBar, &second);
  EXPECT_EQ(registry.locate(TourAnchorId::tabBar), std::nullopt);
  // Unmounted or not laid out: not found.
  registry.registerAnchor(TourAnchorId::tabBands, &first, at({0, 0, 10, 10}, false));
  registry.registerAnchor(TourAnchorId::tabDevices, &first, at({0, 0, 0, 10}));
  EXPECT_EQ(registry.locate(TourAnchorId::tabBands), std::nullopt);
  EXPECT_EQ(registry.locate(TourAnchorId::tabDevices), std::nullopt);
  watch.disconnect();
}

TEST(TourCardPlacement, CentredBelowOrAboveTheAnchor) {
  // A window 300 wide: a card 276 wide at left 12.
  auto p = placeTourCard({300, 600}, Rect{0, 10, 40, 20});
  EXPECT_DOUBLE_EQ(p.width, 276);
  EXPECT_DOUBLE_EQ(p.left, 12);
  ASSERT_TRUE(p.top);
  EXPECT_DOUBLE_EQ(*p.top, 42);
  EXPECT_DOUBLE_EQ(*p.maxHeight, 600 - 30 - 24);
  // At the very bottom: above it, at most anchor top - 24 high.
  p = placeTourCard({1000, 800}, Rect{900, 760, 80, 40});
  EXPECT_DOUBLE_EQ(p.width, 360);
  EXPECT_DOUBLE_EQ(p.left, 1000 - 360 - 12);
  ASSERT_TRUE(p.bottom);
  EXPECT_DOUBLE_EQ(*p.bottom, 748);
  EXPECT_DOUBLE_EQ(*p.maxHeight, 736);
  // Little room either way: at least 140 high.
  EXPECT_DOUBLE_EQ(*placeTourCard({500, 200}, Rect{0, 90, 50, 20}).maxHeight, 140);
  p = placeTourCard({1000, 800}, std::nullopt);
  EXPECT_TRUE(p.centred);
  EXPECT_FALSE(p.maxHeight);
}

TEST(TipPlacement, BelowAboveAndLargeTargets) {
  // A small target high up: below it with a frame 4 larger and the arrow over the target's centre.
  auto p = placeTip({1000, 800}, Rect{100, 50, 40, 20});
  EXPECT_TRUE(p.below && p.showArrow);
  EXPECT_DOUBLE_EQ(p.top, 78);
  EXPECT_DOUBLE_EQ(p.left, 8);
  EXPECT_DOUBLE_EQ(p.arrowX, 112);
  EXPECT_EQ(p.frame, (Rect{96, 46, 48, 28}));
  // Low in the window: above it; at the right edge the bubble stops at W - 248.
  p = placeTip({1000, 800}, Rect{980, 700, 20, 20});
  EXPECT_FALSE(p.below);
  EXPECT_DOUBLE_EQ(p.bottom, 692);
  EXPECT_DOUBLE_EQ(p.left, 752);
  EXPECT_DOUBLE_EQ(p.arrowX, 220);
  // 70 % of the width: centred at 12 % of the height, without arrow or frame.
  p = placeTip({1000, 800}, Rect{0, 0, 700, 100});
  EXPECT_FALSE(p.showArrow);
  EXPECT_FALSE(p.frame);
  EXPECT_DOUBLE_EQ(p.left, 380);
  EXPECT_DOUBLE_EQ(p.top, 96);
  EXPECT_TRUE(placeTip({1000, 800}, Rect{0, 0, 699, 100}).showArrow);
  // A sidebar section's content, 70 % of the height but narrow: over the section itself, never
  // over the screen beside it, a third of the way down.
  p = placeTip({1000, 800}, Rect{0, 120, 300, 600});
  EXPECT_FALSE(p.showArrow);
  EXPECT_FALSE(p.frame);
  EXPECT_DOUBLE_EQ(p.left, 30);
  EXPECT_DOUBLE_EQ(p.top, 320);
  p = placeTip({1000, 800}, Rect{700, 50, 300, 750});  // on the right
  EXPECT_DOUBLE_EQ(p.left, 730);
  EXPECT_DOUBLE_EQ(p.top, 300);
}

}  // namespace
}  // namespace qzv::widgets
