// Shares between accounts. Against the stand-in: a set list of 20 songs, five of them score
// sheets of 20 MB each, sent by one account and accepted by the other through the program's
// path (checked downloads streamed to disk, the import with the attachments store and its PDF
// flattening, the confirmation); counters: the peak resident memory the accept added, and that
// peak per MB of one file (the files stream: the peak follows one file, not the five). On a
// display: the incoming list of 200 shares built and drawn. Starts one stand-in for the program.
#include <benchmark/benchmark.h>
#include <gtkmm/offscreenwindow.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bands/sharing_accept.h"
#include "bands/sharing_connect.h"
#include "bands/sharing_transfer.h"
#include "bands/ui/incoming_shares_panel.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/backend_client.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "gtk_bench.h"
#include "library/song_payload.h"
#include "peak_memory.h"
#include "setlists/setlist_bundle.h"
#include "song_view/sheet_viewer/annotation_flattening.h"
#include "stand_in.h"

namespace {

using qzv::backend::testing::StandIn;
namespace bands = qzv::bands;
namespace cloud = qzv::cloud;
namespace core = qzv::core;
namespace database = qzv::database;
namespace fs = std::filesystem;
namespace setlists = qzv::setlists;

constexpr std::size_t kSheetBytes = 20u * 1000 * 1000;
constexpr int kSongs = 20, kSheets = 5;

StandIn& standIn() { return qzv::backend::testing::processStandIn(QZV_BACKEND_DIR, QZV_BACKEND_GATEWAY); }

void seedAccounts() {
  const auto& s = standIn();
  const std::string info = "host=" + s.socketDir + " port=" + s.port + " dbname=postgres user=postgres";
  PGconn* c = PQconnectdb(info.c_str());
  for (const char* email : {"sender@example.com", "receiver@example.com"}) {
    const char* params[] = {email};
    PQclear(PQexecParams(c,
                         "insert into auth.users (id, email, encrypted_password, email_confirmed_at) values "
                         "(gen_random_uuid(), $1, crypt('Secret-1a', gen_salt('bf')), now()) on conflict do nothing",
                         1, nullptr, params, nullptr, nullptr, 0));
  }
  PQfinish(c);
}

// A one-page PDF whose content stream fills it to `size` bytes, with a correct cross-reference
// table (the flattening opens it as the program would).
std::string bigPdf(std::size_t size, int seed) {
  std::string head = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(head.size());
    head += std::to_string(offsets.size()) + " 0 obj " + body + " endobj\n";
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << >> >>");
  const std::size_t streamBytes = size > head.size() + 400 ? size - head.size() - 400 : 1024;
  std::string stream(streamBytes, ' ');
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = "0123456789 wq"[(i * 2654435761u + seed) % 13];
  offsets.push_back(head.size());
  head += "4 0 obj << /Length " + std::to_string(stream.size()) + " >> stream\n" + stream + "\nendstream endobj\n";
  const std::size_t xref = head.size();
  head += "xref\n0 5\n0000000000 65535 f \n";
  for (auto at : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
    head += line;
  }
  head += "trailer << /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return head;
}

struct Accounts {
  core::ScopedContainer container;
  core::TempHome& home = core::installTempHome();
  std::shared_ptr<cloud::BackendClient> client;
  std::shared_ptr<database::LibraryDatabase> db;
  std::string senderId, receiverId;
  setlists::SharePayload payload;

