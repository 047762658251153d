// The maintenance page's library actions and the resets they share.
#include "maintenance/library_maintenance.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <system_error>

#include "chordpro/records/display_settings.h"
#include "cloud/backend/auth_client.h"
#include "cloud/backend/backend_client.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/clock.h"
#include "core/container.h"
#include "core/parallel_for.h"
#include "core/paths.h"
#include "core/preference_store.h"
#include "core/timeout.h"
#include "database/library_database.h"
#include "database/library_folder.h"
#include "database/rows.h"
#include "database/sqlite.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"
#include "l10n/messages/maintenance.h"
#include "l10n/providers.h"
#include "library/maintenance_actions.h"
#include "library/library_list.h"
#include "library/song_action_seams.h"
#include "library/song_rows.h"
#include "library/song_selection.h"
#include "audio/playback_transport.h"
#include "core/app_state.h"
#include "core/seams.h"
#include "printing/output/print_preferences.h"
#include "settings/chord_selection.h"
#include "settings/navigation_state.h"
#include "maintenance/backup_restore.h"
#include "maintenance/chord_seed.h"
#include "settings/preferences_notifier.h"
#include "styles/display_layouts.h"
#include "styles/display_layouts_dao.h"

namespace qzv::maintenance {

namespace fs = std::filesystem;
using database::Connection;
using database::Song;

namespace {

// Finds and deletes duplicate songs, resets display settings, layouts and preferences, and wipes
// the local library. `findDuplicateSongs` loads the rows and hands them to `groupDuplicateSongs`,
// whose groups the page passes on to `deleteDuplicateSongs`. Changes to the library run as actions
// of the `MaintenanceController`, which get their notice text from `texts()`. The app reset and
// the wipe share `sweepPreferences` and `wipeAssetCaches` and differ in what they spare: the reset
// keeps the sign-in and the imported content. The wipe seeds the chords again, so
// `setChordSeedAssetPath` has to be called before it.
l10n::MaintenanceMessages texts() { return l10n::MaintenanceMessages(*l10n::appLocalizationsProvider().state()); }

// A missing text and an empty one give the same signature field, so they do not make two songs
// differ.
std::string orEmpty(const std::optional<std::string>& s) { return s.value_or(""); }
// A missing number is written as -1, which makes it equal to a stored -1 but different from 0:
// capo 0 and no capo count as different settings.
std::string orMinusOne(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "-1"; }

// The path lives in a function-local static, built on first use, so it does not depend on the
// order in which globals are set up. It is empty until `setChordSeedAssetPath` is called.
fs::path& seedAsset() {
  static fs::path path;
  return path;
}

}  // namespace

void setChordSeedAssetPath(fs::path path) { seedAsset() = std::move(path); }
const fs::path& chordSeedAssetPath() { return seedAsset(); }

// ---- duplicates

namespace {

// The display settings decoded and encoded again, so equal settings in other key orders match.
std::string canonicalDisplaySettings(const std::optional<std::string>& stored) {
  // The view points into `stored`, which outlives the call. A null is passed on as none rather
  // than as empty text.
  const auto settings = chordpro::decodeSongDisplaySettings(stored ? std::optional<std::string_view>(*stored) : std::nullopt);
  return chordpro::encodeDisplaySettings(*settings);
}

// The signature's fields after the display settings.
std::string otherSettings(const Song& row) {
  // The separator keeps neighbouring fields apart: without it, a transpose of 1 with rating 23 and
  // a transpose of 12 with rating 3 would both read "123".
  const std::string sep = "\x01";
  return orEmpty(row.playbackSettings) + sep + orEmpty(row.songKey) + sep + orMinusOne(row.capo) + sep +
         orMinusOne(row.tempo) + sep + std::to_string(row.transposeSteps) + sep + orMinusOne(row.rating) + sep +
         orEmpty(row.notes);
}

// The settings groups of one text group, as the index of each row's settings group (numbered in
// the order of their first row). Rows with other settings after the display settings differ
// whatever their display settings; rows with the same stored display text are equal; only where
// one part holds several texts are they decoded and their records compared (exactly as their
// encoded texts would compare).
std::vector<std::size_t> settingsGroupsOf(const std::vector<const Song*>& group) {
  // A part is the set of rows whose other settings are equal. Rows of different parts can never
  // share a settings group, so display settings are compared within one part.
  std::vector<std::size_t> partOfRow(group.size());
  std::unordered_map<std::string, std::size_t> parts;  // the other settings → part
  std::vector<bool> severalTexts;
  for (std::size_t i = 0; i < group.size(); ++i) {
    // `parts.size()` is read before the insertion, so a new part gets the next free number, while
    // a known one keeps its own and the argument is ignored.
    const auto [it, fresh] = parts.emplace(otherSettings(*group[i]), parts.size());
    partOfRow[i] = it->second;
    // Grows in step with `parts`, so that a part's number is also its index here.
    if (fresh) severalTexts.push_back(false);
  }
  std::vector<const Song*> firstOfPart(parts.size(), nullptr);
  for (std::size_t i = 0; i < group.size(); ++i) {
    // Comparing with the part's first row is enough: if no row differs from it, the part has one
    // text and is never decoded. Null and empty text count as different here.
    const Song*& first = firstOfPart[partOfRow[i]];
    if (!first) first = group[i];
    else if (first->displaySettings != group[i]->displaySettings) severalTexts[partOfRow[i]] = true;
  }
  struct Decoded {
    std::size_t part, settingsGroup;
    std::shared_ptr<const chordpro::DisplaySettings> settings;
  };
  // A multimap, because different settings can share a hash; the hash finds candidates and the
  // full comparison decides.
  std::unordered_multimap<std::size_t, Decoded> decoded;  // by the record's hash
  // The keys are views into the rows' own strings, so the rows must stay unchanged while this map
  // is in use.
  std::map<std::pair<std::size_t, std::string_view>, std::size_t> byText;  // (part, stored text) → settings group
  std::vector<std::size_t> out(group.size());
  std::size_t count = 0;
  for (std::size_t i = 0; i < group.size(); ++i) {
    const Song& row = *group[i];
    const std::size_t part = partOfRow[i];
    // In a part with one text the key stays empty, so its rows fall into one group without
    // decoding. In a part with several texts, null and empty text share that empty key and
    // therefore one group.
    const std::string_view text =
        severalTexts[part] && row.displaySettings ? std::string_view(*row.displaySettings) : std::string_view();
    // A text not seen before is entered with `count`, the next free group number, as a provisional
    // value that the search below may replace.
    const auto [known, fresh] = byText.emplace(std::make_pair(part, text), count);
    if (fresh && severalTexts[part]) {
      auto settings = chordpro::decodeSongDisplaySettings(row.displaySettings ? std::optional<std::string_view>(text)
                                                                              : std::nullopt);
      const std::size_t hash = chordpro::displaySettingsHash(*settings);
      const auto [from, to] = decoded.equal_range(hash);
      for (auto it = from; it != to; ++it) {
        // The part is checked as well, since equal display settings in two parts still mean
        // different songs settings as a whole.
        if (it->second.part == part && chordpro::sameDisplaySettings(*it->second.settings, *settings)) {
          // Written into the map itself, so later rows with this text get the group without being
          // decoded again.
          known->second = it->second.settingsGroup;
          break;
        }
      }
      // Just the first record of a group is kept for comparison; one that matched an earlier group
      // adds nothing to the search.
      if (known->second == count) decoded.emplace(hash, Decoded{part, count, std::move(settings)});
    }
    // The number is used up only if this row opened a group. Texts T1, T2 and T3, where T2 is T1
    // with its keys in another order, get 0, 0 and 1: T2 is entered as 1, then set back to 0, and
    // T3 takes the 1.
    if (known->second == count) ++count;
    out[i] = known->second;
  }
  return out;
}

// Both texts are dereferenced unchecked: `groupDuplicateSongs` skips rows without a text before it
// calls this.
bool sameText(const Song& a, const Song& b) {
  return a.title == b.title && a.artist == b.artist && *a.chordproText == *b.chordproText;
}

}  // namespace

// Two songs with equal signatures have the same settings, whatever the key order of their stored
// JSON. `settingsGroupsOf` reaches the same grouping without encoding every row.
std::string songSettingsSignature(const Song& row) {
  return canonicalDisplaySettings(row.displaySettings) + "\x01" + otherSettings(row);
}

// Works in three steps: rows with equal title, artist and text are collected, each such group is
// split by settings, and then the survivors are chosen. The groups point into `rows`, but the
// result holds copied ids, so it may outlive them.
DuplicateSongGroups groupDuplicateSongs(const std::vector<Song>& rows) {
  // Text groups in the order of their first row: each row's fields hashed once, rows compared
  // in full only with the rows of their hash.
  std::vector<std::vector<const Song*>> groups;
  std::unordered_map<std::size_t, std::vector<std::size_t>> byHash;  // hash → indices into groups
  const std::hash<std::string_view> hash;
  for (const auto& row : rows) {
    // The same conditions as in the query of `findDuplicateSongs`, repeated because this function
    // takes rows from any caller. It also guarantees that `chordproText` can be dereferenced
    // below.
    if (row.deletedAt || row.archivedAt || !row.chordproText || row.chordproText->empty()) continue;
    // The fields are mixed one after the other, so swapping title and artist normally gives
    // another hash. A collision costs a comparison and no more, as `sameText` has the last word.
    std::size_t h = hash(row.title);
    h = h * 1099511628211ull ^ hash(row.artist);
    h = h * 1099511628211ull ^ hash(*row.chordproText);
    auto& candidates = byHash[h];
    bool placed = false;
    for (const std::size_t g : candidates) {
      // The first row stands for its whole group, since the others were let in for being equal to
      // it.
      if (sameText(*groups[g].front(), row)) {
        groups[g].push_back(&row);
        placed = true;
        break;
      }
    }
    if (!placed) {
      // The index is noted before the group is added, when the size is still the number the new
      // group will get.
      candidates.push_back(groups.size());
      groups.push_back({&row});
    }
  }
  // The settings groups of each text group of two or more, on the worker pool's free threads
  // beside the caller when there are many (decoding display settings is the scan's costly step;
  // a text group's records are dropped as soon as it is done).
  std::vector<std::size_t> multiple;
  for (std::size_t g = 0; g < groups.size(); ++g)
    if (groups[g].size() >= 2) multiple.push_back(g);
  // Sized before the workers start, so each of them writes to its own element and the vector never
  // moves under them; that is why no lock is needed.
  std::vector<std::vector<std::size_t>> settingsGroups(groups.size());
  constexpr std::size_t kChunk = 32;
  // Rounded up, so that a last, partly filled chunk counts too: 70 groups give (70 + 31) / 32 = 3
  // chunks, the third with 6 groups.
  const std::size_t chunks = (multiple.size() + kChunk - 1) / kChunk;
  core::parallelFor(chunks, [&](std::size_t chunk, int) {
    for (std::size_t k = chunk * kChunk; k < std::min(multiple.size(), (chunk + 1) * kChunk); ++k)
      settingsGroups[multiple[k]] = settingsGroupsOf(groups[multiple[k]]);
  }, chunks < 8 ? 0 : -1);

  // Used with a stable sort, so songs changed at the same millisecond keep the order of the rows
  // and the same input always gives the same keeper.
  auto newestFirst = [](const Song* a, const Song* b) { return a->updatedAt.millisSinceEpoch() > b->updatedAt.millisSinceEpoch(); };
  DuplicateSongGroups out;
  std::unordered_set<std::string> listed;
  // An id is listed once, and the first listing sets its keeper; later calls for it are ignored.
  auto add = [&](std::vector<std::string>& list, const std::string& id, const std::string& keeper) {
    if (!listed.insert(id).second) return;
    list.push_back(id);
    out.keeperOf[id] = keeper;
  };
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto& group = groups[g];
    if (group.size() < 2) continue;
    std::vector<std::vector<const Song*>> subs;
    for (std::size_t i = 0; i < group.size(); ++i) {
      const std::size_t sub = settingsGroups[g][i];
      // Group numbers were given in the order of first rows, so a new number is at most one past
      // the end.
      if (sub >= subs.size()) subs.resize(sub + 1);
      subs[sub].push_back(group[i]);
    }
    std::vector<const Song*> keepers;
    for (auto& sub : subs) {
      // The newest song of equal settings survives, and the older ones are listed as its exact
      // duplicates.
      std::stable_sort(sub.begin(), sub.end(), newestFirst);
      keepers.push_back(sub.front());
      for (std::size_t i = 1; i < sub.size(); ++i) add(out.sameSettings, sub[i]->id, sub.front()->id);
    }
    if (keepers.size() >= 2) {
      // The survivors of the settings groups are then compared with each other. Take A (time 5)
      // and B (3) with the same settings and C (4) with others: B is listed under `sameSettings`
      // and C under `differentSettings`, both with A as their keeper.
      std::stable_sort(keepers.begin(), keepers.end(), newestFirst);
      for (std::size_t i = 1; i < keepers.size(); ++i) add(out.differentSettings, keepers[i]->id, keepers.front()->id);
    }
  }
  return out;
}

