// Footswitch gestures on a fake clock: single, double, hold on the third press, key repeat,
// modifiers, text focus, learn, the debounce, loading with early edits, and the storm guard.
#include "controls/footswitch.h"

#include <gtest/gtest.h>

#include "core/container.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "core/fake_clock.h"

namespace qzv::controls {
namespace {

using namespace std::chrono_literals;
// Drives the controller with hooks that record into vectors and a fake clock that moves only when
// a test advances it, so window limits can be checked to the millisecond. Most tests build a
// controller with stored mappings, send key events, advance time and compare the dispatched
// actions or the writes. Others cover the router, list reordering, the storm guard and the
// media-keys channel over a messenger pair.
constexpr std::int64_t kPedalA = 0x7004F, kPedalB = 0x70050;

// The hooks capture the fixture, so a controller must not outlive it; the tests hold theirs in
// local variables, which go first.
class FootswitchTest : public testing::Test {
 protected:
  // Builds a controller whose load hook returns `stored`. With `settle` false it comes back
  // without waiting for loading, which lets a test make edits before the stored values arrive.
  std::unique_ptr<FootswitchController> make(MappingSetup<FootswitchMapping> stored, bool settle = true) {
    auto hooks = FootswitchController::Hooks{
        [this, stored]() -> core::Task<MappingSetup<FootswitchMapping>> {
          // Loading then takes 100 ms of fake time, so it finishes only after the test advances
          // the clock.
          if (slowLoad) co_await core::sleepFor(100ms);
          co_return stored;
        },
        [this](bool v) -> core::Task<void> {
          enabledWrites.push_back(v);
          co_return;
        },
        [this](std::vector<FootswitchMapping> m) -> core::Task<void> {
          mappingWrites.push_back(std::move(m));
          co_return;
        },
        [this](commands::CommandId a) { dispatched.push_back(a); }};
    auto c = std::make_unique<FootswitchController>(std::move(hooks), clock);
    if (settle) core::runUntilComplete(c->loaded());
    return c;
  }
  static FootswitchMapping mapping(std::string id, std::int64_t key, FootswitchTrigger t, commands::CommandId a) {
    FootswitchMapping m;
    m.id = std::move(id);
    m.physicalKeyId = key;
    m.trigger = t;
    m.action = a;
    return m;
  }
  static FootswitchKeyEvent down(std::int64_t key) { return {key, KeyPhase::down}; }
  void after(core::Clock::Duration d) { clock.advance(d); }

