// One run of the application's start-up as far as diagnostics goes, for tests that end a run in
// different ways and look at what the next run finds.
//
//   diagnostics_session_probe <mode> [--clear-prompt]
//     hang      start, print "ready", wait to be killed
//     quitting  start, mark the quit as begun, print "ready", wait to be killed
//     quit      start, end the session in order, exit 0
// After the start-up check it prints the pending prompt as
// "pending=<0|1> summary=<text> category=<text> build=<text>"; --clear-prompt then clears it.
// The application-data folder comes from XDG_DATA_HOME.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/preference_store.h"
#include "core/task.h"
#include "diagnostics/build_info.h"
#include "diagnostics/diagnostic_report.h"
#include "diagnostics/debug_events.h"
#include "diagnostics/log.h"
#include "diagnostics/log_settings.h"
#include "diagnostics/pending_prompt.h"
#include "diagnostics/session_marker.h"
#include "diagnostics/support_session_store.h"
#include "core/container.h"

using namespace qzv;

namespace {

core::Task<void> start(bool clearPrompt) {
  auto prefs = co_await core::PreferenceStore::obtain();
  co_await diagnostics::loadLogSettings(*prefs);
  diagnostics::installDebugEventStore();
  auto device = co_await diagnostics::describeDeviceWithin();
  auto& store = core::Container::global().get<diagnostics::SupportSessionStore>();
  co_await store.begin(diagnostics::formatDiagnosticReport(diagnostics::packageInfo(), device));
  co_await diagnostics::checkUncleanShutdown(*prefs, true);
  std::printf("pending=%d summary=%s category=%s build=%s\n", diagnostics::pendingPromptSet(*prefs) ? 1 : 0,
              diagnostics::pendingSummary(*prefs).value_or("").c_str(), diagnostics::pendingCategory(*prefs).c_str(),
              diagnostics::pendingBuild(*prefs).value_or("").c_str());
  if (clearPrompt) co_await diagnostics::clearPendingSupportPrompt(*prefs);
  diagnostics::logToChannel("lifecycle", "App starting");
  co_await store.whenIdle();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "quit";
  const bool clearPrompt = argc > 2 && std::string(argv[2]) == "--clear-prompt";
  diagnostics::setVersionLabel("9.8.7 (" + std::string(diagnostics::gitRevision()) + ")");
  core::runUntilComplete(start(clearPrompt));
  auto& store = core::Container::global().get<diagnostics::SupportSessionStore>();
  if (mode == "quit") {
    store.markCurrentQuitInProgressSync();
    core::runUntilComplete(diagnostics::clearSessionMarker());
    core::runUntilComplete(store.whenIdle());
    std::fflush(stdout);
    return 0;
  }
  if (mode == "quitting") store.markCurrentQuitInProgressSync();
  std::printf("ready\n");
  std::fflush(stdout);
  while (true) ::pause();
}
