// Conventions of screens and small frames.
#include "widgets/ui/frames.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/entry.h>
#include <gtkmm/viewport.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>

#include "widgets/text_input_rules.h"
#include "widgets/ui/navigator.h"

namespace qzv::widgets {

namespace {
// Defers work past a paint, builds pages on demand and fits scrolling frames and dialogs to the
// height they are given. The scroll areas compute their content's height inside their own
// allocation, before the base class lays it out. The dialog instead postpones a rebuild to an idle
// callback, because replacing children during layout would disturb the pass in progress. It also
// watches the scroll areas found in its content, and those watches are dropped before that content
// is replaced, since they hold plain pointers to it.
struct AfterPaint {
  std::function<void()> run;
  gulong handler = 0;
};
void onAfterPaint(GdkFrameClock* clock, gpointer data) {
  auto* a = static_cast<AfterPaint*>(data);
  // Copied out first, because `a` cannot be relied on once its handler is disconnected.
  std::function<void()> fn = a->run;
  g_signal_handler_disconnect(clock, a->handler);  // frees `a`
  // Run from an idle callback, so that `fn` works outside the frame clock's signal and may change
  // widgets freely.
  Glib::signal_idle().connect_once(fn);
}
// Tied to the signal connection, so the data is also freed when the clock goes away before it
// paints.
void freeAfterPaint(gpointer data, GClosure*) { delete static_cast<AfterPaint*>(data); }
}  // namespace

void afterNextFrame(Gtk::Widget& widget, std::function<void()> fn, core::AliveToken alive) {
  // Noted at the call, because a default token and one that has ended both test false later.
  const bool checkAlive = static_cast<bool>(alive);
  // The flag is shared by all copies of the closure, so `fn` runs at most once. The widget is held
  // by reference: without a token, the caller must keep it alive until the callback has run.
  auto run = [&widget, fn = std::move(fn), alive, checkAlive, done = std::make_shared<bool>(false)]() {
    if (*done) return;
    *done = true;
    // The token is tested before the widget is touched, since the widget may have gone with its
    // owner.
    if (checkAlive && !alive) return;
    if (!widget.get_mapped()) return;
    fn();
  };
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget.gobj());
  if (!clock) {
    // Not on screen yet: after the main loop's next turn, if it is shown by then.
    Glib::signal_idle().connect_once(run);
    return;
  }
  auto* data = new AfterPaint{std::move(run), 0};
  data->handler = g_signal_connect_data(clock, "after-paint", G_CALLBACK(onAfterPaint), data, freeAfterPaint,
                                        GConnectFlags(0));
  // An idle clock emits nothing, so a frame is asked for; otherwise `fn` could wait indefinitely.
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
}

void setFocusLabel(Gtk::Widget& widget, const char* label) { widget.set_name(label); }

LazyPageStack::LazyPageStack(std::vector<Builder> pages) : builders_(std::move(pages)), shown_(builders_.size(), false) {
  // The stack takes the size of the page in view, not that of the largest page built.
  set_hhomogeneous(false);
  set_vhomogeneous(false);
  for (std::size_t i = 0; i < builders_.size(); ++i) {
    auto* slot = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    slots_.push_back(slot);
    add(*slot, "page" + std::to_string(i));
    // The slot must be visible, as a `Gtk::Stack` does not switch to a hidden child.
    slot->show();
  }
}

void LazyPageStack::build(std::size_t index) {
  if (built(index) || !builders_[index]) return;
  // A builder that gives none leaves the slot empty, so the page still counts as unbuilt and the
  // builder is asked again the next time the page is shown.
  if (auto* page = builders_[index]()) setPage(index, *page);
}

void LazyPageStack::showPage(std::size_t index) {
  if (index >= slots_.size()) return;
  // Recorded even when there is no builder yet, so that `setBuilder` knows to build the page at
  // once.
  shown_[index] = true;
  build(index);
  set_visible_child(*slots_[index]);
}

void LazyPageStack::setBuilder(std::size_t index, Builder builder) {
  // An index out of range throws here, whereas `showPage` ignores it. A page that is already built
  // keeps its content, and the new builder is not called.
  builders_.at(index) = std::move(builder);
  if (shown_[index]) build(index);
}

void LazyPageStack::setPage(std::size_t index, Gtk::Widget& page) {
  auto* slot = slots_.at(index);
  for (auto* child : slot->get_children()) slot->remove(*child);
  slot->pack_start(page, true, true);
  page.show();
}

MinHeightScrollArea::MinHeightScrollArea(double minimum, Gtk::Widget& child) : minimum_(minimum), child_(child) {
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  add(child_);
}

