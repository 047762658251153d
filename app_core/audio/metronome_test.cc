// The metronome on a fake clock and a recording engine: audio-loop starts with lead seeks, the
// fall-back to timer mode and its beat times, song following, shared starts, the count-in tempo, and
// the short scheduler slice that timer mode asks for, and the beat thread that sounds timer-mode
// clicks on the real clock.
#include "audio/metronome_controller.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include "audio/precise_timer.h"
#include "audio/testing/click_instants_engine.h"
#include "audio/testing/recording_audio_engine.h"
#include "core/container.h"
#include "core/deferred_state_write.h"
#include "core/fake_clock.h"
#include "core/preference_store.h"
#include "core/scheduler_slice.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/app_meta.h"
#include "diagnostics/usage_stats.h"
#include "settings/persisted_flag.h"
#include "settings/preferences_notifier.h"

namespace qzv::audio {
namespace {

using namespace std::chrono_literals;

using testing::RecordingEngine;

class MetronomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = &core::installFakeClock();
    core::installTempHome();
    engine = std::make_shared<RecordingEngine>();
    core::Container::global().override<AudioEngine>(engine);
  }
  MetronomeController& controller() {
    auto& c = metronomeController();
    settle();
    return c;
  }
  void settle() {
    core::drainMainLoop();
    core::runUntilComplete(metronomeController().idle());
  }
  std::vector<RecordingEngine::Play> clicks() const { return engine->clicks(); }
  core::FakeClock* clock = nullptr;
  std::shared_ptr<RecordingEngine> engine;
};

TEST_F(MetronomeTest, SwitchedOnItLoopsAClickTrackAndStoresTheChoice) {
  auto& m = controller();
  EXPECT_FALSE(m.isEnabled());
  m.setEnabled(true);
  settle();
  ASSERT_EQ(engine->plays.size(), 1u);
  EXPECT_EQ(engine->plays[0].name, "metronome-loop-1.wav");
  EXPECT_TRUE(engine->plays[0].looping);
  EXPECT_EQ(engine->plays[0].volume, 0.8);
  EXPECT_EQ(engine->sizes[3], 44u + 192000u);  // after the two click samples
  EXPECT_EQ(m.beatIndex().state(), 0);
  EXPECT_TRUE(core::Container::global().get<settings::PreferencesNotifier>().state().metronomeEnabled);
  // The switch-on counts one use of the metronome (behind it in the counters' queue: this no-op).
  auto& usage = database::usageStatsStore();
  core::runUntilComplete(usage.update([](diagnostics::UsageStats s) { return s; }));
  EXPECT_EQ(usage.cachedRecord()->features.at("metronome"), 1);

  // The beat indicator follows the clock: 1,250 ms at 120 BPM is beat 2.
  clock->advance(1250ms);
  EXPECT_EQ(m.beatIndex().state(), 2);

  m.setEnabled(false);
  settle();
  EXPECT_EQ(engine->stopped.size(), 1u);
  EXPECT_EQ(engine->disposed.back(), "metronome-loop-1.wav");
  EXPECT_EQ(m.beatIndex().state(), std::nullopt);
}

TEST_F(MetronomeTest, ALeadSeeksTheLoopAndAnchorsItInThePast) {
  auto& m = controller();
  auto s = m.state();
  s.enabled = true;
  m.set(s);
  core::runUntilComplete(m.startAudioLoop(1250));
  ASSERT_EQ(engine->seeks.size(), 1u);
  EXPECT_EQ(engine->seeks[0], 1250ms);
  EXPECT_EQ(m.anchorMs(), monotonicMs() - 1250);
  EXPECT_EQ(m.beatIndex().state(), 2);
}

TEST_F(MetronomeTest, AFailedEngineFallsBackToTimerModeForGood) {
  engine->failInit = true;
  auto& m = controller();
  m.setEnabled(true);
  settle();
  EXPECT_FALSE(m.audioLoopMode());
  EXPECT_TRUE(m.beatTimerRunning());
  EXPECT_EQ(m.beatInterval(), 500000us);
  // The engine comes back: timer mode stays, clicks start sounding.
  engine->failInit = false;
  clock->advance(500ms);  // this beat loads the samples and stays silent
  const auto start = monotonicMs();
  clock->advance(2000ms);
  const auto c = clicks();
  ASSERT_EQ(c.size(), 4u);
  for (std::size_t i = 0; i < c.size(); ++i) EXPECT_EQ(c[i].atMs - start, static_cast<std::int64_t>(500 * (i + 1)));
  EXPECT_EQ(c[2].name, "metronome-click-accent.wav");  // beats 2, 3, then 1 of the next bar
  m.setEnabled(false);
  m.setEnabled(true);
  settle();
  EXPECT_FALSE(m.audioLoopMode());
}