core::Task<DuplicateSongGroups> findDuplicateSongs(database::LibraryDatabase& database) {
  co_return co_await database.run([](Connection& db) {
    // The condition keeps archived, deleted and empty songs from being loaded at all. The selected
    // rows are a temporary that lives until the grouping returns, which is long enough because the
    // result copies the ids.
    return groupDuplicateSongs(database::select<Song>(
        db, database::Where{"deleted_at IS NULL AND archived_at IS NULL AND chordpro_text IS NOT NULL AND chordpro_text != ''", {}}));
  });
}

// Soft-deletes the chosen duplicates and returns how many went. `groups` may be older than the
// library's present state, so the keepers are looked up again before anything is deleted.
core::Task<std::int64_t> deleteDuplicateSongs(library::MaintenanceController& controller,
                                              database::LibraryDatabase& database, DuplicateSongGroups groups,
                                              std::vector<std::string> ids, std::string reason) {
  if (controller.busy() || ids.empty()) co_return 0;
  std::int64_t deleted = 0;
  // `deleted` is captured by reference so that the action can hand its count out; this works
  // because the action is awaited while this coroutine's frame is alive. The lists are copied into
  // the action.
  co_await controller.runAction(
      "delete_duplicates",
      [&database, &deleted, groups, ids]() -> core::Task<library::MaintenanceController::ActionResult> {
        // A duplicate goes only while the song that survives it is still live.
        std::vector<std::string> keepers;
        // An id that the groups do not know has no keeper, so it is passed over here and stays out
        // of `doomed` below.
        for (const auto& id : ids)
          if (auto it = groups.keeperOf.find(id); it != groups.keeperOf.end()) keepers.push_back(it->second);
        // A keeper that was archived since the scan still counts as live, as the query asks for
        // `deleted_at` alone.
        const auto live = co_await database.run([keepers](Connection& db) {
          std::set<std::string> out;
          for (const auto& id : keepers)
            if (db.queryValue("SELECT 1 FROM songs WHERE id = ? AND deleted_at IS NULL", {database::SqlValue(id)}))
              out.insert(id);
          return out;
        });
        std::vector<std::string> doomed;
        for (const auto& id : ids) {
          const auto it = groups.keeperOf.find(id);
          if (it != groups.keeperOf.end() && live.count(it->second)) doomed.push_back(id);
        }
        // With no song left to delete the DAO is not called and the notice reports 0.
        if (!doomed.empty()) deleted = co_await library::SongsDao(database).softDeleteByIds(doomed);
        co_return library::MaintenanceController::ActionResult{texts().duplicatesDeletedNotice(deleted), deleted};
      },
      reason);
  co_return deleted;
}

