// MIDI control: the switch, the user's list of MIDI mappings, received messages turned into
// actions (first match in list order, a 50 ms debounce per action), learn mode, app events sent as
// the outbound mappings' messages, and the re-enabling of the ports remembered by name.
#pragma once

#include <sigc++/connection.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "controls/control_mappings.h"
#include "controls/midi/midi_service.h"
#include "core/clock.h"
#include "core/completer.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "core/notifier.h"

namespace qzv::core {
class Container;
}

namespace qzv::controls {

struct MidiControlState {
  bool enabled = false;
  std::vector<MidiMapping> mappings;
  std::optional<MidiMessage> lastMessage;
  std::optional<commands::CommandId> lastAction;
  std::optional<std::string> learnTarget;
  bool operator==(const MidiControlState&) const = default;
};

inline constexpr core::Clock::Duration kMidiDebounce{50};

// The mapping filled from a received message: type, channel, note or controller and device from
// the message; a controller keeps its value as the match, a note matches any velocity.
MidiMapping learnedFrom(const MidiMapping& mapping, const MidiMessage& message);
// Throws core::StateError for an inbound mapping.
MidiMessage buildMidiMessage(const MidiMapping& mapping);

struct MidiControlLinks {
  std::function<core::Task<MappingSetup<MidiMapping>>()> load;
  std::function<core::Task<void>(std::vector<MidiMapping>)> saveMappings;
  std::function<core::Task<void>(bool)> saveEnabled;
  std::function<core::Task<std::pair<std::set<std::string>, std::set<std::string>>>()> loadRememberedPorts;
  std::function<void(commands::CommandId)> dispatch;
};

class MidiControlListener : public core::Notifier<MidiControlState> {
 public:
  static std::shared_ptr<MidiControlListener> create(core::Container&);
  MidiControlListener(MidiService& service, MidiControlLinks links, core::Clock& clock);
  ~MidiControlListener() override;

  core::Task<void> loaded();
  MidiService& service() { return service_; }

  void setEnabled(bool value);
  void setLearnTarget(std::optional<std::string> id);
  void addMapping(MidiMapping mapping);
  void updateMapping(const MidiMapping& mapping);
  void removeMapping(const std::string& id);
  void reorderMappings(MidiMappingDirection direction, int from, int to);
  void onMessage(const MidiMessage& message);
  void emitEvent(MidiAppEvent event);
  core::Task<void> restorePorts();

 private:
  core::Task<void> hydrate();
  void applyEnabled();
  void persist();
  void replace(const std::function<void(MidiControlState&)>& change);

  MidiService& service_;
  MidiControlLinks links_;
  core::Clock& clock_;
  bool hydrated_ = false;
  bool enabledSetBeforeHydration_ = false;
  bool serviceActivated_ = false;
  sigc::connection messages_, setup_;
  core::Connections watches_;
  std::map<commands::CommandId, core::Clock::TimePoint> lastDispatch_;
  core::Completer<void> hydratedSignal_;
  core::Lifetime lifetime_;
};

MidiControlListener& midiControlListener();

core::Task<void> saveMidiMappings(std::vector<MidiMapping> mappings);
core::Task<void> saveMidiControlEnabled(bool value);
// The names of the ports the user connected: (inputs, outputs).
core::Task<std::pair<std::set<std::string>, std::set<std::string>>> loadRememberedMidiPorts();
// Stores them sorted, only when they changed.
core::Task<void> saveRememberedMidiPorts(std::set<std::string> inputs, std::set<std::string> outputs);

}  // namespace qzv::controls
