// The sync's version gate in the program's schedule, built by the program's own registrations: with
// the stored notices closing the sync gate, a trigger is suppressed, an account trigger refreshes
// no connections, and "send pending changes" sends nothing; with the gate open each reaches the
// engine (which then sets the backend up).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "bands/band_service.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/sync_schedule/sync_cycle.h"
#include "cloud/keys/testing/memory_items.h"
#include "cloud/sync_schedule/sync_scheduler.h"
#include "cloud/ui/sync_direction_dialogs.h"
#include "commands/commands.h"
#include "composition.h"
#include "core/container.h"
#include "core/lifecycle_steps.h"
#include "core/preference_store.h"
#include "database/test_library.h"
#include "diagnostics/log_settings.h"
#include "live/live_follow_state.h"
#include "shell/notices.h"
#include "shell/shell_test_support.h"
#include "shell/startup_support.h"
#include "sync_composition.h"

namespace qzv::app {
namespace {

using shell::GatedService;

class SyncGateLinesTest : public database::TempLibraryTest {
 protected:
  void TearDown() override {
    shell::setBuildManifestPath("");
    TempLibraryTest::TearDown();
  }

  // The program's sync schedule started in `c`, with the stored notices giving the sync gate
  // `minimum` for a running version of 1.4.0, and a backend that is configured but never reached.
  void startProgram(core::Container& c, const std::string& minimum, int run) {
    const auto root = home_->root();
    c.override<database::LibraryDatabase>(db_);
    auto setup = std::make_shared<cloud::BackendSetup>();
    setup->config = cloud::BackendConfig{"http://127.0.0.1:9", "key"};
    setup->preferences = core::PreferenceStore::open(root / ("prefs-" + std::to_string(run) + ".json"));
    c.override(setup);
    shell::NoticesSnapshot cached;
    shell::ServiceGate gate;
    gate.service = GatedService::sync;
    gate.minSupportedVersion = minimum;
    shell::putGate(cached.gates, gate);
    cached.fetchedAt = database::DateTime::now().toUtc();  // fresh: no fetch
    core::runUntilComplete(shell::InfoNoticeStore(*db_).saveCache(cached));
    // The build's manifest among the assets, where the program reads its version.
    const auto manifest = root / shell::kBuildManifestAsset;
    std::filesystem::create_directories(manifest.parent_path());
    std::ofstream(manifest) << "name: app\nversion: 1.4.0\n";

    registerSeams(c, root);
    // The account's keys in a map: the session's keyring would prompt on the shared display.
    cloud::e2ee::testing::keepKeysInMemory(c);
    auto& startup = c.get<core::StartupSteps>();
    registerSyncSchedule(c, startup, c.get<commands::CommandRegistry>());
    core::StartupContext context;
    context.preferences = setup->preferences;
    bool started = false;
    for (const auto& step : startup.inOrder()) {
      if (step.name != "sync schedule") continue;
      core::runUntilComplete(step.run(context));
      started = true;
    }
    ASSERT_TRUE(started);
    shell::testing::settleNotices(c.get<shell::RemoteNoticesNotifier>());
    core::drainMainLoop();
  }

