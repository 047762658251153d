// The band's session lists without a reachable backend, on a fake clock: a burst of table changes
// is one fetch, 150 ms after its last change.
#include "live/live_session_rows.h"

#include <gtest/gtest.h>

#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/backend_client.h"
#include "core/container.h"
#include "core/fake_clock.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/temp_home.h"

namespace qzv::live {
namespace {

using namespace std::chrono_literals;

TEST(LiveSessionLists, TenChangesWithin100MillisecondsAreOneFetch) {
  auto& home = core::installTempHome();
  core::FakeClock clock;
  // Nothing listens there: every fetch fails, and is counted.
  auto client = std::make_shared<cloud::BackendClient>(cloud::BackendConfig{"http://127.0.0.1:9", "sb_publishable_test"},
                                                       std::make_shared<cloud::TimeoutHttpClient>(),
                                                       core::PreferenceStore::open(home.root() / "prefs.json"), clock);
  core::Notifier<std::optional<std::string>> leading, following;
  core::Notifier<bool> table{true};
  LiveSessionEnv env;
  env.client = [client] { return client; };
  env.userId = [] { return std::optional<std::string>("me"); };
  env.hasUsableSession = [] { return false; };
  env.deviceId = [] { return std::optional<std::string>("d1"); };
  env.leadingBandId = &leading;
  env.followingBandId = &following;
  env.participantsTableAvailable = &table;
  LiveSessionNotifier session("b1", env, clock);
  core::runUntilComplete(session.build());
  BandLiveSessionRow row;
  row.id = "s1";
  row.bandId = "b1";
  row.leaderUserId = "someone";
  row.state = BandLiveSessionPhase::running;
  session.applyRow(row);

  LiveParticipantsNotifier participants(session, env, clock);
  EXPECT_ANY_THROW(core::runUntilComplete(participants.build()));
  const int afterBuild = participants.fetches();
  for (int i = 0; i < 10; ++i) {
    participants.onChange();
    clock.advance(10ms);
  }
  EXPECT_EQ(participants.fetches(), afterBuild);
  clock.advance(140ms);
  core::drainMainLoop();
  EXPECT_EQ(participants.fetches(), afterBuild + 1);

  // A change of the row is the row at once (its load follows, at most one each 2 s); an older one
  // than the row held, or one that is no whole row, changes nothing until the load.
  auto record = [](const char* entry, const char* updated) {
    return Json{{"id", "s1"},           {"band_id", "b1"},  {"leader_user_id", "someone"}, {"state", "running"},
                {"current_setlist_id", "sl"}, {"current_setlist_song_id", entry}, {"updated_at", updated}};
  };
  session.onRowChange("UPDATE", record("e1", "2026-01-05T09:30:02Z"));
  ASSERT_TRUE(session.state());
  EXPECT_EQ(session.state()->currentSetlistSongId, "e1");
  session.onRowChange("UPDATE", record("e0", "2026-01-05T09:30:01Z"));
  EXPECT_EQ(session.state()->currentSetlistSongId, "e1");
  session.onRowChange("UPDATE", Json{{"id", "s1"}, {"band_id", "b1"}, {"current_setlist_song_id", "e9"}});
  EXPECT_EQ(session.state()->currentSetlistSongId, "e1");
  session.onRowChange("UPDATE", record("e2", "2026-01-05T09:30:03Z"));
  EXPECT_EQ(session.state()->currentSetlistSongId, "e2");
  session.dispose();
}

// Every band's notifiers belong to one account and one backend client: a change of either builds
// them again.
TEST(LiveSessionLists, ANewAccountOrBackendClientBuildsTheBandsAgain) {
  auto& home = core::installTempHome();
  auto& c = core::Container::global();
  auto& sessions = c.get<LiveSessions>();
  sessions.session("b1");
  int before = sessions.generation();
  c.get<cloud::CurrentUserProvider>().set(cloud::AuthUser{"u2", "u2@example.com"});
  EXPECT_GT(sessions.generation(), before);
  before = sessions.generation();
  c.get<cloud::BackendClientProvider>().set(std::make_shared<cloud::BackendClient>(
      cloud::BackendConfig{"http://127.0.0.1:9", "sb_publishable_test"}, std::make_shared<cloud::TimeoutHttpClient>(),
      core::PreferenceStore::open(home.root() / "prefs.json")));
  EXPECT_GT(sessions.generation(), before);
  c.get<cloud::BackendClientProvider>().set(nullptr);
  core::drainMainLoop();
}

}  // namespace
}  // namespace qzv::live