// ---- display settings

chordpro::DisplaySettings keepMusicalDisplayKeys(int capo, const std::optional<std::string>& text) {
  // Builds settings that are default in their look but keep what belongs to the music: instrument,
  // tuning and chosen fingerings. It starts from the defaults and copies the kept fields over, so
  // a display setting added later is reset without a change here.
  chordpro::DisplaySettings out = *chordpro::DisplaySettings::defaults();
  // The capo comes from the caller, not from the stored text, and so is kept even for a song with
  // no stored settings.
  out.capo = capo;
  if (!text || text->empty()) return out;
  const auto stored = chordpro::decodeSongDisplaySettings(std::string_view(*text));
  out.instrument = stored->instrument;
  out.tuningId = stored->tuningId;
  out.chordFingeringAssignments = stored->chordFingeringAssignments;
  out.chordFingeringAssignmentsScoped = stored->chordFingeringAssignmentsScoped;
  out.unreadValues = stored->unreadValues;
  const auto& unknown = stored->unknownKeys.object();
  if (!unknown.empty()) {
    // Entries under these four names that the decoder left among the unknown keys are carried over
    // unchanged; the other unknown keys are dropped. The field stays at its default when nothing
    // was kept.
    auto kept = std::make_shared<core::Json>(core::Json::object());
    for (const char* name : {"instrument", "tuningId", "chordFingeringAssignments", "chordFingeringAssignmentsScoped"})
      if (auto it = unknown.find(name); it != unknown.end()) (*kept)[name] = *it;
    if (!kept->empty()) out.unknownKeys = core::UnknownJsonKeys(kept);
  }
  return out;
}

