// The section-colours section of the format sidebar: one colour row per section kind and per
// custom block of the song, each the bar colour of that section's style (none: the theme's own).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chordpro/records/display_settings.h"
#include "core/color.h"
#include "core/lifetime.h"
#include "styles/ui/color_swatch.h"
#include "widgets/ui/fitting_label.h"

namespace qzv::song_view {

// A label, the swatch of the colour (or the default one) and a dot when a colour is set.
class SidebarColourRow : public Gtk::Box {
 public:
  SidebarColourRow(const std::string& label, std::function<void()> onTap);
  void show(std::optional<core::Argb> color, core::Argb defaultColor);
  styles::ColorSwatchButton& swatch() { return swatch_; }
  bool dotShown() const { return dot_.get_visible(); }

 private:
  widgets::WrappingLabel label_;
  styles::ColorSwatchButton swatch_;
  Gtk::Label dot_;
};

class SectionColorsPanel : public Gtk::Box {
 public:
  using Current = std::function<chordpro::DisplaySettings()>;
  using Save = std::function<void(const chordpro::DisplaySettings&)>;
  // `songText`: the text of the song on screen (for its custom blocks).
  SectionColorsPanel(Current current, Save save, std::function<std::string()> songText);

  void refresh();
  // The colour a row's editor gave: none (cancelled) changes nothing, alpha 0 clears the colour.
  void applyPicked(const std::string& row, std::optional<core::Argb> picked);
  SidebarColourRow* row(const std::string& name);

 private:
  void pick(const std::string& row, core::Argb initial);
  Current current_;
  Save save_;
  std::function<std::string()> songText_;
  std::vector<std::pair<std::string, SidebarColourRow*>> rows_;  // kind rows by their kind name, then custom blocks
  std::vector<std::string> customNames_;
  Gtk::Box custom_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::song_view
