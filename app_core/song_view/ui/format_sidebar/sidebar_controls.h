// The small controls shared by the format sidebar's sections and panels: the label with shorter
// alternatives, the unit slider with its value-and-help tooltip, the choice button, the label beside
// or above its choice, and the switch row. They keep no value of their own: the caller gives the
// value and hears every change through a callback.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/frame.h>
#include <gtkmm/label.h>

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

// A label and its controls on one row, or the label on a line of its own above them when
// `labelAbove` answers true for the row's width. Above, the controls take the full width
// (`stackedAlign` fill) or keep their width at one side.
class SidebarStackingRow : public Gtk::Box {
 public:
  SidebarStackingRow(Gtk::Widget& label, Gtk::Widget& controls, std::function<bool(int width)> labelAbove,
                     Gtk::Align stackedAlign = Gtk::ALIGN_FILL);
  bool labelAbove() const { return get_orientation() == Gtk::ORIENTATION_VERTICAL; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  Gtk::Widget& controls_;
  std::function<bool(int)> rule_;
  Gtk::Align stackedAlign_;
};

// The switch row: the whole row toggles; the help text is the tooltip of both.
class SidebarSwitchRow : public widgets::OnOffRow {
 public:
  SidebarSwitchRow(const std::string& label, bool value, std::function<void(bool)> onChanged,
                   const std::string& help = {});
};

// Two text buttons side by side, 6 apart, when each one's shortest label fits half of the width less
// the gap (its width at 11 px weight 500 plus 14); else stacked at the full width, 4 apart. Each
// button shows the first of its labels (longest first) that fits the room it has.
class SidebarButtonPair : public Gtk::Box {
 public:
  SidebarButtonPair(Gtk::Button& first, std::vector<std::string> firstLabels, Gtk::Button& second,
                    std::vector<std::string> secondLabels);
  bool sideBySide() const { return get_orientation() == Gtk::ORIENTATION_HORIZONTAL; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  struct Item {
    Gtk::Button* button;
    std::vector<std::string> labels;
  };
  std::vector<double> widthsOf(const Item& item);
  Item first_, second_;
};

// A full-width box 28 high showing a value (up to 2 lines, ellipsis), with a fixed tooltip.
class SidebarInfoBox : public Gtk::Frame {
 public:
  SidebarInfoBox(const std::string& value, const std::string& tooltip);
  void setValue(const std::string& value);
  std::string value() const { return label_.get_text(); }

 private:
  Gtk::Label label_;
};

// A 24 × 26 icon button (icon 14) with its tooltip and accessible name.
class SidebarIconButton : public Gtk::Button {
 public:
  SidebarIconButton(const std::string& icon, const std::string& tooltip, const std::string& name,
                    std::function<void()> action);
};

}  // namespace qzv::song_view
