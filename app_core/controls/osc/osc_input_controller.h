// OSC control: the user's list of OSC mappings, the switch that turns OSC control on, received
// messages turned into actions (first match in list order, a 50 ms debounce per action), learn
// mode, app events sent as the outbound mappings' messages, and the restore of the remembered
// endpoints at start.
#pragma once

#include <sigc++/connection.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "controls/osc/osc_mappings.h"
#include "controls/osc/osc_transport.h"
#include "core/clock.h"
#include "core/completer.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "core/notifier.h"

namespace qzv::core {
class Container;
}

namespace qzv::controls {

struct OscInputState {
  bool enabled = false;
  std::vector<OscMapping> mappings;
  std::optional<OscMessage> lastMessage;
  std::optional<commands::CommandId> lastAction;
  std::optional<std::string> learnTarget;
  bool operator==(const OscInputState&) const = default;
};

inline constexpr core::Clock::Duration kOscDebounce{50};

// What the controller reads and writes outside itself; the program's come from `create`.
struct OscControlLinks {
  std::function<core::Task<std::pair<bool, std::vector<OscMapping>>>()> load;
  std::function<core::Task<void>(std::vector<OscMapping>)> saveMappings;
  std::function<core::Task<void>(bool)> saveEnabled;
  std::function<core::Task<std::pair<std::set<std::string>, std::set<std::string>>>()> loadConnectedEndpoints;
  std::function<void(commands::CommandId)> dispatch;
};

class OscInputController : public core::Notifier<OscInputState> {
 public:
  static std::shared_ptr<OscInputController> create(core::Container&);
  OscInputController(OscTransport& transport, OscControlLinks links, core::Clock& clock);
  ~OscInputController() override;

  core::Task<void> loaded();
  bool hydrated() const { return hydrated_; }
  OscTransport& transport() { return transport_; }

  void setEnabled(bool value);
  void setLearnTarget(std::optional<std::string> id);
  void addMapping(OscMapping mapping);
  void updateMapping(const OscMapping& mapping);
  void removeMapping(const std::string& id);
  void reorderMappings(OscMappingDirection direction, int from, int to);
  void onMessage(const OscMessage& message);
  void emitEvent(OscAppEvent event);

 private:
  core::Task<void> hydrate();
  core::Task<void> restorePorts();
  void applyEnabled();
  void save();
  void replace(const std::function<void(OscInputState&)>& change);

  OscTransport& transport_;
  OscControlLinks links_;
  core::Clock& clock_;
  bool hydrated_ = false;
  bool enabledSetBeforeHydration_ = false;
  bool transportSwitchedOn_ = false;
  sigc::connection subscription_;
  core::Connections watches_;
  std::map<commands::CommandId, core::Clock::TimePoint> lastDispatch_;
  core::Completer<void> hydratedSignal_;
  core::Lifetime lifetime_;
};

OscInputController& oscInputController();

// The preference reads and writes of OSC control.
core::Task<std::pair<bool, std::vector<OscMapping>>> loadOscMappings();
core::Task<void> saveOscMappings(std::vector<OscMapping> mappings);
core::Task<void> saveOscControlEnabled(bool value);
core::Task<std::pair<std::set<std::string>, std::set<std::string>>> loadOscConnectedEndpoints();
// Stores the ticked endpoint ids sorted, only when they changed.
core::Task<void> saveOscConnectedEndpoints(std::set<std::string> inputs, std::set<std::string> outputs);

}  // namespace qzv::controls
