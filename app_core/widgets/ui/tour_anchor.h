// The mark by which a guided tour finds a control: a screen attaches one to the control it shows
// (`TourAnchor::attach`). After each of the control's frames it is registered under its id in the
// process's `TourAnchorRegistry`; when the control goes, the entry is removed at the next idle turn,
// and only while this control still owns it. The handle it registers never touches the control
// once the control has been destroyed.
#pragma once

#include <gtkmm/widget.h>

#include "widgets/tour_anchors.h"

namespace qzv::widgets {

class TourAnchor {
 public:
  // Marks `control` as the tour's target `id` for as long as the control exists.
  static void attach(Gtk::Widget& control, TourAnchorId id);

  // The control's rectangle in its window's coordinates when it is shown and laid out with a size.
  static std::optional<Rect> windowRect(Gtk::Widget& control);
};

}  // namespace qzv::widgets
