// Text-style controls: the on/off row, and the anchored popover that opens beside the clicked
// control and holds a style editor (the editor itself is the display styles').
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>
#include <gtkmm/switch.h>

#include <functional>

#include "chordpro/records/text_style.h"
#include "core/task.h"
#include "widgets/control_rules.h"

namespace qzv::widgets {

// A row with a label and a switch; a click anywhere calls back with the opposite of the value.
class OnOffRow : public Gtk::EventBox {
 public:
  OnOffRow(const std::string& label, bool value, std::function<void(bool)> onChanged);
  void setValue(bool value);
  void click();

 private:
  Gtk::Box row_;
  Gtk::Label label_;
  Gtk::Switch switch_;
  bool value_;
  bool setting_ = false;
  std::function<void(bool)> onChanged_;
};

// Opens a popover (240 wide) beside the clicked control in the overlay layer, with the content
// the builder makes (it is handed the function that closes the popover); a click outside closes
// it; completes when it closes.
core::Task<void> showAnchoredPopover(Gtk::Widget& clicked, const PopoverOptions& options,
                                     std::function<std::unique_ptr<Gtk::Widget>(std::function<void()> close)> buildEditor);

}  // namespace qzv::widgets