// With loops refused the metronome runs in timer mode. However its starts were queued (switched on
// before its own first start ran, or a second start queued while a slow engine loads the samples),
// the beats start once: one click at the start, the accent, then one click a beat.
class MetronomeQueuedStartTest : public MetronomeTest {
 protected:
  void expectBeatsStartedOnceAt(std::int64_t t0) {
    EXPECT_FALSE(metronomeController().audioLoopMode());
    clock->advance(1000ms);
    const auto c = clicks();
    ASSERT_EQ(c.size(), 3u);
    for (std::size_t i = 0; i < c.size(); ++i) {
      EXPECT_EQ(c[i].atMs - t0, static_cast<std::int64_t>(500 * i)) << i;
      EXPECT_EQ(c[i].name == "metronome-click-accent.wav", i == 0) << i;
    }
  }
};

TEST_F(MetronomeQueuedStartTest, SwitchedOnBeforeItsFirstStartRan) {
  engine->refuseLoops = true;
  auto& m = metronomeController();  // its first start is still on the main loop
  const auto t0 = monotonicMs();
  m.setEnabled(true);
  settle();
  expectBeatsStartedOnceAt(t0);
}

TEST_F(MetronomeQueuedStartTest, ASecondStartQueuedWhileTheEngineLoads) {
  engine->refuseLoops = true;
  auto& m = controller();
  engine->loadGate.emplace();
  m.setEnabled(true);  // waits for the click samples
  m.restartEngine();   // a second start behind it
  const auto t0 = monotonicMs();
  engine->loadGate->complete();
  settle();
  expectBeatsStartedOnceAt(t0);
}

TEST_F(MetronomeTest, TimerBeatsKeepTheirTimesAtTempiThatAreNotWholeMilliseconds) {
  engine->failInit = true;
  auto& m = controller();
  m.setTempo(97);
  m.setEnabled(true);
  settle();
  engine->failInit = false;
  clock->advance(1000ms);
  const auto t0 = monotonicMs();
  engine->plays.clear();
  clock->advance(60000ms);
  const auto c = clicks();
  ASSERT_GE(c.size(), 96u);
  // 97 beats a minute: 618,556.7 us apart; no beat is later than its exact time by 1 ms.
  const double first = static_cast<double>(c[0].atMs);
  for (std::size_t i = 0; i < c.size(); ++i) {
    const double exact = first + static_cast<double>(i) * 60000.0 / 97;
    EXPECT_LE(static_cast<double>(c[i].atMs) - exact, 1.0) << i;
  }
  (void)t0;
  for (int bpm : {30, 120, 300}) {
    m.setTempo(bpm);
    EXPECT_EQ(m.beatInterval().count(), 60000000 / bpm);
  }
}

TEST_F(MetronomeTest, SongsSetTheTempoButNeverStartTheMetronome) {
  auto& m = controller();
  m.setCurrentSong(MetronomeSong{"a", 96});
  EXPECT_EQ(m.state().bpm, 96);
  m.setCurrentSong(MetronomeSong{"b", 0});
  EXPECT_EQ(m.state().bpm, 96);
  m.setCurrentSong(std::nullopt);
  EXPECT_EQ(m.state().bpm, 120);  // the stored last tempo
  EXPECT_TRUE(engine->plays.empty());

  // Two song changes while a frame is drawn: the write waits for the frame's end and takes the newer.
  auto& frame = core::FramePhase::instance();
  frame.enter();
  m.setCurrentSong(MetronomeSong{"c", 90});
  m.setCurrentSong(MetronomeSong{"d", 140});
  EXPECT_EQ(m.state().bpm, 120);
  frame.leave();
  EXPECT_EQ(m.state().bpm, 140);
  ASSERT_TRUE(m.currentSong());
  EXPECT_EQ(m.currentSong()->id, "d");

  // A time signature from the song's playback settings reaches the metronome.
  auto& transport = playbackTransport();
  transport.setTiming(chordpro::PlaybackSettings::defaults().copyWith(
      {.metronomeTimeSignatureNumerator = 3, .metronomeTimeSignatureDenominator = 4}));
  EXPECT_EQ(m.state().beatsPerBar, 3);
}

