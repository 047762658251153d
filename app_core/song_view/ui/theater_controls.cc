// The theater overlay controls.
#include "song_view/ui/theater_controls.h"

#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/window.h>

#include <cmath>

#include "controls/control_actions.h"
#include "core/app_state.h"
#include "core/container.h"
#include "l10n/messages/playback_strip.h"
#include "l10n/messages/theater_setlists.h"
#include "song_view/screen/song_display_settings.h"
#include "song_view/screen/transport_follow.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"

namespace qzv::song_view {

namespace {

// The overlay's pills: black at 62 % with corners of 22, white icons and text (white at 38 % when
// disabled), whatever the theme's buttons look like; the pill's own widgets carry the rule.
const Glib::RefPtr<Gtk::CssProvider>& pillCss() {
  // Built on the first call and shared from then on, so every pill widget gets the same provider
  // object and the rules are parsed once.
  static const Glib::RefPtr<Gtk::CssProvider> css = [] {
    auto p = Gtk::CssProvider::create();
    p->load_from_data(
        ".qzv-theater-pill { background-color: rgba(0,0,0,0.62); border-radius: 22px; color: #ffffff; }"
        ".qzv-theater-pill button { background: none; border: none; box-shadow: none; color: #ffffff;"
        " -gtk-icon-shadow: none; min-height: 28px; min-width: 28px; }"
        ".qzv-theater-pill button:disabled, .qzv-theater-pill button:disabled image { color: rgba(255,255,255,0.38); }"
        ".qzv-theater-pill image, .qzv-theater-pill label { color: #ffffff; }");
    return p;
  }();
  return css;
}

// A provider added to a style context styles that one widget and not its children, so the whole
// tree is walked. Call it after the children are packed: a child added later keeps the theme's
// look. The priority one above APPLICATION lets these rules win over providers added at that
// level.
void styleTree(Gtk::Widget& widget) {
  widget.get_style_context()->add_provider(pillCss(), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (Gtk::Widget* child : container->get_children()) styleTree(*child);
  }
}

// Only sets the class names; the colours and corners appear once styleTree() has reached the
// widget.
void pill(Gtk::Widget& widget) {
  widget.get_style_context()->add_class("qzv-theater-pill");
  widget.get_style_context()->add_class("osd");
}

void pillButton(Gtk::Button& b, const char* icon) {
  b.set_relief(Gtk::RELIEF_NONE);
  b.set_focus_on_click(false);
  b.set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
}

// The icon buttons carry no text of their own, so the tooltip's text also serves as the accessible
// name.
void named(Gtk::Widget& w, const std::string& text, AtkRole role = ATK_ROLE_PUSH_BUTTON) {
  w.set_tooltip_text(text);
  widgets::setAccessible(w, text, role);
}

}  // namespace

// ---- PageIndicatorPill -------------------------------------------------------------------------

PageIndicatorPill::PageIndicatorPill(core::Container& services) : pages_(services.get<core::TheaterPageRequest>()) {
  pill(*this);
  pillButton(previous_, "go-previous-symbolic");
  pillButton(next_, "go-next-symbolic");
  label_.get_style_context()->add_class("numeric");
  row_.pack_start(previous_, false, false);
  row_.pack_start(label_, false, false, 4);
  row_.pack_start(next_, false, false);
  add(row_);
  styleTree(*this);
  show_all_children();
  // The resting opacity, the same value showActive() fades back to.
  set_opacity(0.14);
  // Unmapped, the pill takes its opacity at once; mapped, it fades over 350 ms.
  signal_unmap().connect([this] { set_opacity(fadeTarget_); });
  add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK);
  // The clicks only ask for a page. The label and the buttons change when the page state does,
  // through the watch below that runs rebuild().
  previous_.signal_clicked().connect([] { controls::requestTheaterPrevPage(); });
  next_.signal_clicked().connect([] { controls::requestTheaterNextPage(); });
  signal_enter_notify_event().connect([this](GdkEventCrossing*) {
    hovered_ = true;
    fadeTo(1.0);
    return false;
  });
  signal_leave_notify_event().connect([this](GdkEventCrossing*) {
    hovered_ = false;
    // Leaving restarts the two-second wait instead of dimming at once.
    showActive();
    return false;
  });
  // Connected ahead of the default handler, and returning false lets the press travel on.
  signal_button_press_event().connect(
      [this](GdkEventButton*) {
        showActive();
        return false;
      },
      false);
  watches_.push_back(pages_.watch([this](const core::TheaterPageValue&) { rebuild(); }));
  rebuild();
}

