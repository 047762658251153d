// An OSC transport without sockets: its endpoints follow the settings, sends are recorded, and
// the test delivers received messages. Test code only.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controls/osc/osc_transport.h"

namespace qzv::controls::testing {

// Replaces the network with plain lists: applySettings() rebuilds the endpoints and only then
// emits endpointsChanged, so a notifier that lists again on that signal sees the new ones.
// receive() passes a message on whatever the active and paused flags say.
class InMemoryOscTransport final : public OscTransport {
 public:
  void setActive(bool active) override { active_ = active; }
  void setPaused(bool paused) override { paused_ = paused; }
  core::Task<void> applySettings(OscSettings s) override {
    inputs_ = {{udpInputId(s), "UDP " + std::to_string(s.listenPort)}};
    if (s.tcpListenEnabled) inputs_.push_back({tcpInputId(s), "TCP " + std::to_string(s.tcpListenPort)});
    outputs_.clear();
    for (const auto& t : s.targets) outputs_.push_back({t.id, t.label()});
    endpointsChanged_.emit();
    co_return;
  }
  std::vector<OscEndpoint> listInputs() const override { return inputs_; }
  std::vector<OscEndpoint> listOutputs() const override { return outputs_; }
  core::Task<void> send(OscMessage message, std::optional<std::string> targetId) override {
    // Without a target, one enabled output is enough; with a target, that very output must be
    // enabled. If only a is enabled, a send to a or to no target is recorded once, and a send to b
    // is dropped without an error.
    if ((!targetId && !enabledOutputs_.empty()) || (targetId && enabledOutputs_.count(*targetId))) {
      sent.emplace_back(std::move(targetId), std::move(message));
    }
    co_return;
  }
  core::Task<void> dispose() override { co_return; }
  void receive(OscMessage m) { messages_.emit(m); }
  bool active() const { return active_; }

  std::vector<std::pair<std::optional<std::string>, OscMessage>> sent;

 private:
  bool active_ = false;
  std::vector<OscEndpoint> inputs_, outputs_;
};

}  // namespace qzv::controls::testing
