// Log areas, levels and the user's debug-log setting.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/task.h"

namespace qzv::core {
class PreferenceStore;
}

namespace qzv::diagnostics {

enum class LogLineLevel { essential, basic, advanced };
enum class DebugLogLevel { none, basic, advanced };

enum class LogArea {
  general,
  editor,
  chordproParser,
  chordproRenderer,
  pdfExport,
  fileImport,
  fileExport,
  backupRestore,
  songlist,
  setlist,
  band,
  midi,
  osc,
  dmx,
  networking,
  controls,
  media,
  wlanSync,
};
inline constexpr std::size_t kLogAreaCount = 18;

using LogAreaSet = std::set<LogArea>;

// Member names, as stored in the preferences and shown in reports.
std::string_view logAreaName(LogArea area);
std::optional<LogArea> logAreaFromName(std::string_view name);
std::string_view debugLogLevelName(DebugLogLevel level);
const std::array<LogArea, kLogAreaCount>& allLogAreas();
LogAreaSet allLogAreaSet();

// Preference keys of the setting.
inline constexpr const char* kDebugLogLevelKey = "sync_debug_log_level";
inline constexpr const char* kDebugLogAreasKey = "sync_debug_log_advanced_categories";
inline constexpr const char* kDebugLogMediaAddedKey = "sync_debug_log_media_area_added";
inline constexpr const char* kDebugLogWlanAddedKey = "sync_debug_log_wlan_area_added";

// The area of a channel (exact, case-sensitive); unknown channels are `general`.
LogArea logAreaForChannel(std::string_view channel);

// Whether a line of `level` in `area` is kept under the current setting.
bool isLogLevelEnabled(LogArea area, LogLineLevel level);

// False only while no setting in the process keeps advanced lines (a setting once made keeps it
// true): a thread asks it before it builds an advanced line's data. Safe on any thread.
bool advancedLogLinesMayBeKept();

// The process's setting: `none` and all areas until `loadLogSettings` runs.
DebugLogLevel currentDebugLogLevel();
LogAreaSet advancedLogAreas();
void setDebugLogLevel(DebugLogLevel level);
void setAdvancedLogAreas(LogAreaSet areas);

// Parses a stored areas text: pieces split at ",", trimmed, unknown names ignored.
LogAreaSet parseLogAreas(std::string_view text);
// Member names joined by "," in area order.
std::string joinLogAreas(const LogAreaSet& areas);

// Reads the setting from the preferences (and runs the one-time migrations that add the media and
// Wi-Fi sync areas to a stored choice). Awaited at start-up; completes once the migrations are on disk.
core::Task<void> loadLogSettings(core::PreferenceStore& store);

}  // namespace qzv::diagnostics