PageIndicatorPill::~PageIndicatorPill() {
}

// Forces the page state into a valid range before showing it. With a pageCount of 0 and a
// currentPage of 3, count becomes 1 and index 0, so the label gets page 1 of 1 and both buttons
// are disabled. The lower bound of 1 also keeps the clamp's upper limit from falling below 0.
void PageIndicatorPill::rebuild() {
  const auto& pages = pages_.state();
  const int count = std::max(1, pages.pageCount);
  const int index = std::clamp(pages.currentPage, 0, count - 1);
  const l10n::PlaybackStripMessages m(*widgets::catalogOf(*this));
  label_.set_text(m.theaterPageOfCount(index + 1, count));
  const l10n::TheaterSetlistsMessages pagesText(*widgets::catalogOf(*this));
  named(previous_, std::string(pagesText.previousPage()));
  named(next_, std::string(pagesText.nextPage()));
  previous_.set_sensitive(index > 0);
  next_.set_sensitive(index < count - 1);
  // A page change made anywhere (keys, foot switch, a timed turn) brings the pill up for a while.
  if (lastPage_ && *lastPage_ != index) showActive();
  // Empty until the first rebuild, so building the pill records the page without lighting it up.
  lastPage_ = index;
}

// Each call cancels the running wait and starts a new one: page turns at 0 s and 1.5 s dim the
// pill at 3.5 s. If the pointer is over it when the wait ends, the pill stays lit, and the leave
// handler starts the next wait.
void PageIndicatorPill::showActive() {
  hide_.cancel();
  active_ = true;
  fadeTo(1.0);
  hide_.start(std::chrono::seconds(2), [this] {
    active_ = false;
    if (!hovered_) fadeTo(0.14);
  });
}

// A call with the target already set changes nothing, so a running fade keeps its start time. A
// new target starts from the opacity shown at that moment: a fade in interrupted at 0.6 goes from
// 0.6 down to 0.14 without a jump.
void PageIndicatorPill::fadeTo(double target) {
  if (target == fadeTarget_) return;
  fadeFrom_ = get_opacity();
  fadeTarget_ = target;
  fadeStart_ = core::clock().now();
  if (!get_mapped()) {
    set_opacity(target);
    return;
  }
  // The running callback reads start, target and time from the members, so it picks up the new
  // fade; a second one would only do the same work twice.
  if (fadeTick_) return;
  fadeTick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
    const double t = std::chrono::duration<double, std::milli>(core::clock().now() - fadeStart_).count() / 350.0;
    set_opacity(fadeFrom_ + (fadeTarget_ - fadeFrom_) * easeOut(t));
    if (t < 1) return true;
    // Returning false removes the callback, so the id is cleared for the next fadeTo() to add a
    // new one.
    fadeTick_ = 0;
    return false;
  });
}

// ---- DisplayValueStepper -----------------------------------------------------------------------

DisplayValueStepper::DisplayValueStepper(core::Container& services, bool zoom)
    : display_(services.get<SongDisplaySettings>()),
      zoom_(zoom),
      collapsed_(zoom ? widgets::AdjustmentBarKind::textSize : widgets::AdjustmentBarKind::indent, {},
                 [this] {
                   // The press watch exists only while the bar is held open by a click.
                   expanded_ = !expanded_;
                   watchOutsidePresses(expanded_);
                   rebuild();
                 }),
      bar_(zoom ? widgets::AdjustmentBarKind::textSize : widgets::AdjustmentBarKind::indent, value(), {},
           [this](double v) { set(v); }, nullptr, nullptr) {
  pill(collapsed_);
  pill(bar_);
  collapsed_.set_focus_on_click(false);
  // One form at a time: the collapsed button gives way to the bar, each sliding over 160 ms,
  // aligned left (the pill never narrows under the pointer that opened it). Two revealers rather
  // than a stack: a stack's size between the two forms squeezes the bar's buttons below their least.
  for (Gtk::Revealer* form : {&compact_, &more_}) {
    form->set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_RIGHT);
    form->set_transition_duration(160);
  }
  compact_.add(collapsed_);
  compact_.set_reveal_child(true);
  more_.add(bar_);
  row_.pack_start(compact_, false, false);
  row_.pack_start(more_, false, false);
  add(row_);
  styleTree(*this);
  show_all_children();
  add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  signal_enter_notify_event().connect([this](GdkEventCrossing*) {
    hovered_ = true;
    rebuild();
    return false;
  });
  signal_leave_notify_event().connect([this](GdkEventCrossing* e) {
    // Leaving into a child is no leaving.
    if (e->detail == GDK_NOTIFY_INFERIOR) return false;
    hovered_ = false;
    rebuild();
    return false;
  });
  watches_.push_back(display_.watch([this](const DisplaySettingsPtr&) { rebuild(); }));
  rebuild();
}

