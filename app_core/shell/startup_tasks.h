// What the home screen starts once it exists, so that the first frame is not held up: the launch
// chain (timestamp normalisation and the other library repairs of every start), the chain after
// the first frame (preferences, restored view state, the version-change backup), and the pieces
// they are made of. A step of a chain that fails is logged and the chain goes on with the next, so
// one bad value never skips the later work at every start; a chain stops silently, before its next
// step, once the home screen has gone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sigc++/connection.h>

#include "core/notifier.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "database/date_time.h"
#include "engine/engine.h"
#include "settings/navigation_state.h"

namespace qzv::database {
class LibraryDatabase;
}
namespace qzv::library {
class SongSelection;
}

namespace qzv::shell {

// One named step of a start-up chain.
struct ChainStep {
  std::string name;
  std::function<core::Task<void>()> run;
};

// Runs the steps in order while `mounted` holds; a failing step is logged on "bootstrap" as
// "start-up step failed: <chain>: <step>" and the next one runs.
core::Task<void> runChainSteps(std::string chain, std::vector<ChainStep> steps, std::function<bool()> mounted);

// Steps that owners above the shell add to the end of the chain after the first frame (the help
// subsystem's first-run tour), put in place by the composition root.
struct AfterFirstFrameSteps {
  std::vector<ChainStep> steps;
};

// The launch chain, started as soon as the home screen exists: the library repairs of every start.
core::Task<void> runLaunchChain(std::function<bool()> mounted);
// The chain after the first frame: keyboard, preferences, restored view state, the main tab and
// the song shown last, the version-change backup, then the usage statistics' consent question
// (`askUsageConsent` shows it when it is due) and upload.
core::Task<void> runAfterFirstFrame(std::function<bool()> mounted, std::string assetsPath,
                                    std::function<void()> askUsageConsent = {});
// Starts the one-time sweeps, counts the launch, starts both chains (the second after the next frame) and the one-time sweeps.
// `mounted` answers whether the home screen still stands; it may outlive the screen.
void startRootTasks(engine::Engine& engine, std::function<bool()> mounted, std::function<void()> askUsageConsent = {});
// Counts each change of the selected song to another song as a song opened; the listener lasts
// as long as the connection.
sigc::connection countRenderedSongs(library::SongSelection& selection);

// What the launch does with the stored library data key: keep it while the session is unresolved,
// restore it for a signed-in user, drop it when nobody is signed in.
enum class LaunchE2eeKeyAction { hold, restore, discard };
LaunchE2eeKeyAction decideLaunchKeyAction(bool sessionResolved, bool userSignedIn);

// --- Timestamps -------------------------------------------------------------------------------

// The timestamp columns that the normalisation walks over the synced tables (cloud::syncedTables), in order.
extern const std::vector<std::string_view> kTimestampColumns;

// Whole Unix seconds of an ISO-8601 date and time (a date alone is midnight); without a zone the
// local time. None when the text does not parse.
std::optional<std::int64_t> isoTextToUnixSeconds(std::string_view text);

// Turns every timestamp stored as text into whole Unix seconds, writing the tables directly (no
// pending mark, no change log, updated_at untouched). Tables and columns that the library lacks
// are skipped; a pair that fails is abandoned and the next follows. Gives the number of values
// converted; never fails.
core::Task<int> normalizeTextTimestamps(database::LibraryDatabase& database);

// --- Version-change backup --------------------------------------------------------------------

struct AutoBackupSources {
  std::function<core::Task<std::optional<std::string>>()> runningVersion;
  std::filesystem::path databaseFile;
  std::filesystem::path backupsDirectory;
  std::function<database::DateTime()> now;  // local time
};
// The production sources: the build manifest's version, the library file, the "backups" folder.
AutoBackupSources productionBackupSources(const std::string& assetsPath);

// The first start of a new version copies the open library, through SQLite's online backup, into
// the backups folder under the previous version's name; the copy must pass an integrity check
// before "last_app_version" moves on and older copies are pruned to five. Never fails outward.
core::Task<void> autoBackupOnVersionChange(database::LibraryDatabase& database, AutoBackupSources sources);

// --- Restored view state ----------------------------------------------------------------------

// The set-list list's sort from "setlist_list_sort_field", the per-field directions and the older
// single direction.
void restoreSetlistSortState(settings::SetlistSortHolder& holder, const core::PreferenceStore& store);

// The song list's set-list order filter from "song_list_setlist_order_filter" (off when missing).
void restoreSetlistOrderFilter(core::Notifier<bool>& filter, const core::PreferenceStore& store);
inline constexpr const char* kSetlistOrderFilterKey = "song_list_setlist_order_filter";

// The main tab named by "active_main_tab"; a section whose tab is not shown falls back to songs.
settings::TabType restoredMainTab(const std::optional<std::string>& stored,
                                  const std::vector<settings::TabType>& visible);

}  // namespace qzv::shell
