// The OSC settings: the UDP listen port, the optional TCP/SLIP listener, the switch for sending and
// the send targets, with their JSON form under "osc.settings_json" and the notifier that loads
// them and saves every change.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/completer.h"
#include "core/enum_list.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::controls {

#define QZV_OSC_PROTOCOL(X) X(udp, "udp") X(tcp, "tcp")
enum class OscProtocol { QZV_OSC_PROTOCOL(QZV_ENUM_MEMBER) };

}  // namespace qzv::controls

namespace qzv::core {
QZV_ENUM_NAMES(controls::OscProtocol, "OscProtocol", QZV_OSC_PROTOCOL)
}  // namespace qzv::core
#undef QZV_OSC_PROTOCOL

namespace qzv::controls {

struct OscTarget {
  std::string id;
  std::string name;
  std::string host;
  int port = 9000;
  OscProtocol protocol = OscProtocol::udp;
  bool operator==(const OscTarget&) const = default;

  // None when "id" or "host" is not a text; other fields of a wrong kind fall back alone.
  static std::optional<OscTarget> fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  // "Name (host:port)".
  std::string label() const;
};

struct OscSettings {
  int listenPort = 8000;
  int tcpListenPort = 8001;
  bool tcpListenEnabled = false;
  std::vector<OscTarget> targets = {defaultTarget()};
  bool outputEnabled = true;
  bool operator==(const OscSettings&) const = default;

  static OscTarget defaultTarget() { return {"default", "Local UDP", "127.0.0.1", 9000, OscProtocol::udp}; }
  // Tolerant: a field of the wrong kind falls back to its default alone; no readable target gives
  // the default target.
  static OscSettings fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
};

inline constexpr const char* kOscSettingsKey = "osc.settings_json";

// A preference document this build cannot read is kept under its key + ".unreadable" before the
// first write over it, once.
core::Task<void> keepUnreadableDocument(const std::string& key);

class OscSettingsNotifier : public core::Notifier<OscSettings> {
 public:
  // Starts the load (not awaited); the defaults hold until it ends.
  static std::shared_ptr<OscSettingsNotifier> create(core::Container&);
  OscSettingsNotifier();
  core::Task<void> loaded();
  // Takes the value at once (when it differs) and writes it.
  core::Task<void> save(OscSettings settings);

 private:
  core::Task<void> load();
  bool unreadable_ = false;
  core::Completer<void> loadedSignal_;
  core::Lifetime lifetime_;
};

OscSettingsNotifier& oscSettings();

}  // namespace qzv::controls
