// The devices tab's sidebar panels: the footswitch, MIDI and OSC switches, the MIDI ports and OSC
// endpoints the user ticks, refresh and panic, and (below the OSC endpoints) the OSC settings card.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/switch.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "controls/footswitch.h"
#include "controls/port_selection.h"
#include "controls/ui/mapping_controls.h"
#include "controls/ui/osc_settings_card.h"
#include "core/connections.h"
#include "core/lifetime.h"

namespace qzv::controls {

// A titled list of ports with a tick box each; inert while `enabled` is false.
class PortListSection : public Gtk::Box {
 public:
  struct Item {
    std::string id;
    std::string label;
  };
  PortListSection(const std::string& title, const std::string& emptyText);
  void show(const std::vector<Item>& items, const std::set<std::string>& connected, bool enabled,
            std::function<void(const std::string& id)> tick);
  std::vector<Gtk::CheckButton*> boxes() const { return boxes_; }

 private:
  Gtk::Label title_;
  Gtk::Box rows_;
  std::string emptyText_;
  std::vector<Gtk::CheckButton*> boxes_;
};

// The switch row every panel starts with: a title, then "Enabled" with its tooltip.
class PanelSwitchHeader : public Gtk::Box {
 public:
  PanelSwitchHeader(const std::string& title, const std::string& tooltip, std::function<void(bool)> changed);
  void setActive(bool on);
  Gtk::Switch& control() { return switch_; }

 private:
  Gtk::Label title_;
  Gtk::Label label_;
  Gtk::Switch switch_;
  bool updating_ = false;
};

class FootswitchDevicePanel : public Gtk::Box {
 public:
  explicit FootswitchDevicePanel(FootswitchController& controller);
  ~FootswitchDevicePanel() override;
  PanelSwitchHeader& header() { return header_; }
  Gtk::Label& lastKeyLabel() { return lastKey_; }

 private:
  void update();
  FootswitchController& controller_;
  PanelSwitchHeader header_;
  Gtk::Label hint_, lastKey_, lastAction_;
  sigc::connection watch_;
};

// The ports header with its refresh button, the port area and the panic button.
class PortPanelBody : public Gtk::Box {
 public:
  PortPanelBody(const std::string& refreshTooltip, const std::string& panicTooltip, std::string emptyText);
  PortListSection& inputs() { return *inputs_; }
  PortListSection& outputs() { return *outputs_; }
  Gtk::Box& extra() { return extra_; }
  Gtk::Button& refresh() { return refresh_; }
  Gtk::Button& panic() { return panic_; }
  void showPhase(SelectionPhase phase, const std::string& error);

 private:
  Gtk::Box portsHeader_;
  Gtk::Label portsLabel_;
  Gtk::Button refresh_;
  Gtk::Spinner spinner_;
  Gtk::Label error_;
  Gtk::ScrolledWindow scroll_;
  Gtk::Box list_;
  PortListSection* inputs_ = nullptr;
  PortListSection* outputs_ = nullptr;
  Gtk::Box extra_;
  Gtk::Button panic_;
};

class MidiDevicePanel : public Gtk::Box {
 public:
  MidiDevicePanel(MidiControlListener& listener, MidiPortSelectionNotifier& selection);
  ~MidiDevicePanel() override;
  PanelSwitchHeader& header() { return header_; }
  PortPanelBody& body() { return body_; }

 private:
  void update();
  MidiControlListener& listener_;
  MidiPortSelectionNotifier& selection_;
  IdleOnce idle_;
  PanelSwitchHeader header_;
  PortPanelBody body_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

class OscDevicePanel : public Gtk::Box {
 public:
  OscDevicePanel(OscInputController& controller, OscPortSelectionNotifier& selection, OscSettingsNotifier& settings);
  ~OscDevicePanel() override;
  PanelSwitchHeader& header() { return header_; }
  PortPanelBody& body() { return body_; }
  OscSettingsCard& settingsCard() { return settingsCard_; }

 private:
  void update();
  OscInputController& controller_;
  OscPortSelectionNotifier& selection_;
  IdleOnce idle_;
  PanelSwitchHeader header_;
  PortPanelBody body_;
  OscSettingsCard settingsCard_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::controls
