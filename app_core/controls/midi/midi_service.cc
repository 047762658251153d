// The MIDI service over a backend.
#include "controls/midi/midi_service.h"

#include "core/container.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::controls {

namespace {

// Connects the app to MIDI devices through a backend that exists only while the service is active.
// Enabling a port adds its bare device id to the input or output set and takes a reference on the
// device, so both directions share one connection, closed with the last reference. Received
// packets are filtered by the input set, trimmed, parsed and emitted as messages, while clock and
// active sensing are only counted. Sending goes to the enabled outputs. Ports can be enabled only
// after activation, and deactivation forgets them all.
constexpr const char* kMidiServiceChannel = "midi";

std::string withPrefix(MidiPortKind kind, const std::string& id) {
  return (kind == MidiPortKind::input ? "in:" : "out:") + id;
}

}  // namespace

std::shared_ptr<MidiService> MidiService::create(core::Container& c) {
  // Only a factory is passed, so no ALSA backend is created until the service is first activated.
  return std::make_shared<MidiService>([] { return std::make_shared<AlsaMidiBackend>(); }, c.get<core::Clock>());
}

MidiService& midiService() { return core::Container::global().get<MidiService>(); }

MidiService::MidiService(std::function<std::shared_ptr<MidiBackend>()> backend, core::Clock& clock)
    : makeBackend_(std::move(backend)), clock_(clock) {}

// Both handlers capture this, so they must be cut before the members go away.
MidiService::~MidiService() {
  rx_.disconnect();
  setup_.disconnect();
}

void MidiService::setActive(bool active) {
  if (active == active_) return;
  // The flag changes before the work starts: packets are accepted as soon as activation connects
  // the handler, and refused during the whole of deactivation.
  active_ = active;
  if (active) {
    activate();
  } else {
    deactivate();
  }
}

