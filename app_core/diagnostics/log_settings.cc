// Log areas, levels and the user's debug-log setting.
#include "diagnostics/log_settings.h"

#include <atomic>
#include <unordered_map>

#include "core/preference_store.h"
#include "diagnostics/log_state.h"

namespace qzv::diagnostics {

namespace {

// Decides which log lines are kept: a channel maps to an area, and isLogLevelEnabled weighs that
// area and the line's level against the setting in LogState. loadLogSettings fills the setting
// from the preferences, with parseLogAreas and joinLogAreas translating the areas from and to
// their stored text. The names below are indexed by enum value, so they must follow the order of
// LogArea. They are also the stored form: after a rename, the old name in a stored choice is
// ignored. LogState is used without a lock; only the atomic flag is for other threads.
constexpr std::array<std::string_view, kLogAreaCount> kAreaNames = {
    "general",  "editor",   "chordproParser", "chordproRenderer", "pdfExport", "fileImport",
    "fileExport", "backupRestore", "songlist", "setlist", "band",   "midi",
    "osc",      "dmx",      "networking",     "controls",         "media",     "wlanSync",
};

// Built on first use and kept for the life of the process. The string_view keys point at literals,
// which live as long; a key made from a temporary string would dangle.
const std::unordered_map<std::string_view, LogArea>& channelAreas() {
  static const std::unordered_map<std::string_view, LogArea> map = {
      {"lifecycle", LogArea::general},
      {"prefs", LogArea::general},
      {"ui", LogArea::general},
      {"maintenance", LogArea::general},
      {"auth", LogArea::general},
      {"e2ee", LogArea::general},
      {"editor", LogArea::editor},
      {"chordpro_parser", LogArea::chordproParser},
      {"chordpro_renderer", LogArea::chordproRenderer},
      {"chordpro_plan", LogArea::chordproRenderer},
      {"pdf_export", LogArea::pdfExport},
      {"help_pdf", LogArea::pdfExport},
      {"import_song", LogArea::fileImport},
      {"import_chord", LogArea::fileImport},
      {"chordpro_export", LogArea::fileExport},
      {"backup", LogArea::backupRestore},
      {"restore", LogArea::backupRestore},
      {"auto_restore", LogArea::backupRestore},
      {"auto_backup", LogArea::backupRestore},
      {"song", LogArea::songlist},
      {"chord_seed", LogArea::songlist},
      {"setlist", LogArea::setlist},
      {"band", LogArea::band},
      {"band_member", LogArea::band},
      {"midi", LogArea::midi},
      {"osc", LogArea::osc},
      {"dmx", LogArea::dmx},
      {"sync", LogArea::networking},
      {"decryptRow", LogArea::networking},
      {"pull", LogArea::networking},
      {"e2ee_probe", LogArea::networking},
      {"library_repair", LogArea::networking},
      {"device_registry", LogArea::networking},
      {"footswitch", LogArea::controls},
      {"keyboard", LogArea::controls},
      {"media", LogArea::media},
      {"lan_sync", LogArea::wlanSync},
  };
  return map;
}

// Returns a view into `s`, valid only while that text lives. " midi " has b = 1 and e = 4, so
// substr(1, 4) gives "midi"; a blank text gives an empty view.
std::string_view trim(std::string_view s) {
  const auto ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

// There is no range check, so the area must be one of the declared values.
std::string_view logAreaName(LogArea area) { return kAreaNames[static_cast<std::size_t>(area)]; }

std::optional<LogArea> logAreaFromName(std::string_view name) {
  for (std::size_t i = 0; i < kAreaNames.size(); ++i) {
    if (kAreaNames[i] == name) return static_cast<LogArea>(i);
  }
  return std::nullopt;
}

std::string_view debugLogLevelName(DebugLogLevel level) {
  switch (level) {
    case DebugLogLevel::basic:
      return "basic";
    case DebugLogLevel::advanced:
      return "advanced";
    case DebugLogLevel::none:
      break;
  }
  return "none";
}

// Casts 0 to kLogAreaCount - 1, which relies on LogArea having no gaps. A new area needs the count
// raised too, or it stays out of this list and of the default set.
const std::array<LogArea, kLogAreaCount>& allLogAreas() {
  static const std::array<LogArea, kLogAreaCount> areas = [] {
    std::array<LogArea, kLogAreaCount> a{};
    for (std::size_t i = 0; i < kLogAreaCount; ++i) a[i] = static_cast<LogArea>(i);
    return a;
  }();
  return areas;
}

LogAreaSet allLogAreaSet() { return LogAreaSet(allLogAreas().begin(), allLogAreas().end()); }

// A channel needs a map entry only when its area is not general; "user_visible", for one, has none
// and falls back.
LogArea logAreaForChannel(std::string_view channel) {
  const auto& map = channelAreas();
  auto it = map.find(channel);
  return it == map.end() ? LogArea::general : it->second;
}

// Under `basic`, basic lines of every area pass; under `advanced` the area alone decides, for
// basic and advanced lines alike. With `advanced` and only midi chosen, a basic "keyboard" line
// (controls) is dropped and an advanced "midi" line is kept.
bool isLogLevelEnabled(LogArea area, LogLineLevel level) {
  if (level == LogLineLevel::essential) return true;
  const LogState& s = logState();
  switch (s.level) {
    case DebugLogLevel::none:
      return false;
    case DebugLogLevel::basic:
      return level == LogLineLevel::basic;
    case DebugLogLevel::advanced:
      return s.areas.count(area) != 0;
  }
  return false;
}

DebugLogLevel currentDebugLogLevel() { return logState().level; }
LogAreaSet advancedLogAreas() { return logState().areas; }
namespace {
// Held outside LogState so that a worker can read it without touching the main thread's state.
// Nothing here sets it back to false.
std::atomic<bool> advancedLevelSet{false};
}  // namespace

// Relaxed order is enough because the flag publishes no other data.
bool advancedLogLinesMayBeKept() { return advancedLevelSet.load(std::memory_order_relaxed); }

void setDebugLogLevel(DebugLogLevel level) {
  if (level == DebugLogLevel::advanced) advancedLevelSet.store(true, std::memory_order_relaxed);
  logState().level = level;
}
void setAdvancedLogAreas(LogAreaSet areas) { logState().areas = std::move(areas); }

// "midi, osc" (9 characters) gives "midi" from 0 to 4, then " osc" from 5 to 9; pos becomes 10 and
// the loop ends. An empty text runs the loop once with an empty piece, which names no area, so the
// result is an empty set and not the default of all areas.
LogAreaSet parseLogAreas(std::string_view text) {
  LogAreaSet out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    if (auto a = logAreaFromName(trim(text.substr(pos, comma - pos)))) out.insert(*a);
    pos = comma + 1;
  }
  return out;
}

// The set iterates in enum order, so osc and midi give "midi,osc" whichever was added first.
std::string joinLogAreas(const LogAreaSet& areas) {
  std::string out;
  for (LogArea a : areas) {
    if (!out.empty()) out += ',';
    out += logAreaName(a);
  }
  return out;
}

namespace {
// A key holding another type reads as absent: a damaged setting must not stop start-up.
std::optional<std::string> readString(core::PreferenceStore& store, const char* key) {
  return store.read<std::string>(key);
}
bool readFlag(core::PreferenceStore& store, const char* key) { return store.read<bool>(key).value_or(false); }
}  // namespace

// The store must outlive the task, which holds it by reference across suspensions. The level
// applies before the first await, the areas only after the loop; until then LogState keeps its
// earlier areas.
core::Task<void> loadLogSettings(core::PreferenceStore& store) {
  const auto levelText = readString(store, kDebugLogLevelKey);
  DebugLogLevel level = DebugLogLevel::none;
  // An absent value equals neither text, so it leaves `none`, as an unknown one does.
  if (levelText == "basic") level = DebugLogLevel::basic;
  if (levelText == "advanced") level = DebugLogLevel::advanced;
  setDebugLogLevel(level);

  const auto stored = readString(store, kDebugLogAreasKey);
  LogAreaSet areas = stored ? parseLogAreas(*stored) : allLogAreaSet();

  // Areas added after a choice may have been stored: add each once, so that removing it later sticks.
  struct Migration {
    const char* key;
    LogArea area;
  };
  for (const Migration m : {Migration{kDebugLogMediaAddedKey, LogArea::media},
                            Migration{kDebugLogWlanAddedKey, LogArea::wlanSync}}) {
    if (readFlag(store, m.key)) continue;
    // A stored "midi" becomes "midi,media" in the first round and "midi,media,wlanSync" in the
    // second. Without a stored choice the set already holds every area, so only the flags are
    // written.
    if (stored && !areas.count(m.area)) {
      areas.insert(m.area);
      co_await store.setString(kDebugLogAreasKey, joinLogAreas(areas));
    }
    // Written after the areas: if that write throws, the flag stays unset and the next start tries
    // again. The reverse order could mark an area as added that never reached the store.
    co_await store.setBool(m.key, true);
  }
  setAdvancedLogAreas(std::move(areas));
}

}  // namespace qzv::diagnostics
