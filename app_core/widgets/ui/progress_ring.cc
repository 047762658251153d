// The progress ring control and its percentage.
#include "widgets/ui/progress_ring.h"

#include <algorithm>
#include <cmath>

#include "l10n/messages/sync_status.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"

namespace qzv::widgets {

// Draws a progress ring in the widget's text colour and, in the second class, swaps it with a
// child control. A progress above 0 gives a fixed arc; at 0 a tick callback advances turn_ and
// redraws, but only while the ring is mapped. setProgress() and on_map() both go through
// updateTurning(), which keeps tick_ in step with that rule.
ProgressRing::ProgressRing(int size) { set_size_request(size, size); }

ProgressRing::~ProgressRing() {
  if (tick_) remove_tick_callback(tick_);
}

void ProgressRing::setProgress(double progress) {
  // NaN and infinities become 0 and so show the turning arc; finite values are clamped, 1.7 to 1
  // and -0.2 to 0.
  progress_ = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
  updateTurning();
  queue_draw();
}

void ProgressRing::on_map() {
  Gtk::DrawingArea::on_map();
  // Runs after the base call, since get_mapped() is true only from then on.
  updateTurning();
}

void ProgressRing::on_unmap() {
  // Removed directly, because the widget still counts as mapped here and updateTurning() would
  // leave the callback running.
  if (tick_) remove_tick_callback(tick_);
  tick_ = 0;
  Gtk::DrawingArea::on_unmap();
}

// While the progress is unknown the arc turns once a second, and only while it is on screen.
void ProgressRing::updateTurning() {
  const bool turning = !determinate() && get_mapped();
  if (turning && !tick_) {
    tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
      // Frame time is in microseconds, so 2250000 gives 2.25.
      turn_ = static_cast<double>(clock->get_frame_time()) / 1e6;
      queue_draw();
      return true;
    });
  } else if (!turning && tick_) {
    remove_tick_callback(tick_);
    tick_ = 0;
  }
}

bool ProgressRing::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  const double side = std::min(w, h);
  const Gdk::RGBA ink = get_style_context()->get_color(get_state_flags());
  auto channel = [](double v) { return static_cast<core::Argb>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  ProgressRingPaint ring;
  ring.side = side;
  ring.stroke = kStroke;
  ring.padding = kPadding;
  // Packed as alpha, red, green, blue from the top byte down: opaque red is 0xFFFF0000.
  ring.color = channel(ink.get_alpha()) << 24 | channel(ink.get_red()) << 16 | channel(ink.get_green()) << 8 |
               channel(ink.get_blue());
  ring.progress = progress_;
  ring.turn = turn_;
  ring.paint(cr->cobj(), (w - side) / 2, (h - side) / 2);
  return true;
}

ProgressRingWithPercent::ProgressRingWithPercent(Gtk::Widget& child, int size)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), child_(child), ring_(size) {
  pack_start(child_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(ring_, Gtk::PACK_EXPAND_WIDGET);
  // Keeps a show_all() on a parent from revealing the ring beside the child.
  ring_.set_no_show_all(true);
  ring_.hide();
}

void ProgressRingWithPercent::setProgress(std::optional<double> progress) {
  progress_ = progress;
  if (!progress) {
    ring_.hide();
    child_.show();
    set_has_tooltip(false);
    return;
  }
  ring_.setProgress(*progress);
  const auto catalog = catalogOf(*this);
  const std::string text = l10n::SyncStatusMessages(*catalog).syncProgressPercent(progressRingPercent(*progress));
  set_tooltip_text(text);
  setAccessible(ring_, text, ATK_ROLE_PROGRESS_BAR);
  child_.hide();
  ring_.show();
}

}  // namespace qzv::widgets