DisplayValueStepper::~DisplayValueStepper() {
  // The gesture listens on the window and its handler captures this object, so it goes first.
  outside_.reset();
}

// Drops any earlier gesture first, so there is at most one. Outside a window get_toplevel()
// returns a widget that is no toplevel, and nothing is watched.
void DisplayValueStepper::watchOutsidePresses(bool on) {
  outside_.reset();
  auto* top = get_toplevel();
  if (!on || !top || !top->get_is_toplevel()) return;
  // Seen by the window before the control under the pointer; it never claims the press.
  outside_ = Gtk::GestureMultiPress::create(*top);
  outside_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  // Button 0 means any mouse button.
  outside_->set_button(0);
  outside_->signal_pressed().connect([this, top](int, double x, double y) {
    // The press comes in window coordinates, so this widget's corner is translated into them. With
    // left at 100 and a width of 40, x from 100 up to but not including 140 counts as inside.
    int left = 0, topY = 0;
    if (!translate_coordinates(*top, 0, 0, left, topY)) return;
    const bool inside = x >= left && x < left + get_allocated_width() && y >= topY && y < topY + get_allocated_height();
    if (!inside) pressedOutside();
  });
}

void DisplayValueStepper::pressedOutside() {
  if (!expanded_) return;
  expanded_ = false;
  // Not from inside the gesture's own handler: the gesture goes with it.
  auto drop = [this] { watchOutsidePresses(false); };
  // track_obj drops the idle call if this widget is destroyed before it runs.
  Glib::signal_idle().connect_once(sigc::track_obj(drop, *this));
  rebuild();
}

// A factor for the zoom (1.0 is shown as 100 %), pixels for the margin.
double DisplayValueStepper::value() const {
  const auto& s = *display_.state();
  return zoom_ ? s.scale : s.theaterLeftMargin;
}

// Starts the write as a task and leaves the bar alone; the display settings' watch runs rebuild()
// when the state changes.
void DisplayValueStepper::set(double v) {
  lifetime_.spawn(zoom_ ? setSongZoom(v) : setTheaterLeftMargin(v), zoom_ ? "song zoom" : "theater margin", "ui");
}

void DisplayValueStepper::rebuild() {
  const l10n::PlaybackStripMessages m(*widgets::catalogOf(*this));
  const double v = value();
  const bool open = expanded();
  compact_.set_reveal_child(!open);
  more_.set_reveal_child(open);
  // A button's action is left out at its end of the range, which shows it disabled.
  const double step = zoom_ ? 0.1 : 10, low = zoom_ ? 0.5 : 0, high = zoom_ ? 4.0 : 600;
  // Each action keeps the value read by this rebuild, so the actions are replaced whenever the
  // value changes. At a zoom of 1.2 the buttons write 1.1 and 1.3; at a margin of 0 the minus
  // action is absent and plus writes 10.
  auto by = [this, v](double delta) -> std::function<void()> { return [this, v, delta] { set(v + delta); }; };
  bar_.setActions(v > low ? by(-step) : nullptr, v < high ? by(step) : nullptr);
  if (zoom_) {
    // Rounded, not cut off: 1.15 * 100 can come out just below 115 in floating point and would
    // show as 114.
    collapsed_.setTooltip(m.theaterZoomTooltip(static_cast<int>(std::lround(v * 100))));
    bar_.setTexts({std::string(m.theaterZoomSlider()), std::string(m.theaterZoomOut()), std::string(m.theaterZoomIn())});
  } else {
    collapsed_.setTooltip(m.theaterMarginTooltip(static_cast<int>(std::lround(v))));
    bar_.setTexts({std::string(m.theaterMarginSlider()), "−10 px", "+10 px"});
  }
  bar_.setValue(v);
}

TheaterZoomAndMargin::TheaterZoomAndMargin(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), zoom_(services, true), margin_(services, false) {
  pack_start(zoom_, false, false);
  pack_start(margin_, false, false);
  show_all_children();
}

}  // namespace qzv::song_view
