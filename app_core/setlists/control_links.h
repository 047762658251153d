// What the set lists give the control actions and the song actions (footswitches, MIDI, OSC and
// keys): steps, jumps, and making an entry the active one go to the stage run; a transposition of
// the song on screen that lives on the entry being performed is stored on that entry. The
// composition root registers both.
#pragma once

#include "controls/control_seams.h"
#include "library/song_action_seams.h"

namespace qzv::core {
class Container;
}

namespace qzv::setlists {

class SetlistRunStepping : public controls::SetlistStepping {
 public:
  explicit SetlistRunStepping(core::Container& container) : container_(container) {}
  void stepEntry(int delta) override;
  void jumpToFirstEntry() override;
  void jumpToLastEntry() override;
  void setActiveEntry(const std::string& entryId) override;
  bool stepShownEntry(int delta) override;

 private:
  core::Container& container_;
};

class SetlistEntryTransposeStore : public library::SetlistEntryTranspose {
 public:
  explicit SetlistEntryTransposeStore(core::Container& container) : container_(container) {}
  core::Task<void> storeEntryTranspose(std::string entryId, int steps) override;

 private:
  core::Container& container_;
};

}  // namespace qzv::setlists
