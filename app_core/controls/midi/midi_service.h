// The application's one door to MIDI hardware: lists the devices the backend offers as input and
// output ports, connects a device while any of its ports is enabled (counted per device), turns
// received packets into messages (clock and active sensing only counted, summarised every 2 s) and
// sends messages to the enabled outputs.
#pragma once

#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "controls/midi/midi_backend.h"
#include "core/clock.h"

namespace qzv::core {
class Container;
}

namespace qzv::controls {

class MidiService {
 public:
  // The program's: ALSA raw MIDI.
  static std::shared_ptr<MidiService> create(core::Container&);
  // `backend` is made at activation (one per service, kept until deactivation).
  MidiService(std::function<std::shared_ptr<MidiBackend>()> backend, core::Clock& clock);
  ~MidiService();

  bool active() const { return active_; }
  void setActive(bool active);
  std::vector<MidiPort> listInputs();
  std::vector<MidiPort> listOutputs();
  std::set<std::string> enabledInputIds() const;
  std::set<std::string> enabledOutputIds() const;
  // False when the port is not enabled now: inactive, not an input (output) port, or its device
  // could not be found or opened (it is then left disabled).
  bool enableInput(const MidiPort& port);
  void disableInput(const MidiPort& port);
  bool enableOutput(const MidiPort& port);
  void disableOutput(const MidiPort& port);
  // To `target` (a device id) when it is an enabled output, or with none to every enabled output.
  // Throws core::StateError for a message of type `other`.
  void send(const MidiMessage& message, const std::optional<std::string>& target = std::nullopt);
  sigc::signal<void(const MidiMessage&)>& messages() { return messages_; }
  sigc::signal<void()>& setupChanged() { return setupChanged_; }
  void dispose();

  // The devices connected now and their counts; for tests and the panel.
  const std::map<std::string, int>& deviceRefs() const { return refs_; }

 private:
  void activate();
  void deactivate();
  void onRx(const MidiPacket& packet);
  std::optional<MidiDeviceRecord> findDevice(const std::string& id);
  bool acquire(const std::string& id);
  bool enable(const MidiPort& port, MidiPortKind kind);
  void release(const std::string& id);
  void startNoiseWindow();
  void stopNoiseWindow();
  std::vector<MidiPort> ports(bool inputs);

  std::function<std::shared_ptr<MidiBackend>()> makeBackend_;
  core::Clock& clock_;
  bool active_ = false;
  std::shared_ptr<MidiBackend> backend_;
  std::set<std::string> inputs_, outputs_;
  std::map<std::string, int> refs_;
  int clockCount_ = 0, sensingCount_ = 0;
  core::Timer noise_;
  sigc::connection rx_, setup_;
  sigc::signal<void(const MidiMessage&)> messages_;
  sigc::signal<void()> setupChanged_;
};

MidiService& midiService();

// The one MIDI panic: controllers 123 (all notes off) and 120 (all sound off), value 0, on every
// channel, to every enabled output: 32 messages in order.
void sendMidiPanic(MidiService& service);

}  // namespace qzv::controls
