// The lighting engine on a fake clock with a recording sink: fades, keepalive, chases, blackout
// and cue dispatch.
#include "lighting/dmx_engine.h"

#include <gtest/gtest.h>

#include "core/fake_clock.h"
#include "lighting/testing/artnet_peers.h"

namespace qzv::lighting {
namespace {

using core::runUntilComplete;
using namespace std::chrono_literals;


// Drives the lighting engine in two ways: on a fake clock with a recording sink, where a frame can
// be tied to a tick, and on the real clock with its output thread and a UDP listener. The small
// builders make the library records by hand. Ticks are 23 ms apart, so a change due at 100 ms
// shows at 115 ms, the fifth tick. The engine's universe(n) takes the library's number, while
// sinks and datagrams carry n - 1.
DmxFixture fixture(std::string id, std::int64_t universe, std::int64_t base, std::int64_t count) {
  DmxFixture f;
  f.id = std::move(id);
  f.name = f.id;
  f.universe = universe;
  f.baseAddress = base;
  f.channelCount = count;
  return f;
}

// Values map a fixture id to levels by zero-based channel offset. A fade left out stays empty,
// which is not the same as 0: an explicit 0 snaps even when a default fade is set.
DmxScene scene(std::string id, std::map<std::string, std::map<std::int64_t, int>> values,
               std::optional<std::int64_t> fadeInMs = std::nullopt) {
  DmxScene s;
  s.id = std::move(id);
  s.name = s.id;
  s.values = std::move(values);
  s.fadeInMs = fadeInMs;
  return s;
}

// The step time is set on the chase alone; the steps carry no time of their own unless a test adds
// one afterwards.
DmxChase chase(std::string id, std::vector<std::string> scenes, bool loop, std::int64_t stepMs = 100) {
  DmxChase c;
  c.id = std::move(id);
  c.name = c.id;
  c.loop = loop;
  c.stepTimeMs = stepMs;
  for (auto& s : scenes) {
    DmxChaseStep step;
    step.sceneId = std::move(s);
    c.steps.push_back(step);
  }
  return c;
}

class DmxEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = &core::installFakeClock();
    // Created before the engine, so that lines logged from its construction on are counted.
    log = std::make_unique<testing::LogCapture>();
    sink = std::make_shared<testing::RecordingSink>();
    engine = std::make_unique<DmxEngine>(sink, *clock);
    // The fixtures cover the edges: "par" is ordinary, "wash" starts at 510 and runs past the last
    // address, 512, and "off" sits on a universe that is not output.
    engine->setLibrary({fixture("par", 1, 1, 3), fixture("wash", 2, 510, 5), fixture("off", 3, 1, 2)},
                       {scene("red", {{"par", {{0, 255}}}}), scene("blue", {{"par", {{2, 200}}}}),
                        scene("green", {{"par", {{1, 100}}}})});
    engine->start();
    clock->advance(23ms);  // the first tick sends both universes' (zero) frames
    sink->sent.clear();
  }
  // DisposeStopsForGood has already disposed the engine when this runs, so dispose() must allow a
  // second call.
  void TearDown() override { runUntilComplete(engine->dispose()); }

  // The universe-0 frames sent since the last call, as their first three slots.
  std::vector<std::array<int, 3>> takeUniverse0() {
    std::vector<std::array<int, 3>> out;
    for (const auto& [u, f] : sink->sent)
      if (u == 0) out.push_back({f[0], f[1], f[2]});
    // Drops the frames of the other universe too, so a test that wants those must read them before
    // this call.
    sink->sent.clear();
    return out;
  }

  int countLines(std::string_view needle) const { return log->count(needle); }

  core::FakeClock* clock = nullptr;
  std::unique_ptr<testing::LogCapture> log;
  // Shared with the engine, so that a test can still read it after dispose().
  std::shared_ptr<testing::RecordingSink> sink;
  std::unique_ptr<DmxEngine> engine;
};

