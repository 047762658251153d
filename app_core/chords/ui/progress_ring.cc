// The progress ring of the sync indicator.
#include "chords/ui/progress_ring.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "l10n/messages/sync_status.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"

namespace qzv::chords {

namespace {

// Keeps one clamped progress in the ring and derives the rest from it: whether a tick callback
// runs and which arc is drawn. The callback advances the phase that on_draw reads, and
// updateTurning adds or removes it on a new progress and on mapping. The box around the ring keeps
// both widgets packed and swaps them by visibility.
constexpr double kStroke = 2.5;
constexpr double kPadding = 1.5;

}  // namespace

int progressRingPercent(double progress) {
  // Clamping would let NaN through to lround, so it is caught first; infinity gives 0 too, not
  // 100. 0.426 gives 42.6 and so 43.
  if (!std::isfinite(progress)) return 0;
  return static_cast<int>(std::lround(100 * std::clamp(progress, 0.0, 1.0)));
}

ProgressRing::ProgressRing(int size) { set_size_request(size, size); }

ProgressRing::~ProgressRing() {
  if (tick_) remove_tick_callback(tick_);
}

void ProgressRing::setProgress(double progress) {
  // NaN and infinity become 0, which determinate() reads as unknown, so the ring turns.
  progress_ = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
  updateTurning();
  queue_draw();
}

void ProgressRing::on_map() {
  Gtk::DrawingArea::on_map();
  updateTurning();
}

void ProgressRing::on_unmap() {
  // Removed directly, since the widget still counts as mapped before the base call and
  // updateTurning would keep the callback.
  if (tick_) remove_tick_callback(tick_);
  tick_ = 0;
  Gtk::DrawingArea::on_unmap();
}

// While the progress is unknown the arc turns once a second, and only while it is on screen.
void ProgressRing::updateTurning() {
  const bool turning = !determinate() && get_mapped();
  if (turning && !tick_) {
    tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
      // Frame time is in microseconds: 12,250,000 is 12.25 s, a phase of 0.25.
      phase_ = std::fmod(static_cast<double>(clock->get_frame_time()) / 1e6, 1.0);
      queue_draw();
      return true;
    });
  } else if (!turning && tick_) {
    remove_tick_callback(tick_);
    tick_ = 0;
  }
}

bool ProgressRing::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double side = std::min(get_allocated_width(), get_allocated_height());
  // The stroke straddles its path, so half of it comes off too: a side of 24 gives 12 - 1.5 - 1.25
  // = 9.25.
  const double radius = side / 2 - kPadding - kStroke / 2;
  if (radius <= 0) return true;
  const Gdk::RGBA ink = get_style_context()->get_color(get_state_flags());
  cr->set_source_rgba(ink.get_red(), ink.get_green(), ink.get_blue(), ink.get_alpha());
  cr->set_line_width(kStroke);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  const double cx = get_allocated_width() / 2.0, cy = get_allocated_height() / 2.0;
  const double top = -std::numbers::pi / 2;
  if (determinate()) {
    cr->arc(cx, cy, radius, top, top + 2 * std::numbers::pi * progress_);
  } else {
    const double start = top + 2 * std::numbers::pi * phase_;
    cr->arc(cx, cy, radius, start, start + std::numbers::pi * 1.5);
  }
  cr->stroke();
  return true;
}

ProgressRingWithPercent::ProgressRingWithPercent(Gtk::Widget& child, int size)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), child_(child), ring_(size) {
  pack_start(child_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(ring_, Gtk::PACK_EXPAND_WIDGET);
  // Keeps a show_all on a parent from revealing the ring beside the child.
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
  const auto catalog = widgets::catalogOf(*this);
  const std::string text = l10n::SyncStatusMessages(*catalog).syncProgressPercent(progressRingPercent(*progress));
  set_tooltip_text(text);
  widgets::setAccessible(ring_, text, ATK_ROLE_PROGRESS_BAR);
  child_.hide();
  ring_.show();
}

}  // namespace qzv::chords
