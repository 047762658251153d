// The building blocks of the print dialogs and panels: option labels with hints, collapsible
// sections, switch rows and tiles, the two-choice segmented control, the option menu buttons (paper
// size, column count, chord-diagram position), border inset rows, captions, the more-options
// toggle, the preview zoom bar, the error panel and the notice of left-out set-list entries. None
// keeps a value of its own: each shows what its host passes and reports a new value.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/expander.h>
#include <gtkmm/frame.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menu.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/scale.h>
#include <gtkmm/switch.h>
#include <gtkmm/togglebutton.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "printing/dialogs/print_dialog_rules.h"
#include "settings/print_settings.h"
#include "widgets/slider_rules.h"
#include "widgets/ui/controls.h"
#include "widgets/ui/delayed_tooltip.h"
#include "widgets/ui/fitting_label.h"
#include "widgets/ui/settings_slider.h"

namespace qzv::printing {

// A title (or its shorter alternative where the title does not fit) and, with a hint, an
// information icon and the hint as the tooltip.
class OptionLabel : public Gtk::Box {
 public:
  OptionLabel(const std::string& title, const std::string& alternative, const std::string& hint);
  bool hasInfoIcon() const { return info_.get_visible(); }
  const widgets::FittingLabel& title() const { return title_; }
  // The hint's tooltip (shown after 300 ms), none without a hint.
  widgets::DelayedTooltip* tooltip() const { return widgets::DelayedTooltip::of(hover_); }

 private:
  Gtk::EventBox hover_;  // the pointer's crossings over the whole label
  Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL, 4};
  widgets::FittingLabel title_;
  Gtk::Image info_;
};

// A card with an expanding heading and the rows below it.
class OptionSection : public Gtk::Frame {
 public:
  OptionSection(const std::string& title, bool initiallyExpanded);
  Gtk::Box& rows() { return section_.body(); }
  widgets::CollapsibleSection& expander() { return section_; }

 private:
  widgets::CollapsibleSection section_;
};

// A row with a label and a switch at its end; only the switch reacts.
class OptionSwitchRow : public Gtk::Box {
 public:
  OptionSwitchRow(const std::string& title, const std::string& hint, bool value, std::function<void(bool)> onChanged);
  void setValue(bool value);
  bool value() const { return switch_.get_active(); }
  Gtk::Switch& control() { return switch_; }

 private:
  OptionLabel label_;
  Gtk::Switch switch_;
  bool setting_ = false;
  std::function<void(bool)> onChanged_;
};

// A dense row with a label and a switch: the switch reports its value, a tap elsewhere on the row
// reports the opposite of the value shown.
class OptionSwitchTile : public Gtk::EventBox {
 public:
  OptionSwitchTile(const std::string& title, const std::string& hint, bool value, std::function<void(bool)> onChanged);
  void setValue(bool value) { row_.setValue(value); }
  bool value() const { return row_.value(); }
  // A tap on the row outside the switch.
  void tap();
  OptionSwitchRow& row() { return row_; }

 protected:
  bool on_button_release_event(GdkEventButton* event) override;

 private:
  OptionSwitchRow row_;
  std::function<void(bool)> onChanged_;
};

// One segment of a two-choice segmented control.
struct Segment {
  std::string iconName;
  std::string label;
  std::string tooltip;  // empty: none
  bool showLabel = true;
};

// Two equal segments in one bordered box; a tap on a segment reports its index (0 or 1), also when
// it is already selected. The selected segment is drawn in the primary colours.
class SegmentedChoice : public Gtk::Box {
 public:
  SegmentedChoice(Segment first, Segment second, int selected, std::function<void(int)> onChanged);
  void setSelected(int index);
  int selected() const { return selected_; }
  Gtk::ToggleButton& segment(int index) { return index == 0 ? first_ : second_; }

 private:
  void build(Gtk::ToggleButton& button, const Segment& segment, int index);
  Gtk::ToggleButton first_, second_;
  int selected_ = 0;
  bool setting_ = false;
  std::function<void(int)> onChanged_;
};

// Portrait or landscape, as an icon-only segmented control of 108 × 36.
class OrientationToggle : public SegmentedChoice {
 public:
  OrientationToggle(bool landscape, std::function<void(bool)> onChanged);
  void setLandscape(bool landscape) { setSelected(landscape ? 1 : 0); }
};

// A face with the current entry's text and a drop-down arrow; the menu lists the entries, the
// current one emphasised; choosing reports the entry's member, also when it is the current one.
class OptionMenuButton : public Gtk::MenuButton {
 public:
  struct Entry {
    int member = 0;
    std::string label;
  };
  OptionMenuButton(std::vector<Entry> entries, int current, std::string face, std::function<void(int)> onSelected,
                   const std::string& accessibleName, bool compact);
  void setCurrent(int current, std::string face);
  std::string face() const { return face_.get_text(); }
  // The index of the emphasised entry; none when the current member has no entry.
  std::optional<std::size_t> emphasisedEntry() const;
  const std::vector<Entry>& entries() const { return entries_; }
  // What choosing the entry of `member` in the menu does.
  void choose(int member);

