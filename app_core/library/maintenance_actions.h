// The maintenance page's two library-wide song actions: switch the chord-diagram instrument and
// tuning of every song (or of a tag filter's songs), and apply a display layout to every song. One
// runs at a time; the page shows busy, then done with a message or failed with the error's text.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/notifier.h"
#include "core/task.h"
#include "database/library_database.h"
#include "library/song_actions.h"

namespace qzv::core {
class Container;
}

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
  // The process's controller (the container's), over the process's library.
  static std::shared_ptr<MaintenanceController> create(core::Container& container);

  // The number of songs rows and band preference rows changed; 0 while busy or on failure.
  core::Task<std::int64_t> applyInstrumentToSongs(std::string instrument, std::optional<std::set<std::string>> targets,
                                                  std::string tuningId);
  core::Task<void> applyLayoutToAllSongs(std::string settingsJson);

  // Resets the display settings of every live song that has some: the songs in the songs table in
  // one transaction with one outbox entry; a song whose settings live in the signed-in user's band
  // preference row for its band has that row reset instead (created from the song's settings when
  // missing). `reset` gives the new settings from (the song's capo column or 0, the stored text).
  using DisplayReset = std::function<std::string(int capo, const std::optional<std::string>& stored)>;
  core::Task<void> resetDisplaySettings(DisplayReset reset);

  // What an action's work gives: the message shown when it is done and, for the log, a count.
  struct ActionResult {
    std::string message;
    std::optional<std::int64_t> count;
  };
  // The frame of every action: nothing (nothing logged) while one runs; otherwise busy, then done
  // with the work's message or failed with its error's text, and "maintenance" <logName> logged
  // with {"ok", "reason" when given, "count" when given} or {"ok": false, "kind"}. Errors do not
  // propagate. The busy state is set before the first suspension, so two taps cannot both start.
  core::Task<void> runAction(std::string logName, std::function<core::Task<ActionResult>()> work,
                             std::optional<std::string> reason = std::nullopt);
  bool busy() const { return state().kind == MaintenanceState::Kind::busy; }
  // Back to idle once the page has shown a result.
  void resetMaintenanceState() { set({}); }

 private:
  database::LibraryDatabase& database_;
};

}  // namespace qzv::library
