// The application events that outbound MIDI and OSC mappings answer: a song selected, playback
// started or stopped, the set-list entry changed. One watcher per process follows the transport's
// phase, the selected song and the active set-list entry and tells both senders.
#pragma once

#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/connections.h"
#include "core/notifier.h"

namespace qzv::core {
class Container;
}

namespace qzv::controls {

// In the order (and with the names) of the MIDI and OSC event lists.
enum class AppEvent { songSelected, playbackStarted, playbackStopped, setlistEntryChanged };

class AppEventWatcher {
 public:
  // Watches the process's transport, song selection and active set-list entry.
  static std::shared_ptr<AppEventWatcher> create(core::Container&);
  AppEventWatcher() = default;
  ~AppEventWatcher();
  sigc::signal<void(AppEvent)>& events() { return events_; }
  void watchSetlistEntry(core::Notifier<std::optional<std::string>>& activeEntry);

  // The rules, for the watched values: a phase change into playing starts; one into stopped from
  // another phase stops; a change to another, non-empty id selects.
  template <class Phase>
  static std::optional<AppEvent> phaseEvent(std::optional<Phase> before, Phase now, Phase playing, Phase stopped) {
    if (before == now) return std::nullopt;
    if (now == playing) return AppEvent::playbackStarted;
    if (now == stopped && before) return AppEvent::playbackStopped;
    return std::nullopt;
  }
  static bool idSelected(const std::optional<std::string>& before, const std::optional<std::string>& now) {
    return now && now != before;
  }

 private:
  sigc::signal<void(AppEvent)> events_;
  core::Connections watches_;
};

}  // namespace qzv::controls