core::Task<void> resetDisplaySettings(library::MaintenanceController& controller, database::LibraryDatabase& database) {
  // Checked before the layout is read, so a click during another action does no work at all.
  if (controller.busy()) co_return;
  // Read once and shared by all songs, so they get the same layout even if it is edited while the
  // reset runs.
  const auto layout = co_await styles::defaultLayoutSettings(database);
  co_await controller.resetDisplaySettings([layout](int capo, const std::optional<std::string>& stored) {
    // The kept musical keys are built first, and the layout is then applied on top of them.
    return chordpro::encodeDisplaySettings(styles::applyDisplayLayout(*layout, keepMusicalDisplayKeys(capo, stored)));
  });
}

core::Task<void> resetDefaultLayout(library::MaintenanceController& controller, database::LibraryDatabase& database) {
  co_await controller.runAction("reset_default_layout",
                                [&database]() -> core::Task<library::MaintenanceController::ActionResult> {
                                  co_await database.run([](Connection& db) {
                                    // The reset removes the stored row instead of writing default
                                    // values into it. When there is none, the statement matches
                                    // nothing and the action still reports success.
                                    db.execute("DELETE FROM display_layouts WHERE id = ?",
                                               {database::SqlValue(std::string(styles::kDefaultDisplayLayoutId))});
                                  });
                                  co_return library::MaintenanceController::ActionResult{
                                      std::string(texts().defaultLayoutResetNotice()), std::nullopt};
                                });
}

