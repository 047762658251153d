// The maker's notices: reading and filtering a large answer, the gate decision, the credential pass
// over a full report.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/container.h"
#include "core/lifetime.h"
#include "core/temp_home.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "diagnostics/usage_stats.h"
#include "core/json/tolerant_json.h"
#include "database/date_time.h"
#include "diagnostics/diagnostic_report.h"
#include "diagnostics/log.h"
#include "diagnostics/upload_redaction.h"
#include "shell/notices.h"

namespace {

using namespace qzv;

core::Json noticesAnswer(int count) {
  core::Json rows = core::Json::array();
  for (int i = 0; i < count; ++i) {
    core::Json row = core::Json::object();
    row["id"] = "notice-" + std::to_string(i);
    row["severity"] = i % 7 == 0 ? "critical" : (i % 3 == 0 ? "warning" : "info");
    row["category"] = "announcement";
    row["title_translations"] = core::Json::object({{"en", "Title " + std::to_string(i)}, {"de", "Titel"}});
    row["body_translations"] = core::Json::object({{"en", "Body with **Markdown** and a [link](https://example.org)"}});
    row["valid_from"] = "2024-01-01T00:00:00Z";
    if (i % 2) row["valid_until"] = "2030-01-01T00:00:00Z";
    if (i % 5 == 0) row["target_platforms"] = core::Json::array({"linux", "macos"});
    if (i % 4 == 0) row["target_min_app_version"] = "1.2.0";
    if (i % 6 == 0) row["target_max_app_version"] = "2.0.0-rc-3";
    row["dismissible"] = i % 9 != 0;
    rows.push_back(std::move(row));
  }
  return rows;
}

// The cached answer of 1,000 notices and the five gates read from its text and filtered for the
// running version, as every start does.
void BM_ParseAndFilterNotices(benchmark::State& state) {
  core::Json gates = core::Json::object();
  for (const char* s : {"sync", "update_check", "support_upload", "band_realtime", "live_session"})
    gates[s] = core::Json::object({{"min_supported_version", "1.0.0"}, {"reason_translations", core::Json::object()}});
  core::Json cache = core::Json::object();
  cache["notices"] = noticesAnswer(static_cast<int>(state.range(0)));
  cache["gates"] = gates;
  cache["fetched_at"] = "2026-03-04T05:06:07.000Z";
  const std::string text = cache.dump();
  const auto now = database::DateTime::fromUnixSeconds(1'750'000'000, true);
  for (auto _ : state) {
    auto visible = shell::filterVisibleNotices(shell::NoticesSnapshot::fromJsonText(text), std::string("1.4.0"), now);
    benchmark::DoNotOptimize(visible);
  }
}
BENCHMARK(BM_ParseAndFilterNotices)->Arg(1000)->Unit(benchmark::kMillisecond);

// The same answer as the backend's rows, parsed by the client, read and filtered (the fetch).
void BM_FetchedNoticeRows(benchmark::State& state) {
  const std::string text = noticesAnswer(static_cast<int>(state.range(0))).dump();
  const auto now = database::DateTime::fromUnixSeconds(1'750'000'000, true);
  for (auto _ : state) {
    shell::NoticesSnapshot s;
    s.notices = shell::noticesFromRows(core::parseOutsidePlainJson(text));
    benchmark::DoNotOptimize(shell::filterVisibleNotices(std::move(s), std::string("1.4.0"), now));
  }
}
BENCHMARK(BM_FetchedNoticeRows)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ServiceGateFor(benchmark::State& state) {
  shell::RemoteNoticesState s;
  s.currentVersion = "1.4.0";
  for (auto service : {shell::GatedService::sync, shell::GatedService::updateCheck, shell::GatedService::supportUpload,
                       shell::GatedService::bandRealtime, shell::GatedService::liveSession})
  {
    shell::ServiceGate g;
    g.service = service;
    g.minSupportedVersion = "1.3.9";
    s.gates.push_back(std::move(g));
  }
  for (auto _ : state) benchmark::DoNotOptimize(shell::gateDecisionIn(s, shell::GatedService::liveSession));
}
BENCHMARK(BM_ServiceGateFor)->Unit(benchmark::kNanosecond);

void BM_RedactFullReport(benchmark::State& state) {
  std::string report;
  while (report.size() < 120'000)
    report += "2026-01-01T10:00:00.000Z [sync_engine] push done | {rows: 3, table: songs, id: 3f2a9c1e-1111-4c2d-9e8f-"
              "0123456789ab}\n";
  report += "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.c2lnbmF0dXJl\n";
  for (auto _ : state) benchmark::DoNotOptimize(diagnostics::redactForUpload(report));
}
BENCHMARK(BM_RedactFullReport)->Unit(benchmark::kMillisecond);

// The full report text with the in-memory log at its bounds (1,000 lines, 80,000 characters), the
// credential pass over it included.
void BM_FullReportText(benchmark::State& state) {
  for (int i = 0; i < 1200; ++i)
    diagnostics::logWarning("sync_engine", "push done for a table of the library, line " + std::to_string(i), nullptr,
                            {{"rows", 3}, {"table", "songs"}});
  diagnostics::ReportSyncInfo sync;
  diagnostics::DisplayPrintSummary display;
  display.printLine = "a4 portrait scale=100% columns=1 mono=false diagrams=off";
  for (auto _ : state) {
    const std::string text = diagnostics::formatFullReport("other", std::string("Debian 12, kernel 6.1"),
                                                           diagnostics::formatDisplayAndPrint(display), "en",
                                                           "2400x1560 logical=1200x780 dpr=2.00", sync, "comment", "");
    benchmark::DoNotOptimize(diagnostics::redactForUpload(text));
  }
}
BENCHMARK(BM_FullReportText)->Unit(benchmark::kMillisecond);

// 1,000 counter updates queued at once and written to a library on disk.
void BM_QueuedUsageUpdates(benchmark::State& state) {
  core::ScopedContainer scope;
  auto& home = core::installTempHome();
  const std::filesystem::path file = home.root() / "library.db";
  auto db = std::make_shared<database::LibraryDatabase>(
      [file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
  diagnostics::UsageStatsStore store(std::make_shared<database::LibraryAppMeta>(*db), [] { return std::string("2026-03-04"); });
  for (auto _ : state) {
    core::Lifetime owner;
    for (int i = 0; i < 1000; ++i) owner.spawn(store.update([](diagnostics::UsageStats s) {
      ++s.songsImported;
      return s;
    }));
    core::runUntilComplete(store.update([](diagnostics::UsageStats s) { return s; }));
  }
  core::runUntilComplete(db->close());
}
BENCHMARK(BM_QueuedUsageUpdates)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
