// ALSA raw MIDI devices.
#include <alsa/asoundlib.h>
#include <gio/gio.h>
#include <glib-unix.h>

#include <string_view>

#include "controls/midi/midi_backend.h"
#include "core/errors.h"
#include "diagnostics/log.h"

namespace qzv::controls {

namespace {

constexpr const char* kAlsaChannel = "midi";

// How many subdevices a device has in one direction (0: none).
int subdevices(snd_ctl_t* ctl, int device, snd_rawmidi_stream_t stream) {
  snd_rawmidi_info_t* info = nullptr;
  snd_rawmidi_info_alloca(&info);
  snd_rawmidi_info_set_device(info, static_cast<unsigned>(device));
  snd_rawmidi_info_set_subdevice(info, 0);
  snd_rawmidi_info_set_stream(info, stream);
  if (snd_ctl_rawmidi_info(ctl, info) < 0) return 0;
  return static_cast<int>(snd_rawmidi_info_get_subdevices_count(info));
}

std::string deviceName(snd_ctl_t* ctl, int device) {
  snd_rawmidi_info_t* info = nullptr;
  snd_rawmidi_info_alloca(&info);
  snd_rawmidi_info_set_device(info, static_cast<unsigned>(device));
  for (auto stream : {SND_RAWMIDI_STREAM_INPUT, SND_RAWMIDI_STREAM_OUTPUT}) {
    snd_rawmidi_info_set_stream(info, stream);
    if (snd_ctl_rawmidi_info(ctl, info) >= 0) return snd_rawmidi_info_get_name(info);
  }
  return {};
}

}  // namespace

struct AlsaMidiBackend::Open {
  MidiDeviceRecord record;
  snd_rawmidi_t* in = nullptr;
  snd_rawmidi_t* out = nullptr;
  std::vector<guint> sources;
  MidiStreamAssembler assembler;
  ~Open() {
    for (auto s : sources) g_source_remove(s);
    if (in) snd_rawmidi_close(in);
    if (out) snd_rawmidi_close(out);
  }
};

// The device folder's monitor: raw MIDI nodes are named "midiC<card>D<device>".
struct AlsaMidiBackend::FolderWatch {
  GFileMonitor* monitor = nullptr;
  gulong handler = 0;
  ~FolderWatch() {
    if (!monitor) return;
    g_signal_handler_disconnect(monitor, handler);
    g_file_monitor_cancel(monitor);
    g_object_unref(monitor);
  }
};

AlsaMidiBackend::AlsaMidiBackend(std::string deviceFolder) : watch_(std::make_unique<FolderWatch>()) {
  GFile* folder = g_file_new_for_path(deviceFolder.c_str());
  GError* error = nullptr;
  watch_->monitor = g_file_monitor_directory(folder, G_FILE_MONITOR_NONE, nullptr, &error);
  g_object_unref(folder);
  if (!watch_->monitor) {
    diagnostics::logAdvanced(kAlsaChannel, "device folder not watched",
                             {{"folder", deviceFolder}, {"error", error ? error->message : ""}});
    if (error) g_error_free(error);
    return;
  }
  watch_->handler = g_signal_connect(
      watch_->monitor, "changed",
      G_CALLBACK(+[](GFileMonitor*, GFile* file, GFile*, GFileMonitorEvent event, gpointer self) {
        if (event != G_FILE_MONITOR_EVENT_CREATED && event != G_FILE_MONITOR_EVENT_DELETED) return;
        char* name = g_file_get_basename(file);
        const bool midiNode = name && std::string_view(name).starts_with("midiC");
        g_free(name);
        if (!midiNode) return;
        static_cast<AlsaMidiBackend*>(self)->setupChanged_.emit(event == G_FILE_MONITOR_EVENT_CREATED ? "deviceAdded"
                                                                                                      : "deviceRemoved");
      }),
      this);
}

AlsaMidiBackend::~AlsaMidiBackend() = default;

std::vector<MidiDeviceRecord> AlsaMidiBackend::listDevices() {
  std::vector<MidiDeviceRecord> out;
  int card = -1;
  bool anyCard = false;
  while (snd_card_next(&card) >= 0 && card >= 0) {
    anyCard = true;
    snd_ctl_t* ctl = nullptr;
    const std::string cardName = "hw:" + std::to_string(card);
    if (snd_ctl_open(&ctl, cardName.c_str(), 0) < 0) continue;
    int device = -1;
    while (snd_ctl_rawmidi_next_device(ctl, &device) >= 0 && device >= 0) {
      MidiDeviceRecord r;
      r.id = cardName + "," + std::to_string(device);
      r.name = deviceName(ctl, device);
      if (r.name.empty()) r.name = r.id;
      r.type = "native";
      r.inputPorts = subdevices(ctl, device, SND_RAWMIDI_STREAM_INPUT);
      r.outputPorts = subdevices(ctl, device, SND_RAWMIDI_STREAM_OUTPUT);
      r.connected = open_.count(r.id) > 0;
      out.push_back(std::move(r));
    }
    snd_ctl_close(ctl);
  }
  if (!anyCard && !loggedNoDevices_) {
    loggedNoDevices_ = true;
    diagnostics::logBasic(kAlsaChannel, "no sound devices: no MIDI ports");
  }
  return out;
}

void AlsaMidiBackend::connect(const MidiDeviceRecord& device) {
  if (open_.count(device.id)) return;
  auto open = std::make_unique<Open>();
  open->record = device;
  const int err = snd_rawmidi_open(device.inputPorts > 0 ? &open->in : nullptr,
                                   device.outputPorts > 0 ? &open->out : nullptr, device.id.c_str(),
                                   SND_RAWMIDI_NONBLOCK);
  if (err < 0) throw core::StateError("cannot open MIDI device " + device.id + ": " + snd_strerror(err));
  if (open->in) {
    const int count = snd_rawmidi_poll_descriptors_count(open->in);
    std::vector<pollfd> fds(static_cast<std::size_t>(std::max(count, 0)));
    snd_rawmidi_poll_descriptors(open->in, fds.data(), static_cast<unsigned>(fds.size()));
    struct Closure {
      AlsaMidiBackend* self;
      std::string id;
    };
    for (const auto& fd : fds) {
      open->sources.push_back(g_unix_fd_add_full(
          G_PRIORITY_DEFAULT, fd.fd, static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP),
          +[](gint, GIOCondition, gpointer data) -> gboolean {
            auto* c = static_cast<Closure*>(data);
            c->self->onReadable(c->id);
            return G_SOURCE_CONTINUE;
          },
          new Closure{this, device.id}, [](gpointer data) { delete static_cast<Closure*>(data); }));
    }
  }
  open_[device.id] = std::move(open);
}