core::Task<void> deleteArchivedSongs(library::MaintenanceController& controller, database::LibraryDatabase& database) {
  co_await controller.runAction("delete_archived", [&database]() -> core::Task<library::MaintenanceController::ActionResult> {
    // Gives no count back, so the notice comes without a number, unlike the one for duplicates.
    co_await library::SongsDao(database).softDeleteArchived();
    co_return library::MaintenanceController::ActionResult{std::string(texts().archivedSongsDeletedNotice()), std::nullopt};
  });
}

// ---- resets

core::Task<int> sweepPreferences(bool keepSignIn) {
  auto store = co_await core::PreferenceStore::obtain();
  int removed = 0;
  for (const auto& key : store->keys()) {
    // Protected keys survive both uses of this sweep, the app reset and the full wipe.
    if (std::find(kProtectedPreferenceKeys.begin(), kProtectedPreferenceKeys.end(), key) != kProtectedPreferenceKeys.end())
      continue;
    // `rfind` with position 0 can match only at the very start, so it is a prefix test that does
    // not search the rest of the key.
    if (keepSignIn && (key.rfind("sb-", 0) == 0 || key.rfind("supabase.auth", 0) == 0 || key.rfind("auth_", 0) == 0))
      continue;
    // Keys go one at a time, and each is counted after its removal. If one fails, those before it
    // stay removed.
    co_await store->remove(key);
    ++removed;
  }
  diagnostics::logBasic("maintenance", "sweep_prefs", {{"keep_session", keepSignIn}, {"removed", removed}});
  co_return removed;
}

