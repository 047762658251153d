// `ProgressRingWithPercent`: the progress of the sync indicator around its icon. Without a progress
// it shows its child as it is; with one, a ring in the control's colour in place of the child
// (turning while the progress is not above 0), with the percentage as its tooltip.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>

#include <optional>

namespace qzv::chords {

// The whole percentage a progress shows: round(100 × p) within 0..100.
int progressRingPercent(double progress);

// A ring of stroke width 2.5 inside 1.5 of padding in a square of `size`: an arc of the progress
// from the top, clockwise, or a turning arc while the progress is 0 or less.
class ProgressRing : public Gtk::DrawingArea {
 public:
  explicit ProgressRing(int size);
  ~ProgressRing() override;
  void setProgress(double progress);
  double progress() const { return progress_; }
  bool determinate() const { return progress_ > 0; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;

 private:
  void updateTurning();
  double progress_ = 0;
  double phase_ = 0;
  guint tick_ = 0;
};

class ProgressRingWithPercent : public Gtk::Box {
 public:
  ProgressRingWithPercent(Gtk::Widget& child, int size);
  void setProgress(std::optional<double> progress);
  // The child while there is no progress, else the ring.
  Gtk::Widget& shown() { return progress_ ? static_cast<Gtk::Widget&>(ring_) : child_; }
  ProgressRing& ring() { return ring_; }

 private:
  Gtk::Widget& child_;
  ProgressRing ring_;
  std::optional<double> progress_;
};

}  // namespace qzv::chords
