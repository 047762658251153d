// Tests of key identities shared by the engine's keyboard state and the application's key handling.
#include "engine/keys.h"

#include <gtest/gtest.h>

#include "engine/lifecycle.h"

namespace qzv::engine {
namespace {

TEST(Keys, MapsKeyCodesToUsbUsages) {
  struct Case {
    std::uint16_t keycode;  // X11 key code
    std::int64_t physical;
  };
  const Case cases[] = {
      {37, 458976},           // left Control
      {105, 458980},          // right Control
      {50, 458977},           // left Shift
      {64, 458978},           // left Alt
      {133, 458979},          // left Meta
      {38, 0x70004},          // A
      {10, 0x7001e},          // 1
      {9, 0x70029},           // Escape
      {67, 0x7003a},          // F1
      {95, 0x70044},          // F11
      {113, 0x70050},         // Left
      {172, 0x0c00cd},        // play/pause
      {255, 0x1700000000 + 255},
  };
  for (const auto& c : cases) EXPECT_EQ(physicalKeyForKeycode(c.keycode), c.physical) << c.keycode;
  EXPECT_TRUE(isModifierPhysicalKey(458976));
  EXPECT_TRUE(isModifierPhysicalKey(458983));
  EXPECT_FALSE(isModifierPhysicalKey(0x70004));
}

TEST(Keys, LogicalKeysIgnoreShiftForLetters) {
  EXPECT_EQ(logicalKeyForKeyval('A'), 'a');
  EXPECT_EQ(logicalKeyForKeyval('a'), 'a');
  EXPECT_EQ(logicalKeyForKeyval(0xc4), 0xe4);           // Ä -> ä
  EXPECT_EQ(logicalKeyForKeyval(0x010020ac), 0x20ac);   // € as a Unicode key value
  EXPECT_EQ(logicalKeyForKeyval(0xffe3), 0x1100000000 + 0xffe3);  // Control_L
}

TEST(Lifecycle, FollowsTheWindow) {
  struct Case {
    WindowSituation w;
    LifecycleState state;
  };
  const Case cases[] = {
      {{false, false, false, false}, LifecycleState::detached},
      {{true, false, false, false}, LifecycleState::hidden},
      {{true, true, true, true}, LifecycleState::hidden},
      {{true, true, false, false}, LifecycleState::inactive},
      {{true, true, false, true}, LifecycleState::resumed},
  };
  for (const auto& c : cases) EXPECT_EQ(lifecycleStateFor(c.w), c.state) << lifecycleStateName(c.state);
}

}  // namespace
}  // namespace qzv::engine
