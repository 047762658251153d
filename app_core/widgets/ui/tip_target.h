// Tips on screen: `TipTarget::attach` gives a control its one-time tip. When the control is first
// shown (on the topmost page, while no guided tour runs) and the tip is not seen, it asks the
// `TipQueue` for its turn and shows `TipBubble` beside it, in the window's overlay layer, with a
// highlight frame; closing the bubble marks it seen. A bubble whose control leaves the view, is
// covered by a page or dialog, or meets a starting tour goes away unseen and comes back later. The
// watch runs on the control's frame clock; nothing touches the control after it was destroyed.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>

#include "core/color.h"
#include "widgets/layout_rules.h"

namespace qzv::widgets {

// The bubble's arrow: a filled triangle over its area, pointing up or down.
struct TipArrowPainter {
  core::Argb color = 0;
  bool pointsUp = true;
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, Size area) const;
};

class TipBubble : public Gtk::EventBox {
 public:
  TipBubble(const std::string& message, std::function<void()> onDismiss, bool arrowPointsUp, double arrowX,
            bool showArrow);
  Gtk::Button& dismissButton() { return dismiss_; }
  const std::string& message() const { return message_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::string message_;
  std::function<void()> onDismiss_;
  bool up_, showArrow_;
  double arrowX_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
  Gtk::DrawingArea arrow_;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Label text_;
  Gtk::Button dismiss_;
};

class TipTarget {
 public:
  // `enabled` answers whether the tip may show now (none: always).
  static void attach(Gtk::Widget& control, std::string tipId, std::string text, std::function<bool()> enabled = {});
  // The bubble of the tip shown now, if any (for tests and the accessibility check).
  static TipBubble* shownBubble();
};

}  // namespace qzv::widgets