void MidiService::activate() {
  if (backend_) return;
  backend_ = makeBackend_();
  diagnostics::logAdvanced(kMidiServiceChannel, "plugin active");
  rx_ = backend_->packets().connect([this](const MidiPacket& p) { onRx(p); });
  setup_ = backend_->setupChanged().connect([this](const std::string& reason) {
    if (!active_) return;
    diagnostics::logAdvanced(kMidiServiceChannel, "setup changed", {{"reason", reason}});
    setupChanged_.emit();
  });
  // Network sessions are optional: a backend that throws here is logged, and the service stays
  // active for its other devices.
  try {
    backend_->setNetworkSessionsEnabled(true);
    diagnostics::logAdvanced(kMidiServiceChannel, "network session enabled");
  } catch (...) {
    diagnostics::logAdvanced(kMidiServiceChannel, "network session unsupported",
                             {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
  }
}

// Drops every port and reference, then the handlers and the backend. It also works with no
// backend, as when dispose follows an earlier deactivation.
void MidiService::deactivate() {
  stopNoiseWindow();
  inputs_.clear();
  outputs_.clear();
  // The counts are moved out first, so refs_ is already empty while devices are being closed. How
  // many references a device had no longer matters; each is disconnected once.
  const auto refs = std::exchange(refs_, {});
  for (const auto& [id, count] : refs) {
    // A failure on one device must not keep the others open or stop the rest of the shutdown.
    try {
      if (auto d = findDevice(id); d && backend_) backend_->disconnect(*d);
    } catch (...) {
    }
  }
  rx_.disconnect();
  setup_.disconnect();
  if (backend_) {
    try {
      backend_->setNetworkSessionsEnabled(false);
    } catch (...) {
    }
    // The backend goes last because findDevice and disconnect above still need it; the next
    // activation makes a new one.
    backend_.reset();
  }
  diagnostics::logAdvanced(kMidiServiceChannel, "plugin inactive");
}

void MidiService::dispose() {
  diagnostics::logAdvanced(kMidiServiceChannel, "service dispose",
                           {{"refs", refs_.size()}, {"inputs", inputs_.size()}, {"outputs", outputs_.size()}});
  active_ = false;
  deactivate();
}

void MidiService::onRx(const MidiPacket& packet) {
  if (!active_) return;
  const std::string& id = packet.device.id;
  // A device connected for its output alone can still deliver packets, so the connection by itself
  // is not enough to accept them.
  if (!inputs_.count(id)) {
    diagnostics::logAdvanced(kMidiServiceChannel, "rx ignored (input disabled)", {{"device_id", id}, {"bytes", midiBytesHex(packet.data)}});
    return;
  }
  const Bytes trimmed = trimMidiPacket(packet.data);
  // Active sensing (0xFE) has no message type and would count as unparsable below, so it is taken
  // out before parsing.
  if (!trimmed.empty() && trimmed[0] == 0xFE) {
    ++sensingCount_;
    return;
  }
  auto message = parseMidiMessage(trimmed);
  if (!message) {
    // Leftover bytes from 0xF8 up, such as 0xFF, are expected realtime traffic and get the
    // advanced log; anything else that fails to parse goes to the basic one.
    if (trimmed.empty() || trimmed[0] < 0xF8) {
      diagnostics::logBasic(kMidiServiceChannel, "rx unparsable",
                            {{"device_id", id}, {"bytes", midiBytesHex(packet.data)}, {"len", packet.data.size()}});
    } else {
      diagnostics::logAdvanced(kMidiServiceChannel, "rx realtime ignored", {{"device_id", id}, {"bytes", midiBytesHex(trimmed)}});
    }
    return;
  }
  // Clock arrives many times per beat, so it is neither logged singly nor emitted. Start, continue
  // and stop do reach the listeners.
  if (message->type == MidiMessageType::clock) {
    ++clockCount_;
    return;
  }
  message->deviceId = id;
  diagnostics::logBasic(kMidiServiceChannel, "rx",
                        {{"device_id", id},
                         {"type", std::string(core::enumName(message->type))},
                         {"channel", message->channel},
                         {"data1", message->data1},
                         {"data2", message->data2.value_or(-1)},
                         {"bytes", midiBytesHex(trimmed)}});
  messages_.emit(*message);
}

std::vector<MidiPort> MidiService::ports(bool inputs) {
  std::vector<MidiPort> out;
  if (!active_ || !backend_) return out;
  for (const auto& d : backend_->listDevices()) {
    // A device with ports in both directions appears in both lists, told apart by the "in:" or
    // "out:" prefix.
    if ((inputs ? d.inputPorts : d.outputPorts) == 0) continue;
    out.push_back({withPrefix(inputs ? MidiPortKind::input : MidiPortKind::output, d.id), d.name});
  }
  return out;
}

std::vector<MidiPort> MidiService::listInputs() { return ports(true); }
std::vector<MidiPort> MidiService::listOutputs() { return ports(false); }

// The sets hold bare device ids; the prefix is put back so that the result can be compared with
// MidiPort::id.
std::set<std::string> MidiService::enabledInputIds() const {
  std::set<std::string> out;
  for (const auto& id : inputs_) out.insert("in:" + id);
  return out;
}

std::set<std::string> MidiService::enabledOutputIds() const {
  std::set<std::string> out;
  for (const auto& id : outputs_) out.insert("out:" + id);
  return out;
}

// Asks the backend for its list on each call, so a device that has been unplugged is not found
// even if it still has references.
std::optional<MidiDeviceRecord> MidiService::findDevice(const std::string& id) {
  if (!backend_) return std::nullopt;
  for (auto& d : backend_->listDevices()) {
    if (d.id == id) return d;
  }
  return std::nullopt;
}

bool MidiService::enableInput(const MidiPort& port) { return enable(port, MidiPortKind::input); }
bool MidiService::enableOutput(const MidiPort& port) { return enable(port, MidiPortKind::output); }

// Returns whether the port is enabled afterwards. An inactive service, a malformed id or an id of
// the other direction gives false.
bool MidiService::enable(const MidiPort& port, MidiPortKind kind) {
  if (!active_) return false;
  const auto parsed = parseMidiPortId(port.id);
  if (!parsed || parsed->second != kind) return false;
  const bool input = kind == MidiPortKind::input;
  auto& set = input ? inputs_ : outputs_;
  // Enabling a port twice takes no second reference, so a single disable is enough to undo it.
  if (!set.insert(parsed->first).second) return true;
  diagnostics::logBasic(kMidiServiceChannel, input ? "enable input" : "enable output",
                        {{"device_id", parsed->first}, {input ? "inputs_total" : "outputs_total", set.size()}});
  if (acquire(parsed->first)) return true;
  // Undoes the insertion above, so an id stays in the set only if it holds a reference.
  set.erase(parsed->first);
  return false;
}

void MidiService::disableInput(const MidiPort& port) {
  const auto parsed = parseMidiPortId(port.id);
  // The erase doubles as the check that the port was enabled; without it a repeated call would
  // release a reference that belongs to the device's output.
  if (!parsed || parsed->second != MidiPortKind::input || !inputs_.erase(parsed->first)) return;
  diagnostics::logBasic(kMidiServiceChannel, "disable input", {{"device_id", parsed->first}, {"inputs_total", inputs_.size()}});
  release(parsed->first);
}

void MidiService::disableOutput(const MidiPort& port) {
  const auto parsed = parseMidiPortId(port.id);
  if (!parsed || parsed->second != MidiPortKind::output || !outputs_.erase(parsed->first)) return;
  diagnostics::logBasic(kMidiServiceChannel, "disable output", {{"device_id", parsed->first}, {"outputs_total", outputs_.size()}});
  release(parsed->first);
}

// Takes one reference on a device and connects it on the first. Enabling input and then output of
// one device counts 1, then 2, with a single connect. On failure the count is left untouched.
bool MidiService::acquire(const std::string& id) {
  const int n = refs_.count(id) ? refs_[id] : 0;
  if (n == 0) {
    const auto device = findDevice(id);
    if (!device) {
      diagnostics::logBasic(kMidiServiceChannel, "connect failed: device not found", {{"device_id", id}});
      return false;
    }
    diagnostics::logBasic(kMidiServiceChannel, "connect device",
                          {{"device_id", id},
                           {"type", device->type},
                           {"receive_ports", device->inputPorts},
                           {"send_ports", device->outputPorts}});
    try {
      backend_->connect(*device);
    } catch (...) {
      // A device that cannot be opened is not counted as connected: its port stays disabled.
      diagnostics::logBasic(kMidiServiceChannel, "connect failed",
                            {{"device_id", id}, {"kind", diagnostics::classifyErrorKind(std::current_exception())}});
      return false;
    }
    startNoiseWindow();
  }
  refs_[id] = n + 1;
  return true;
}

void MidiService::release(const std::string& id) {
  auto it = refs_.find(id);
  if (it != refs_.end() && it->second > 1) {
    --it->second;
    return;
  }
  // The reference is dropped even if the device has vanished, so that enabling it after it returns
  // connects it again.
  if (it != refs_.end()) refs_.erase(it);
  if (const auto device = findDevice(id)) {
    diagnostics::logBasic(kMidiServiceChannel, "disconnect device", {{"device_id", id}, {"type", device->type}});
    if (backend_) backend_->disconnect(*device);
  } else {
    diagnostics::logAdvanced(kMidiServiceChannel, "disconnect: device gone before close", {{"device_id", id}});
  }
  if (refs_.empty()) stopNoiseWindow();
}

void MidiService::startNoiseWindow() {
  // One timer serves all devices, so a second connection must not restart the window.
  if (noise_.active()) return;
  noise_.startPeriodic(
      core::Clock::Duration(2000),
      [this] {
        if (clockCount_ > 0 || sensingCount_ > 0) {
          diagnostics::logAdvanced(kMidiServiceChannel, "rx noise (2s window)", {{"clock", clockCount_}, {"active_sensing", sensingCount_}});
        }
        // Counts are per window, not running totals; a window with neither kind of byte logs
        // nothing.
        clockCount_ = sensingCount_ = 0;
      },
      clock_);
}

void MidiService::stopNoiseWindow() {
  noise_.cancel();
  clockCount_ = sensingCount_ = 0;
}

// Without a target the message goes to every enabled output. A target is a bare device id, without
// "out:", and is skipped unless that output is enabled.
void MidiService::send(const MidiMessage& message, const std::optional<std::string>& target) {
  if (!active_) return;
  std::vector<std::string> targets;
  if (!target) {
    targets.assign(outputs_.begin(), outputs_.end());
  } else if (outputs_.count(*target)) {
    targets.push_back(*target);
  }
  const std::string name(core::enumName(message.type));
  if (targets.empty()) {
    diagnostics::logAdvanced(kMidiServiceChannel, "tx skipped: no outputs", {{"type", name}, {"target", target.value_or("broadcast")}});
    return;
  }
  // Throws core::StateError for a message of type other, but only once there is a target, because
  // the empty case has already returned.
  const Bytes bytes = message.toBytes();
  diagnostics::logAdvanced(kMidiServiceChannel, "tx",
                           {{"type", name},
                            {"channel", message.channel},
                            {"data1", message.data1},
                            {"data2", message.data2.value_or(-1)},
                            {"bytes", midiBytesHex(bytes)},
                            {"target", target.value_or("broadcast")},
                            {"targets_n", targets.size()}});
  if (!backend_) return;
  for (const auto& id : targets) {
    // Each target has its own try, so one failing device does not keep the message from the rest.
    try {
      backend_->send(id, bytes);
    } catch (...) {
      diagnostics::logBasic(kMidiServiceChannel, "tx failed",
                            {{"device_id", id}, {"kind", diagnostics::classifyErrorKind(std::current_exception())}});
    }
  }
}

void sendMidiPanic(MidiService& service) {
  for (int channel = 1; channel <= 16; ++channel) {
    // Controllers 123 (all notes off) and 120 (all sound off) go out on all 16 channels, 32
    // messages to each enabled output; 120 also silences what is still fading after 123.
    for (int controller : {123, 120}) {
      service.send(MidiMessage{MidiMessageType::controlChange, channel, controller, 0, std::nullopt});
    }
  }
}

}  // namespace qzv::controls
