// The application events of the outbound mappings.
#include "controls/app_events.h"

#include "audio/playback_transport.h"
#include "core/app_state.h"
#include "core/container.h"
#include "library/song_selection.h"

namespace qzv::controls {

// Turns changes in the transport phase, the selected song and the active set-list entry into
// events on one signal. Each watch keeps its own previous value in a mutable capture, seeded with
// the state at creation, so a value that already holds is not reported as new. The header's static
// rules compare old and new.
std::shared_ptr<AppEventWatcher> AppEventWatcher::create(core::Container& c) {
  auto w = std::make_shared<AppEventWatcher>();
  auto* self = w.get();
  auto& transport = c.get<audio::PlaybackTransport>();
  w->watches_.push_back(transport.watch(
      [self, before = std::optional<audio::PlaybackPhase>(transport.state().phase)](
          const audio::PlaybackTransportState& s) mutable {
        const auto e = phaseEvent(before, s.phase, audio::PlaybackPhase::playing, audio::PlaybackPhase::stopped);
        // Stored even when no event follows, and before emitting: playing, paused, stopped gives
        // playbackStopped once, at the last step.
        before = s.phase;
        if (e) self->events_.emit(*e);
      }));
  auto& selection = c.get<library::SongSelection>();
  w->watches_.push_back(const_cast<core::Notifier<std::optional<std::string>>&>(selection.selected())
                            .watch([self, before = selection.selectedId()](const std::optional<std::string>& id) mutable {
                              const bool selected = idSelected(before, id);
                              before = id;
                              if (selected) self->events_.emit(AppEvent::songSelected);
                            }));
  w->watchSetlistEntry(c.get<core::ActiveSetlistEntryId>());
  return w;
}

AppEventWatcher::~AppEventWatcher() {
}

void AppEventWatcher::watchSetlistEntry(core::Notifier<std::optional<std::string>>& activeEntry) {
  // Clearing the id emits nothing but is remembered, so returning to the same entry afterwards is
  // reported again.
  watches_.push_back(activeEntry.watch([this, before = activeEntry.state()](const std::optional<std::string>& id) mutable {
    const bool changed = idSelected(before, id);
    before = id;
    if (changed) events_.emit(AppEvent::setlistEntryChanged);
  }));
}

}  // namespace qzv::controls
