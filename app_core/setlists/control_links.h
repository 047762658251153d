// The control actions that act on the set list being performed (footswitches, MIDI, OSC and keys):
// steps, jumps, and making an entry the active one go to the stage run; a transposition of the song
// on screen that lives on the entry being performed is stored on that entry.
#pragma once

namespace qzv::core {
class Container;
}

namespace qzv::setlists {

void registerSetlistControlActions(core::Container& container);

}  // namespace qzv::setlists