std::vector<fs::path> assetCacheFolders(bool includeLibraryContent) {
  const fs::path library = database::libraryDirectory();
  const fs::path data = core::paths().applicationSupportDirectory();
  // These four folders go in both the reset and the wipe. They lie under two roots, the library
  // folder and the application's data folder.
  std::vector<fs::path> out{library / database::kDownloadedFontsFolderName, data / "soundfonts", library / "help_assets",
                            library / "manuals"};
  // Imported audio, song attachments and synced audio belong to the library's content, so they go
  // only together with the library itself.
  if (includeLibraryContent) {
    out.push_back(data / "audio_imports");
    out.push_back(data / "song_attachments");
    out.push_back(library / "synced_audio");
  }
  return out;
}

core::Task<void> wipeAssetCaches(bool includeLibraryContent) {
  std::vector<fs::path> folders;
  // If the folders cannot be determined, the list stays empty and the loop has nothing to do: the
  // caller goes on with its other steps.
  try {
    folders = assetCacheFolders(includeLibraryContent);
  } catch (...) {
    diagnostics::logBasic("maintenance", "wipe_asset_cache_failed",
                          {{"name", "?"}, {"kind", diagnostics::classifyErrorKind(std::current_exception())}});
  }
  for (const auto& folder : folders) {
    // Each folder has its own try, so one that cannot be removed, for example because a file in it
    // is open, is logged and the rest are still wiped.
    try {
      // Runs on a worker because removing a large folder takes time; the path is copied into the
      // task.
      co_await core::onWorker([folder] {
        if (fs::exists(folder)) fs::remove_all(folder);
      });
    } catch (...) {
      diagnostics::logBasic("maintenance", "wipe_asset_cache_failed",
                            {{"name", folder.string()}, {"kind", diagnostics::classifyErrorKind(std::current_exception())}});
    }
  }
  diagnostics::logBasic("maintenance", "wipe_asset_caches", {{"include_library_content", includeLibraryContent}});
}

const std::vector<std::string_view>& appResetPreferenceKeys() {
  // Views of string literals, which live as long as the program. `resetAppState` removes these
  // keys before it reloads its notifiers, so a key missing here would be read back once more
  // before the final sweep takes it.
  static const std::vector<std::string_view> keys{
      // The application preferences.
      "sidebar_width", "sidebar_divider_fraction", "setlist_picker_visible", "setlist_split_fraction", "chord_grid_scale",
      "chord_grid_scales_by_instrument_json", "chord_instrument", "chord_capo", "chord_capo_follows_song", "chord_count",
      "last_song_id", "theme_mode", "auto_save_seconds", "autosave_mode", "chordpro_directive_style", "locale",
      "active_main_tab", "active_format_tab_index", "chordpro_insert_sidebar_pinned", "chord_diagram_show_frame",
      "chord_tab_root_bass_diagram_colors", "colored_chord_diagrams_song_preview_pdf",
      "show_finger_numbers_song_preview_pdf", "capo_charts_use_written_shape", "chord_diagram_name_below",
      "show_voicing_subscripts", "workflow_status_after_title", "show_hash_comments_render_pdf",
      "show_inline_line_spacing_sliders", "show_verse_label", "number_section_labels", "source_driven_spacing",
      "chord_notation", "ui_scale", "editor_font_scale", "ui_scale_compact", "ui_scale_medium", "ui_scale_expanded",
      "theater_keep_awake", "theater_lock_chords", "theater_single_tap_gestures", "start_setlist_enters_theater",
      "theater_advance_mode", "theater_use_specific_layout", "theater_layout_id", "auto_check_for_updates",
      "metronome_volume", "metronome_last_bpm", "chord_diagram_font_scale", "chord_color_root_light",
      "chord_color_root_dark", "chord_color_bass_light", "chord_color_bass_dark", "chord_color_dot_light",
      "chord_color_dot_dark", "light_theme_id", "dark_theme_id", "default_song_instrument", "default_song_tuning_id",
      "show_sticky_notes_outside_theater", "sticky_note_pin_mode", "export_archived_songs", "loop_setlist",
      // The chord editor, window geometry, import folders and onboarding.
      "chord_editor_slash_bass_note", "win_x", "win_y", "win_w", "win_h", "win_maximized", "song_import_last_file_dir",
      "song_import_last_folder_dir", "getting_started_done", "getting_started_dismissed",
      // The sorts of the song list and the song picker.
      "song_list_sort_field", "song_list_sort_ascending", "song_list_sort_ascending_lastModified",
      "song_list_sort_ascending_title", "song_list_sort_ascending_artist", "song_list_sort_ascending_workflowStatus",
      "song_list_sort_ascending_setlistOrder", "song_picker_sort_field", "song_picker_sort_ascending",
      "song_picker_sort_ascending_lastModified", "song_picker_sort_ascending_title", "song_picker_sort_ascending_artist",
      "song_picker_sort_ascending_workflowStatus", "song_picker_sort_ascending_setlistOrder"};
  return keys;
}

