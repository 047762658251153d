// The controls every settings page is built from, so that all pages line up the same way: the
// scrolling page, section headings, labelled rows that stack when narrow, drop-down frames, colour
// swatches, switch rows, radio options and include/exclude chips. None keeps a setting of its own:
// each shows what it is given and reports a change through its callback.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/switch.h>
#include <gtkmm/togglebutton.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/color.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "widgets/ui/controls.h"
#include "widgets/ui/fitting_label.h"
#include "widgets/ui/layouts.h"

namespace qzv::settings {

// A vertically scrolling page with 20 of space around its column.
class SettingsPage : public Gtk::ScrolledWindow {
 public:
  SettingsPage();
  Gtk::Box& column() { return column_; }
  // Appends a widget the page owns.
  template <class W, class... Args>
  W& append(Args&&... args) {
    auto* w = Gtk::make_managed<W>(std::forward<Args>(args)...);
    column_.pack_start(*w, Gtk::PACK_SHRINK);
    return *w;
  }
  // Appends an empty gap of `height`.
  void gap(int height);

 private:
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
};

// A small bold heading (11, weight 700, letter spacing 0.6, muted) with 8 of space below: one text,
// or the first of several variants (longest first) that fits.
class SettingsSectionHeader : public widgets::FittingLabel {
 public:
  explicit SettingsSectionHeader(std::vector<std::string> variants);
};

// A note under a control: 11, line height 1.35, muted, wrapping.
class SettingsNote : public widgets::FittingLabel {
 public:
  explicit SettingsNote(const std::string& text);
};

// A label and its control: side by side (the label in a 180-wide column) while the control keeps
// its minimum width beside it, else the label above the control. The control is one accessible
// node named by the label, with the tooltip as its description.
class SettingsRow : public widgets::RuleContainer {
 public:
  struct Texts {
    std::string label;
    std::optional<std::string> shortLabel;
    std::optional<std::string> tooltip;
  };
  SettingsRow(Texts texts, Gtk::Widget& control, double minControlWidth = 60);
  ~SettingsRow() override;
  bool sideBySide() const { return sideBySide_; }
  widgets::FittingLabel& label() { return label_; }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  struct Placement {
    bool sideBySide;
    widgets::Rect label, control;
    double height;
  };
  Placement layoutAt(double width) const;
  widgets::FittingLabel label_;
  Gtk::Widget& control_;
  double minControl_;
  bool sideBySide_ = true;
};

// A text without soft wrapping (a line break of its own allowed, two lines at most), shrunk as a
// whole when too wide, aligned to the start and centred vertically.
class ScaleDownLabel : public Gtk::Label {
 public:
  explicit ScaleDownLabel(const std::string& text);
  double shownScale() const { return scale_; }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  double scale_ = 1.0;
};

// The 28-high filled, rimmed frame that drop-downs sit in.
class SettingsDropdownBox : public Gtk::EventBox {
 public:
  explicit SettingsDropdownBox(Gtk::Widget& dropdown);
};

// A drop-down of labelled choices for a settings row. It shows `selected` (none: no selection)
// and calls `onChosen` with the index the user picks; it never changes its own selection.
class SettingsDropdown : public Gtk::ComboBoxText {
 public:
  SettingsDropdown(const std::string& accessibleName, const std::vector<std::string>& labels,
                   std::optional<std::size_t> selected, std::function<void(std::size_t)> onChosen,
                   const std::string& tooltip = {});
  // Shows another choice without reporting it.
  void showChoice(std::optional<std::size_t> selected);