void MinHeightScrollArea::on_size_allocate(Gtk::Allocation& allocation) {
  // A size request does not hold the child's margins: the height asked for leaves room for them,
  // or the content would reach below the view by their sum (a dialog's bottom row cut off).
  const int margins = child_.get_margin_top() + child_.get_margin_bottom();
  const double height = minHeightContentHeight(allocation.get_height(), minimum_);
  // Set before the base class allocates, so that the same pass uses it. With a content height of
  // 400 and margins of 12 and 12, the child asks for 376.
  child_.set_size_request(-1, std::max(0, static_cast<int>(height) - margins));
  Gtk::ScrolledWindow::on_size_allocate(allocation);
}

KeyboardAwarePanel::KeyboardAwarePanel(Gtk::Widget& child, double width, Glib::RefPtr<Gtk::Adjustment> scroll) {
  set_name("keyboard-aware-panel");
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  if (scroll) set_vadjustment(scroll);
  set_size_request(static_cast<int>(std::lround(width)), -1);
  content_.add(child);
  add(content_);
  show_all_children();
}

void KeyboardAwarePanel::setInsets(double bottomKeyboardInset, double topPadding) {
  // Only stored here; the allocation that follows the resize turns the insets into a new height
  // cap.
  bottomInset_ = bottomKeyboardInset;
  topPadding_ = topPadding;
  queue_resize();
}

void KeyboardAwarePanel::on_size_allocate(Gtk::Allocation& allocation) {
  const double next = keyboardAwareChildMaxHeight(allocation.get_height(), bottomInset_, topPadding_);
  // Only a changed cap queues a resize; doing so on every allocation would keep the layout
  // running.
  if (next != content_.maxHeight) {
    content_.maxHeight = next;
    content_.queue_resize();
  }
  Gtk::ScrolledWindow::on_size_allocate(allocation);
}

void KeyboardAwarePanel::Content::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (!children_.empty()) children_[0]->get_preferred_width(minimum, natural);
}

void KeyboardAwarePanel::Content::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  int childMin = 0, childNat = 0;
  if (!children_.empty()) children_[0]->get_preferred_height_for_width(std::max(1, width), childMin, childNat);
  // The cap applies to the child alone and the margins are added after it: a natural height of 500
  // under a cap of 300 gives 300 plus both margins.
  const int capped = static_cast<int>(std::min<double>(childNat, maxHeight));
  minimum = natural = capped + static_cast<int>(2 * kKeyboardAwareMargin);
}

void KeyboardAwarePanel::Content::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  if (children_.empty()) return;
  int childMin = 0, childNat = 0;
  // Measured again at the width really given, which may differ from the one used for the request,
  // as wrapped text changes height with width.
  children_[0]->get_preferred_height_for_width(std::max(1, allocation.get_width()), childMin, childNat);
  const double height = std::min<double>(childNat, maxHeight);
  place(*children_[0], allocation, Rect{0, kKeyboardAwareMargin, static_cast<double>(allocation.get_width()), height});
}

KeyboardFitDialog::KeyboardFitDialog() { set_name("keyboard-fit-dialog"); }

KeyboardFitDialog::KeyboardFitDialog(Builder builder) : KeyboardFitDialog() { setBuilder(std::move(builder)); }

KeyboardFitDialog::~KeyboardFitDialog() {
  // The idle callback and the adjustment handlers capture `this`, so both are cut before the
  // members go.
  pendingRebuild_.disconnect();
  unwatchScrollables();
}

void KeyboardFitDialog::setBuilder(Builder builder) {
  builder_ = std::move(builder);
  // Forces the next `rebuild` to run the builder even when the flags match. The 480 is a
  // provisional height, corrected by the first allocation if it leads to another layout.
  built_ = false;
  rebuild(480);
}

void KeyboardFitDialog::setBottomInset(double inset) {
  inset_ = inset;
  // GTK reports a height of 1 before the first allocation, which would wrongly select a layout for
  // a tiny dialog.
  rebuild(get_allocated_height() > 1 ? get_allocated_height() : 480);
}

void KeyboardFitDialog::rebuild(double offeredHeight) {
  const DialogFitMetrics next = dialogFitMetrics(offeredHeight, inset_);
  const bool sameLayout = built_ && next.compact == metrics_.compact && next.isShort == metrics_.isShort;
  metrics_ = next;
  // The content is built again only when its layout changes: fields keep their text and focus
  // while the height moves within one layout.
  if (sameLayout || !builder_) return;
  // Tells `on_size_allocate` to leave the metrics alone while the content is half replaced.
  rebuilding_ = true;
  // Must come before the removal: the watches and the keys of `extents_` point to widgets deleted
  // below.
  unwatchScrollables();
  Gtk::Box* content = get_content_area();
  // The row of the dialog's own buttons stays where the dialog put it.
  const Gtk::Widget* buttons = get_action_area() ? get_action_area()->get_parent() : nullptr;
  for (auto* child : content->get_children()) {
    if (child == buttons) continue;
    // The builder's own widgets go with the content they were built for; members of a dialog that
    // builds from its own fields stay theirs.
    const bool managed = child->is_managed_();
    content->remove(*child);
    if (managed) delete child;
  }
  builder_(*content, metrics_);
  content->show_all();
  built_ = true;
  // Only now does the new content exist to be searched for scrollables.
  watchScrollables();
  rebuilding_ = false;
}

