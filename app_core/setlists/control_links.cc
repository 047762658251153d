// The stage run behind the set-list control actions.
#include "setlists/control_links.h"

#include "controls/control_actions.h"
#include "core/container.h"
#include "core/task.h"
#include "library/song_actions.h"
#include "setlists/setlist_controller.h"
#include "setlists/setlist_run.h"

namespace qzv::setlists {

void registerSetlistControlActions(core::Container& container) {
  auto& links = container.get<controls::ControlActionDispatcher>().links();
  core::Container* c = &container;
  links.stepSetlistEntry = [c](int delta) {
    core::spawn(c->get<SetlistRun>().stepSetlistEntry(delta), "step the set list", "setlist");
  };
  links.jumpToFirstSetlistEntry = [c] {
    core::spawn(c->get<SetlistRun>().jumpToFirstSetlistEntry(), "jump to the first entry", "setlist");
  };
  links.jumpToLastSetlistEntry = [c] {
    core::spawn(c->get<SetlistRun>().jumpToLastSetlistEntry(), "jump to the last entry", "setlist");
  };
  links.setActiveSetlistEntry = [c](const std::string& entryId) {
    auto& run = c->get<SetlistRun>();
    auto entries = run.selectedEntries();
    if (!entries || !entries->current()) return;
    for (const auto& e : *entries->current())
      if (e.entry.id == entryId) run.selectSongFromList(e);
  };
  // A transposition of the song on screen that lives on the set-list entry being performed.
  container.get<library::SongActionsController>().links().storeSetlistEntryTranspose = [c](std::string entryId,
                                                                                             int steps) {
    return c->get<SetlistController>().setEntryTranspose(std::move(entryId), steps);
  };
}

}  // namespace qzv::setlists
