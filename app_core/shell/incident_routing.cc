// The routing of a pending incident at start.
#include "shell/incident_routing.h"

#include "cloud/backend/backend_bootstrap.h"
#include "core/completer.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/timeout.h"
#include "diagnostics/build_info.h"
#include "diagnostics/diagnostic_report.h"
#include "diagnostics/log.h"
#include "diagnostics/log_store.h"
#include "diagnostics/pending_prompt.h"
#include "diagnostics/support_session_store.h"
#include "shell/backend_ready.h"
#include "shell/guarded_zone.h"

namespace qzv::shell {

namespace {

// Takes a stored incident prompt through one of four outcomes and starts the upload of older logs
// for a signed-in user who allows sending. routePendingIncident drives it: it waits for the
// account's state, gets a route from decideIncidentRoute, and lets an automatic send that does not
// go ahead fall back to dropping the prompt or to the dialog. The preference store carries the
// prompt and the two settings below. The screen is reached through the functions in
// IncidentRouting, and mounted is asked again after waits because the screen may have gone
// meanwhile.
constexpr const char* kSupportAutoSendKey = "support_auto_send";
constexpr const char* kReporterEmailKey = "support_reporter_email";

// True once the account's state is settled, false after 8 s.
core::Task<bool> waitAuthSettled() {
  auto& settled = cloud::authSettledProvider();
  if (settled.state()) co_return true;
  core::Completer<bool> done;
  auto future = done.future();
  sigc::connection watch = settled.watch([done](const bool& value) mutable {
    // The state may turn true more than once while watched, but the completer is completed a
    // single time.
    if (value && !done.isCompleted()) done.complete(true);
  });
  bool resolved = false;
  try {
    resolved = co_await core::withTimeout(std::move(future), kAuthResolveWait);
  } catch (const core::TimeoutException&) {
    resolved = false;
  }
  // Reached after a result and after a timeout alike, so the watcher outlasts neither.
  watch.disconnect();
  co_return resolved;
}

// A failed lookup yields the word unknown, so a missing version does not stop the report.
std::string versionText() {
  try {
    return diagnostics::appVersionOrUnknown(diagnostics::packageInfo());
  } catch (...) {
    return "unknown";
  }
}

// True when it tried the upload (whatever came of it) and cleared the prompt.
core::Task<bool> sendPendingIncidentAutomatically(IncidentRouting& routing, core::PreferenceStore& prefs,
                                                  std::optional<std::string> summary) {
  if (!routing.mounted() || !routing.signedIn()) co_return false;
  // A preference that was never stored counts as permission to send.
  if (!prefs.read<bool>(kSupportAutoSendKey).value_or(true)) co_return false;
  // A missing, empty or unclean-marker summary becomes the fixed sentence; a summary such as "disk
  // full" is sent as it is.
  const std::string comment =
      !summary || summary->empty() || *summary == diagnostics::kUncleanSummary ? kUncleanShutdownComment : *summary;
  const std::string email = prefs.read<std::string>(kReporterEmailKey).value_or("");
  // The incident's fields are read while the prompt is still stored, since it is cleared once the
  // upload returns.
  const std::string category = diagnostics::pendingCategory(prefs);
  const auto scene = diagnostics::pendingScene(prefs);
  const auto build = diagnostics::pendingBuild(prefs);
  const auto device = co_await diagnostics::describeDeviceWithin(std::chrono::seconds(2));
  const diagnostics::ReportSyncInfo sync = co_await reportSyncInfo();
  diagnostics::FullReportOptions options;
  options.autoSubmitted = true;
  options.incidentBuild = build;
  options.incidentLog = scene;
  options.tailSize = 8000;
  // Built at launch: the song's display settings are not known yet.
  const std::string display = co_await reportDisplayAndPrint(false);
  SupportReport report;
  report.version = versionText();
  report.category = category;
  report.comment = comment;
  report.localeTag = routing.localeTag;
  report.reporterEmail = email;
  report.automatic = true;
  report.payload = diagnostics::formatFullReport(category, device, display, routing.localeTag, routing.screenText, sync,
                                                 comment, email, options);
  co_await routing.upload(std::move(report));
  co_await diagnostics::clearPendingSupportPrompt(prefs);
  co_return true;
}

// For a signed-in user who allows automatic sending: the earlier runs' unsent logs, started and
// not awaited.
void sweepPriorLogsWhenSignedIn(IncidentRouting& routing, core::PreferenceStore& prefs) {
  if (!routing.signedIn() || !prefs.read<bool>(kSupportAutoSendKey).value_or(true)) return;
  const std::string email = prefs.read<std::string>(kReporterEmailKey).value_or("");
  runGuardedTask("sweep unsent prior logs", sweepUnsentPriorLogs(versionText(), routing.localeTag, email), "support_upload");
}

}  // namespace

SupportIncidentRoute decideIncidentRoute(bool authResolved, bool signedIn, bool serious) {
  // Who is signed in means nothing before the account has settled, so this test comes first:
  // (false, true, true) keeps the incident, while (true, true, true) sends it without looking at
  // serious.
  if (!authResolved) return SupportIncidentRoute::keepPending;
  if (signedIn) return SupportIncidentRoute::autoSend;
  return serious ? SupportIncidentRoute::showDialog : SupportIncidentRoute::clearSilently;
}

IncidentRouting IncidentRouting::program() {
  IncidentRouting r;
  r.waitAuthResolved = [] { return waitAuthSettled(); };
  r.signedIn = [] { return signedInUser().has_value(); };
  r.showDialog = [](std::optional<std::string> summary) -> core::Task<void> {
    // The slot is looked up when the dialog is due, so the UI may register it after program() has
    // run. With an empty slot nothing is shown and the prompt is not cleared here.
    auto& slot = core::Container::global().get<IncidentDialogSlot>();
    if (slot.show) co_await slot.show(std::move(summary));
  };
  return r;
}

core::Task<std::optional<SupportIncidentRoute>> routePendingIncident(IncidentRouting routing) {
  auto prefs = co_await core::PreferenceStore::obtain();
  if (!diagnostics::pendingPromptSet(*prefs)) {
    // The earlier runs' logs are swept once the account's state has settled (the sweep needs to
    // know who is signed in); nothing waits for it, so a start whose account never settles leaves
    // no suspended work behind.
    auto& settled = cloud::authSettledProvider();
    if (settled.state()) {
      if (routing.mounted()) sweepPriorLogsWhenSignedIn(routing, *prefs);
      co_return std::nullopt;
    }
    // The connection is shared with its own callback, so that the first true value can end the
    // watch and the sweep starts once.
    auto watch = std::make_shared<sigc::connection>();
    *watch = settled.watch([watch, routing, prefs](const bool& value) mutable {
      if (!value) return;
      watch->disconnect();
      if (routing.mounted()) sweepPriorLogsWhenSignedIn(routing, *prefs);
    });
    co_return std::nullopt;
  }
  const auto summary = diagnostics::pendingSummary(*prefs);
  const bool resolved = co_await routing.waitAuthResolved();
  // The wait can last eight seconds and the screen may be gone by then; the prompt is left stored
  // in that case.
  if (!routing.mounted()) co_return std::nullopt;
  const bool serious = diagnostics::pendingSerious(*prefs);
  const bool signedIn = routing.signedIn();
  SupportIncidentRoute route = decideIncidentRoute(resolved, signedIn, serious);
  switch (route) {
    case SupportIncidentRoute::keepPending:
      diagnostics::logToChannel("lifecycle", "incident prompt deferred: session not resolved yet (marker kept)");
      co_return route;
    case SupportIncidentRoute::clearSilently:
      co_await diagnostics::clearPendingSupportPrompt(*prefs);
      co_return route;
    case SupportIncidentRoute::autoSend:
      if (co_await sendPendingIncidentAutomatically(routing, *prefs, summary)) {
        if (routing.mounted()) sweepPriorLogsWhenSignedIn(routing, *prefs);
        co_return route;
      }
      // The send declines when the screen is gone, the user is no longer signed in or sending is
      // switched off. With the screen gone the prompt stays; otherwise a light incident is dropped
      // and a serious one goes on to the dialog.
      if (!routing.mounted()) co_return route;
      if (!serious) {
        co_await diagnostics::clearPendingSupportPrompt(*prefs);
        sweepPriorLogsWhenSignedIn(routing, *prefs);
        co_return route;
      }
      // The caller learns the route that was really taken, here showDialog and not autoSend.
      route = SupportIncidentRoute::showDialog;
      break;
    case SupportIncidentRoute::showDialog:
      break;
  }
  // The dialog; either of its buttons clears the prompt.
  if (routing.showDialog) co_await routing.showDialog(summary);
  co_return route;
}

}  // namespace qzv::shell
