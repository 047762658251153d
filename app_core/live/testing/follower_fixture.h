// A follower of band "b1" without a backend, on a fake clock: this account "me" on device
// "this-device", the band's session "s1" led by "lead", the band followed, the backend clock
// 7 s ahead of this device's and a recording sound engine.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/metronome_controller.h"
#include "audio/testing/recording_audio_engine.h"
#include "bands/live_band_ids.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "core/fake_clock.h"
#include "core/seams.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "live/live_follow_state.h"
#include "live/live_follower.h"
#include "live/live_leader.h"
#include "live/live_session_rows.h"
#include "live/server_clock.h"

namespace qzv::live::testing {

// Sets up a running follower whose surroundings are replaced in the global container: sound
// engine, server clock, sessions and gate. SetUp() puts these in place first, then applies the
// session row and marks the band as followed, and starts the follower last, so that it finds a
// finished scene. Tests change the row through row(), move the fake clock and call settle() before
// they look at the result.
inline BandLiveSessionRow sessionRow(const std::string& id, const std::string& leader = "lead",
                                     std::optional<std::string> device = std::nullopt,
                                     BandLiveSessionPhase state = BandLiveSessionPhase::idle) {
  BandLiveSessionRow r;
  r.id = id;
  r.bandId = "b1";
  r.leaderUserId = leader;
  r.leaderDeviceId = std::move(device);
  r.state = state;
  r.updatedAtMicros = 1;
  return r;
}

// The session family's reach for account "me": the given client and device id, the band ids of
// the container, and the participants-table switch.
inline LiveSessionEnv meOnThisDevice(core::Container& c, core::Notifier<bool>& table,
                                     std::function<std::shared_ptr<cloud::BackendClient>()> client,
                                     std::optional<std::string> device) {
  // The environment points into the container's band ids and at `table`, so both must outlive
  // whatever uses it.
  auto& ids = c.get<bands::LiveBandIds>();
  LiveSessionEnv env;
  env.client = std::move(client);
  env.userId = [] { return std::optional<std::string>("me"); };
  env.hasUsableSession = [] { return true; };
  env.deviceId = [device] { return device; };
  env.leadingBandId = &ids.leadingBandId;
  env.followingBandId = &ids.followingBandId;
  env.participantsTableAvailable = &table;
  return env;
}

class FollowerFixture : public ::testing::Test {
 protected:
  // In milliseconds, like audio::monotonicMs(), to which it is added.
  static constexpr std::int64_t kAhead = 7000;  // the backend's clock ahead of this device's

  // Never blocks, so no test is held up by the gate's conditions.
  class OpenGate final : public LiveSessionGate {
   public:
    std::optional<LiveGateBlock> blocked() override { return std::nullopt; }
  };

  void SetUp() override {
    // Installed before anything else, as the server clock, the sessions and the follower below are
    // all given this clock.
    fake = &core::installFakeClock();
    core::installTempHome();
    engine = std::make_shared<audio::testing::RecordingEngine>();
    auto& c = core::Container::global();
    c.override<audio::AudioEngine>(engine);
    c.override<ServerClock>(std::make_shared<ServerClock>(
        []() -> core::Task<std::int64_t> { co_return audio::monotonicMs() + kAhead; }, *fake));
    // One sample up front gives nowMs() an estimate before the follower starts. With a round trip
    // of 0 its offset is exactly 7000.
    core::runUntilComplete(c.get<ServerClock>().sample());
    auto& ids = c.get<bands::LiveBandIds>();
    // Must come before the first row(), which takes LiveSessions from the container. The client is
    // a null pointer: rows reach the session through applyRow() instead of a backend.
    c.override<LiveSessions>(std::make_shared<LiveSessions>(
        meOnThisDevice(c, table, [] { return std::shared_ptr<cloud::BackendClient>(); }, "this-device"), *fake));
    c.get<core::Seams>().provide<LiveSessionGate>(std::make_shared<OpenGate>());
    c.get<cloud::CurrentUserProvider>().set(cloud::AuthUser{"me", "me@example.com"});
    c.get<LiveSessionFlags>().deviceId.set(std::string("this-device"));
    audio::metronomeController();
    c.get<LiveEngagement>().setBands({"b1"});
    // The row is there before the band counts as followed, and both before the follower is
    // started.
    row().applyRow(sessionRow("s1"));
    ids.followingBandId.set(std::string("b1"));
    follower = std::make_unique<LiveFollowerController>(c, *fake);
    follower->start();
    settle();
  }
  void TearDown() override {
    // The follower goes first, while the gate and the other services it was built on are still in
    // place.
    follower.reset();
    // The seams belong to the global container, which outlives a single test.
    core::Container::global().get<core::Seams>().withdraw<LiveSessionGate>();
  }
  LiveSessionNotifier& row() { return core::Container::global().get<LiveSessions>().session("b1"); }
  audio::MetronomeController& metronome() { return audio::metronomeController(); }
  // Advancing by zero leaves the fake time where it is. The main loop is drained before the
  // metronome is waited for, so that work queued there can still reach it.
  void settle() {
    fake->advance(std::chrono::milliseconds(0));
    core::drainMainLoop();
    core::runUntilComplete(metronome().idle());
  }
  // Computed just as the replaced fetch does, so it agrees with the estimate of the server clock.
  std::int64_t serverNow() const { return audio::monotonicMs() + kAhead; }

  core::FakeClock* fake = nullptr;
  std::shared_ptr<audio::testing::RecordingEngine> engine;
  core::Notifier<bool> table{true};
  // Declared after `table` and `engine`, so it would be destroyed before them even without
  // TearDown().
  std::unique_ptr<LiveFollowerController> follower;
};

}  // namespace qzv::live::testing
