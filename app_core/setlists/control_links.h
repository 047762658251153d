// The control actions that act on the set list being performed (footswitches, MIDI, OSC and keys):
// steps, jumps, and making an entry the active one go to the stage run.
#pragma once

namespace qzv::core {
class Container;
}

namespace qzv::setlists {

void registerSetlistControlActions(core::Container& container);

}  // namespace qzv::setlists
