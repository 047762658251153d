// A support report of 120,000 characters with five attachments of 10 MiB each, sent to the
// stand-in by the support upload, against curl sending the same six requests (five objects, one
// row) on one connection. Starts one stand-in for the program and stops it at exit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "core/uuid.h"
#include "shell/support_upload.h"
#include "stand_in.h"

namespace {

using qzv::backend::testing::StandIn;
namespace core = qzv::core;
namespace shell = qzv::shell;

StandIn& standIn() {
  static StandIn* s = [] {
    auto* started = new StandIn(StandIn::start(QZV_BACKEND_DIR, QZV_BACKEND_GATEWAY, false));
    std::atexit([] { standIn().stop(QZV_BACKEND_DIR); });
    return started;
  }();
  return *s;
}

shell::SupportReport bigReport() {
  shell::SupportReport r;
  r.version = "1.4.0";
  r.category = "other";
  r.localeTag = "en";
  r.payload = std::string(120'000, 'x');
  for (int i = 0; i < 5; ++i)
    r.attachments.push_back({"shot" + std::to_string(i) + ".png", std::string(10 << 20, char('a' + i)), "image/png"});
  return r;
}

void BM_SupportUpload(benchmark::State& state) {
  core::ScopedContainer scope;
  auto& home = core::installTempHome();
  auto setup = std::make_shared<qzv::cloud::BackendSetup>();
  setup->config = qzv::cloud::BackendConfig{standIn().gatewayUrl, standIn().publishableKey};
  setup->preferences = core::PreferenceStore::open(home.root() / "prefs.json");
  core::Container::global().override(setup);
  core::runUntilComplete(qzv::cloud::backendBootstrap().ensure());
  const auto report = bigReport();
  for (auto _ : state) {
    const auto outcome = core::runUntilComplete(shell::uploadSupportReport(report));
    if (!outcome.sent || outcome.failedAttachments) state.SkipWithError("the report was not stored whole");
  }
}
BENCHMARK(BM_SupportUpload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same requests from curl: five objects and the row, one connection.
void BM_CurlSameRequests(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("qzv-upload-bench-" + core::newUuid());
  std::filesystem::create_directories(dir);
  const auto report = bigReport();
  for (std::size_t i = 0; i < report.attachments.size(); ++i)
    std::ofstream(dir / ("a" + std::to_string(i)), std::ios::binary) << report.attachments[i].bytes;
  const std::string key = standIn().publishableKey, url = standIn().gatewayUrl;
  int round = 0;
  for (auto _ : state) {
    ++round;
    const std::string id = core::newUuid();
    nlohmann::json row = {{"id", id},           {"app_version", "1.4.0"}, {"platform", "linux"},
                          {"locale", "en"},      {"category", "other"},    {"payload", report.payload},
                          {"client_meta", {{"kIsWeb", false}}}};
    std::ofstream(dir / "row.json") << row.dump();
    std::string command = "curl -fsS -o /dev/null -H 'apikey: " + key + "' -H 'Authorization: Bearer " + key + "'";
    for (std::size_t i = 0; i < report.attachments.size(); ++i) {
      command += (i ? " --next -fsS -o /dev/null -H 'apikey: " + key + "' -H 'Authorization: Bearer " + key + "'" : "") +
                 std::string(" -H 'Content-Type: image/png' -H 'x-upsert: false' --data-binary @") +
                 (dir / ("a" + std::to_string(i))).string() + " " + url + "/storage/v1/object/support-attachments/anon/c" +
                 std::to_string(round) + "_" + std::to_string(i) + ".png";
    }
    command += " --next -fsS -o /dev/null -H 'apikey: " + key + "' -H 'Authorization: Bearer " + key +
               "' -H 'Content-Type: application/json' --data-binary @" + (dir / "row.json").string() + " " + url +
               "/rest/v1/support_reports";
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CurlSameRequests)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
