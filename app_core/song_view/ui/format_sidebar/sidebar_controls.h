// The small controls shared by the format sidebar's sections and panels: the label with shorter
// alternatives, the unit slider with its value-and-help tooltip, the choice button, the label beside
// or above its choice, and the switch row. They keep no value of their own: the caller gives the
// value and hears every change through a callback.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/comboboxtext.h>

#include <functional>
#include <string>
#include <vector>

#include "widgets/slider_rules.h"
#include "widgets/ui/fitting_label.h"
#include "widgets/ui/settings_slider.h"
#include "widgets/ui/style_controls.h"

namespace qzv::song_view {

// A label of up to two lines showing the first alternative that fits (longest first); the help text
// is its tooltip.
class SidebarLabel : public widgets::FittingLabel {
 public:
  SidebarLabel(std::vector<std::string> alternatives, const std::string& help = {});
};

class SidebarSlider : public Gtk::Box {
 public:
  SidebarSlider(const std::string& name, double value, double min, double max, widgets::SliderValueKind kind,
                std::function<void(double)> onChanged, std::string help = {});
  void setValue(double value);
  widgets::SettingsSlider& slider() { return *slider_; }
  std::string tooltip() const { return get_tooltip_text(); }

 private:
  void refreshTooltip(double value);
  double min_, max_;
  widgets::SliderValueKind kind_;
  std::string help_;
  widgets::SettingsSlider* slider_ = nullptr;
};

// A choice among labelled options; choosing one calls back with its index.
class SidebarChoice : public Gtk::ComboBoxText {
 public:
  SidebarChoice(const std::string& name, std::vector<std::string> labels, int selected,
                std::function<void(int)> onChanged);
  void setSelected(int index);

 private:
  bool setting_ = false;
  std::function<void(int)> onChanged_;
};

// A label beside its choice when there is room (W - label width - 10 >= 80 × max(UI scale, 1)),
// else above it.
class SidebarLabelledChoice : public Gtk::Box {
 public:
  SidebarLabelledChoice(std::vector<std::string> labelAlternatives, const std::string& help, SidebarChoice& choice);

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  SidebarLabel label_;
  SidebarChoice& choice_;
};

// The switch row: the whole row toggles; the help text is the tooltip of both.
class SidebarSwitchRow : public widgets::OnOffRow {
 public:
  SidebarSwitchRow(const std::string& label, bool value, std::function<void(bool)> onChanged,
                   const std::string& help = {});
};

}  // namespace qzv::song_view
