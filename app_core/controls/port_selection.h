// The ports and endpoints the device panels list, with the ones the user ticked: MIDI ports of the
// MIDI service and OSC endpoints of the OSC transport. Ticking connects (or disconnects) and
// remembers the choice (MIDI by port name, OSC by endpoint id) so that the controllers reconnect it
// at the next start; switching a control off disconnects everything without forgetting it.
#pragma once

#include <sigc++/connection.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "controls/midi/midi_control_listener.h"
#include "controls/osc/osc_input_controller.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "core/notifier.h"

namespace qzv::core {
class Container;
}

namespace qzv::controls {

template <class Port>
struct PortSelection {
  std::vector<Port> inputs;
  std::vector<Port> outputs;
  std::set<std::string> connectedInputIds;
  std::set<std::string> connectedOutputIds;
  bool operator==(const PortSelection&) const = default;
};
using MidiPortSelection = PortSelection<MidiPort>;
using OscPortSelection = PortSelection<OscEndpoint>;

enum class SelectionPhase { loading, data, error };

template <class Port>
struct PortSelectionState {
  SelectionPhase phase = SelectionPhase::data;
  PortSelection<Port> selection;
  std::string error;
  bool operator==(const PortSelectionState&) const = default;
};

// Keeps a stored list of texts as a sorted set: adds or removes one, writes only a change. Writes
// of one key run one after another.
core::Task<void> rememberInStoredSet(std::string key, std::string value, bool add);

class MidiPortSelectionNotifier : public core::Notifier<PortSelectionState<MidiPort>> {
 public:
  static std::shared_ptr<MidiPortSelectionNotifier> create(core::Container&);
  explicit MidiPortSelectionNotifier(MidiControlListener& listener);
  ~MidiPortSelectionNotifier() override;
  const MidiPortSelection& selection() const { return state().selection; }
  core::Task<void> refresh();
  core::Task<void> toggleInput(MidiPort port);
  core::Task<void> toggleOutput(MidiPort port);

 private:
  core::Task<void> toggle(MidiPort port, bool output);
  core::Task<void> disconnectAll();
  MidiControlListener& listener_;
  bool enabled_ = false;
  core::Connections watches_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  core::Lifetime lifetime_;
};

class OscPortSelectionNotifier : public core::Notifier<PortSelectionState<OscEndpoint>> {
 public:
  static std::shared_ptr<OscPortSelectionNotifier> create(core::Container&);
  OscPortSelectionNotifier(OscInputController& controller, OscSettingsNotifier& settings);
  ~OscPortSelectionNotifier() override;
  const OscPortSelection& selection() const { return state().selection; }
  core::Task<void> refresh();
  core::Task<void> toggleInput(OscEndpoint endpoint);
  core::Task<void> toggleOutput(OscEndpoint endpoint);

 private:
  core::Task<void> toggle(OscEndpoint endpoint, bool output);
  core::Task<void> disconnectAll();
  OscInputController& controller_;
  bool enabled_ = false;
  core::Connections watches_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  core::Lifetime lifetime_;
};

// The panels' panic buttons: nothing while the control is off.
void sendMidiPanicIfEnabled(MidiControlListener& listener);
core::Task<void> sendOscPanic(OscInputController& controller);

}  // namespace qzv::controls
