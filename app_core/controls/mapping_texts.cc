// Display texts of the mapping screens and device panels.
#include "controls/mapping_texts.h"

#include <chrono>

#include "core/clock.h"
#include "l10n/messages/control_actions.h"
#include "l10n/messages/mapping.h"

namespace qzv::controls {

std::string midiMessageTypeLabel(const l10n::AppLocalizations& catalog, MidiMessageType type) {
  switch (type) {
    case MidiMessageType::noteOff: return "NoteOff";
    case MidiMessageType::noteOn: return "NoteOn";
    case MidiMessageType::controlChange: return "CC";
    case MidiMessageType::programChange: return "PC";
    case MidiMessageType::clock: return "Clock";
    case MidiMessageType::start: return "Start";
    case MidiMessageType::continueMsg: return "Continue";
    case MidiMessageType::stop: return "Stop";
    case MidiMessageType::other: break;
  }
  return std::string(l10n::MappingMessages(catalog).midiMappingUnrecognisedType());
}

std::string midiMessageText(const l10n::AppLocalizations& catalog, const MidiMessage& m) {
  std::string out = midiMessageTypeLabel(catalog, m.type);
  if (isRealtimeType(m.type)) return out;
  out += "  ch=" + std::to_string(m.channel) + "  d1=" + std::to_string(m.data1);
  if (m.data2) out += " v=" + std::to_string(*m.data2);
  return out;
}

std::string oscMessageText(const OscMessage& m) {
  std::string out = m.address;
  for (std::size_t i = 0; i < m.args.size(); ++i) out += (i ? " " : "  ") + m.args[i].text();
  return out;
}

std::string triggerLabel(const l10n::AppLocalizations& catalog, FootswitchTrigger trigger) {
  const l10n::ControlActionsMessages t(catalog);
  switch (trigger) {
    case FootswitchTrigger::single: return std::string(t.gestureSingle());
    case FootswitchTrigger::doubleTap: return std::string(t.gestureDoubleTap());
    case FootswitchTrigger::longHold: return std::string(t.gestureLongHold());
  }
  return {};
}

std::string modifierSymbols(bool meta, bool ctrl, bool alt, bool shift) {
  std::string out;
  if (meta) out += "⌘";
  if (ctrl) out += "⌃";
  if (alt) out += "⌥";
  if (shift) out += "⇧";
  return out;
}

std::string footswitchKeyText(const l10n::AppLocalizations& catalog, const FootswitchMapping& m) {
  if (m.physicalKeyId == 0) return std::string(l10n::MappingMessages(catalog).footswitchPressLearn());
  const std::string symbols = modifierSymbols(m.meta, m.ctrl, m.alt, m.shift);
  const std::string label = m.logicalKeyLabel.empty() ? physicalKeyLabel(m.physicalKeyId) : m.logicalKeyLabel;
  return symbols.empty() ? label : symbols + " " + label;
}

std::string lastKeyText(const KeyDescriptor& k) { return modifierSymbols(k.meta, k.ctrl, k.alt, k.shift) + k.label; }

std::string lastInputLine(const l10n::AppLocalizations& catalog, const FootswitchState& s) {
  const l10n::MappingMessages t(catalog);
  if (!s.lastKey) return std::string(t.footswitchLastInputNone());
  if (!s.lastAction || !s.lastTrigger) return t.footswitchLastInput(lastKeyText(*s.lastKey));
  return t.footswitchLastInputDispatched(lastKeyText(*s.lastKey), triggerLabel(catalog, *s.lastTrigger),
                                         commands::commandLabel(*s.lastAction, catalog));
}

std::string newMappingId(std::string_view prefix) {
  const auto now = core::clock().wallNow().time_since_epoch();
  return std::string(prefix) + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

}  // namespace qzv::controls
