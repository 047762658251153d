// The display texts of the mapping screens and device panels: MIDI message types and messages,
// OSC messages, actions and triggers, and footswitch keys with their modifier symbols.
#pragma once

#include <string>
#include <string_view>

#include "controls/control_mappings.h"
#include "controls/footswitch.h"
#include "controls/osc/osc_packet.h"

namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::controls {

// "NoteOn", "CC"...; `other` gives the catalog's "Unknown".
std::string midiMessageTypeLabel(const l10n::AppLocalizations& l10n, MidiMessageType type);
// "NoteOn  ch=1  d1=60 v=100"; realtime types by their label alone.
std::string midiMessageText(const l10n::AppLocalizations& l10n, const MidiMessage& message);
// "/x" or "/x  i:1 s:a".
std::string oscMessageText(const OscMessage& message);
std::string triggerLabel(const l10n::AppLocalizations& l10n, FootswitchTrigger trigger);
// "⌘⌃⌥⇧" for the held modifiers, in that order.
std::string modifierSymbols(bool meta, bool ctrl, bool alt, bool shift);
// A row's key: symbols, a blank when there are symbols, then the label (or "0x" and the code);
// "— press Learn —" while no key is learnt.
std::string footswitchKeyText(const l10n::AppLocalizations& l10n, const FootswitchMapping& mapping);
// The last-input line's key: the symbols directly followed by the label.
std::string lastKeyText(const KeyDescriptor& key);
// "Last input: —", "Last input: ⌃0x…" or "Last input: ⌃0x…  →  Double · Next song".
std::string lastInputLine(const l10n::AppLocalizations& l10n, const FootswitchState& state);
// A new mapping's id: the prefix and the wall-clock time in microseconds since 1970.
std::string newMappingId(std::string_view prefix);

}  // namespace qzv::controls
