// The system's raw MIDI devices as the MIDI service sees them: list, connect and disconnect a
// device, send bytes to it, and the streams of received packets (whole messages) and of setup
// changes. `AlsaMidiBackend` is the program's (ALSA raw MIDI, devices named "hw:<card>,<device>").
#pragma once

#include <sigc++/signal.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controls/midi/midi_message.h"

namespace qzv::controls {

struct MidiDeviceRecord {
  std::string id;
  std::string name;
  std::string type;
  bool connected = false;
  int inputPorts = 0;   // the ports the application receives from
  int outputPorts = 0;  // the ports the application sends to
  bool operator==(const MidiDeviceRecord&) const = default;
};

struct MidiPacket {
  Bytes data;
  std::int64_t timestamp = 0;
  MidiDeviceRecord device;
};

class MidiBackend {
 public:
  virtual ~MidiBackend() = default;
  virtual std::vector<MidiDeviceRecord> listDevices() = 0;
  // Throws when the device cannot be opened.
  virtual void connect(const MidiDeviceRecord& device) = 0;
  virtual void disconnect(const MidiDeviceRecord& device) = 0;
  virtual void send(const std::string& deviceId, const Bytes& bytes) = 0;
  // Network sessions do not exist here: throws.
  virtual void setNetworkSessionsEnabled(bool on) = 0;
  sigc::signal<void(const MidiPacket&)>& packets() { return packets_; }
  sigc::signal<void(const std::string&)>& setupChanged() { return setupChanged_; }

 protected:
  sigc::signal<void(const MidiPacket&)> packets_;
  sigc::signal<void(const std::string&)> setupChanged_;
};

// ALSA raw MIDI: cards and devices enumerated with the control interface, each device opened
// non-blocking in the directions it has, its input read on the main loop and assembled into whole
// messages. A device that fails while open is closed and reported ("deviceDisconnected"). Without
// sound devices it lists none (logged once). The device folder is watched, so that a raw MIDI
// device node that appears or goes (a device plugged in or out) is reported ("deviceAdded",
// "deviceRemoved") and the lists follow without a refresh.
class AlsaMidiBackend final : public MidiBackend {
 public:
  explicit AlsaMidiBackend(std::string deviceFolder = "/dev/snd");
  ~AlsaMidiBackend() override;
  std::vector<MidiDeviceRecord> listDevices() override;
  void connect(const MidiDeviceRecord& device) override;
  void disconnect(const MidiDeviceRecord& device) override;
  void send(const std::string& deviceId, const Bytes& bytes) override;
  void setNetworkSessionsEnabled(bool on) override;

 private:
  struct Open;
  void onReadable(const std::string& deviceId);
  void close(const std::string& deviceId, bool lost);
  std::map<std::string, std::unique_ptr<Open>> open_;
  bool loggedNoDevices_ = false;
  struct FolderWatch;
  std::unique_ptr<FolderWatch> watch_;
};

}  // namespace qzv::controls
