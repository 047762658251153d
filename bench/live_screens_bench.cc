// The live screens as a new session state arrives: the live sessions panel of 20 bands, each with a
// running session, built again when one band's leader changes; a band's live card with 30
// participants when one of them goes offline (its line changes in place) and when a 31st joins and
// leaves (its line is made and dropped); and one frame of the live badge's pulse.
// Each with its layout and drawing, as the next frame does. The library is written as the program
// writes it (bands, memberships, line-ups); the session rows come as the backend's stream sets them.
#include <benchmark/benchmark.h>
#include <gtkmm/window.h>

#include <chrono>
#include <functional>

#include "bands/band_service.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/utc_now.h"
#include "core/container.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "gtk_bench.h"
#include "live/live_session_rows.h"
#include "live/ui/live_badge.h"
#include "live/ui/live_session_card.h"
#include "live/ui/live_sessions_panel.h"
#include "widgets/ui/overlay_layer.h"

namespace {

using namespace qzv;

constexpr const char* kMe = "11111111-1111-4111-8111-111111111111";

std::string userOf(int i) {
  char id[40];
  std::snprintf(id, sizeof id, "%08d-0000-4000-8000-%012d", i, i);
  return id;
}

// 20 bands this account is a member of, each with a line-up of 8 accounts.
std::shared_ptr<database::LibraryDatabase> twentyBands() {
  auto& home = core::installTempHome();
  const auto file = home.root() / "library.db";
  auto db = std::make_shared<database::LibraryDatabase>(
      [file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
  auto& services = core::Container::global();
  services.override<database::LibraryDatabase>(db);
  services.get<cloud::CurrentUserProvider>().set(cloud::AuthUser{kMe, "me@example.com"});
  core::runUntilComplete(db->run([](database::Connection& c) {
    for (int b = 0; b < 20; ++b) {
      const std::string band = "band-" + std::to_string(b);
      c.execute("INSERT INTO bands (id, name, owner_id, sync_status, created_at, updated_at) VALUES (?, ?, ?, 'synced', 1, 1)",
                {database::SqlValue(band), database::SqlValue("The Band Number " + std::to_string(b + 1)),
                 database::SqlValue(userOf(1))});
      c.execute("INSERT INTO band_account_memberships (id, band_id, user_id, role, status, sync_status, created_at,"
                " updated_at) VALUES (?, ?, ?, 'member', 'active', 'synced', 1, 1)",
                {database::SqlValue("m-" + band), database::SqlValue(band), database::SqlValue(std::string(kMe))});
      for (int m = 0; m < 8; ++m)
        c.execute("INSERT INTO band_members (id, band_id, name, user_id, position, sync_status, created_at, updated_at)"
                  " VALUES (?, ?, ?, ?, ?, 'synced', 1, 1)",
                  {database::SqlValue(band + "-e" + std::to_string(m)), database::SqlValue(band),
                   database::SqlValue("ipad_Player " + std::to_string(m + 1)), database::SqlValue(userOf(m + 1)),
                   database::SqlValue(std::int64_t{m})});
    }
  }));
  return db;
}

live::BandLiveSessionRow rowOf(const std::string& band, const std::string& leader) {
  live::BandLiveSessionRow r;
  r.id = "s-" + band;
  r.bandId = band;
  r.leaderUserId = leader;
  r.state = live::BandLiveSessionPhase::running;
  r.updatedAtMicros = cloud::utcNowMicros();
  return r;
}

// The library, the sessions of the first `liveBands` bands and a window of the given size; at its
// end the window and the sessions go and the library closes.
struct LiveBench {
  std::shared_ptr<database::LibraryDatabase> db = twentyBands();
  core::Container& services = core::Container::global();
  live::LiveSessions& sessions = services.get<live::LiveSessions>();
  std::unique_ptr<Gtk::Window> window = std::make_unique<Gtk::Window>();
  widgets::OverlayLayer* layer = Gtk::make_managed<widgets::OverlayLayer>();
  LiveBench(int liveBands, int w, int h) {
    for (int b = 0; b < liveBands; ++b) {
      const auto band = "band-" + std::to_string(b);
      auto& session = sessions.session(band);
      settleUntil([&] { return session.built(); });
      session.applyRow(rowOf(band, userOf(1 + b % 8)));
    }
    window->set_default_size(w, h);
    window->add(*layer);
  }
  ~LiveBench() {
    window->hide();
    window.reset();
    sessions.reset();
    bench::settle();
    core::runUntilComplete(db->close());
  }
  template <class F>
  static bool settleUntil(F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < until) bench::settle();
    return done();
  }
  // Shows `screen` and waits for `ready`.
  bool show(Gtk::Widget& screen, const std::function<bool()>& ready) {
    layer->add(screen);
    window->show_all();
    return settleUntil(ready);
  }
  // Each round: `change` (the state that arrives and the rebuild it starts), then the frame that
  // lays out and draws it; their mean times as counters.
  void measure(benchmark::State& state, const std::function<void(int round)>& change) {
    int round = 0;
    bench::FrameTimes times;
    for (auto _ : state) times.time(*window, [&] { change(++round); }, true);
    times.report(state);
  }
};

void BM_LivePanelOf20BandsRebuilt(benchmark::State& state) {
  if (!bench::gtkDisplayReady()) return state.SkipWithError("no display");
  core::ScopedContainer scope;
  LiveBench bench(20, 360, 900);
  auto* panel = Gtk::make_managed<live::ui::LiveSessionsPanel>(bench.services);
  if (!bench.show(*panel, [&] { return panel->rows().size() == 20; })) return state.SkipWithError("no sessions shown");
  // One band's lead changes hands.
  bench.measure(state, [&](int round) {
    bench.sessions.session("band-7").applyRow(rowOf("band-7", userOf(round % 2 ? 2 : 3)));
  });
  state.counters["rows"] = static_cast<double>(panel->rows().size());
}
BENCHMARK(BM_LivePanelOf20BandsRebuilt)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Arg 0: one participant's heartbeat falls behind, then catches up. Arg 1: a 31st participant
// joins, then leaves again.
void BM_LiveCardOf30ParticipantsRebuilt(benchmark::State& state) {
  if (!bench::gtkDisplayReady()) return state.SkipWithError("no display");
  core::ScopedContainer scope;
  LiveBench bench(1, 360, 1100);
  std::vector<live::LiveParticipant> participants;
  const auto now = cloud::utcNowMicros();
  for (int i = 0; i < 30; ++i) participants.push_back({userOf(1 + i), now});
  bench.sessions.participants("band-0").set(participants);
  auto* card = Gtk::make_managed<live::ui::LiveSessionCard>(bench.services, "band-0");
  if (!bench.show(*card, [&] { return card->participantLabels().size() == 30; }))
    return state.SkipWithError("no participants shown");
  auto joined = participants;
  joined.push_back({userOf(31), now});
  bench.measure(state, [&](int round) {
    if (state.range(0) == 1) {
      bench.sessions.participants("band-0").set(round % 2 ? joined : participants);
      return;
    }
    participants[11].updatedAtMicros = round % 2 ? now - 60000000 : now;
    bench.sessions.participants("band-0").set(participants);
  });
  state.counters["participants"] = static_cast<double>(card->participantLabels().size());
}
BENCHMARK(BM_LiveCardOf30ParticipantsRebuilt)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LiveBadgePulseFrame(benchmark::State& state) {
  if (!bench::gtkDisplayReady()) return state.SkipWithError("no display");
  core::ScopedContainer scope;
  LiveBench bench(1, 300, 60);
  auto* badge = Gtk::make_managed<live::ui::LiveBadge>(bench.services);
  if (!bench.show(*badge, [&] { return badge->get_visible() && badge->look().pulse; }))
    return state.SkipWithError("the badge did not pulse");
  bench.measure(state, [&](int round) { badge->pulseFrame(std::int64_t{round} * 16667); });
  state.counters["pulsing"] = badge->pulsing() ? 1 : 0;
}
BENCHMARK(BM_LiveBadgePulseFrame)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