  Accounts() {
    static bool seeded = false;
    if (!seeded) seedAccounts();
    seeded = true;
    client = std::make_shared<cloud::BackendClient>(cloud::BackendConfig{standIn().gatewayUrl, standIn().publishableKey},
                                                    std::make_shared<cloud::TimeoutHttpClient>(),
                                                    core::PreferenceStore::open(home.root() / "prefs.json"));
    const auto dbFile = home.root() / "library.db";
    db = std::make_shared<database::LibraryDatabase>(
        [dbFile] { return database::openDatabaseFile(dbFile, &database::runSchemaStep); });
    signIn("receiver@example.com");
    receiverId = client->auth().currentSession()->user.id;
    const auto code = core::runUntilComplete(bands::DirectConnectService(client).createDirectConnectCode());
    signIn("sender@example.com");
    senderId = client->auth().currentSession()->user.id;
    core::runUntilComplete(bands::DirectConnectService(client).redeemDirectConnectCode(code.code));
    // The set list: 20 songs, the first five score sheets of 20 MB, read from their files.
    payload.kind = "setlist";
    core::Json entries = core::Json::array();
    for (int i = 0; i < kSongs; ++i) {
      core::Json song{{"title", "Song " + std::to_string(i)}, {"artist", "Band"}, {"chordproText", "[C]la [G]la\n"}};
      if (i < kSheets) {
        const auto file = home.root() / ("sheet-" + std::to_string(i) + ".pdf");
        const auto bytes = bigPdf(kSheetBytes, i);
        std::ofstream(file, std::ios::binary) << bytes;
        const auto sha = qzv::library::sha256Hex(bytes);
        payload.attachments.push_back(
            {.storageIndex = i, .file = file, .size = bytes.size(), .sha256 = sha, .mime = "application/pdf"});
        song["contentKind"] = "sheet";
        song["attachment"] = {{"mime", "application/pdf"}, {"originalName", "score.pdf"}, {"sha256", sha},
                              {"bytes", bytes.size()},     {"previewKind", "pdf"},        {"storageIndex", i}};
      }
      entries.push_back({{"position", i}, {"song", song}});
    }
    payload.payload = {{"version", 1}, {"kind", "setlist"}, {"setlist", {{"title", "Big night"}, {"entries", entries}}}};
  }
  void signIn(const std::string& email) {
    if (client->auth().currentSession()) core::runUntilComplete(client->auth().signOut());
    core::runUntilComplete(client->auth().signInWithPassword(email, "Secret-1a"));
  }
};

void BM_AcceptSetlistWithFiveLargeSheets(benchmark::State& state) {
  Accounts accounts;
  bands::ShareTransferService shares(accounts.client);
  shares.setDownloadRoot(accounts.home.root());
  double peakRise = 0;
  for (auto _ : state) {
    state.PauseTiming();
    accounts.signIn("sender@example.com");
    core::runUntilComplete(shares.sendShare(accounts.payload.attachments, "setlist", accounts.payload.payload,
                                            {accounts.receiverId}));
    accounts.signIn("receiver@example.com");
    const auto incoming = core::runUntilComplete(shares.listIncomingShares());
    qzv::bench::resetPeakResident();
    const double before = qzv::bench::residentMb();
    state.ResumeTiming();
    const auto outcome = core::runUntilComplete(bands::acceptAndImportShare(
        shares,
        {*accounts.db, accounts.receiverId,
         setlists::attachmentStoreSheetFiles(accounts.home.root() / "data",
                                             [](const std::string& pdf) { return qzv::song_view::flattenSheetAnnotations(pdf).bytes; })},
        incoming.at(0).id));
    benchmark::DoNotOptimize(outcome);
    peakRise = std::max(peakRise, qzv::bench::peakResidentMb() - before);
  }
  state.counters["peak_rise_mb"] = peakRise;
  state.counters["peak_per_file_mb"] = peakRise / (kSheetBytes / 1e6);
  state.counters["songs"] = kSongs;
}
BENCHMARK(BM_AcceptSetlistWithFiveLargeSheets)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_IncomingListOf200Drawn(benchmark::State& state) {
  if (!qzv::bench::gtkDisplayReady()) {
    state.SkipWithError("no display");
    return;
  }
  core::ScopedContainer container;
  std::vector<setlists::IncomingShare> shares;
  for (int i = 0; i < 200; ++i)
    shares.push_back({"s" + std::to_string(i), "u" + std::to_string(i % 7), "Sender " + std::to_string(i % 7),
                      std::nullopt, i % 3 ? "song" : "setlist",
                      R"({"title":"Share )" + std::to_string(i) + R"(","song_count":)" + std::to_string(1 + i % 30) + "}"});
  Gtk::OffscreenWindow window;
  window.set_default_size(420, 900);
  auto* panel = Gtk::make_managed<bands::ui::IncomingSharesPanel>(
      core::Container::global(), []() -> core::Task<std::vector<setlists::IncomingShare>> { co_return std::vector<setlists::IncomingShare>{}; });
  window.add(*panel);
  window.show_all();
  qzv::bench::settle();
  double buildMs = 0, drawMs = 0, fillMs = 0, clearMs = 0;
  for (auto _ : state) {
    using Clock = std::chrono::steady_clock;
    // The previous round's rows go first (a reload replaces them; not part of the first frame).
    state.PauseTiming();
    const auto clearing = Clock::now();
    panel->showShares({});
    clearMs += std::chrono::duration<double, std::milli>(Clock::now() - clearing).count();
    state.ResumeTiming();
    const auto start = Clock::now();
    panel->showShares(shares);
    window.queue_resize();
    const auto built = Clock::now();
    // Laid out and drawn into an image, as the first frame would be.
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 420, 900);
    auto cr = Cairo::Context::create(surface);
    gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
    benchmark::DoNotOptimize(surface->get_data());
    const auto drawn = Clock::now();
    state.PauseTiming();
    // The rest of the rows, made on the following idle turns.
    while (panel->filling()) qzv::bench::drainGtkEvents();
    const auto filled = Clock::now();
    state.ResumeTiming();
    buildMs += std::chrono::duration<double, std::milli>(built - start).count();
    drawMs += std::chrono::duration<double, std::milli>(drawn - built).count();
    fillMs += std::chrono::duration<double, std::milli>(filled - drawn).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["first_rows_ms"] = buildMs / n;
  state.counters["first_draw_ms"] = drawMs / n;
  state.counters["rest_filled_ms"] = fillMs / n;
  state.counters["clear_ms"] = clearMs / n;
  state.counters["shares"] = 200;
}
BENCHMARK(BM_IncomingListOf200Drawn)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