core::Task<void> resetAppState(core::Container& container) {
  // 1. Playback stops.
  if (container.has<audio::PlaybackTransport>()) container.get<audio::PlaybackTransport>().stop();
  // 2, 3, 5 and 7: the application's keys, the chord editor's, the print options, the import folders
  // and the list sorts by name, the remembered tunings and the print options by prefix.
  auto store = co_await core::PreferenceStore::obtain();
  // Collected first and handed over in one `apply` call instead of being removed one by one.
  std::vector<core::PreferenceStore::Change> removals;
  // A change without a value removes the key.
  for (const auto key : appResetPreferenceKeys()) removals.emplace_back(std::string(key), std::nullopt);
  for (const auto& key : store->keys())
    if (key.rfind("chord_tuning_", 0) == 0 || key.rfind("print_", 0) == 0) removals.emplace_back(key, std::nullopt);
  co_await store->apply(std::move(removals));
  // Must follow the removal: the notifier reads the store again and finds defaults where the keys
  // are gone.
  co_await container.get<settings::PreferencesNotifier>().loadAppPreferences();
  // 3. The chord editor forgets its bass note.
  auto& chords = container.get<settings::ChordSelectionNotifier>();
  // The bass note is itself optional, so a flag of its own tells `copyWith` to clear it; leaving
  // the field out means keep it.
  chords.set(chords.state().copyWith({.clearBassNote = true}));
  // 4. Both sorts read back their (now missing) keys: title, ascending, nothing remembered.
  auto& filters = container.get<library::LibraryFilters>();
  // As with the preferences, this works because the sort keys were removed above; loaded earlier,
  // the old sorts would come back.
  co_await filters.sort(library::SongListScope::library).load();
  co_await filters.sort(library::SongListScope::picker).load();
  // 5. The print settings return to their defaults with the region's paper.
  co_await container.get<printing::PrintSettingsNotifier>().reset();
  // 6. The window's stored place and size.
  auto& hooks = core::seams().get<AppResetHooks>();
  co_await hooks.clearWindowGeometry();
  // 8, 9. The main view shows the songs; no song is selected.
  container.get<settings::MainTabHolder>().selectTab(settings::TabType::songs);
  container.get<library::SongSelection>().setSelectedSong(std::nullopt);
  // 12, 13. Search text, rating, workflow status, archived view and tags of both lists; the trash
  // view and the band filter of the main list; the shown song's pending display change.
  for (const auto scope : {library::SongListScope::library, library::SongListScope::picker}) {
    auto& f = filters.filters(scope);
    f.searchText.set(std::string());
    f.minRating.set(0);
    f.workflowStatus.set(0);
    f.archivedView.set(false);
    f.tagFilter.clear();
  }
  filters.trashView().set(false);
  filters.bandFilter().set(std::nullopt);
  core::seams().get<library::ShownSongView>().clearDisplayOverride();
  // 14. Theater mode ends (nothing is told when it was off).
  auto& theater = container.get<core::TheaterMode>();
  if (theater.state()) theater.set(false);
  // 15, 16. The checklist starts over and the tours go back to idle.
  co_await hooks.resetOnboarding();
  // 17, 18. Every other key but the protected and sign-in ones; the downloaded caches.
  co_await sweepPreferences(true);
  // The sweep and this step come last, so that unprotected keys stored by the steps above are
  // removed too. `false` leaves imported audio and attachments in place.
  co_await wipeAssetCaches(false);
  // Loaded a second time because the sweep may have removed keys that the first removal did not
  // name.
  co_await container.get<settings::PreferencesNotifier>().loadAppPreferences();
}