  static void runFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
      core::drainMainLoop();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
};

TEST_F(SyncGateLinesTest, AClosedSyncGateStopsEachOfTheSchedulesWaysToTheEngine) {
  struct Line {
    const char* what;
    std::function<void(core::Container&)> act;
    const char* closedLogLine;  // what the closed gate logs
  };
  const Line lines[] = {
      {"a trigger",
       [](core::Container& c) { c.get<cloud::SyncScheduleLinks>().scheduler->fire(cloud::SyncTrigger::manual()); },
       "trigger suppressed: version gate"},
      // With an interval set the account trigger itself is dropped: only its connections refresh
      // reaches the engine.
      {"an account trigger's connections refresh",
       [](core::Container& c) {
         core::runUntilComplete(cloud::ui::syncDirectionControl(core::Container::global()).links().setSyncInterval(settings::SyncInterval::hour1));
         c.get<cloud::SyncScheduleLinks>().scheduler->fire(cloud::SyncTrigger::auth(false));
       },
       "trigger suppressed: version gate"},
      {"sending the pending changes",
       [](core::Container&) {
         core::spawn(cloud::ui::syncDirectionControl(core::Container::global()).links().sendPendingChanges(), "send pending", "sync");
       },
       "pending changes not sent: version gate"},
  };
  int run = 0;
  for (const auto& line : lines) {
    for (const bool closed : {true, false}) {
      SCOPED_TRACE(std::string(line.what) + (closed ? ", gate closed" : ", gate open"));
      core::ScopedContainer scope;
      auto& c = *scope;
      startProgram(c, closed ? "2.0.0" : "1.0.0", run++);
      ASSERT_EQ(shell::serviceGateFor(c, GatedService::sync).blocked.has_value(), closed);
      auto& bootstrap = c.get<cloud::BackendBootstrap>();
      ASSERT_FALSE(bootstrap.initialized());
      const auto console = shell::testing::captureLogs();

      line.act(c);
      const auto gateLines = [&] {
        std::vector<std::string> found;
        for (const auto& l : console->lines)
          if (l.find(line.closedLogLine) != std::string::npos) found.push_back(l);
        return found;
      };
      if (closed) {
        runFor([&] { return !gateLines().empty(); }, std::chrono::seconds(5));
        ASSERT_EQ(gateLines().size(), 1u);
        EXPECT_NE(gateLines()[0].find("1.4.0"), std::string::npos) << gateLines()[0];
        EXPECT_NE(gateLines()[0].find("2.0.0"), std::string::npos) << gateLines()[0];
        runFor([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_FALSE(bootstrap.initialized());
        EXPECT_TRUE(c.get<cloud::SyncScheduleLinks>().scheduler->recentTriggers().empty());
      } else {
        runFor([&] { return bootstrap.initialized(); }, std::chrono::seconds(5));
        EXPECT_TRUE(bootstrap.initialized());
        EXPECT_TRUE(gateLines().empty());
      }
      core::drainMainLoop();
    }
  }
}

// In manual mode (the default) a band-scope trigger of the band the user selected, or of the band
// whose live session runs, passes the program's gate at once and pulls the band; any other waits
// for permission. Nobody is signed in here, so a trigger that would wait is dropped, saying so.
TEST_F(SyncGateLinesTest, InManualModeTheSelectedBandAndTheLiveSessionsBandPassWithoutAPrompt) {
  const auto session = [](const char* band, live::BandLiveSessionPhase phase) {
    return [band, phase](core::Container& c) {
      live::ActiveLiveEngagement engaged;
      engaged.bandId = band;
      engaged.row.id = std::string("session-of-") + band;
      engaged.row.bandId = band;
      engaged.row.state = phase;
      engaged.engagedHere = engaged.following = true;
      c.get<live::LiveEngagement>().activeEngagement().set(engaged);
    };
  };
  struct Case {
    const char* what;
    std::function<void(core::Container&)> arrange;
    bool passes;
  };
  const Case cases[] = {
      {"no band selected, no live session", [](core::Container&) {}, false},
      {"the selected band", [](core::Container& c) { c.get<bands::BandSelection>().selectedBandId.set("b1"); }, true},
      {"another band selected", [](core::Container& c) { c.get<bands::BandSelection>().selectedBandId.set("b2"); },
       false},
      {"the band of a running live session", session("b1", live::BandLiveSessionPhase::running), true},
      {"the band of a paused live session", session("b1", live::BandLiveSessionPhase::paused), true},
      {"the band of an ended live session", session("b1", live::BandLiveSessionPhase::ended), false},
      {"another band's live session", session("b2", live::BandLiveSessionPhase::running), false},
  };
  int run = 100;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    core::ScopedContainer scope;
    auto& c = *scope;
    startProgram(c, "1.0.0", run++);
    auto& links = c.get<cloud::SyncScheduleLinks>();
    core::runUntilComplete(links.runner->ensureLoaded());
    ASSERT_EQ(links.runner->state().interval, settings::SyncInterval::off);
    k.arrange(c);
    const auto console = shell::testing::captureLogs();
    diagnostics::setDebugLogLevel(diagnostics::DebugLogLevel::advanced);
    diagnostics::setAdvancedLogAreas(diagnostics::allLogAreaSet());
    const auto seen = [&](const char* text) {
      for (const auto& l : console->lines)
        if (l.find(text) != std::string::npos) return true;
      return false;
    };
    links.scheduler->fire(cloud::SyncTrigger::bandScope("b1", false, false, false));
    runFor([&] { return seen("pullBandImmediate start") || seen("manual_mode: no account, prompt suppressed"); },
           std::chrono::seconds(5));
    EXPECT_EQ(seen("pullBandImmediate start"), k.passes);
    EXPECT_EQ(seen("manual_mode: no account, prompt suppressed"), !k.passes);
    core::drainMainLoop();
  }
}

}  // namespace
}  // namespace qzv::app
