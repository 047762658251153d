// The main area of the devices tab's sub-tabs: the footswitch, MIDI and OSC mapping screens. Each
// shows its controller's list (inbound and outbound sections for MIDI and OSC) as editable rows
// that add, edit, duplicate, delete, reorder within their direction and learn; the MIDI and OSC
// screens are inert while their control is off.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <memory>
#include <vector>

#include <sigc++/connection.h>

#include "controls/footswitch.h"
#include "controls/port_selection.h"
#include "controls/ui/mapping_controls.h"
#include "core/connections.h"

namespace qzv::controls {

// One list of a screen: its header with the hint or the column titles, then its rows.
struct MappingSection {
  Gtk::Box top{Gtk::ORIENTATION_VERTICAL, 10};
  KeyedRowList rows;
};

// A screen's frame: a banner, a line under it, and the scrolling body of the screen's sections and
// footer. The section tops and the footer are built again on every change; the rows are kept by
// id and built again only when they change.
class MappingScreenFrame : public Gtk::Box {
 public:
  // `helpAnchor`: the manual's topic of the screen, which the help finds it by.
  MappingScreenFrame(const std::string& title, std::string helpAnchor, int sections);
  const std::string& helpAnchor() const { return helpAnchor_; }
  ~MappingScreenFrame() override;
  Gtk::Box& line() { return line_; }
  Gtk::Box& body() { return body_; }
  MappingSection& section(int i) { return *sections_.at(static_cast<std::size_t>(i)); }
  Gtk::Box& footer() { return footer_; }
  // Empties the section tops and the footer, keeping the rows and the scroll position.
  void clear();

 protected:
  virtual void rebuild() = 0;
  virtual void rebuildLine() {}
  // Rebuilds the line on every change of the controller's state, and the rows (once the main loop
  // is idle) when anything but the last message and action changed, or the ports changed.
  template <class State, class Controller, class Ports>
  void follow(Controller& controller, Ports& ports, std::optional<State>& shown) {
    watches_.push_back(controller.watch([this, &shown](const State& s) {
      rebuildLine();
      auto rows = s;
      rows.lastMessage.reset();
      rows.lastAction.reset();
      if (shown == rows) return;
      idle_.schedule([this] { rebuild(); });
    }));
    watches_.push_back(ports.watch([this](const auto&) { idle_.schedule([this] { rebuild(); }); }));
    rebuildLine();
    rebuild();
  }

  core::Connections watches_;
  IdleOnce idle_;

 private:
  std::string helpAnchor_;
  Gtk::Box line_;
  Gtk::ScrolledWindow scroll_;
  Gtk::Box body_;
  std::vector<std::unique_ptr<MappingSection>> sections_;
  Gtk::Box footer_{Gtk::ORIENTATION_VERTICAL, 0};
};

class FootswitchMappingsScreen : public MappingScreenFrame {
 public:
  explicit FootswitchMappingsScreen(FootswitchController& controller);
  // What dropping row `from` before row `to` does.
  void reorder(int from, int to) { controller_.reorderMappings(from, to); }

 private:
  void rebuild() override;
  FootswitchController& controller_;
  Gtk::Label lastInput_;
};

class MidiMappingsScreen : public MappingScreenFrame {
 public:
  MidiMappingsScreen(MidiControlListener& listener, MidiPortSelectionNotifier& ports);
  void reorder(MidiMappingDirection d, int from, int to) { listener_.reorderMappings(d, from, to); }

 private:
  void rebuild() override;
  void rebuildLine() override;
  MidiControlListener& listener_;
  MidiPortSelectionNotifier& ports_;
  std::optional<MidiControlState> shown_;
};

class OscMappingsScreen : public MappingScreenFrame {
 public:
  OscMappingsScreen(OscInputController& controller, OscPortSelectionNotifier& ports);
  void reorder(OscMappingDirection d, int from, int to) { controller_.reorderMappings(d, from, to); }

 private:
  void rebuild() override;
  void rebuildLine() override;
  OscInputController& controller_;
  OscPortSelectionNotifier& ports_;
  std::optional<OscInputState> shown_;
};

}  // namespace qzv::controls