 private:
  void rebuildMenu();
  void showFace(const std::string& face);
  std::vector<Entry> entries_;
  int current_ = 0;
  std::function<void(int)> onSelected_;
  Gtk::Box faceBox_;
  Gtk::Label face_;
  Gtk::Image arrow_;
  std::unique_ptr<Gtk::Menu> menu_;
};

class PaperSizeMenu : public OptionMenuButton {
 public:
  PaperSizeMenu(settings::PaperSize paper, std::function<void(settings::PaperSize)> onSelected);
  void setPaper(settings::PaperSize paper);
};

// An option label filling the row and a compact option menu button at its end.
class OptionMenuRow : public Gtk::Box {
 public:
  OptionMenuRow(const std::string& title, const std::string& alternative, const std::string& hint,
                std::vector<OptionMenuButton::Entry> entries, int current, std::string face,
                std::function<void(int)> onSelected);
  OptionMenuButton& button() { return button_; }

 private:
  OptionLabel label_;
  OptionMenuButton button_;
};

// The number of text columns, 1 to 4, as digits.
class ColumnCountMenu : public OptionMenuRow {
 public:
  ColumnCountMenu(int count, std::function<void(int)> onSelected);
  void setCount(int count);
};

// Where chord diagrams go: the ten positions in their stored order.
class ChordDiagramPositionMenu : public OptionMenuRow {
 public:
  ChordDiagramPositionMenu(settings::ChordDiagramPosition position,
                           std::function<void(settings::ChordDiagramPosition)> onSelected);
  void setPosition(settings::ChordDiagramPosition position);
};
// The catalog label of a position.
std::string chordDiagramPositionLabel(const Gtk::Widget& context, settings::ChordDiagramPosition position);

// The texts of a settings slider in the catalog's language, named `name`.
widgets::SliderTexts printSliderTexts(const Gtk::Widget& context, const std::string& name);

// A border inset in points, 0 to 80 on a half-point grid, with its label in a fixed slot.
class BorderInsetRow : public Gtk::Box {
 public:
  BorderInsetRow(const std::string& label, double inset, std::function<void(double)> onChanged);
  void setInset(double inset);
  widgets::SettingsSlider& slider() { return slider_; }

 private:
  Gtk::Label label_;
  widgets::SettingsSlider slider_;
};

// A percent slider of a print scale (max 2.0 for the song scale, 3.0 for the chord scales): a
// reported value is clamped and rounded to whole percent, a step moves one percentage point.
class PrintScaleSlider : public widgets::SettingsSlider {
 public:
  PrintScaleSlider(const std::string& name, double value, double max, std::function<void(double)> onChanged);
  void setScale(double value);

 private:
  double max_;
};

// The caption heading a group of rows: small, at 60 % of the on-surface colour.
class OptionCaption : public Gtk::Label {
 public:
  explicit OptionCaption(const std::string& text);
};

// A full-width line with an arrow (right while collapsed, down while expanded) and the label.
class MoreOptionsToggle : public Gtk::Expander {
 public:
  MoreOptionsToggle(const std::string& label, bool collapsed, std::function<void()> onTap);
  void setCollapsed(bool collapsed);

 private:
  bool setting_ = false;
  std::function<void()> onTap_;
};

// The preview viewer's zoom bar: zoom out, a slider from 0.3 to 1.0, zoom in, the percentage, fit
// page and actual size.
class PreviewZoomBar : public Gtk::Box {
 public:
  struct Actions {
    std::function<void()> zoomOut, zoomIn, fitPage, actualSize;
    std::function<void(double)> setZoom;
  };
  PreviewZoomBar(double zoom, Actions actions);
  void setZoom(double zoom);
  Gtk::Button& zoomOutButton() { return zoomOut_; }
  Gtk::Button& zoomInButton() { return zoomIn_; }
  Gtk::Button& fitButton() { return fit_; }
  Gtk::Button& actualSizeButton() { return actual_; }
  Gtk::Scale& slider() { return slider_; }
  std::string percentText() const { return percent_.get_text(); }

 private:
  Actions actions_;
  Gtk::Button zoomOut_, zoomIn_, fit_, actual_;
  Gtk::Scale slider_;
  Gtk::Label percent_;
  bool setting_ = false;
};

// The panel shown when a print has nothing to show: an icon, the message and a close button. The
// list variant (set-list list) has a 40 px icon and a filled button; the book variant a 36 px icon
// and a text button.
class PrintErrorPanel : public Gtk::Box {
 public:
  enum class Variant { list, book };
  PrintErrorPanel(Variant variant, const std::string& message, std::function<void()> onClose,
                  std::optional<std::string> iconName = std::nullopt);
  std::string iconName() const { return iconName_; }
  Gtk::Button& closeButton() { return close_; }

 private:
  std::string iconName_;
  Gtk::Image icon_;
  Gtk::Label message_;
  Gtk::Button close_;
};

// A bordered, muted notice with an icon and a text.
class DroppedEntriesNotice : public Gtk::Frame {
 public:
  DroppedEntriesNotice(const std::string& iconName, const std::string& text);

 private:
  Gtk::Box row_;
  Gtk::Image icon_;
  Gtk::Label text_;
};

}  // namespace qzv::printing