TEST_F(MetronomeTest, ATempoChangeOnARunningLoopWaitsForTheNextBarLine) {
  auto& m = controller();
  m.setEnabled(true);
  settle();
  clock->advance(700ms);
  m.setTempo(100);
  settle();
  EXPECT_EQ(engine->plays.size(), 1u);
  clock->advance(1299ms);
  EXPECT_EQ(engine->plays.size(), 1u);
  clock->advance(1ms);
  settle();
  ASSERT_EQ(engine->plays.size(), 2u);
  EXPECT_EQ(engine->plays[1].name, "metronome-loop-2.wav");
}

TEST_F(MetronomeTest, ASharedStartLateByLessThanTwoBarsJoinsWithALead) {
  auto& m = controller();
  m.startAt(monotonicMs() - 600);
  settle();
  EXPECT_TRUE(m.isEnabled());
  ASSERT_EQ(engine->seeks.size(), 1u);
  EXPECT_EQ(engine->seeks[0], 600ms);
  // Ahead: starts when due.
  m.stopShared();
  settle();
  m.startAt(monotonicMs() + 300);
  clock->advance(299ms);
  settle();
  EXPECT_FALSE(m.loopRunning());
  clock->advance(1ms);
  settle();
  EXPECT_TRUE(m.loopRunning());
}

TEST(ShortSchedulerSliceTest, TheThreadHasTheShortSliceWhileItLivesAndItsOwnAfterwards) {
  const auto before = core::requestedSliceOfThisThread();
  const int nice = getpriority(PRIO_PROCESS, 0);
  {
    ShortSchedulerSlice slice;
    if (!slice.applied()) GTEST_SKIP() << "the scheduler takes no slice request here";
    EXPECT_EQ(core::requestedSliceOfThisThread(), 100000u);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), nice);
  }
  EXPECT_EQ(core::requestedSliceOfThisThread(), before);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), nice);
  // Two that overlap: the thread keeps the short slice until the last one ends, whichever it is.
  auto first = std::make_unique<ShortSchedulerSlice>();
  auto second = std::make_unique<ShortSchedulerSlice>();
  first.reset();
  EXPECT_EQ(core::requestedSliceOfThisThread(), 100000u);
  second.reset();
  EXPECT_EQ(core::requestedSliceOfThisThread(), before);
}

// A message bus of the test's own: a dbus-daemon started for it (run, not forked: a forked copy of
// the test program would run its exit handlers).
class PrivateBus {
 public:
  PrivateBus() {
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    int out = -1;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid_,
                                  nullptr, &out, nullptr, nullptr))
      return;
    output_ = fdopen(out, "r");
    char line[1024] = {};
    if (output_ && fgets(line, sizeof line, output_)) address = g_strstrip(line);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      g_spawn_close_pid(pid_);
    }
    if (output_) fclose(output_);
  }
  std::string address;

 private:
  GPid pid_ = 0;
  FILE* output_ = nullptr;
};

