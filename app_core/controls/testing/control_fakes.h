// Fakes of the control actions' seams for tests, registered through the program's own call
// (`core::Seams::provide`): the set-list and DMX calls are recorded; the live session is absent
// until a test says otherwise.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controls/control_seams.h"
#include "core/seams.h"

namespace qzv::controls::fakes {

struct FakeSetlistStepping : SetlistStepping {
  std::vector<std::string>& calls;
  explicit FakeSetlistStepping(std::vector<std::string>& c) : calls(c) {}
  void stepEntry(int delta) override { calls.push_back("step " + std::to_string(delta)); }
  void jumpToFirstEntry() override { calls.push_back("first"); }
  void jumpToLastEntry() override { calls.push_back("last"); }
  void setActiveEntry(const std::string& id) override { calls.push_back("entry " + id); }
  // Whether a set list runs that the song list shows (the shown songs' steps are its entries').
  bool showsRunningSetlist = false;
  bool stepShownEntry(int delta) override {
    if (showsRunningSetlist) calls.push_back("shown step " + std::to_string(delta));
    return showsRunningSetlist;
  }
};

struct FakeLiveSession : LiveSessionFollow {
  bool following = false;
  std::optional<double> position;
  std::function<void(bool)> sharedMetronome;
  bool followingLeader() override { return following; }
  std::optional<double> leaderPosition() override { return position; }
  bool switchSharedMetronome(bool on) override {
    if (!sharedMetronome) return false;
    sharedMetronome(on);
    return true;
  }
};

struct FakeDmx : DmxControl {
  std::vector<std::string>& calls;
  explicit FakeDmx(std::vector<std::string>& c) : calls(c) {}
  void blackout() override { calls.push_back("blackout"); }
  void applyCurrentEntryCue() override { calls.push_back("cue"); }
  void setOutput(std::optional<bool> on) override { calls.push_back(on ? (*on ? "on" : "off") : "toggle"); }
};

struct ControlActionFakes {
  std::vector<std::string> calls;
  std::shared_ptr<FakeSetlistStepping> setlists = std::make_shared<FakeSetlistStepping>(calls);
  std::shared_ptr<FakeLiveSession> liveSession = std::make_shared<FakeLiveSession>();
  std::shared_ptr<FakeDmx> dmx = std::make_shared<FakeDmx>(calls);
  ControlActionFakes() {
    auto& s = core::seams();
    s.provide<SetlistStepping>(setlists);
    s.provide<LiveSessionFollow>(liveSession);
    s.provide<DmxControl>(dmx);
  }
  ControlActionFakes(const ControlActionFakes&) = delete;
};

}  // namespace qzv::controls::fakes