void AlsaMidiBackend::disconnect(const MidiDeviceRecord& device) { close(device.id, false); }

void AlsaMidiBackend::close(const std::string& deviceId, bool lost) {
  auto it = open_.find(deviceId);
  if (it == open_.end()) return;
  auto gone = std::move(it->second);
  open_.erase(it);
  // The read source that called us is removed with it; GLib allows removing the current source.
  gone.reset();
  if (lost) diagnostics::logBasic(kAlsaChannel, "device lost", {{"device_id", deviceId}});
  setupChanged_.emit(lost ? "deviceDisconnected" : "deviceClosed");
}

void AlsaMidiBackend::onReadable(const std::string& deviceId) {
  auto it = open_.find(deviceId);
  if (it == open_.end() || !it->second->in) return;
  std::uint8_t buffer[1024];
  const auto n = snd_rawmidi_read(it->second->in, buffer, sizeof buffer);
  if (n == -EAGAIN) return;
  if (n <= 0) {
    close(deviceId, true);
    return;
  }
  const MidiDeviceRecord record = it->second->record;
  const auto now = g_get_monotonic_time();
  std::vector<Bytes> messages;
  it->second->assembler.feed(buffer, static_cast<std::size_t>(n), [&](const Bytes& m) { messages.push_back(m); });
  for (auto& m : messages) packets_.emit(MidiPacket{std::move(m), now, record});
}

void AlsaMidiBackend::send(const std::string& deviceId, const Bytes& bytes) {
  auto it = open_.find(deviceId);
  if (it == open_.end() || !it->second->out) throw core::StateError("MIDI device " + deviceId + " is not open for output");
  const auto n = snd_rawmidi_write(it->second->out, bytes.data(), bytes.size());
  if (n < 0) {
    const std::string error = snd_strerror(static_cast<int>(n));
    if (n != -EAGAIN) close(deviceId, true);
    throw core::StateError("MIDI write to " + deviceId + " failed: " + error);
  }
}

void AlsaMidiBackend::setNetworkSessionsEnabled(bool) {
  throw core::StateError("network MIDI sessions are not available on this system");
}

}  // namespace qzv::controls
