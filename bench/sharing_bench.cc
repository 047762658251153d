// Bands and sharing on a display. The band page: a band of 30 line-up entries (names, role texts
// naming one to three instruments, a third of them accounts with their memberships), written
// through the band service, shown in a window, then built again from its data and drawn, as every
// change of the band does (one entry changed, or every row anew).
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_sharing
#include <benchmark/benchmark.h>
#include <gtkmm/window.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bands/band_service.h"
#include "bands/ui/band_line_up.h"
#include "bands/ui/band_page.h"
#include "chords/ui/instrument_icon.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "gtk_bench.h"
#include "widgets/ui/overlay_layer.h"

namespace {

using namespace qzv;

constexpr const char* kOwner = "11111111-1111-4111-8111-111111111111";

// ---- the band page

const std::vector<std::string> kRoleTexts = {
    "Vocals", "Lead-Gitarre / E-Bass", "Drums, Percussion", "Keys & Synth", "Gesang und Gitarre", "Bass",
    "Saxophone, Flute", "Trumpet", "Violin", "Acoustic guitar and voice", "Cajon", "Hammond organ",
};

// A library with the band and its 30 entries, written as the program writes them.
std::shared_ptr<database::LibraryDatabase> bandOf30() {
  auto& home = core::installTempHome();
  const auto file = home.root() / "library.db";
  auto db = std::make_shared<database::LibraryDatabase>(
      [file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
  auto& services = core::Container::global();
  services.override<database::LibraryDatabase>(db);
  services.get<cloud::CurrentUserProvider>().set(cloud::AuthUser{kOwner, "owner@example.com"});
  core::runUntilComplete(db->run([](database::Connection& c) {
    c.execute("INSERT INTO bands (id, name, owner_id, sync_status, created_at, updated_at) VALUES"
              " ('b1', 'The Night Owls', ?, 'synced', 1, 1)",
              {database::SqlValue(std::string(kOwner))});
    c.execute("INSERT INTO band_account_memberships (id, band_id, user_id, role, status, sync_status, created_at,"
              " updated_at) VALUES ('m0', 'b1', ?, 'owner', 'active', 'synced', 1, 1)",
              {database::SqlValue(std::string(kOwner))});
  }));
  auto& service = services.get<bands::BandService>();
  for (int i = 0; i < 30; ++i) {
    const std::string name = "Player " + std::to_string(i + 1);
    core::runUntilComplete(service.addBandMember(std::nullopt, "b1", name, std::nullopt, kRoleTexts[i % kRoleTexts.size()]));
    if (i % 3 == 1) {
      const std::string user = "acc-" + std::to_string(i);
      core::runUntilComplete(db->run([user, name, i](database::Connection& c) {
        c.execute("UPDATE band_members SET user_id = ? WHERE name = ?", {database::SqlValue(user), database::SqlValue(name)});
        c.execute("INSERT INTO band_account_memberships (id, band_id, user_id, role, status, sync_status, created_at,"
                  " updated_at) VALUES (?, 'b1', ?, ?, 'active', 'synced', 1, 1)",
                  {database::SqlValue("m" + std::to_string(i)), database::SqlValue(user),
                   database::SqlValue(std::string(i % 2 ? "member" : "admin"))});
      }));
    }
  }
  return db;
}

// Argument 0: one entry changed (its name), as an edit of the line-up arrives: the page is built
// again and keeps the rows that did not change. Argument 1: every row built anew, as for another
// band or another language.
void BM_BandPageRebuild30(benchmark::State& state) {
  const bool fresh = state.range(0) == 1;
  if (!bench::gtkDisplayReady()) {
    state.SkipWithError("no display");
    return;
  }
  core::ScopedContainer scope;
  chords::setInstrumentIconDataFolder(QZV_SOURCE_DIR);  // the instruments' drawings, as the program finds them
  auto db = bandOf30();
  auto& services = core::Container::global();
  auto window = std::make_unique<Gtk::Window>();
  window->set_default_size(900, 900);
  auto* layer = Gtk::make_managed<widgets::OverlayLayer>();
  auto* page = Gtk::make_managed<bands::ui::BandOverviewPanel>(services);
  layer->add(*page);
  window->add(*layer);
  window->show_all();
  services.get<bands::BandSelection>().selectedBandId.set(std::string("b1"));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((!page->lineUp() || page->lineUp()->rows().size() != 30) && std::chrono::steady_clock::now() < until)
    bench::settle();
  if (!page->snapshot() || page->lineUp()->rows().size() != 30) {
    state.SkipWithError("the line-up did not load");
    return;
  }
  auto snapshot = *page->snapshot();
  bench::settle();
  double build = 0, draw = 0;
  int round = 0;
  for (auto _ : state) {
    snapshot.lineUp[7].name = ++round % 2 ? "Player 8 (keys)" : "Player 8";
    const auto t0 = std::chrono::steady_clock::now();
    page->showSnapshot(snapshot, fresh);
    const auto t1 = std::chrono::steady_clock::now();
    // Laid out and drawn, as the next frame does.
    window->get_window()->process_updates(true);
    bench::drainGtkEvents();
    build += std::chrono::duration<double, std::milli>(t1 - t0).count();
    draw += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
  }
  state.counters["build_ms"] = build / static_cast<double>(state.iterations());
  state.counters["layout_draw_ms"] = draw / static_cast<double>(state.iterations());
  state.counters["entries"] = static_cast<double>(page->lineUp()->rows().size());
  window->hide();
  window.reset();
  bench::settle();
  services.get<bands::BandSelection>().selectedBandId.set(std::nullopt);
  core::runUntilComplete(db->close());
}
BENCHMARK(BM_BandPageRebuild30)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

