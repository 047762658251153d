// The OSC settings card: the inbound group (UDP listen port, the TCP/SLIP listener and its port)
// and the outbound group (the output switch, one row per send target, "Add target"). Every change
// is stored at once; a port field takes its value on Enter. When other settings arrive, a field
// takes the stored value only where its text differs, so the field being typed in keeps its text,
// cursor and selection.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/switch.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <sigc++/connection.h>

#include "controls/osc/osc_settings.h"
#include "controls/ui/mapping_controls.h"
#include "core/lifetime.h"
#include "widgets/ui/fitting_label.h"
#include "widgets/ui/layouts.h"

namespace qzv::controls {

// The head of a group: a 12-pixel arrow in the muted colour, the label in 10-point bold letters
// (up to three lines, never wider than the line less 38) and a thin line filling the rest.
class OscGroupHeader : public widgets::RuleContainer {
 public:
  enum class Arrow { southEast, northEast };
  OscGroupHeader(Arrow arrow, const std::string& label);
  widgets::WrappingLabel& label() { return *label_; }
  // The label's width at the last allocation.
  int labelWidth() const { return labelWidth_; }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  int labelWidthAt(int width) const;
  // Children owned by GTK, so that they go with the container however it is destroyed.
  Gtk::DrawingArea* arrow_;
  Gtk::DrawingArea* line_;
  widgets::WrappingLabel* label_;
  int labelWidth_ = 0;
};

// A label (11 points, up to two lines) with a switch at the row's end.
class CompactSwitchRow : public Gtk::Box {
 public:
  CompactSwitchRow(const std::string& label, std::function<void(bool)> changed);
  // Shows the owner's value without reporting it as a change.
  void setValue(bool value);
  Gtk::Switch& control() { return switch_; }

 private:
  widgets::FittingLabel label_;
  Gtk::Switch switch_;
  bool updating_ = false;
  std::function<void(bool)> changed_;
};

// One send target: its name with a delete button, then its host, its port and the UDP/TCP choice,
// on one line when the row is wide enough, else the host on a line of its own. The three text
// fields are the row's own, filled from the target when the row is made.
class OscTargetRow : public Gtk::Box {
 public:
  struct Actions {
    // Enter in any field: the three texts as typed.
    std::function<void(const std::string& name, const std::string& host, const std::string& port)> commit;
    std::function<void(OscProtocol)> protocol;
    std::function<void()> remove;
  };
  OscTargetRow(const OscTarget& target, Actions actions);
  // Keeps the row in step with its target: a field whose text differs takes the target's value,
  // one that already shows it is left as it is; the protocol choice follows the target.
  void setTarget(const OscTarget& target);
  Gtk::Entry& name() { return name_; }
  Gtk::Entry& host() { return host_; }
  Gtk::Entry& port() { return port_; }
  Gtk::RadioButton& udp() { return udp_; }
  Gtk::RadioButton& tcp() { return tcp_; }

 private:
  Actions actions_;
  Gtk::Box top_, bottom_, portAndProtocol_, protocols_;
  Gtk::Entry name_, host_, port_;
  Gtk::Button remove_;
  Gtk::RadioButton udp_, tcp_;
  bool updating_ = false;
};

class OscSettingsCard : public Gtk::Box {
 public:
  explicit OscSettingsCard(OscSettingsNotifier& settings);
  ~OscSettingsCard() override;
  Gtk::Entry& udpPort() { return udpPort_; }
  Gtk::Entry& tcpPort() { return tcpPort_; }
  CompactSwitchRow& tcpListener() { return tcpListener_; }
  CompactSwitchRow& outputEnabled() { return outputEnabled_; }
  Gtk::Button& addTarget() { return addTarget_; }
  Gtk::Box& targetRows() { return targets_; }
  // The row of a target, none when it has none.
  OscTargetRow* rowOf(const std::string& targetId);

 private:
  void update();
  void save(OscSettings s);
  void changeTarget(const std::string& id, const std::function<void(OscTarget&)>& change);
  OscSettingsNotifier& settings_;
  IdleOnce idle_;
  Gtk::Label title_, udpLabel_, tcpPortLabel_;
  OscGroupHeader inbound_, outbound_;
  Gtk::Entry udpPort_, tcpPort_;
  CompactSwitchRow tcpListener_, outputEnabled_;
  Gtk::Box tcpPortRow_;
  Gtk::Box targets_;
  std::map<std::string, OscTargetRow*> rows_;
  Gtk::Button addTarget_;
  std::optional<OscSettings> shown_;
  sigc::connection watch_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::controls
