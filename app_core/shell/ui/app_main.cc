// The application logic's entry point and its ordered start-up.
#include "shell/ui/app_main.h"

#include <glibmm/exceptionhandler.h>
#include <gtkmm/main.h>

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "core/container.h"
#include "core/preference_store.h"
#include "core/product.h"
#include "core/report.h"
#include "core/timeout.h"
#include "diagnostics/build_info.h"
#include "l10n/providers.h"
#include "engine/startup_trace.h"
#include "diagnostics/debug_events.h"
#include "diagnostics/diagnostic_report.h"
#include "diagnostics/hooks.h"
#include "diagnostics/log.h"
#include "diagnostics/log_settings.h"
#include "diagnostics/session_marker.h"
#include "diagnostics/support_session_store.h"
#include "shell/exit.h"
#include "shell/guarded_zone.h"
#include "shell/keyboard_state.h"
#include "shell/lifecycle.h"
#include "shell/monitors.h"
#include "shell/platform.h"
#include "shell/shutdown.h"
#include "shell/startup_support.h"
#include "shell/ui/app_root.h"
#include "shell/ui/root_widget.h"
#include "shell/window_geometry.h"
#include "shell/window_manager.h"

namespace qzv::shell {

namespace {

constexpr auto kDeviceLineLimit = std::chrono::seconds(2);

// The quit's needs of the support session, from the session store and the session marker.
void connectQuitSession(QuitSessionServices& services, diagnostics::SupportSessionStore& session) {
  services.markQuitInProgressSync = [&session] { session.markCurrentQuitInProgressSync(); };
  services.flushSessionLog = [&session]() -> core::Task<void> { co_await session.whenIdle(); };
  services.clearSessionMarker = [] { return diagnostics::clearSessionMarker(); };
  services.rearmSessionMarker = [] { return diagnostics::rearmSessionMarker(); };
  services.markerLifecycle = [](engine::LifecycleState state) { return diagnostics::applySessionMarkerLifecycle(state); };
}

// The framework's error hook: exceptions escaping widget callbacks.
void installFrameworkErrorHook() {
  Glib::add_exception_handler([] {
    FrameworkErrorDetails details;
    details.exception = std::current_exception();
    details.library = "gtkmm";
    details.context = "while running a widget callback";
    handleFrameworkError(details);
  });
}

core::Task<std::optional<std::string>> deviceLineWithin(std::chrono::seconds limit) {
  try {
    co_return co_await core::withTimeout(diagnostics::describeDevice(), limit, core::clock(), "describe device");
  } catch (...) {
    core::ignoreFailure("bootstrap", "describing the device");
    co_return std::nullopt;
  }
}

// A start-up that failed leaves the window to the user: shown, and closable at once.
void afterFailedStartup(engine::Engine& engine) {
  if (gtk_bin_get_child(GTK_BIN(engine.view())) == nullptr) {
    installRootWidget(engine, *Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL));
  }
  runGuardedTask("allow closing after a failed start", windowManager().setPreventClose(false), "lifecycle");
}

core::Task<void> zone(engine::Engine& engine, core::Container& services) {
  try {
    co_await runStartup(engine, services);
  } catch (...) {
    handleUncaughtAsyncError(std::current_exception());
    afterFailedStartup(engine);
  }
}

}  // namespace

void appMain(engine::Engine& engine, core::Container& services) {
  engineAccess().attach(engine);
  installTaskGuard();
  diagnostics::installDiagnosticsHooks();
  core::spawn(zone(engine, services), "start-up", "bootstrap");
}

core::Task<void> runStartup(engine::Engine&, core::Container& services) {
  core::StartupContext context;
  for (const auto& step : services.get<core::StartupSteps>().inOrder()) {
    engine::markStartup(step.name.c_str());
    co_await step.run(context);
  }
  engine::markStartup("start-up steps done");
}