// The desktop's realtime service on a private bus: its two limits, and the requests it was sent; it
// grants each (changing nothing) or refuses with an error.
class RealtimeServiceDouble {
 public:
  RealtimeServiceDouble(const std::string& address, std::int32_t maxPriority, bool refuse)
      : maxPriority_(maxPriority), refuse_(refuse) {
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    static const char* xml =
        "<node><interface name='org.freedesktop.RealtimeKit1'>"
        "<method name='MakeThreadRealtimeWithPID'><arg type='t' direction='in'/><arg type='t' direction='in'/>"
        "<arg type='u' direction='in'/></method>"
        "<property name='MaxRealtimePriority' type='i' access='read'/>"
        "<property name='RTTimeUSecMax' type='x' access='read'/></interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable{&RealtimeServiceDouble::call, &RealtimeServiceDouble::property, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/RealtimeKit1", info_->interfaces[0], &vtable,
                                                this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(bus_, "org.freedesktop.RealtimeKit1", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                          nullptr, nullptr, nullptr);
  }
  ~RealtimeServiceDouble() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_node_info_unref(info_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  struct Request {
    std::uint64_t pid, thread;
    std::uint32_t priority;
  };
  std::vector<Request> requests;

 private:
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                   GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<RealtimeServiceDouble*>(data);
    Request r{};
    g_variant_get(parameters, "(ttu)", &r.pid, &r.thread, &r.priority);
    self->requests.push_back(r);
    if (self->refuse_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied", "refused");
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                            gpointer data) {
    auto* self = static_cast<RealtimeServiceDouble*>(data);
    if (g_strcmp0(name, "MaxRealtimePriority") == 0) return g_variant_new_int32(self->maxPriority_);
    return g_variant_new_int64(200000);
  }
  std::int32_t maxPriority_;
  bool refuse_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint object_ = 0, owner_ = 0;
};

// Without privileges the beat thread asks the desktop's realtime service: the process's realtime
// CPU time is first limited as the service demands, the request names this process and the thread,
// at the beat priority or the service's maximum when that is lower; a refusal or a missing service
// is a plain no.
TEST(RealtimeServiceTest, TheRequestNamesTheThreadWithinTheServicesLimitsAndAMissingOrRefusingServiceIsANo) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty()) << "no dbus-daemon";
  const std::string& address = bus.address;
  GDBusConnection* client = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(client, nullptr);
  rlimit formerLimit{};
  getrlimit(RLIMIT_RTTIME, &formerLimit);
  // The request is made from a thread of its own while the main loop serves the service.
  auto request = [&](long& thread) {
    bool granted = false, done = false;
    std::thread asker([&] {
      thread = syscall(SYS_gettid);
      granted = requestRealtimeFromService(client, thread, 4, 2000ms);
      done = true;
    });
    while (!done) g_main_context_iteration(nullptr, false);
    asker.join();
    return granted;
  };
  struct Case {
    const char* name;
    bool service, refuse;
    std::int32_t maxPriority;
    bool granted;
    std::uint32_t priority;
  };
  for (const Case& c : {Case{"granted", true, false, 20, true, 4}, Case{"a lower maximum", true, false, 2, true, 2},
                        Case{"refused", true, true, 20, false, 4}, Case{"no service", false, false, 20, false, 0}}) {
    SCOPED_TRACE(c.name);
    std::optional<RealtimeServiceDouble> service;
    if (c.service) {
      service.emplace(address, c.maxPriority, c.refuse);
      // The name is owned once the bus says so.
      for (int i = 0; i < 200; ++i) {
        GVariant* owner = g_dbus_connection_call_sync(client, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", "org.freedesktop.RealtimeKit1"),
                                                      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        gboolean owned = FALSE;
        if (owner) g_variant_get(owner, "(b)", &owned), g_variant_unref(owner);
        if (owned) break;
        g_main_context_iteration(nullptr, false);
        std::this_thread::sleep_for(5ms);
      }
    }
    long thread = 0;
    EXPECT_EQ(request(thread), c.granted);
    if (!c.service) continue;
    ASSERT_EQ(service->requests.size(), 1u);
    EXPECT_EQ(service->requests[0].pid, static_cast<std::uint64_t>(getpid()));
    EXPECT_EQ(service->requests[0].thread, static_cast<std::uint64_t>(thread));
    EXPECT_EQ(service->requests[0].priority, c.priority);
    rlimit limit{};
    getrlimit(RLIMIT_RTTIME, &limit);
    EXPECT_LE(limit.rlim_max, 200000u);
    EXPECT_LE(limit.rlim_cur, 200000u);
  }
  setrlimit(RLIMIT_RTTIME, &formerLimit);  // the test runs with the right to raise it again
  g_dbus_connection_close_sync(client, nullptr, nullptr);
  g_object_unref(client);
}

