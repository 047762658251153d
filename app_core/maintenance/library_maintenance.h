// The maintenance page's library actions that run through the one `library::MaintenanceController`
// (one at a time, each ending in a message or an error text), and the resets they share with the
// application reset: the wipe of the local library, the deletion of archived songs, duplicates,
// the display-settings and default-layout resets, the preference sweep and the cache folders.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chordpro/records/display_settings.h"
#include "core/task.h"
#include "database/rows.h"
#include "maintenance/backup_restore.h"

namespace qzv::core {
class Container;
}
namespace qzv::database {
class LibraryDatabase;
}
namespace qzv::library {
class MaintenanceController;
}

namespace qzv::maintenance {

// ---- duplicates

struct DuplicateSongGroups {
  std::vector<std::string> sameSettings;       // duplicates of a newer song with the same settings
  std::vector<std::string> differentSettings;  // duplicates of a newer song with other settings
  std::map<std::string, std::string> keeperOf;  // each listed id to the song that survives it
  bool operator==(const DuplicateSongGroups&) const = default;
};

// The settings a duplicate must share: display settings (decoded and encoded again), playback
// settings, key, capo, tempo, transposition, rating and notes, joined by U+0001.
std::string songSettingsSignature(const database::Song& row);
// Groups live, unarchived songs with a text by title, artist and text (exact); the newest of each
// settings group keeps, and of several keepers the newest keeps.
DuplicateSongGroups groupDuplicateSongs(const std::vector<database::Song>& rows);
core::Task<DuplicateSongGroups> findDuplicateSongs(database::LibraryDatabase& database);
// Soft-deletes the given duplicates ("same_settings" or "different_settings") through the
// controller; a duplicate whose keeper is no longer live is skipped. 0 while busy or for none.
core::Task<std::int64_t> deleteDuplicateSongs(library::MaintenanceController& controller,
                                              database::LibraryDatabase& database, DuplicateSongGroups groups,
                                              std::vector<std::string> ids, std::string reason);

// ---- display settings

// The built-in settings with the song's capo, keeping of `text` only the instrument, tuning,
// fingering assignments (and their scope), the unread values and the unknown keys of those names.
chordpro::DisplaySettings keepMusicalDisplayKeys(int capo, const std::optional<std::string>& text);
core::Task<void> resetDisplaySettings(library::MaintenanceController& controller, database::LibraryDatabase& database);
// Deletes the stored default layout row (a plain delete: not synchronised).
core::Task<void> resetDefaultLayout(library::MaintenanceController& controller, database::LibraryDatabase& database);
core::Task<void> deleteArchivedSongs(library::MaintenanceController& controller, database::LibraryDatabase& database);

// ---- resets

inline constexpr std::array<std::string_view, 7> kProtectedPreferenceKeys{
    "documents_subdir_migration_v1_done", "install_marker_v1", "support_pending_prompt", "support_pending_summary",
    "support_reporter_email", "support_session_running", "support_auto_send"};
// Removes every preference key but the protected ones (and, keeping the sign-in, those beginning
// "sb-", "supabase.auth" or "auth_"); logs and gives the number removed. Stops at the first error.
core::Task<int> sweepPreferences(bool keepSignIn);
// The cache folders in order; the last three (library content) only when asked.
std::vector<std::filesystem::path> assetCacheFolders(bool includeLibraryContent);
// Deletes those folders one after the other; a failing one is logged and the next follows.
core::Task<void> wipeAssetCaches(bool includeLibraryContent);

// What the application reset asks of the screens above the library: the window's stored geometry,
// and the onboarding (the getting-started checklist back to new, a running guided tour ended and
// the tours back to idle). The composition root registers it.
class AppResetHooks {
 public:
  static constexpr std::string_view kSeamName = "maintenance::AppResetHooks";
  virtual ~AppResetHooks() = default;
  virtual core::Task<void> clearWindowGeometry() = 0;
  virtual core::Task<void> resetOnboarding() = 0;
};

// The application reset, leaving the library and the sign-in alone, step after step: playback
// stops; the application preferences (and the remembered tunings) go back to their defaults; the
// chord editor's bass note, the two list sorts, the print settings, the window geometry and the
// import folders are forgotten; the main view shows the songs; no song is selected; both song
// lists lose their search and filters (archived and trash views off, no band filter) and the shown
// song its pending display change; theater mode ends; the onboarding starts over; then every other
// key but the protected and sign-in ones goes (`sweepPreferences` keeping the sign-in), the
// downloaded caches are deleted, and the preferences are read again. An error stops it and reaches
// the caller.
core::Task<void> resetAppState(core::Container& container);
// The keys the application reset removes by name, in order (the prefixes "chord_tuning_" and
// "print_" are removed as well).
const std::vector<std::string_view>& appResetPreferenceKeys();

// The wipe: signs out locally (3 s), closes the library (bounded), and only when the close
// succeeded deletes the database files, seeds the built-in chords into the new library, resets
// onboarding, sweeps the preferences (sign-in included), wipes the caches with the library's
// content and reloads the preferences. A close that fails ends the wipe as failed with the
// library untouched. One at a time with every other library-wide work.
// `handoff` stands in for the production library handoff in tests.
core::Task<void> wipeLocalLibrary(library::MaintenanceController& controller, core::Container& container,
                                  std::optional<LibraryHandoff> handoff = std::nullopt);

// Where the seed asset lies (set by the chord seeding's start-up registration).
void setChordSeedAssetPath(std::filesystem::path path);
const std::filesystem::path& chordSeedAssetPath();

}  // namespace qzv::maintenance
