// The set lists' side of the control actions and of the song actions.
#include "setlists/control_links.h"

#include "core/container.h"
#include "core/task.h"
#include "setlists/setlist_controller.h"
#include "setlists/setlist_run.h"

namespace qzv::setlists {

// Hands control actions to the stage run and transpositions to the set-list controller, looking
// each up in the container at the time of the call. Steps and jumps are spawned as tasks, so the
// caller does not wait for them, while stepShownEntry returns the run's answer directly.
void SetlistRunStepping::stepEntry(int delta) {
  core::spawn(container_.get<SetlistRun>().stepSetlistEntry(delta), "step the set list", "setlist");
}

void SetlistRunStepping::jumpToFirstEntry() {
  core::spawn(container_.get<SetlistRun>().jumpToFirstSetlistEntry(), "jump to the first entry", "setlist");
}

void SetlistRunStepping::jumpToLastEntry() {
  core::spawn(container_.get<SetlistRun>().jumpToLastSetlistEntry(), "jump to the last entry", "setlist");
}

void SetlistRunStepping::setActiveEntry(const std::string& entryId) {
  auto& run = container_.get<SetlistRun>();
  auto entries = run.selectedEntries();
  // Does nothing while there are no entries or they are not read yet; an id that matches no entry
  // changes nothing either.
  if (!entries || !entries->current()) return;
  for (const auto& e : *entries->current())
    if (e.entry.id == entryId) run.selectSongFromList(e);
}

bool SetlistRunStepping::stepShownEntry(int delta) { return container_.get<SetlistRun>().stepShownEntry(delta); }

core::Task<void> SetlistEntryTransposeStore::storeEntryTranspose(std::string entryId, int steps) {
  return container_.get<SetlistController>().setEntryTranspose(std::move(entryId), steps);
}

}  // namespace qzv::setlists
