// Followed fields and place-keeping views on GTK.
#include "library/ui/field_views.h"

#include <glibmm/main.h>

#include <chrono>
#include <memory>

#include "library/view_keeping.h"
#include "widgets/ui/accessibility.h"

namespace qzv::library::ui {

namespace {

// Runs `fn` after the widget's next frame (at once when it is not shown).
void afterNextFrame(Gtk::Widget& widget, std::function<void()> fn) {
  // A widget that is not on screen may get no frame tick, so waiting for one could leave `fn`
  // pending.
  if (!widget.get_mapped()) {
    fn();
    return;
  }
  // The work sits behind a shared pointer that the tick callback copies. Returning false takes the
  // callback off again, so `fn` runs for one frame only.
  auto once = std::make_shared<std::function<void()>>(std::move(fn));
  widget.add_tick_callback([once](const Glib::RefPtr<Gdk::FrameClock>&) {
    (*once)();
    return false;
  });
}

// Moves the adjustment to `target` over `duration` on the widget's frame clock, along `curve`.
void animateTo(Gtk::Widget& widget, Glib::RefPtr<Gtk::Adjustment> adjustment, double target,
               std::chrono::milliseconds duration, CubicCurve curve) {
  const double from = adjustment->get_value();
  // The jump also keeps a zero duration away from the division below.
  if (duration.count() == 0 || !widget.get_mapped()) {
    adjustment->set_value(target);
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  // Everything is captured by value, the adjustment's reference included, since the ticks outlive
  // this call.
  widget.add_tick_callback([=](const Glib::RefPtr<Gdk::FrameClock>&) {
    const double t = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                     static_cast<double>(duration.count());
    // A late frame can overshoot: 230 ms of 200 gives t = 1.15, which is taken as 1, and the false
    // returned below then ends the ticks. Halfway, from 100 to 300, the value is 100 + 200 *
    // curve.at(0.5).
    adjustment->set_value(from + (target - from) * curve.at(std::min(t, 1.0)));
    return t < 1.0;
  });
}

// The furthest offset that still fills the page: an upper bound of 1000 and a page of 300 give
// 700.
double maxOffset(const Gtk::Adjustment& a) { return a.get_upper() - a.get_page_size(); }

}  // namespace

// The binder keeps a reference, so the entry must outlive it. The first text is set without asking
// the rule.
FieldTextBinder::FieldTextBinder(Gtk::Entry& entry, FieldFollow rule, std::string initialText)
    : entry_(entry), rule_(rule) {
  entry_.set_text(initialText);
}

bool FieldTextBinder::follow(const std::string& text, bool valueChanged) {
  // raw() compares the bytes; comparing as Glib::ustring would follow the locale's collation.
  const bool differs = entry_.get_text().raw() != text;
  if (!fieldTakesNewText(rule_, valueChanged, differs, entry_.has_focus())) return false;
  entry_.set_text(text);
  return true;
}

void revealSection(Gtk::Widget& section, Gtk::ScrolledWindow& scrolled) {
  afterNextFrame(section, [&section, &scrolled] {
    // The section may have been hidden during the wait; one that was already hidden at the call
    // ends here too.
    if (!section.get_mapped()) return;
    int x = 0, y = 0;
    auto* content = scrolled.get_child();
    if (!content || !section.translate_coordinates(*content, 0, 0, x, y)) return;
    auto adjustment = scrolled.get_vadjustment();
    const double target = std::clamp(static_cast<double>(y), adjustment->get_lower(), maxOffset(*adjustment.operator->()));
    animateTo(scrolled, adjustment, target, widgets::isReducedMotion() ? std::chrono::milliseconds(0) : std::chrono::milliseconds(200),
              kRevealCurve);
  });
}

void revealWhenFlagged(Gtk::Widget& section, Gtk::ScrolledWindow& scrolled, bool firstShown, bool wasFlagged,
                       bool flagged) {
  if (sectionRevealsItself(firstShown, wasFlagged, flagged)) revealSection(section, scrolled);
}

// The target is worked out before the content resizes, then clamped again in the idle callback
// against the range that holds by then.
void keepCentreOnZoom(Gtk::Adjustment& adjustment, double oldZoom, double newZoom) {
  const auto next = offsetKeepingCentre(adjustment.get_value(), adjustment.get_page_size(), oldZoom, newZoom,
                                        maxOffset(adjustment));
  if (!next) return;
  // A RefPtr made from a raw pointer takes over a reference without adding one, so reference()
  // supplies the one that its destructor gives back.
  Glib::RefPtr<Gtk::Adjustment> keep(&adjustment);
  keep->reference();
  // After the content has taken its new size.
  Glib::signal_idle().connect_once([keep, target = *next] {
    keep->set_value(std::clamp(target, keep->get_lower(), maxOffset(*keep.operator->())));
  });
}

void keepPreviewPagePosition(Gtk::Adjustment& adjustment, double oldPageExtent, double newPageExtent, double scale) {
  // Only the offset is read now, because the resize may change it. The new offset is computed in
  // the idle callback, where maxOffset sees the new range.
  const double offset = adjustment.get_value();
  Glib::RefPtr<Gtk::Adjustment> keep(&adjustment);
  keep->reference();
  Glib::signal_idle().connect_once([keep, offset, oldPageExtent, newPageExtent, scale] {
    const auto next = offsetKeepingPage(offset, oldPageExtent, newPageExtent, scale, maxOffset(*keep.operator->()));
    if (next) keep->set_value(*next);
  });
}

}  // namespace qzv::library::ui