  core::FakeClock& clock = core::installFakeClock();
  bool slowLoad = false;
  std::vector<bool> enabledWrites;
  std::vector<std::vector<FootswitchMapping>> mappingWrites;
  std::vector<commands::CommandId> dispatched;
};

TEST_F(FootswitchTest, GesturesFireByTheirRules) {
  using enum FootswitchTrigger;
  // Pedal A has a single mapping only and fires at once; pedal B has all three triggers and must
  // wait to tell them apart.
  auto c = make({true,
                 {mapping("s", kPedalA, single, commands::CommandId::nextSong),  //
                  mapping("b1", kPedalB, single, commands::CommandId::playPause),
                  mapping("b2", kPedalB, doubleTap, commands::CommandId::stop),
                  mapping("b3", kPedalB, longHold, commands::CommandId::metronomeToggle)}});
  // Single only: fires on the press; a press within the window is absorbed; later it fires again.
  EXPECT_TRUE(c->onKeyEvent(down(kPedalA)));
  EXPECT_EQ(dispatched, std::vector{commands::CommandId::nextSong});
  after(300ms);
  EXPECT_TRUE(c->onKeyEvent(down(kPedalA)));
  EXPECT_EQ(dispatched.size(), 1u);
  // The absorbed press at 300 ms restarted the window, which now ends at 900 ms. Advancing to 1000
  // ms closes it, so the next press begins a new gesture.
  after(700ms);
  c->onKeyEvent(down(kPedalA));
  EXPECT_EQ(dispatched.size(), 2u);
  after(700ms);
  dispatched.clear();

  // One press of a key with a double mapping fires single at the window's end.
  c->onKeyEvent(down(kPedalB));
  EXPECT_TRUE(dispatched.empty());
  after(600ms);
  EXPECT_EQ(dispatched, std::vector{commands::CommandId::playPause});
  // Two presses fire double; key repeats only keep the window open.
  dispatched.clear();
  c->onKeyEvent(down(kPedalB));
  after(400ms);
  // The repeat at 400 ms moves the window's end from 600 to 1000 ms, so the press at 800 ms still
  // belongs to the gesture although it comes more than 600 ms after the first. The double is then
  // due at 1400 ms, checked one millisecond before and at the limit.
  EXPECT_FALSE(c->onKeyEvent({kPedalB, KeyPhase::repeat}));
  after(400ms);
  c->onKeyEvent(down(kPedalB));
  after(599ms);
  EXPECT_TRUE(dispatched.empty());
  after(1ms);
  EXPECT_EQ(dispatched, std::vector{commands::CommandId::stop});
  // Three presses fire the hold at once; the 3 s window then absorbs further presses.
  dispatched.clear();
  // No time passes between the presses: the third fires by itself, without the window running out.
  for (int i = 0; i < 3; ++i) c->onKeyEvent(down(kPedalB));
  EXPECT_EQ(dispatched, std::vector{commands::CommandId::metronomeToggle});
  after(2000ms);
  // This press restarts the 3 s window, so the gesture ends 5 s after the hold, and ending it
  // fires nothing more.
  c->onKeyEvent(down(kPedalB));
  after(3000ms);
  EXPECT_EQ(dispatched.size(), 1u);
  EXPECT_EQ(c->state().lastTrigger, longHold);

  // A second key ends the pending gesture at once.
  dispatched.clear();
  c->onKeyEvent(down(kPedalB));
  // Pedal B had one press, so its single action goes out first; pedal A's follows at once. Both
  // pass at the same instant because the debounce is kept per action.
  c->onKeyEvent(down(kPedalA));
  EXPECT_EQ(dispatched, (std::vector{commands::CommandId::playPause, commands::CommandId::nextSong}));
}

// The second press cannot fire anything itself, as the hold needs a third. When the window ends
// with two presses and no double mapping, the hold is preferred to the single.
TEST_F(FootswitchTest, TwoPressesWithoutADoubleMappingFireTheShortHold) {
  auto c = make({true,
                 {mapping("a", kPedalA, FootswitchTrigger::single, commands::CommandId::nextSong),
                  mapping("h", kPedalA, FootswitchTrigger::longHold, commands::CommandId::stop)}});
  c->onKeyEvent(down(kPedalA));
  c->onKeyEvent(down(kPedalA));
  after(600ms);
  EXPECT_EQ(dispatched, std::vector{commands::CommandId::stop});
}

TEST_F(FootswitchTest, ModifiersMustMatchExactlyAndTheDebounceSpansKeys) {
  auto ctrl = mapping("c", kPedalA, FootswitchTrigger::single, commands::CommandId::playPause);
  ctrl.ctrl = true;
  auto c = make({true, {ctrl, mapping("b", kPedalB, FootswitchTrigger::single, commands::CommandId::playPause)}});
  // Neither this press nor the next has a mapping with exactly its modifiers, so both are left
  // unconsumed and start no gesture.
  EXPECT_FALSE(c->onKeyEvent(down(kPedalA)));
  EXPECT_FALSE(c->onKeyEvent({kPedalB, KeyPhase::down, true}));
  EXPECT_TRUE(c->matchesKeyEvent({kPedalA, KeyPhase::down, true}));
  EXPECT_FALSE(c->matchesKeyEvent(down(kPedalA)));
  after(1000ms);
  EXPECT_TRUE(c->onKeyEvent({kPedalA, KeyPhase::down, true}));
  after(50ms);
  EXPECT_TRUE(c->onKeyEvent(down(kPedalB)));  // the same action within 80 ms
  // The press on pedal B was consumed and began its own gesture; only the dispatch was dropped, 50
  // ms after the same action from pedal A.
  EXPECT_EQ(dispatched.size(), 1u);
}

TEST_F(FootswitchTest, TheRouterLeavesTextFieldsTheirKeysOutsideTheater) {
  auto c = make({true, {mapping("a", kPedalA, FootswitchTrigger::single, commands::CommandId::nextSong)}});
  auto snapshot = keyRouterSnapshot(*c, true, false);
  EXPECT_EQ(snapshot.mappedKeys, std::set<std::int64_t>{kPedalA});
  // In order: a mapped key while a text field has focus, an unmapped key, and a mapped key with
  // the feature off are all refused. Theater mode then lets the mapped key through despite the
  // focus.
  EXPECT_FALSE(routeKeyEvent(*c, snapshot, down(kPedalA), true));
  EXPECT_FALSE(routeKeyEvent(*c, snapshot, down(kPedalB), false));
  EXPECT_FALSE(routeKeyEvent(*c, keyRouterSnapshot(*c, false, false), down(kPedalA), false));
  EXPECT_TRUE(routeKeyEvent(*c, keyRouterSnapshot(*c, true, true), down(kPedalA), true));
  EXPECT_EQ(dispatched.size(), 1u);
}

TEST_F(FootswitchTest, LearnCapturesTheNextKeyDownOnly) {
  // The mapping has key 0, so pedal B is not among the mapped keys and passes the router only
  // because a learn is pending.
  auto c = make({true, {mapping("a", 0, FootswitchTrigger::doubleTap, commands::CommandId::stop)}});
  c->setLearnTarget("a");
  auto snapshot = keyRouterSnapshot(*c, true, false);
  // A key-up captures nothing and leaves the learn pending for the key-down that follows.
  EXPECT_FALSE(routeKeyEvent(*c, snapshot, {kPedalB, KeyPhase::up}, false));
  EXPECT_TRUE(routeKeyEvent(*c, snapshot, {kPedalB, KeyPhase::down, false, true}, false));
  // Refers into the controller's current state, so it is used only before the next call that
  // changes that state.
  const auto& m = c->state().mappings.at(0);
  EXPECT_EQ(m.physicalKeyId, kPedalB);
  EXPECT_EQ(m.logicalKeyLabel, "0x00070050");
  EXPECT_TRUE(m.shift);
  EXPECT_EQ(m.trigger, FootswitchTrigger::doubleTap);
  EXPECT_FALSE(c->state().learnTarget);
  EXPECT_TRUE(dispatched.empty());
  // Setting the learn target writes nothing; only the capture does.
  ASSERT_EQ(mappingWrites.size(), 1u);
  // A learn whose mapping is gone still consumes the key; while switched off nothing is captured.
  c->setLearnTarget("gone");
  EXPECT_TRUE(c->onKeyEvent(down(kPedalA)));
  EXPECT_EQ(c->state().lastKey->physicalKeyId, kPedalA);
  c->setLearnTarget("a");
  // The learn target is still set, but a switched-off controller is not active and passes the key
  // on.
  c->setEnabled(false);
  EXPECT_FALSE(c->onKeyEvent(down(kPedalA)));
  EXPECT_EQ(c->state().mappings.at(0).physicalKeyId, kPedalB);
}

// Stored are the switch off and one mapping; before they arrive the switch is turned on and
// another mapping is added. The early switch value must win, both mappings must survive with the
// early one first, and each setting is written exactly once.
TEST_F(FootswitchTest, EditsBeforeLoadingAreMergedAndWrittenOnceLoaded) {
  slowLoad = true;
  auto c = make({false, {mapping("stored", kPedalA, FootswitchTrigger::single, commands::CommandId::stop)}}, false);
  c->setEnabled(true);
  c->addMapping(mapping("early", kPedalB, FootswitchTrigger::single, commands::CommandId::playPause));
  EXPECT_TRUE(enabledWrites.empty());
  EXPECT_TRUE(mappingWrites.empty());
  after(100ms);
  core::runUntilComplete(c->loaded());
  EXPECT_TRUE(c->state().enabled);
  ASSERT_EQ(c->state().mappings.size(), 2u);
  EXPECT_EQ(c->state().mappings[0].id, "early");
  EXPECT_EQ(c->state().mappings[1].id, "stored");
  EXPECT_EQ(enabledWrites, std::vector{true});
  ASSERT_EQ(mappingWrites.size(), 1u);
  EXPECT_EQ(mappingWrites[0].size(), 2u);
}

TEST_F(FootswitchTest, ReorderMovesWithinTheList) {
  std::vector<int> list{0, 1, 2, 3};
  // The target index counts in the list before the removal: moving item 0 to index 3 puts it in
  // front of the value 3, not behind it.
  reorderList(list, 0, 3);
  EXPECT_EQ(list, (std::vector{1, 2, 0, 3}));
  reorderList(list, 3, 0);
  EXPECT_EQ(list, (std::vector{3, 1, 2, 0}));
  // A target past the end is taken as the end, so the value 1 moves to the last place. A source
  // outside the list, as in the next call, changes nothing.
  reorderList(list, 1, 99);
  EXPECT_EQ(list, (std::vector{3, 2, 0, 1}));
  reorderList(list, 7, 0);
  EXPECT_EQ(list, (std::vector{3, 2, 0, 1}));
}

// `asked` counts the reports, since the names are fetched only for a logged line. The 100th events
// fall at 1099, 5099 and 12099 ms: the second is 4000 ms after the first report and stays silent,
// the third is 11000 ms after it and is logged.
TEST_F(FootswitchTest, AStormIsLoggedOnceInTenSeconds) {
  KeyEventStormGuard guard;
  int asked = 0;
  const auto names = [&] {
    ++asked;
    return std::string("Control_L");
  };
  for (int i = 0; i < 100; ++i) guard.record(1000 + i, names);
  for (int i = 0; i < 100; ++i) guard.record(5000 + i, names);
  EXPECT_EQ(asked, 1);
  for (int i = 0; i < 100; ++i) guard.record(12000 + i, names);
  EXPECT_EQ(asked, 2);
}

// The media keys' channel: "playPause" plays or pauses through its current owner; a later owner
// replaces the earlier one, whose removal then changes nothing.
TEST(MediaKeysTest, PlayPauseReachesTheCurrentOwnerOnly) {
  engine::MessengerPair messengers;
  int first = 0, second = 0;
  auto firstOwner = std::make_shared<std::function<void()>>([&] { ++first; });
  auto secondOwner = std::make_shared<std::function<void()>>([&] { ++second; });
  engine::MethodChannel keys(messengers.native(), kMediaKeysChannel);
  // Sends from the native side and drains the main loop for the reply. No reply at all counts as
  // failure, like an unsuccessful one.
  const auto call = [&](const std::string& method) {
    std::optional<bool> succeeded;
    keys.invokeMethod(method, {}, [&](engine::MethodResult r) { succeeded = r.succeeded(); });
    core::drainMainLoop();
    return succeeded.value_or(false);
  };
  registerMediaKeysChannel(messengers.application(), firstOwner);
  EXPECT_TRUE(call("playPause"));
  EXPECT_TRUE(call("next"));  // answered, and nothing else
  EXPECT_EQ(first, 1);
  registerMediaKeysChannel(messengers.application(), secondOwner);
  // The first owner is no longer the current one, so removing it must leave the second in place.
  unregisterMediaKeysChannel(messengers.application(), firstOwner);
  EXPECT_TRUE(call("playPause"));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  unregisterMediaKeysChannel(messengers.application(), secondOwner);
  // With the handler removed the call no longer succeeds, in contrast to the unknown method above,
  // which was answered.
  EXPECT_FALSE(call("playPause"));
  EXPECT_EQ(second, 1);
}

}  // namespace
}  // namespace qzv::controls
