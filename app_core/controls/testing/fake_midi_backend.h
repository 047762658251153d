// A MIDI backend of test devices: listed as given, connects counted (or refused), sent bytes
// recorded, packets and setup changes injected by the test. Test code only.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "controls/midi/midi_backend.h"
#include "core/errors.h"

namespace qzv::controls::testing {

class FakeMidiBackend final : public MidiBackend {
 public:
  std::vector<MidiDeviceRecord> devices;
  std::map<std::string, int> connects, disconnects;
  std::set<std::string> refuse;  // device ids whose connect fails
  std::vector<std::pair<std::string, Bytes>> sent;

  std::vector<MidiDeviceRecord> listDevices() override { return devices; }
  void connect(const MidiDeviceRecord& d) override {
    if (refuse.count(d.id)) throw core::StateError("cannot open " + d.id);
    ++connects[d.id];
  }
  void disconnect(const MidiDeviceRecord& d) override { ++disconnects[d.id]; }
  void send(const std::string& id, const Bytes& bytes) override { sent.emplace_back(id, bytes); }
  void setNetworkSessionsEnabled(bool) override { throw core::StateError("no network sessions"); }

  void receive(const std::string& deviceId, Bytes data) {
    for (const auto& d : devices) {
      if (d.id == deviceId) packets_.emit(MidiPacket{std::move(data), 0, d});
    }
  }
  void unplug(const std::string& deviceId) {
    std::erase_if(devices, [&](const MidiDeviceRecord& d) { return d.id == deviceId; });
    setupChanged_.emit("deviceDisconnected");
  }
  static MidiDeviceRecord device(std::string id, std::string name, int in = 1, int out = 1) {
    return {std::move(id), std::move(name), "native", false, in, out};
  }
};

}  // namespace qzv::controls::testing
