// The drop-down that picks one colour theme of a list: the closed field shows the chosen theme's
// accent swatch and label; the open list shows each theme's label with six swatches (accent,
// background, accent container, foreground, outline, panel).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "settings/color_theme.h"

namespace qzv::settings {

class ColorThemePicker : public Gtk::MenuButton {
 public:
  // `accessibleName` names the control (the settings row's label).
  ColorThemePicker(std::span<const ColorTheme> themes, std::string selectedId, std::function<void(std::string)> onChosen,
                   const std::string& accessibleName);
  void setSelectedId(std::string id);
  // The theme shown: the one with the selected id, else the first of the list.
  const ColorTheme& shown() const;
  // Choosing an entry (what a click on it does); an empty id does nothing.
  void choose(const std::string& id);
  std::vector<Gtk::Widget*> entries() const { return entries_; }

 private:
  void refreshField();
  std::vector<ColorTheme> themes_;
  std::string selectedId_;
  std::function<void(std::string)> onChosen_;
  std::string accessibleName_;
  Gtk::Box field_;
  Gtk::DrawingArea swatch_;
  Gtk::Label label_;
  Gtk::Popover popover_;
  Gtk::Box list_;
  std::vector<Gtk::Widget*> entries_;
};

}  // namespace qzv::settings
