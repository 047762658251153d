// Tests of the application's record of the keys that are down, kept in step with the engine's.
#include "shell/keyboard_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fake_clock.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "shell/platform.h"
#include "shell/startup_support.h"

namespace qzv::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

constexpr std::int64_t kControlLeft = 458976;
constexpr std::int64_t kShiftRight = 458981;
constexpr std::int64_t kKeyA = 458756;

// The engine's keyboard channel on the native end, reporting `down`.
class EngineKeys {
 public:
  EngineKeys() : channel_(messengers_->native(), engine::kKeyboardChannelName) {
    engineAccess().attach(messengers_);
    channel_.setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResponder r) {
      // Counted before the method check and the failure branch, so refused and failing calls count
      // too.
      ++calls;
      if (call.method != engine::kGetKeyboardStateMethod) return r.notImplemented();
      if (fail) return r.error("broken");
      engine::ValueMap keys;
      for (auto [p, l] : down) keys.append(engine::Value(p), engine::Value(l));
      r.success(std::move(keys));
    });
  }
  // The handler captures `this`, so it must be gone before the members are.
  ~EngineKeys() { channel_.setMethodCallHandler({}); }
  std::map<std::int64_t, std::int64_t> down;
  bool fail = false;
  int calls = 0;

 private:
  // Must stay declared before channel_, whose initialiser already uses the native end.
  std::shared_ptr<engine::MessengerPair> messengers_ = std::make_shared<engine::MessengerPair>();
  engine::MethodChannel channel_;
};

TEST(KeyboardStateTest, ResyncRecordsWhatTheEngineHoldsAndIgnoresFailures) {
  core::installFakeClock();
  EngineKeys engineKeys;
  engineKeys.down = {{kKeyA, 97}};
  core::runUntilComplete(resyncKeyboardState());
  EXPECT_THAT(keyboardState().pressed(), ElementsAre(Pair(kKeyA, 97)));
  engineKeys.fail = true;
  core::runUntilComplete(resyncKeyboardState());
  EXPECT_THAT(keyboardState().pressed(), ElementsAre(Pair(kKeyA, 97)));
}

TEST(KeyboardStateTest, StuckModifiersAreReleasedOtherKeysKept) {
  core::installFakeClock();
  EngineKeys engineKeys;
  auto& state = keyboardState();
  state.keyDown(kControlLeft, 0x1100000000 + 0xffe3);
  state.keyDown(kShiftRight, 0x1100000000 + 0xffe2);
  state.keyDown(kKeyA, 97);
  // The engine reports right shift alone. Left control is a modifier it no longer holds, so it
  // goes; A is missing too but is no modifier, so it stays.
  engineKeys.down = {{kShiftRight, 0x1100000000 + 0xffe2}};
  core::runUntilComplete(releaseStuckModifierKeys());
  EXPECT_THAT(state.pressed(), ElementsAre(Pair(kKeyA, 97), Pair(kShiftRight, 0x1100000000 + 0xffe2)));
}

TEST(KeyboardStateTest, AfterTheFirstFrameTheStateIsReadFourTimes) {
  auto& clock = core::installFakeClock();
  EngineKeys engineKeys;
  core::runUntilComplete(resyncKeyboardAfterFirstFrame());
  EXPECT_EQ(engineKeys.calls, 1);
  // One read at the first frame, the second by 80 ms, the third and fourth by 780 ms.
  clock.advance(std::chrono::milliseconds(80));
  core::drainMainLoop();
  EXPECT_EQ(engineKeys.calls, 2);
  clock.advance(std::chrono::milliseconds(700));
  core::drainMainLoop();
  EXPECT_EQ(engineKeys.calls, 4);
}

}  // namespace
}  // namespace qzv::shell
