// Text-style controls.
#include "widgets/ui/style_controls.h"

#include <gtkmm/adjustment.h>
#include <gtkmm/image.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>
#include <pango/pangocairo.h>

#include <cmath>

#include "core/completer.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/theme_service.h"

namespace qzv::widgets {

// Builds a switch row whose value belongs to its owner, and runs a popover as a coroutine that
// lives until something closes it. A click on the row only reports the opposite of the stored
// value; the display changes when the owner calls `setValue`. The popover's press handler, its
// unmap handler and the editor's close function hold copies of one completer, and the coroutine
// waits on its future before it takes the widgets down.
OnOffRow::OnOffRow(const std::string& label, bool value, std::function<void(bool)> onChanged)
    : row_(Gtk::ORIENTATION_HORIZONTAL, 8), label_(label), value_(value), onChanged_(std::move(onChanged)) {
  label_.set_xalign(0);
  row_.pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  row_.pack_start(switch_, Gtk::PACK_SHRINK);
  add(row_);
  switch_.set_active(value);
  setAccessible(switch_, label);
  // With the value off, a flip by the user gives `wanted` true: the switch is put back to off,
  // then the callback gets true. Putting it back raises this signal again, and `setting_` makes
  // that nested call return at once.
  switch_.property_active().signal_changed().connect([this] {
    if (setting_) return;
    // The row keeps no state: the owner answers with the new value through `setValue`.
    const bool wanted = switch_.get_active();
    setting_ = true;
    switch_.set_active(value_);
    setting_ = false;
    if (wanted != value_) click();
  });
  add_events(Gdk::BUTTON_PRESS_MASK);
  signal_button_press_event().connect([this](GdkEventButton*) {
    click();
    return true;
  });
  show_all_children();
}

void OnOffRow::setValue(bool value) {
  value_ = value;
  // Set around the switch change so that a value coming from the owner is not reported back as a
  // click.
  setting_ = true;
  switch_.set_active(value);
  setting_ = false;
}

void OnOffRow::click() {
  if (onChanged_) onChanged_(!value_);
}

core::Task<void> showAnchoredPopover(Gtk::Widget& clicked, const PopoverOptions& options,
                                     std::function<std::unique_ptr<Gtk::Widget>(std::function<void()> close)> buildEditor) {
  OverlayLayer* layer = OverlayLayer::of(clicked);
  if (!layer) co_return;
  int x = 0, y = 0;
  clicked.translate_coordinates(*layer, 0, 0, x, y);
  const Rect anchor{static_cast<double>(x), static_cast<double>(y), static_cast<double>(clicked.get_allocated_width()),
                    static_cast<double>(clicked.get_allocated_height())};
  const Size overlay{static_cast<double>(layer->get_allocated_width()), static_cast<double>(layer->get_allocated_height())};
  const Rect where = anchoredPopoverRect(anchor, overlay, options);
  // A full-size transparent layer closes the popover on a click outside it.
  auto barrier = std::make_unique<Gtk::EventBox>();
  // Without a visible window the barrier still takes presses but paints nothing over the screen
  // below.
  barrier->set_visible_window(false);
  barrier->add_events(Gdk::BUTTON_PRESS_MASK);
  auto box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  box->get_style_context()->add_class("qzv-popover");
  auto scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  core::Completer<void> closed;
  auto editor = buildEditor ? buildEditor([closed]() mutable {
    if (!closed.isCompleted()) closed.complete();
  })
                            : nullptr;
  // `manage` hands the editor to the scroller, so the pointer must be released first or it would
  // be deleted twice.
  if (editor) scroll->add(*Gtk::manage(editor.release()));
  box->pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  box->show_all();
  auto alive = layer->aliveToken();
  Gtk::EventBox* barrierRaw = barrier.get();
  Gtk::Box* boxRaw = box.get();
  barrier->signal_button_press_event().connect([closed](GdkEventButton*) mutable {
    if (!closed.isCompleted()) closed.complete();
    return true;
  });
  // Also ends when the layer takes the popover away (the layer going away, say).
  barrier->signal_unmap().connect([closed]() mutable {
    if (!closed.isCompleted()) closed.complete();
  });
  layer->addFloating(*barrierRaw, Rect{0, 0, overlay.width, overlay.height});
  // The height is capped 16 below the overlay's: in an overlay 600 high, a 700 popover gets 584
  // and its content scrolls.
  layer->addFloating(*boxRaw, Rect{where.x, where.y, where.width, std::min(where.height, overlay.height - 16)});
  auto wait = closed.future();
  closed = core::Completer<void>();
  co_await std::move(wait);
  // The layer may have gone during the wait, so it is touched only while its token holds. Removing
  // the barrier can raise unmap again, which the `isCompleted` check absorbs.
  if (alive) {
    layer->removeFloating(*boxRaw);
    layer->removeFloating(*barrierRaw);
  }
}

}  // namespace qzv::widgets