 private:
  std::function<void(std::size_t)> onChosen_;
  bool updating_ = false;
};

// A labelled row of `body` holding a drop-down of `labels` (see `SettingsDropdown`).
SettingsDropdown& dropdownRow(Gtk::Box& body, SettingsRow::Texts texts, const std::vector<std::string>& labels,
                              std::optional<std::size_t> selected, std::function<void(std::size_t)> onChosen,
                              const std::string& tooltip = {});

// A 24 × 24 swatch of a colour, marked (a primary rim) when the colour is set. A press opens the
// quick colour dialog at the colour; a picked colour goes to the callback, a cancel does nothing.
class QuickColorSwatch : public Gtk::Button {
 public:
  QuickColorSwatch(const std::string& accessibleName, core::Argb color, bool isSet,
                   std::function<void(core::Argb)> onChanged);
  // A swatch whose press runs `press` in place of the quick colour dialog.
  QuickColorSwatch(const std::string& accessibleName, core::Argb color, bool isSet,
                   std::function<core::Task<void>()> press);
  core::Argb color() const { return color_; }
  bool isSet() const { return set_; }
  // Shows another colour (and whether it is set).
  void setColor(core::Argb color, bool isSet);
  // What a press does, awaitable.
  core::Task<void> pick();

 private:
  bool drawSwatch(const Cairo::RefPtr<Cairo::Context>& cr);
  core::Argb color_;
  bool set_;
  std::function<void(core::Argb)> onChanged_;
  std::function<core::Task<void>()> press_;
  Gtk::DrawingArea area_;
  core::Lifetime lifetime_;
};

// A label and two swatches (light first, dark second) in 54-wide columns 6 apart.
class ColorPairRow : public Gtk::Box {
 public:
  struct Swatch {
    std::string accessibleName;
    core::Argb color;
    bool isSet;
    std::function<void(core::Argb)> onChanged;
  };
  ColorPairRow(const std::string& label, Swatch first, Swatch second);
  QuickColorSwatch& first() { return first_; }
  QuickColorSwatch& second() { return second_; }

 private:
  widgets::WrappingLabel label_;
  QuickColorSwatch first_, second_;
};

// A title above a subtitle, and a switch at the end; the switch is named by the title and
// described by the subtitle.
class SwitchSettingRow : public Gtk::Box {
 public:
  SwitchSettingRow(const std::string& title, const std::string& subtitle, bool value,
                   std::function<void(bool)> onChanged);
  Gtk::Switch& toggle() { return switch_; }
  // Shows another value without reporting it.
  void showValue(bool value);

 private:
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL};
  widgets::WrappingLabel title_;
  widgets::WrappingLabel subtitle_;
  Gtk::Switch switch_;
  std::unique_ptr<widgets::ScaledControl> scaled_;
  std::function<void(bool)> onChanged_;
  bool updating_ = false;
};

// A compact line: a 12-point text, 12 of space and a switch named by the text.
class SettingsSwitchLine : public Gtk::Box {
 public:
  SettingsSwitchLine(const std::string& text, bool value, std::function<void(bool)> onChanged);
  Gtk::Switch& toggle() { return switch_; }

 private:
  widgets::WrappingLabel text_;
  Gtk::Switch switch_;
};

// A 32-high selectable row with a radio mark and its label; a press calls the callback, the
// caller decides what is selected.
class RadioOptionRow : public Gtk::ToggleButton {
 public:
  RadioOptionRow(const std::string& label, bool selected, std::function<void()> onTap);
  bool selected() const { return selected_; }

 protected:
  void on_toggled() override;

 private:
  bool drawMark(const Cairo::RefPtr<Cairo::Context>& cr);
  Gtk::Box box_;
  Gtk::DrawingArea mark_;
  Gtk::Label label_;
  bool selected_;
  std::function<void()> onTap_;
  bool restoring_ = false;
};

enum class ChipState { include, exclude, neutral };

// A rounded chip with a green plus (include), a red minus (exclude) or no sign (neutral); a press
// calls the callback, the caller decides the next state.
class IncludeExcludeChip : public Gtk::Button {
 public:
  IncludeExcludeChip(const std::string& label, ChipState state, std::function<void()> onTap);
  ChipState state() const { return state_; }
  // The sign shown before the label ("+", "−" or none).
  std::string sign() const;

 private:
  Gtk::Label text_;
  ChipState state_;
};

}  // namespace qzv::settings