TEST(BeatThreadTest, BeatsRunOffTheMainThreadNeverEarlyAndReachTheMainLoopInOrderUntilStopped) {
  using Clock = std::chrono::steady_clock;
  BeatThread beats;
  const auto mainThread = std::this_thread::get_id();
  std::vector<Clock::time_point> at;  // the beat thread's, read once it ended
  bool offMain = true;
  int counter = 0;
  std::vector<int> shown;
  bool shownOnMain = true;
  const auto first = Clock::now() + 20ms;
  ASSERT_TRUE(beats.start(
      first, 10ms,
      [&] {
        offMain = offMain && std::this_thread::get_id() != mainThread;
        at.push_back(Clock::now());
        return counter++;
      },
      [&](int v) {
        shownOnMain = shownOnMain && std::this_thread::get_id() == mainThread;
        shown.push_back(v);
        if (shown.size() == 5) beats.stop();  // from inside a hand-over
      }));
  const auto until = Clock::now() + 5s;
  while (shown.size() < 5 && Clock::now() < until) core::drainMainLoop();
  EXPECT_FALSE(beats.running());
  for (int i = 0; i < 10; ++i) core::drainMainLoop();
  EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(offMain);
  EXPECT_TRUE(shownOnMain);
  ASSERT_GE(at.size(), 5u);
  for (std::size_t i = 0; i < at.size(); ++i) EXPECT_GE(at[i], first + 10ms * static_cast<int>(i)) << i;

  // A series whose instants passed long ago goes on at the next one ahead, not with the missed ones.
  at.clear();
  shown.clear();
  const auto past = Clock::now() - 95ms;
  ASSERT_TRUE(beats.start(past, 10ms, [&] { at.push_back(Clock::now()); return 0; }, [&](int v) { shown.push_back(v); }));
  while (shown.empty() && Clock::now() < until + 5s) core::drainMainLoop();
  beats.stop();
  ASSERT_FALSE(at.empty());
  EXPECT_GE(at.front(), past + 100ms);
}

TEST(MetronomeBeatThreadTest, OnTheRealClockTimerClicksSoundFromTheBeatThreadAndStopWithTheMetronome) {
  core::ScopedContainer scope;
  core::installTempHome();
  auto engine = std::make_shared<testing::ClickInstantsEngine>();
  core::Container::global().override<AudioEngine>(engine);
  auto& m = metronomeController();
  m.setTempo(300);
  m.setMeter(3, 4);
  core::runUntilComplete(metronomeSound().ensureClickSamples());
  core::drainMainLoop();  // the engine's first (stopped) state is out
  core::runUntilComplete(m.idle());
  std::vector<int> shown;
  sigc::connection c = m.beatSounded().connect([&](int beat) { shown.push_back(beat); });
  m.setEnabled(true);
  core::runUntilComplete(m.idle());
  ASSERT_TRUE(m.beatTimerRunning());  // the engine takes no loops
  EXPECT_TRUE(m.beatThreadRunning());
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (shown.size() < 4 && std::chrono::steady_clock::now() < until) core::drainMainLoop();
  m.setEnabled(false);
  core::runUntilComplete(m.idle());
  EXPECT_FALSE(m.beatThreadRunning());
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(std::vector<int>(shown.begin(), shown.begin() + 4), (std::vector<int>{0, 1, 2, 0}));
  // Every shown beat sounded its click (the accent first in the bar); beats sounded just before the
  // stop may not have been shown.
  const auto clicks = engine->clicks();
  ASSERT_GE(clicks.size(), shown.size());
  EXPECT_EQ(clicks[0].sound, 2u);
  EXPECT_EQ(clicks[1].sound, 1u);
  EXPECT_EQ(clicks[3].sound, 2u);
  // Nothing sounds after the stop.
  const auto after = std::chrono::steady_clock::now() + 450ms;
  while (std::chrono::steady_clock::now() < after) core::drainMainLoop();
  EXPECT_EQ(engine->clicks().size(), clicks.size());
  c.disconnect();
}

TEST(CountInTempoTest, TheSongTempoAtTheLinkSpeedWithinLimits) {
  const auto link = chordpro::MediaLink::forFile("/a.mp3", std::nullopt);
  EXPECT_EQ(effectiveSongBpm(link.copyWith({.speed = 1.25}), MetronomeSong{"s", 100}, 120), 125);
  EXPECT_EQ(effectiveSongBpm(link, MetronomeSong{"s", 500}, 120), 400);
  EXPECT_EQ(effectiveSongBpm(link.copyWith({.detectedBpm = 90}), MetronomeSong{"s", 100}, 120), 90);
  EXPECT_EQ(countInIntervalMs(link, MetronomeSong{"s", 30}, 120), 2000);
  EXPECT_EQ(countInIntervalMs(link, MetronomeSong{"s", 400}, 120), 150);
}

}  // namespace
}  // namespace qzv::audio
