// The maintenance page's song actions.
#include "library/maintenance_actions.h"

#include "core/container.h"
#include "core/seams.h"
#include "library/song_action_seams.h"

#include "chordpro/records/display_settings.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"
#include "l10n/messages/maintenance.h"
#include "l10n/providers.h"
#include "library/band_song_prefs.h"

namespace qzv::library {

using database::Connection;
using database::DateTime;

namespace {

// The overlay songs' preference rows, rewritten from their current settings (the preference's,
// else the song's); gives the number written.
core::Task<std::int64_t> rewriteOverlayPrefs(
    database::LibraryDatabase& database, std::map<std::string, std::string> overlay, std::string owner,
    std::function<std::optional<std::string>(const Song&, const std::optional<std::string>& settings, int steps)> change) {
  if (overlay.empty()) co_return 0;
  const DateTime now = DateTime::now();
  co_return co_await database.transaction([=](Connection& db) -> std::int64_t {
    std::int64_t written = 0;
    for (const auto& [songId, bandId] : overlay) {
      auto rows = database::select<Song>(db, database::Where::equals("id", songId), {}, 1);
      if (rows.empty()) continue;
      const auto pref = BandSongPrefs::findOn(db, bandId, owner, songId);
      const auto settings = pref && pref->displaySettings ? pref->displaySettings : rows.front().displaySettings;
      const int steps = static_cast<int>(pref && pref->transposeSteps ? *pref->transposeSteps : rows.front().transposeSteps);
      auto next = change(rows.front(), settings, steps);
      if (!next) continue;
      database::BandSongPrefsCompanion v;
      v.displaySettings = *next;
      BandSongPrefs::upsertBandSongPrefsOn(db, bandId, owner, songId, v, now);
      ++written;
    }
    return written;
  });
}

void logFailure(const char* event, std::exception_ptr error) {
  diagnostics::logBasic("maintenance", event, {{"ok", false}, {"kind", diagnostics::classifyErrorKind(error)}});
}

std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

core::Task<std::int64_t> MaintenanceController::applyInstrumentToSongs(std::string instrument,
                                                                       std::optional<std::set<std::string>> targets,
                                                                       std::string tuningId) {
  if (state().kind == MaintenanceState::Kind::busy) co_return 0;
  set({MaintenanceState::Kind::busy, {}});
  std::exception_ptr error;
  std::int64_t total = 0;
  try {
    auto& bands = core::seams().get<SongBands>();
    auto rule = [rules = &core::seams().get<SongDisplayRules>()](const std::optional<std::string>& stored,
                                                                 const std::string& name, int steps,
                                                                 const std::string& tuning) {
      return rules->withSongInstrument(stored, name, steps, tuning);
    };
    const auto overlay = bands.bandOverlay(targets.value_or(std::set<std::string>{}));
    std::set<std::string> excluded;
    for (const auto& [id, band] : overlay) excluded.insert(id);
    SongsDao songs(database_);
    total = co_await songs.applyInstrumentByFilter(
        excluded, targets, [rule, instrument, tuningId](const Song& row) {
          return rule(row.displaySettings, instrument, static_cast<int>(row.transposeSteps), tuningId);
        });
    if (const auto owner = bands.signedInAccount()) {
      total += co_await rewriteOverlayPrefs(
          database_, overlay, *owner,
          [rule, instrument, tuningId](const Song&, const std::optional<std::string>& settings, int steps) {
            return rule(settings, instrument, steps, tuningId);
          });
    }
    core::seams().get<ShownSongView>().clearDisplayOverride();
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    set({MaintenanceState::Kind::failed, errorText(error)});
    logFailure("apply_instrument", error);
    co_return 0;
  }
  l10n::MaintenanceMessages text(*l10n::appLocalizationsProvider().state());
  set({MaintenanceState::Kind::done, text.instrumentAppliedCount(total)});
  diagnostics::logBasic("maintenance", "apply_instrument",
                        {{"ok", true}, {"count", total}, {"filtered", targets.has_value()}});
  co_return total;
}

core::Task<void> MaintenanceController::applyLayoutToAllSongs(std::string settingsJson) {
  if (state().kind == MaintenanceState::Kind::busy) co_return;
  set({MaintenanceState::Kind::busy, {}});
  std::exception_ptr error;
  try {
    auto& bands = core::seams().get<SongBands>();
    auto rule = [rules = &core::seams().get<SongDisplayRules>()](const chordpro::DisplaySettings& l, int capo,
                                                                 const std::optional<std::string>& stored) {
      return rules->applyInstrumentDefaults(l, capo, stored);
    };
    const auto layout = chordpro::decodeSongDisplaySettings(settingsJson);
    const auto overlay = bands.bandOverlay({});
    std::set<std::string> excluded;
    for (const auto& [id, band] : overlay) excluded.insert(id);
    SongsDao songs(database_);
    co_await songs.applyLayoutToAll(excluded, [rule, layout](const Song& row) -> std::optional<std::string> {
      return rule(*layout, row.capo ? static_cast<int>(*row.capo) : 0, row.displaySettings);
    });
    if (const auto owner = bands.signedInAccount()) {
      co_await rewriteOverlayPrefs(database_, overlay, *owner,
                                   [rule, layout](const Song& row, const std::optional<std::string>& settings, int) {
                                     return std::optional<std::string>(
                                         rule(*layout, row.capo ? static_cast<int>(*row.capo) : 0, settings));
                                   });
    }
    core::seams().get<ShownSongView>().clearDisplayOverride();
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    set({MaintenanceState::Kind::failed, errorText(error)});
    logFailure("apply_layout_all", error);
    co_return;
  }
  l10n::MaintenanceMessages text(*l10n::appLocalizationsProvider().state());
  set({MaintenanceState::Kind::done, std::string(text.layoutAppliedToAllSongs())});
  diagnostics::logBasic("maintenance", "apply_layout_all", {{"ok", true}});
}

core::Task<void> MaintenanceController::resetDisplaySettings(DisplayReset reset) {
  return runAction("reset_display", [this, reset]() -> core::Task<ActionResult> {
    auto& bands = core::seams().get<SongBands>();
    const auto overlay = bands.bandOverlay({});
    std::set<std::string> excluded;
    for (const auto& [id, band] : overlay) excluded.insert(id);
    SongsDao songs(database_);
    co_await songs.resetDisplaySettingsAll(excluded, [reset](const Song& row) -> std::optional<std::string> {
      return reset(row.capo ? static_cast<int>(*row.capo) : 0, row.displaySettings);
    });
    if (const auto owner = bands.signedInAccount()) {
      co_await rewriteOverlayPrefs(database_, overlay, *owner,
                                   [reset](const Song& row, const std::optional<std::string>& settings, int) {
                                     if (!settings || settings->empty()) return std::optional<std::string>();
                                     return std::optional<std::string>(reset(row.capo ? static_cast<int>(*row.capo) : 0, settings));
                                   });
    }
    core::seams().get<ShownSongView>().clearDisplayOverride();
    l10n::MaintenanceMessages text(*l10n::appLocalizationsProvider().state());
    co_return ActionResult{std::string(text.displaySettingsResetNotice()), std::nullopt};
  });
}

std::shared_ptr<MaintenanceController> MaintenanceController::create(core::Container& container) {
  return std::make_shared<MaintenanceController>(container.get<database::LibraryDatabase>());
}

core::Task<void> MaintenanceController::runAction(std::string logName, std::function<core::Task<ActionResult>()> work,
                                                std::optional<std::string> reason) {
  if (busy()) co_return;
  set({MaintenanceState::Kind::busy, {}});
  std::exception_ptr error;
  ActionResult result;
  try {
    result = co_await work();
  } catch (...) {
    error = std::current_exception();
  }
  diagnostics::LogData data{{"ok", !error}};
  if (reason) data.emplace_back("reason", *reason);
  if (error) {
    data.emplace_back("kind", diagnostics::classifyErrorKind(error));
    set({MaintenanceState::Kind::failed, errorText(error)});
  } else {
    if (result.count) data.emplace_back("count", *result.count);
    set({MaintenanceState::Kind::done, result.message});
  }
  diagnostics::logBasic("maintenance", logName, data);
}

}  // namespace qzv::library