void registerStartupSteps(core::StartupSteps& steps, engine::Engine& engine, core::Container& services) {
  using namespace core::startup_order;
  using Context = core::StartupContext;
  // The UI binding: gtkmm on the launcher's GTK.
  steps.add({"bind the widget toolkit", uiBinding, [](Context&) -> core::Task<void> {
               Gtk::Main::init_gtkmm_internals();
               co_return;
             }});
  // Slow frames and gaps in the event loop are watched from here on. (Date formatting needs no
  // step: ICU's data is linked in and loaded on first use.)
  steps.add({"start the frame and stall monitors", monitors, [&engine](Context&) -> core::Task<void> {
               startFrameTimingStats(engine);
               startStallMonitor();
               co_return;
             }});
  // The lifecycle channel's handler, and the actions that end the process and the application.
  steps.add({"install the lifecycle channel", lifecycleChannel, [&engine](Context&) -> core::Task<void> {
               installLifecycleChannel();
               exitState().processExit = [] { _exit(0); };
               exitState().armExitBackstop = [](std::chrono::milliseconds after) {
                 std::thread([after] {
                   std::this_thread::sleep_for(after);
                   _exit(0);
                 }).detach();
               };
               exitState().engineExit = [&engine] { engine.exitApplication(engine::AppExitType::required, 0); };
               co_return;
             }});
  // The version label from the package information, and the window title from the manifest's
  // version when it has one.
  steps.add({"read the version and make the window title", versionAndTitle,
             [&engine](Context& context) -> core::Task<void> {
               const diagnostics::PackageInfo info = diagnostics::packageInfo();
               diagnostics::setVersionLabel(diagnostics::appVersionOrUnknown(info) + " (" +
                                            std::string(diagnostics::gitRevision()) + ")");
               auto manifestVersion = co_await readAppVersionFromManifest(
                   std::filesystem::path(engine.assetsPath()) / kBuildManifestAsset);
               context.windowTitle = diagnostics::windowTitleWithVersion(
                   core::kProductName, versionOrFallback(info.version, manifestVersion));
             }});
  // The preference store, then the log settings; from here on debug events are stored.
  steps.add({"open the preferences and apply the log settings", preferencesAndLogging,
             [](Context& context) -> core::Task<void> {
               context.preferences = co_await core::PreferenceStore::obtain();
               // The screens are built in the language the user chose, not first in the desktop's.
               // A stored value of another type counts as none, as the preferences record reads it.
               std::optional<std::string> locale;
               try {
                 locale = context.preferences->getString("locale");
               } catch (...) {
                 core::ignoreFailure("prefs", "reading the stored language");
               }
               l10n::appLocaleProvider().useStoredCode(std::move(locale));
               co_await diagnostics::loadLogSettings(*context.preferences);
               diagnostics::installDebugEventStore();
             }});
  // This run's session log, headed by the report header with the device line (at most 2 s).
  steps.add({"begin the support session", supportSession, [&services](Context&) -> core::Task<void> {
               auto device = co_await deviceLineWithin(kDeviceLineLimit);
               std::string header = diagnostics::formatDiagnosticReport(diagnostics::packageInfo(), device);
               auto& session = services.get<diagnostics::SupportSessionStore>();
               co_await session.begin(std::move(header));
               connectQuitSession(services.get<QuitSessionServices>(), session);
             }});
  // The unclean-shutdown check, then the marker for this run.
  steps.add({"check for an unclean shutdown", uncleanShutdownCheck, [](Context& context) {
               return diagnostics::checkUncleanShutdown(*context.preferences, true);
             }});
  // Exceptions escaping widget callbacks and channel handlers reach the guarded zone's hooks.
  steps.add({"install the error hooks", errorHooks, [&engine](Context&) -> core::Task<void> {
               installFrameworkErrorHook();
               engine.messenger().setErrorHook(
                   [](std::exception_ptr error, const std::string&) { return handlePlatformError(std::move(error)); });
               co_return;
             }});
  steps.add({"log the start", startingLines, [](Context&) -> core::Task<void> {
               diagnostics::logToChannel("lifecycle", "App starting");
               diagnostics::logBasic("lifecycle", "bootstrap", {});
               co_return;
             }});
  // The window: prepared, then restored and shown in the background.
  steps.add({"prepare the window", window, [](Context& context) -> core::Task<void> {
               co_await windowManager().ensureInitialized();
               co_await prepareWindow(context.windowTitle);
             }});
  steps.add({"synchronise the keyboard state", keyboard, [](Context&) { return resyncKeyboardState(); }});
  // The application's screen; the keyboard is synchronised again once the first frame is out.
  steps.add({"show the application", rootScreen, [&engine, &services](Context&) -> core::Task<void> {
               installRootWidget(engine, *Gtk::make_managed<ShellApp>(engine, services));
               engine.addPostFrameCallback([] {
                 runGuardedTask("sync keyboard with engine", resyncKeyboardAfterFirstFrame(), "lifecycle");
               });
               co_return;
             }});
}

}  // namespace qzv::shell