TEST_F(DmxEngineTest, AFadeSendsEveryTickAndReachesTheExactTargetAtTheFirstTickAfterItsLength) {
  engine->applyScene(scene("half", {{"par", {{0, 255}, {1, 101}}}}, 500));
  std::vector<std::array<int, 3>> frames;
  for (int i = 0; i < 22; ++i) {  // ticks at 23 .. 506 ms after the start
    clock->advance(23ms);
    for (auto f : takeUniverse0()) frames.push_back(f);
  }
  ASSERT_EQ(frames.size(), 22u);  // one per tick while fading
  // The last frame is left out of the below-255 check. Tick 21 falls at 483 ms, still inside the
  // 500 ms fade, and tick 22 at 506 ms is the first one past it.
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
    EXPECT_LE(frames[i][0], frames[i + 1][0]);
    EXPECT_LT(frames[i][0], 255) << i;
  }
  EXPECT_EQ(frames.back(), (std::array<int, 3>{255, 101, 0}));  // 506 ms: exactly the target
  // 230 ms of silence, well short of the one-second keepalive.
  clock->advance(23ms * 10);
  EXPECT_TRUE(takeUniverse0().empty());  // done: nothing until the keepalive
}

TEST_F(DmxEngineTest, ASnapSendsOnceThenTheKeepaliveOncePerSecondAndTheSameSceneAddsNothing) {
  engine->setDefaultFade(800);
  engine->applyScene(scene("snap", {{"par", {{0, 9}}}}, 0));  // an explicit 0 beats the default
  clock->advance(23ms);
  EXPECT_EQ(takeUniverse0(), (std::vector<std::array<int, 3>>{{9, 0, 0}}));
  engine->applyScene(scene("snap", {{"par", {{0, 9}}}}, 0));
  // 460 ms without a frame shows that applying the scene again neither sends nor starts a fade.
  // The further second below then takes both universes past one keepalive but not two.
  clock->advance(23ms * 20);
  EXPECT_TRUE(takeUniverse0().empty());
  clock->advance(1000ms);
  int universe1 = 0;
  // Counted first, because takeUniverse0() empties the sink.
  for (const auto& [u, f] : sink->sent) universe1 += u == 1;
  EXPECT_EQ(universe1, 1);                // the other universe's keepalive
  EXPECT_EQ(takeUniverse0().size(), 1u);  // keepalive
}

TEST_F(DmxEngineTest, RenderingKeepsToTheFixturesUniverseAndTheLastAddress) {
  engine->applyScene(scene("all", {{"wash", {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}}, {"off", {{0, 77}}}}), 0);
  // Address 510 is index 509, so offsets 0 to 2 fill indexes 509 to 511, the end of the frame.
  EXPECT_EQ(engine->universe(2).current[509], 1);
  EXPECT_EQ(engine->universe(2).current[511], 3);  // addresses 513 and 514 are skipped
  // "off" also has base address 1, so a renderer that ignored the universe would put 77 here.
  EXPECT_EQ(engine->universe(1).current[0], 0);    // universe 3 is never output
  clock->advance(23ms);
  bool sentUniverse1 = false;
  for (const auto& [u, f] : sink->sent) sentUniverse1 |= u == 1 && f[511] == 3;
  EXPECT_TRUE(sentUniverse1);  // universe 2 goes out as Art-Net universe 1
}

TEST_F(DmxEngineTest, FadesRunOnTheMonotonicClockWhateverTheWallClockDoes) {
  // 230 ms is exactly ten ticks, taken as two halves of five with the clock change between them.
  engine->applyScene(scene("red", {{"par", {{0, 255}}}}, 230));
  clock->advance(115ms);
  clock->setWallTime(clock->wallNow() - 1h);  // the wall clock steps back mid-fade
  clock->advance(115ms);
  EXPECT_EQ(engine->universe(1).current[0], 255);
  EXPECT_FALSE(engine->universe(1).fading);
}

