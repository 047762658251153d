// The maintenance page's two library-wide song actions: switch the chord-diagram instrument and
// tuning of every song (or of a tag filter's songs), and apply a display layout to every song. One
// runs at a time; the page shows busy, then done with a message or failed with the error's text.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "core/notifier.h"
#include "core/task.h"
#include "database/library_database.h"
#include "library/song_actions.h"

namespace qzv::library {

struct MaintenanceState {
  enum class Kind { idle, busy, done, failed };
  Kind kind = Kind::idle;
  std::string message;  // done: the page's message; failed: the error's text
  bool operator==(const MaintenanceState&) const = default;
};

class MaintenanceController : public core::Notifier<MaintenanceState> {
 public:
  // The band overlay, the signed-in account and the settings rules come from the song actions'
  // seams (`SongBands`, `SongDisplayRules`).
  explicit MaintenanceController(database::LibraryDatabase& database) : database_(database) {}

  // The number of songs rows and band preference rows changed; 0 while busy or on failure.
  core::Task<std::int64_t> applyInstrumentToSongs(std::string instrument, std::optional<std::set<std::string>> targets,
                                                  std::string tuningId);
  core::Task<void> applyLayoutToAllSongs(std::string settingsJson);

 private:
  database::LibraryDatabase& database_;
};

}  // namespace qzv::library
