// The colour swatch: a 22 × 20 rounded patch of a colour that opens the colour editor when tapped
// (the section colours of the format sidebar, the style editor's colour control).
#pragma once

#include <gtkmm/button.h>

#include <string>

#include "core/color.h"
#include "widgets/ui/color_picker.h"

namespace qzv::styles {

class ColorSwatchButton : public Gtk::Button {
 public:
  ColorSwatchButton(core::Argb color, const std::string& name);
  void setColor(core::Argb color);
  core::Argb color() const { return color_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  core::Argb color_;
};

using widgets::paletteColorPickerTexts;

}  // namespace qzv::styles