TEST_F(DmxEngineTest, ChasesStepLoopStopAndSkipDanglingSteps) {
  engine->playChase(chase("once", {"red", "blue", "green"}, false));
  // The first step is applied by playChase() itself, before any tick.
  EXPECT_EQ(engine->universe(1).current[0], 255);
  // A 100 ms step ends between the ticks at 92 and 115 ms, so five ticks are needed to see the
  // next one.
  clock->advance(115ms);
  EXPECT_EQ(engine->universe(1).current[2], 200);  // step 2
  clock->advance(115ms);
  EXPECT_EQ(engine->universe(1).current[1], 100);  // step 3
  clock->advance(1000ms);
  EXPECT_EQ(engine->universe(1).current[1], 100);  // stays on the last step
  // A chase that does not loop keeps its run after the last step; it ends when it is stopped or
  // replaced.
  EXPECT_TRUE(engine->chaseRun());

  engine->playChase(chase("loop", {"red", "blue"}, true));
  clock->advance(115ms);
  clock->advance(115ms);
  EXPECT_EQ(engine->universe(1).current[0], 255);  // back to step 1
  EXPECT_EQ(engine->chaseRun()->index, 0u);

  engine->playChase(chase("gone", {"deleted", "also deleted"}, true));
  EXPECT_EQ(countLines("play chase skipped: no resolvable steps"), 1);
  // A chase is resolved before it replaces the running one, so one without a usable step changes
  // nothing.
  EXPECT_EQ(engine->chaseRun()->chase.id, "loop");  // the running chase goes on

  auto mixed = chase("mixed", {"deleted", "blue"}, true);
  mixed.steps[1].stepMs = 46;
  engine->playChase(mixed);
  // The dangling step is left out of the run, so index 0 is the chase's second step, with its own
  // 46 ms instead of the chase's 100.
  EXPECT_EQ(engine->chaseRun()->steps.size(), 1u);
  EXPECT_EQ(engine->chaseRun()->steps[0].stepMs, 46);
  engine->stopChase();
  EXPECT_FALSE(engine->chaseRun());
}

TEST_F(DmxEngineTest, BlackoutSendsTwoZeroFramesEvenWithTheOutputOff) {
  engine->showScene(scene("red", {{"par", {{0, 255}}}}, 0));
  engine->setOutputEnabled(false);
  // Longer than the keepalive interval, so this shows that the keepalive is silent as well.
  clock->advance(2000ms);
  EXPECT_TRUE(sink->sent.empty());  // ticks send nothing while off
  runUntilComplete(engine->blackout());
  // The clock has not moved since the check above, so both frames come from blackout() itself and
  // not from a tick.
  ASSERT_EQ(sink->sent.size(), 2u);
  EXPECT_EQ(sink->sent[0].first, 0);
  EXPECT_EQ(sink->sent[1].first, 1);
  EXPECT_EQ(sink->sent[0].second, DmxFrame{});
  EXPECT_EQ(engine->universe(1).current, DmxFrame{});

  sink->failing = true;  // a failed blackout frame is logged and the other still goes
  sink->sent.clear();
  runUntilComplete(engine->blackout());
  // The sink records a frame even when it reports failure, so the count shows two attempts.
  EXPECT_EQ(sink->sent.size(), 2u);
  EXPECT_EQ(countLines("blackout send failed"), 2);
}

TEST_F(DmxEngineTest, DisposeStopsForGood) {
  runUntilComplete(engine->dispose());
  EXPECT_TRUE(sink->disposed);
  EXPECT_FALSE(engine->running());
  // A disposed engine refuses to start again instead of reviving its sink.
  EXPECT_THROW(engine->start(), core::StateError);
  sink->sent.clear();
  clock->advance(2000ms);
  EXPECT_TRUE(sink->sent.empty());
}

