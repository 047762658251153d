// Accessible names, roles and descriptions of controls. Every control that a user can operate
// carries a name (buttons with a text label get it from the label; icon buttons, fields, sliders
// and drawn controls are named here), so the whole application can be driven through the
// accessibility tree.
#pragma once

#include <atk/atk.h>
#include <gtkmm/bin.h>
#include <gtkmm/widget.h>

#include <optional>
#include <string>

namespace qzv::widgets {

// Names the control, and gives it a role and a description when given.
void setAccessible(Gtk::Widget& widget, const std::string& name, std::optional<AtkRole> role = std::nullopt,
                   const std::string& description = {});
// The control's accessible name ("" when it has none).
std::string accessibleName(Gtk::Widget& widget);
// A control that is read out when it appears (snack bars, notices).
void announce(Gtk::Widget& widget, const std::string& text);

// What an `AccessibleRegion` tells assistive technology about itself.
struct RegionSemantics {
  std::string label;
  std::string value;     // read after the label
  bool toggle = false;   // a switch-like region; `toggled` and `enabled` count only with it
  bool toggled = false;
  bool enabled = true;
  bool button = false;
  bool header = false;
  bool selected = false;
  bool operator==(const RegionSemantics&) const = default;
};

// Wraps a child in one accessible node with the given label, value, role and states.
class AccessibleRegion : public Gtk::Bin {
 public:
  AccessibleRegion(Gtk::Widget& child, RegionSemantics semantics);
  void setSemantics(RegionSemantics semantics);
  const RegionSemantics& semantics() const { return semantics_; }

 private:
  void apply();
  RegionSemantics semantics_;
};

}  // namespace qzv::widgets
