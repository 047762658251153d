// A subtree exempt from the UI scale: a control with its own size setting (the rendered song and
// its zoom) sits in one, and the theme's rules for the exempt style class give its text the sizes
// of scale 1 and its controls the standard density. Button sizes keep the scale.
#pragma once

#include <gtkmm/bin.h>

namespace qzv::widgets {

class UiScaleExemption : public Gtk::Bin {
 public:
  UiScaleExemption();
};

}  // namespace qzv::widgets