// The program's pacing: on the real clock the output thread sends on its own 23 ms timer through
// the real sender to a loopback listener, and the main loop accounts for what it sent.
class DmxOutputThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback writes to a plain vector without a lock, so it has to run on the main loop and
    // not on the output thread.
    sender = std::make_shared<artnet::ArtNetSender>("127.0.0.1", [this](int h) { health.push_back(h); }, probe,
                                                    listener.port(), clock);
    engine = std::make_unique<DmxEngine>(sender, clock);
    // Here "wash" starts at address 1, so both universes show their level in the first slot, the
    // one received() reads.
    engine->setLibrary({fixture("par", 1, 1, 3), fixture("wash", 2, 1, 1)},
                       {scene("red", {{"par", {{0, 255}}}, {"wash", {{0, 90}}}})});
  }
  void TearDown() override { runUntilComplete(engine->dispose()); }
  // Keeps the main loop running while real time passes, so that results from the output thread are
  // handled meanwhile.
  void runFor(core::Clock::Duration d) { runUntilComplete(core::sleepFor(d, clock)); }
  // Every datagram that has come in: (universe, first slot, sequence).
  std::vector<std::array<int, 3>> received() {
    std::vector<std::array<int, 3>> out;
    while (listener.pending()) {
      const auto d = listener.receive();
      if (d.size() == artnet::kArtDmxSize) out.push_back({d[14], d[18], d[12]});
    }
    return out;
  }

  testing::LogCapture log;
  testing::UdpListener listener;
  core::RealClock clock;
  std::shared_ptr<testing::FakeConnectivityProbe> probe = std::make_shared<testing::FakeConnectivityProbe>();
  // Declared before the sender, whose callback fills it, so it is destroyed after the sender and
  // the engine.
  std::vector<int> health;
  std::shared_ptr<artnet::ArtNetSender> sender;
  std::unique_ptr<DmxEngine> engine;
};

TEST_F(DmxOutputThreadTest, AFadeGoesOutFromTheThreadAndAfterABlackoutOnlyZerosDo) {
  engine->start();
  EXPECT_TRUE(engine->outputThreadRunning());
  engine->applyScene(scene("red", {{"par", {{0, 255}}}, {"wash", {{0, 90}}}}), 300);
  runFor(500ms);
  runUntilComplete(engine->blackout());
  runFor(100ms);
  engine->stop();
  EXPECT_FALSE(engine->outputThreadRunning());
  runFor(20ms);  // the last outcomes reach the main loop

  const auto got = received();
  std::map<int, std::vector<std::array<int, 3>>> byUniverse;
  for (const auto& d : got) byUniverse[d[0]].push_back(d);
  ASSERT_EQ(byUniverse.size(), 2u);
  const auto& u0 = byUniverse[0];
  // A 300 ms fade spans about 13 ticks; asking for 8 leaves room for a slow machine.
  ASSERT_GE(u0.size(), 8u);  // the fade went out tick by tick
  int sequence = 0;
  int level = 0;
  bool blackedOut = false;
  for (const auto& d : u0) {
    // Strict growth can be asked for because a run this short sends far fewer than 255 frames, so
    // the one-byte sequence does not wrap.
    EXPECT_GT(d[2], sequence);  // one counter, whichever side sent
    sequence = d[2];
    // The level is followed while it rises. The first fall to zero marks the blackout and leaves
    // the level at its peak: 120, 255, 0, 0 ends with level 255 and blackedOut set.
    if (blackedOut) EXPECT_EQ(d[1], 0);  // nothing but zeros after the blackout's frame
    else if (d[1] < level) blackedOut = d[1] == 0;
    else level = d[1];
  }
  EXPECT_EQ(level, 255);  // the fade's exact target
  EXPECT_TRUE(blackedOut);
  EXPECT_EQ(byUniverse[1].back()[1], 0);
  // Health is reported on a change and not per frame: one 0 for the whole run.
  EXPECT_EQ(health, std::vector<int>{0});
  EXPECT_EQ(sender->consecutiveFailures(), 0);
  EXPECT_EQ(log.count("tx frame "), 1);
}

