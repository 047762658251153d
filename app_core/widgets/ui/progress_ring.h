// `ProgressRingWithPercent`: a progress shown around a control, as the sync indicator shows the
// progress of a sync over its icon. Without a progress it shows its child as it is; with one, a
// ring in the control's colour in a square of the control's size in place of the child (turning
// while the progress is not above 0), with the rounded percentage as its tooltip and accessible
// name.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>

#include <optional>

#include "widgets/progress_ring.h"

namespace qzv::widgets {

// A ring of stroke width 2.5 inside 1.5 of padding in a square of `size`: an arc of the progress
// from the top, clockwise, or a turning arc while the progress is 0 or less. Drawn in the
// widget's foreground colour.
class ProgressRing : public Gtk::DrawingArea {
 public:
  static constexpr double kStroke = 2.5;
  static constexpr double kPadding = 1.5;

  explicit ProgressRing(int size);
  ~ProgressRing() override;
  void setProgress(double progress);
  double progress() const { return progress_; }
  bool determinate() const { return progress_ > 0; }
  // Whether the arc is turning now (indeterminate and on screen).
  bool turning() const { return tick_ != 0; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;

 private:
  void updateTurning();
  double progress_ = 0;
  double turn_ = 0;
  guint tick_ = 0;
};

class ProgressRingWithPercent : public Gtk::Box {
 public:
  // `size`: the side of the ring's square (the size of the control it stands for).
  ProgressRingWithPercent(Gtk::Widget& child, int size);
  // None shows the child; a progress (0..1) shows the ring.
  void setProgress(std::optional<double> progress);
  std::optional<double> progress() const { return progress_; }
  // The child while there is no progress, else the ring.
  Gtk::Widget& shown() { return progress_ ? static_cast<Gtk::Widget&>(ring_) : child_; }
  ProgressRing& ring() { return ring_; }

 private:
  Gtk::Widget& child_;
  ProgressRing ring_;
  std::optional<double> progress_;
};

}  // namespace qzv::widgets
