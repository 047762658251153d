#include "shell/ui/app_main.h"

#include <glibmm/exceptionhandler.h>
#include <gtkmm/main.h>

#include <unistd.h>

#include <filesystem>

#include "core/container.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/timeout.h"
#include "database/library_gate.h"
#include "diagnostics/build_info.h"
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
#include "shell/ui/home_frame.h"
#include "shell/ui/library_notice.h"
#include "shell/ui/root_widget.h"
#include "styles/fonts.h"
#include "shell/window_geometry.h"
#include "shell/window_manager.h"

namespace qzv::shell {

namespace {

constexpr auto kDeviceLineLimit = std::chrono::seconds(2);
constexpr std::string_view kProductTitle = "Tamberlo Korvel";

// The quit's needs of the support session, from the session store and the session marker.
void connectQuitSession() {
  auto& services = quitSessionServices();
  services.markQuitInProgressSync = [] {
    core::Container::global().get<diagnostics::SupportSessionStore>().markCurrentQuitInProgressSync();
  };
  services.flushSessionLog = []() -> core::Task<void> {
    co_await core::Container::global().get<diagnostics::SupportSessionStore>().whenIdle();
  };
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

core::Task<void> zone(engine::Engine& engine) {
  try {
    co_await runStartup(engine);
  } catch (...) {
    handleUncaughtAsyncError(std::current_exception());
    afterFailedStartup(engine);
  }
}

}  // namespace

void appMain(engine::Engine& engine) {
  engineAccess().attach(engine);
  installTaskGuard();
  diagnostics::installDiagnosticsHooks();
  core::spawn(zone(engine), "start-up", "bootstrap");
}

core::Task<void> runStartup(engine::Engine& engine) {
  // 1. The UI binding: gtkmm on the launcher's GTK.
  Gtk::Main::init_gtkmm_internals();
  // 2, 3. The monitors.
  startFrameTimingStats(engine);
  startStallMonitor();
  // 4. Date formatting: ICU's data is linked in and loaded on first use.
  // 5. The lifecycle channel, and the action that ends the process.
  installLifecycleChannel();
  exitState().processExit = [] { _exit(0); };
  exitState().engineExit = [&engine] { engine.exitApplication(engine::AppExitType::required, 0); };
  // 6, 7. Package information and the version label.
  const diagnostics::PackageInfo info = diagnostics::packageInfo();
  diagnostics::setVersionLabel(diagnostics::appVersionOrUnknown(info) + " (" +
                               std::string(diagnostics::gitRevision()) + ")");
  // 8, 9. The manifest's version and the window title.
  auto manifestVersion =
      co_await readAppVersionFromManifest(std::filesystem::path(engine.assetsPath()) / kBuildManifestAsset);
  const std::string title =
      diagnostics::windowTitleWithVersion(kProductTitle, versionOrFallback(info.version, manifestVersion));
  // 10 to 12. Preferences, then the log settings; from here on debug events are stored.
  auto store = co_await core::PreferenceStore::obtain();
  co_await diagnostics::loadLogSettings(*store);
  diagnostics::installDebugEventStore();
  // 13 to 15. The device line (at most 2 s), the report header and this run's session log.
  auto device = co_await deviceLineWithin(kDeviceLineLimit);
  std::string header = diagnostics::formatDiagnosticReport(info, device);
  co_await core::Container::global().get<diagnostics::SupportSessionStore>().begin(std::move(header));
  connectQuitSession();
  // 16. The one-time move of the library into the documents folder.
  co_await database::migrateLibraryToDocuments(*store);
  // 17. The unclean-shutdown check, then the marker for this run.
  co_await diagnostics::checkUncleanShutdown(*store, true);
  // 18. The framework and platform error hooks.
  installFrameworkErrorHook();
  engine.messenger().setErrorHook(
      [](std::exception_ptr error, const std::string&) { return handlePlatformError(std::move(error)); });
  // 19, 20.
  diagnostics::logToChannel("lifecycle", "App starting");
  diagnostics::logBasic("lifecycle", "bootstrap", {});
  // 21, 22. The window: prepared, then restored and shown in the background.
  co_await windowManager().ensureInitialized();
  co_await prepareWindow(title);
  // 23.
  co_await resyncKeyboardState();
  // 24. The library reachability gate: a notice stands in for the application meanwhile.
  co_await database::awaitReachableLibrary(title, libraryNoticePresenter(engine));
  // 25 to 27. Fonts; the bundled ones are seeded in the background.
  auto& container = core::Container::global();
  co_await styles::loadDownloadedFonts(container.get<styles::DownloadedFontService>());
  co_await styles::loadLocalSystemFonts(container.get<styles::LocalSystemFontService>());
  runGuardedTask("seed bundled fonts", styles::seedBuiltInFonts(container.get<styles::BuiltInFontSeeder>()));
  // 28, 29. The home frame.
  installRootWidget(engine, *Gtk::make_managed<HomeFrame>(engine));
  // 30. The keyboard again once the first frame is out.
  engine.addPostFrameCallback(
      [] { runGuardedTask("sync keyboard with engine", resyncKeyboardAfterFirstFrame(), "lifecycle"); });
}

}  // namespace qzv::shell