TEST_F(DmxOutputThreadTest, FailedSendsOfTheThreadAreCountedOnTheMainLoopAndRecover) {
  sender->updateTarget("127.0.0.1", 0);  // refused by the kernel before anything leaves
  engine->start();
  // A fade far longer than the test makes every tick send, which gives about 17 failing ticks in
  // 400 ms.
  engine->applyScene(scene("red", {{"par", {{0, 255}}}, {"wash", {{0, 90}}}}), 5000);
  runFor(400ms);
  EXPECT_GE(sender->consecutiveFailures(), 10);
  // The report comes once, at the tenth failure in a row; later failures raise the counter without
  // another report or log line.
  EXPECT_EQ(health, std::vector<int>{10});
  EXPECT_EQ(log.count("tx failed"), 1);
  EXPECT_EQ(sender->rebindCount(), 1);  // the next rebind waits 4 s

  sender->updateTarget("127.0.0.1", listener.port());
  runFor(200ms);
  EXPECT_EQ(sender->consecutiveFailures(), 0);
  // The first success after a reported failure adds the 0 and resets the counter.
  EXPECT_EQ(health, (std::vector<int>{10, 0}));
  EXPECT_EQ(log.count("tx recovered"), 1);
  EXPECT_FALSE(received().empty());
}

// The text is split at its first colon, so an id may hold colons itself: "chase:a:b" names the
// chase "a:b". The kind must match in case, and an empty id or kind gives no cue.
TEST(DmxCueRef, Texts) {
  struct Case {
    std::optional<std::string> text;
    std::optional<DmxCueRef> expected;
  };
  const Case cases[] = {
      {"scene:abc", DmxCueRef{DmxCueKind::scene, "abc"}},
      {"chase:a:b", DmxCueRef{DmxCueKind::chase, "a:b"}},
      {"scene:", std::nullopt},
      {":abc", std::nullopt},
      {"sceneabc", std::nullopt},
      {"Scene:abc", std::nullopt},
      {"fixture:abc", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDmxCueRef(c.text), c.expected) << c.text.value_or("(none)");
  EXPECT_EQ((DmxCueRef{DmxCueKind::chase, "x"}).storageText(), "chase:x");
}

TEST_F(DmxEngineTest, DispatchPlaysFoundCuesAndHoldsOnAnythingElse) {
  const auto red = scene("red", {{"par", {{0, 255}}}});
  const auto loop = chase("loop", {"red", "blue"}, true);
  ChaseResolver chases = [&](const std::string& id) { return id == "loop" ? std::optional(loop) : std::nullopt; };
  SceneResolver scenes = [&](const std::string& id) { return id == "red" ? std::optional(red) : std::nullopt; };

  dispatchCue(chases, engine.get(), "chase:loop", scenes);
  EXPECT_EQ(engine->chaseRun()->chase.id, "loop");
  dispatchCue(chases, engine.get(), "scene:red", scenes);  // a scene stops the chase
  EXPECT_FALSE(engine->chaseRun());
  EXPECT_EQ(engine->universe(1).current[0], 255);

  // The capital letter makes this unparsable, so it is held like a missing cue. The four calls
  // each leave a different log line, which is how the counts below tell them apart.
  dispatchCue(chases, engine.get(), "Scene:red", scenes);
  dispatchCue(chases, engine.get(), "scene:gone", scenes);
  dispatchCue(chases, engine.get(), "chase:gone", scenes);
  dispatchCue(chases, nullptr, "scene:red", scenes);
  EXPECT_EQ(countLines("dispatch hold (no cue)"), 1);
  EXPECT_EQ(countLines("dispatch hold: dangling scene"), 1);
  EXPECT_EQ(countLines("dispatch hold: dangling chase"), 1);
  EXPECT_EQ(countLines("dispatch dropped: engine off"), 1);
}

}  // namespace
}  // namespace qzv::lighting