namespace {
// A text view's own scroller belongs to the field, not to the dialog's layout.
bool isTextEditorScroller(Gtk::ScrolledWindow& s) { return dynamic_cast<Gtk::TextView*>(s.get_child()) != nullptr; }

void collectScrollables(Gtk::Widget& w, std::vector<Gtk::ScrolledWindow*>& out) {
  if (auto* s = dynamic_cast<Gtk::ScrolledWindow*>(&w)) {
    // Returns without descending, so that nothing inside a text editor is watched either.
    if (isTextEditorScroller(*s)) return;
    out.push_back(s);
  }
  if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
    // A scrolled window is a container too, so scrollables nested inside it are found as well.
    for (auto* child : c->get_children()) collectScrollables(*child, out);
  }
}
}  // namespace

void KeyboardFitDialog::watchScrollables() {
  std::vector<Gtk::ScrolledWindow*> found;
  collectScrollables(*get_content_area(), found);
  for (auto* s : found) {
    // Starts without a height; the first report fills it in.
    extents_.try_emplace(s);
    extentWatches_ += s->get_vadjustment()->signal_changed().connect(
        [this, s] { viewportChanged(*s, s->get_vadjustment()->get_page_size()); });
  }
}

void KeyboardFitDialog::unwatchScrollables() {
  extentWatches_.disconnectAll();
  extents_.clear();
}

void KeyboardFitDialog::viewportChanged(Gtk::ScrolledWindow& scrollable, double height) {
  auto it = extents_.find(&scrollable);
  // A scrollable that is not being watched is ignored.
  if (it == extents_.end()) return;
  const bool shrank = viewportShrank(it->second.height, height);
  // Stored whether it grew or shrank, so that each report is compared with the one just before it.
  it->second.height = height;
  if (shrank) revealFocusedField();
}

void KeyboardFitDialog::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Dialog::on_size_allocate(allocation);
  // A pending rebuild absorbs further size changes, as it reads the height only when it runs.
  if (rebuilding_ || pendingRebuild_.connected()) return;
  const DialogFitMetrics next = dialogFitMetrics(allocation.get_height(), inset_);
  if (next.compact == metrics_.compact && next.isShort == metrics_.isShort) {
    metrics_ = next;
    return;
  }
  // Not inside the layout pass: once it is over, and never after the dialog is gone.
  pendingRebuild_ = Glib::signal_idle().connect([this] {
    rebuild(get_allocated_height());
    // Returning false ends the idle source, which lets a later change schedule a new rebuild.
    return false;
  });
}

void KeyboardFitDialog::revealFocusedField() {
  Gtk::Widget* focus = get_focus();
  if (!focus) return;
  // The field: an entry, or a text view (with its own scroller, when it has one).
  Gtk::Widget* field = nullptr;
  Gtk::TextView* textView = dynamic_cast<Gtk::TextView*>(focus);
  if (dynamic_cast<Gtk::Entry*>(focus) || textView) field = focus;
  if (!field) return;
  if (textView) {
    if (auto* own = dynamic_cast<Gtk::ScrolledWindow*>(textView->get_parent()); own && isTextEditorScroller(*own)) {
      field = own;
    }
  }
  std::vector<Gtk::ScrolledWindow*> scrollables;
  // Climbing from the field's parent lists the scrollables innermost first and leaves out a text
  // view's own scroller, because `field` is by then that scroller.
  Gtk::Widget* w = field->get_parent();
  for (; w && w != this; w = w->get_parent()) {
    if (auto* s = dynamic_cast<Gtk::ScrolledWindow*>(w)) scrollables.push_back(s);
  }
  // The climb must end at this dialog; a field outside its widget tree is left alone.
  if (w != this || scrollables.empty()) return;
  bool fits = true;
  for (auto* scroll : scrollables) {
    Gtk::Widget* child = scroll->get_child();
    int x = 0, y = 0;
    // Live coordinates: a scroll made by an inner scrollable is already in them.
    if (!child || !field->translate_coordinates(*child, 0, 0, x, y)) return;
    auto adj = scroll->get_vadjustment();
    const double top = y, bottom = y + field->get_allocated_height();
    const double page = adj->get_page_size();
    double value = adj->get_value();
    if (bottom - top <= page + 0.5) {
      value = std::clamp(value, bottom - page, top);
    } else {
      value = top;
      fits = false;
    }
    // Content shorter than the viewport puts `upper - page` below `lower`; the inner `max` keeps
    // the bounds in the order `std::clamp` requires.
    value = std::clamp(value, adj->get_lower(), std::max(adj->get_lower(), adj->get_upper() - page));
    if (std::fabs(value - adj->get_value()) > 0.5) adj->set_value(value);
  }
  if (!fits && textView) textView->scroll_to(textView->get_buffer()->get_insert());
}

}  // namespace qzv::widgets
