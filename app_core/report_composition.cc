// The report's sources: the song's display settings (the defaults while no song is shown), the
// known font families and the print settings; the sync engine's state, its outbox and the rows it
// withholds, the backend's address.
#include "report_composition.h"

#include <glib.h>

#include "cloud/supabase_bootstrap.h"
#include "cloud/sync_pull.h"
#include "cloud/sync_schedule/sync_cycle.h"
#include "cloud/sync_schedule/sync_scheduler.h"
#include "core/container.h"
#include "core/paths.h"
#include "database/library_database.h"
#include "library/edit_guards.h"
#include "printing/output/print_preferences.h"
#include "settings/state_holders.h"
#include "shell/support_upload.h"
#include "song_view/screen/song_display_settings.h"
#include "styles/font_choices.h"

namespace qzv::app {

namespace {

std::optional<std::chrono::system_clock::time_point> isoTime(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  GTimeZone* utc = g_time_zone_new_utc();
  GDateTime* parsed = g_date_time_new_from_iso8601(text->c_str(), utc);
  g_time_zone_unref(utc);
  if (!parsed) return std::nullopt;
  const auto micros = g_date_time_to_unix(parsed) * 1000000 + g_date_time_get_microsecond(parsed);
  g_date_time_unref(parsed);
  return std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
}

std::string backendEndpoint(core::Container& c) {
  if (auto client = cloud::supabaseBootstrap().client()) return client->config().url;
  const auto& setup = c.get<cloud::BackendSetup>();
  const auto config = setup.config ? setup.config : cloud::readBackendConfig(core::paths().applicationSupportDirectory());
  return config ? config->url : std::string();
}

}  // namespace

void connectReportSources(core::Container& container) {
  auto& sources = container.get<shell::ReportSources>();
  sources.summary = [&container]() -> core::Task<diagnostics::DisplayPrintSummary> {
    auto& print = container.get<printing::PrintSettingsNotifier>();
    co_await print.loaded();
    song_view::DisplaySettingsPtr display = container.get<song_view::SongDisplaySettings>().state();
    if (!display) display = chordpro::DisplaySettings::defaults();
    co_return shell::describeDisplayAndPrint(*display, container.get<styles::PdfFontChoicesNotifier>().state(),
                                             print.state());
  };
  sources.sync = [&container]() -> core::Task<diagnostics::ReportSyncInfo> {
    const settings::SyncState state = container.get<library::SyncEngineState>().state.state();
    diagnostics::ReportSyncInfo info;
    info.configured = true;
    info.endpoint = backendEndpoint(container);
    info.syncing = state.syncing;
    info.lastSuccessAt = isoTime(state.lastSuccess);
    info.lastError = state.statusText;
    info.interval = settings::syncIntervalLabel(state.interval);
    info.pendingOutbox = state.pendingChanges;
    try {
      info.pendingOutbox = co_await cloud::countPendingOutbox(container.get<database::LibraryDatabase>());
    } catch (...) {
    }
    // The withheld rows of the signed-in account (none readable: none).
    if (auto* runner = container.get<cloud::SyncScheduleLinks>().runner) {
      try {
        for (const auto& [table, counts] : co_await runner->loadWithheldRows())
          info.unreadableRows[table] = {counts.first, counts.second};
      } catch (...) {
        info.unreadableRows.clear();
      }
    }
    co_return info;
  };
}

}  // namespace qzv::app