// ---- the wipe

core::Task<void> wipeLocalLibrary(library::MaintenanceController& controller, core::Container& container,
                                  std::optional<LibraryHandoff> given) {
  if (controller.busy()) co_return;
  // Taken before the action starts and held by this coroutine until it ends, so no other work
  // behind the same gate can begin during the wipe. When the gate is taken, nothing happens.
  auto token = container.get<LibraryWorkGate>().tryBegin();
  if (!token) co_return;
  co_await controller.runAction("wipe_db", [&container, given]() -> core::Task<library::MaintenanceController::ActionResult> {
    diagnostics::logBasic("maintenance", "wipe_db", {{"phase", "start"}});
    auto& prefs = container.get<settings::PreferencesNotifier>();
    // The selection is dropped while the library is still open, before the song it names
    // disappears. It is asked for first because not every container has one.
    if (container.has<library::SongSelection>()) container.get<library::SongSelection>().setSelectedSong(std::nullopt);
    co_await prefs.set(&settings::AppPreferences::lastSongId, std::optional<std::string>());
    try {
      auto client = container.get<cloud::BackendBootstrap>().requireClient();
      // Signing out is a courtesy step: it gets three seconds, and a timeout, an error or a
      // missing client is logged and the wipe goes on. The sign-in keys are removed by the sweep
      // below in any case.
      co_await core::withTimeout(client->auth().signOutLocally(), std::chrono::seconds(3), core::clock(), "wipe sign-out");
      diagnostics::logBasic("maintenance", "wipe_db", {{"phase", "signout_ok"}});
    } catch (...) {
      diagnostics::logBasic("maintenance", "wipe_db_signout_failed",
                            {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
    }
    diagnostics::logBasic("maintenance", "wipe_db", {{"phase", "closing_db"}});
    LibraryHandoff handoff = given ? *given : productionLibraryHandoff(container);
    // Closing comes before deleting, since open connections would still be using the files.
    if (!co_await handoff.close()) {
      // Files are deleted only from a closed library: the wipe stops here, nothing deleted.
      handoff.reopen();
      diagnostics::logBasic("maintenance", "wipe_db_close_failed", {{"kind", "timeout"}});
      throw core::Exception("The library could not be closed; nothing was deleted");
    }
    diagnostics::logBasic("maintenance", "wipe_db", {{"phase", "deleting_files"}});
    auto& db = container.get<database::LibraryDatabase>();
    const fs::path file = database::libraryDatabasePath();
    // Awaited before `reopen`, so that the library does not open files that are about to vanish.
    co_await core::onWorker([file] { deleteLibraryDatabaseFiles(file); });
    handoff.reopen();
    diagnostics::logBasic("maintenance", "wipe_db", {{"phase", "seeding_chords"}});
    // Runs after the reopening because it writes to the new library. No version is recorded, so
    // the next start finds chords without one, counts the library as version 1 and seeds again;
    // the insert then skips the rows already there.
    co_await seedChordLibrary(db, chordSeedAssetPath(), false);
    diagnostics::logBasic("maintenance", "wipe_db", {{"phase", "resetting_prefs"}});
    // The checklist starts over and a running tour ends (the screens above register how).
    if (core::seams().has<AppResetHooks>()) co_await core::seams().get<AppResetHooks>().resetOnboarding();
    // `false` removes the sign-in keys too, so the user is signed out even if the step above
    // failed.
    co_await sweepPreferences(false);
    co_await wipeAssetCaches(true);
    // Comes after the sweep, so the preferences in memory match the emptied store.
    co_await prefs.loadAppPreferences();
    co_return library::MaintenanceController::ActionResult{std::string(texts().localDatabaseWipedNotice()), std::nullopt};
  });
}

}  // namespace qzv::maintenance
