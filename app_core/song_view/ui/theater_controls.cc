// The theater overlay controls.
#include "song_view/ui/theater_controls.h"

#include <gtkmm/adjustment.h>

#include <cmath>

#include "controls/control_actions.h"
#include "core/app_state.h"
#include "core/container.h"
#include "l10n/messages/playback_strip.h"
#include "l10n/messages/theater_setlists.h"
#include "song_view/screen/song_display_settings.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"

namespace qzv::song_view {

namespace {

core::Container& services() { return core::Container::global(); }

void pill(Gtk::Widget& widget) {
  widget.get_style_context()->add_class("qzv-theater-pill");
  widget.get_style_context()->add_class("osd");
}

void pillButton(Gtk::Button& b, const char* icon) {
  b.set_relief(Gtk::RELIEF_NONE);
  b.set_focus_on_click(false);
  b.set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
}

void named(Gtk::Widget& w, const std::string& text, AtkRole role = ATK_ROLE_PUSH_BUTTON) {
  w.set_tooltip_text(text);
  widgets::setAccessible(w, text, role);
}

}  // namespace

// ---- PageIndicatorPill -------------------------------------------------------------------------

PageIndicatorPill::PageIndicatorPill() {
  pill(*this);
  pillButton(previous_, "go-previous-symbolic");
  pillButton(next_, "go-next-symbolic");
  label_.get_style_context()->add_class("numeric");
  row_.pack_start(previous_, false, false);
  row_.pack_start(label_, false, false, 4);
  row_.pack_start(next_, false, false);
  add(row_);
  show_all_children();
  set_opacity(0.14);
  add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK);
  previous_.signal_clicked().connect([] { controls::requestTheaterPrevPage(); });
  next_.signal_clicked().connect([] { controls::requestTheaterNextPage(); });
  signal_enter_notify_event().connect([this](GdkEventCrossing*) {
    hovered_ = true;
    set_opacity(1.0);
    return false;
  });
  signal_leave_notify_event().connect([this](GdkEventCrossing*) {
    hovered_ = false;
    showActive();
    return false;
  });
  signal_button_press_event().connect(
      [this](GdkEventButton*) {
        showActive();
        return false;
      },
      false);
  watches_.push_back(services().get<core::TheaterPageRequest>().watch([this](const core::TheaterPageValue&) { rebuild(); }));
  rebuild();
}

PageIndicatorPill::~PageIndicatorPill() {
  for (auto& w : watches_) w.disconnect();
}

void PageIndicatorPill::rebuild() {
  const auto& pages = services().get<core::TheaterPageRequest>().state();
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
  lastPage_ = index;
}

void PageIndicatorPill::showActive() {
  hide_.cancel();
  active_ = true;
  set_opacity(1.0);
  hide_.start(std::chrono::seconds(2), [this] {
    active_ = false;
    if (!hovered_) set_opacity(0.14);
  });
}

// ---- DisplayValueStepper -----------------------------------------------------------------------

DisplayValueStepper::DisplayValueStepper(bool zoom)
    : zoom_(zoom),
      slider_(zoom ? Gtk::Adjustment::create(1, 0.5, 4.0, 0.1, 0.1, 0) : Gtk::Adjustment::create(0, 0, 600, 10, 10, 0),
              Gtk::ORIENTATION_HORIZONTAL) {
  pill(*this);
  pillButton(toggle_, zoom ? "zoom-in-symbolic" : "format-indent-more-symbolic");
  pillButton(decrease_, zoom ? "zoom-out-symbolic" : "format-indent-less-symbolic");
  pillButton(increase_, zoom ? "zoom-in-symbolic" : "format-indent-more-symbolic");
  slider_.set_draw_value(false);
  slider_.set_size_request(180, -1);
  value_.set_width_chars(5);
  value_.get_style_context()->add_class("numeric");
  row_.pack_start(toggle_, false, false);
  row_.pack_start(decrease_, false, false);
  row_.pack_start(slider_, false, false);
  row_.pack_start(increase_, false, false);
  row_.pack_start(value_, false, false, 4);
  add(row_);
  show_all_children();
  add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  toggle_.signal_clicked().connect([this] {
    expanded_ = !expanded_;
    rebuild();
  });
  const double step = zoom ? 0.1 : 10;
  decrease_.signal_clicked().connect([this, step] { set(value() - step); });
  increase_.signal_clicked().connect([this, step] { set(value() + step); });
  slider_.signal_value_changed().connect([this] {
    if (!updating_) set(slider_.get_value());
  });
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
  watches_.push_back(services().get<SongDisplaySettings>().watch([this](const DisplaySettingsPtr&) { rebuild(); }));
  rebuild();
}

DisplayValueStepper::~DisplayValueStepper() {
  for (auto& w : watches_) w.disconnect();
}

double DisplayValueStepper::value() const {
  const auto& s = *services().get<SongDisplaySettings>().state();
  return zoom_ ? s.scale : s.theaterLeftMargin;
}

void DisplayValueStepper::set(double v) {
  lifetime_.spawn(zoom_ ? setSongZoom(v) : setTheaterLeftMargin(v), zoom_ ? "song zoom" : "theater margin", "ui");
}

void DisplayValueStepper::rebuild() {
  const l10n::PlaybackStripMessages m(*widgets::catalogOf(*this));
  const double v = value();
  const bool open = expanded();
  for (Gtk::Widget* w : {static_cast<Gtk::Widget*>(&decrease_), static_cast<Gtk::Widget*>(&slider_),
                         static_cast<Gtk::Widget*>(&increase_), static_cast<Gtk::Widget*>(&value_)}) {
    w->set_visible(open);
  }
  if (zoom_) {
    const int percent = static_cast<int>(std::lround(v * 100));
    named(toggle_, m.theaterZoomTooltip(percent));
    named(decrease_, std::string(m.theaterZoomOut()));
    named(increase_, std::string(m.theaterZoomIn()));
    widgets::setAccessible(slider_, std::string(m.theaterZoomSlider()), ATK_ROLE_SLIDER);
    value_.set_text(std::to_string(percent) + "%");
    decrease_.set_sensitive(v > 0.5);
    increase_.set_sensitive(v < 4.0);
  } else {
    const int pixels = static_cast<int>(std::lround(v));
    named(toggle_, m.theaterMarginTooltip(pixels));
    named(decrease_, "−10 px");
    named(increase_, "+10 px");
    widgets::setAccessible(slider_, std::string(m.theaterMarginSlider()), ATK_ROLE_SLIDER);
    value_.set_text(std::to_string(pixels) + "px");
    decrease_.set_sensitive(v > 0);
    increase_.set_sensitive(v < 600);
  }
  updating_ = true;
  slider_.set_value(zoom_ ? std::clamp(v, 0.5, 4.0) : std::clamp(v, 0.0, 600.0));
  updating_ = false;
}

TheaterZoomAndMargin::TheaterZoomAndMargin() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8) {
  pack_start(zoom_, false, false);
  pack_start(margin_, false, false);
  show_all_children();
}

}  // namespace qzv::song_view
