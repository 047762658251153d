// `CompactDropdown`: a small rounded box, 28 high, that shows the label of the current option and
// a drop-down arrow; a tap opens a menu of the options under it, the current one in the primary
// colour; choosing one reports it. The chord screens use it for instruments, tunings and the
// like, where a full combo box would take too much room.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/popover.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qzv::chords {

// The box's width: the fixed width when given; with automatic width the label's width + 30 within
// the minimum width and 96; else the minimum width.
double compactDropdownWidth(double labelWidth, std::optional<double> fixedWidth, bool automaticWidth, double minWidth);

struct CompactDropdownOptions {
  std::vector<std::string> values;
  std::function<std::string(const std::string&)> label;
  // The label in the menu (none: `label`).
  std::function<std::string(const std::string&)> menuLabel;
  std::function<void(const std::string&)> onChange;
  std::string tooltip;
  // The name read to assistive technology (none: the tooltip).
  std::string accessibleName;
  std::optional<double> fixedWidth;
  bool automaticWidth = false;
  double minWidth = 60;
  std::optional<double> maxWidth;
  bool multiLine = false;
};

class CompactDropdown : public Gtk::Button {
 public:
  explicit CompactDropdown(CompactDropdownOptions options, std::string value = {});
  // Shows another current value, or other options (no report).
  void setValue(const std::string& value);
  void setValues(std::vector<std::string> values, const std::string& value);
  // Another fixed width (none: the automatic or minimum width).
  void setFixedWidth(std::optional<double> width);
  // Another minimum width (for an automatic width).
  void setMinWidth(double width);
  const std::string& value() const { return value_; }
  std::string shownLabel() const { return label_.get_text(); }
  // The box's width as the rules give it.
  double boxWidth() const { return width_; }
  // The menu: open, its items in order, and what choosing one does.
  void openMenu();
  bool menuOpen() const { return popover_.get_visible(); }
  const std::vector<Gtk::Button*>& menuItems() const { return items_; }
  void choose(const std::string& value);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_clicked() override;

 private:
  void refresh();
  void buildMenu();
  CompactDropdownOptions options_;
  std::string value_;
  double width_ = 0;
  Gtk::Box row_;
  Gtk::Label label_;
  Gtk::Image arrow_;
  Gtk::Popover popover_;
  Gtk::Box menuBox_;
  std::vector<Gtk::Button*> items_;
};

}  // namespace qzv::chords
