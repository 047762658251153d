// The guided tour's overlay: backdrop, step card, measuring the step's control, and its host.
#include "help/ui/tour_overlay.h"

#include "help/ui/onboarding_ui.h"

#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/window.h>

#include "core/app_state.h"
#include "core/container.h"
#include "l10n/messages/onboarding.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/theme_service.h"

namespace qzv::help {

namespace {

core::Argb withAlphaOf(core::Argb c, double alpha) {
  return (static_cast<core::Argb>(alpha * 255 + 0.5) << 24) | (c & 0x00FFFFFFu);
}

void addCss(Gtk::Widget& w, const std::string& css) {
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(css);
  w.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

void SpotlightBackdropPainter::paint(const Cairo::RefPtr<Cairo::Context>& cr, widgets::Size area) const {
  cr->save();
  widgets::setSourceColor(cr, scrim);
  if (!hole) {
    cr->rectangle(0, 0, area.width, area.height);
    cr->fill();
    cr->restore();
    return;
  }
  // A hole at (100, 50) of 80 by 30 becomes (94, 44) of 92 by 42, so the outline keeps a gap from
  // the control.
  const double x = hole->x - 6, y = hole->y - 6, w = hole->width + 12, h = hole->height + 12;
  // With the even-odd rule the area inside both shapes is counted twice and stays unpainted. The
  // default winding rule could fill the hole as well. The closing restore puts the old rule back.
  cr->set_fill_rule(Cairo::FILL_RULE_EVEN_ODD);
  cr->rectangle(0, 0, area.width, area.height);
  widgets::roundedRectPath(cr, x, y, w, h, 8);
  cr->fill();
  // The path is built again because fill() consumed it.
  widgets::roundedRectPath(cr, x, y, w, h, 8);
  widgets::setSourceColor(cr, outline);
  cr->set_line_width(2);
  cr->stroke();
  cr->restore();
}

// ---- TourStepCard ----

TourStepCard::TourStepCard(core::Container& services) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8) {
  set_name("tourStepCard");
  get_style_context()->add_class("qzv-card");
  addCss(*this, "box { border-radius: 12px; padding: 16px; box-shadow: 0 4px 12px rgba(0,0,0,0.35); }");
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  title_.set_hexpand(true);
  counter_.set_xalign(1);
  counter_.set_valign(Gtk::ALIGN_START);
  counter_.get_style_context()->add_class("qzv-muted");
  header_.pack_start(title_, true, true);
  header_.pack_end(counter_, false, false);
  pack_start(header_, false, false);
  body_.set_xalign(0);
  body_.set_line_wrap(true);
  body_.set_max_width_chars(40);
  pack_start(body_, false, false);
  pack_start(action_, false, false);
  stop_.set_relief(Gtk::RELIEF_NONE);
  back_.set_relief(Gtk::RELIEF_NONE);
  next_.get_style_context()->add_class("suggested-action");
  buttons_.pack_start(stop_, false, false);
  buttons_.pack_end(next_, false, false);
  buttons_.pack_end(back_, false, false);
  pack_start(buttons_, false, false);
  auto& tours = services.get<TourController>();
  auto& host = services.get<TourHost>();
  // The click handlers keep references to the controller and the host, so both services must
  // outlive this card.
  stop_.signal_clicked().connect([&tours] { tours.pauseNow(); });
  back_.signal_clicked().connect([&tours] { tours.previousNow(); });
  // The choice is made at click time from the flag of the step shown last, so one connection
  // serves all steps.
  next_.signal_clicked().connect([this, &tours] {
    if (last_) tours.finishNow(); else tours.nextNow();
  });
  action_.signal_clicked().connect([this, &tours, &host] {
    if (step_ && step_->action) step_->action(tours, host);
  });
  show_all_children();
}

// Keeps a pointer to the step, not a copy, so the step must stay alive while the card can be
// clicked. Without a step the old texts stay, but the action button then does nothing.
void TourStepCard::showStep(const TourCardData& data) {
  step_ = data.step;
  last_ = data.isLast;
  if (!step_) return;
  const auto catalog = widgets::catalogOf(*this);
  const l10n::OnboardingMessages m(*catalog);
  const std::string title = step_->title ? step_->title(*catalog) : std::string();
  // The title goes through markup for the bold weight, so characters such as & and < must be
  // escaped or the label would fail to parse them.
  title_.set_markup("<span weight=\"bold\">" + Glib::Markup::escape_text(title) + "</span>");
  counter_.set_visible(data.count > 1);
  if (data.count > 1) counter_.set_text(m.tourStepCounter(data.position, data.count));
  body_.set_text(step_->body ? step_->body(*catalog) : std::string());
  // The button needs both a label and an action. Visibility is set on each step, which also undoes
  // the constructor's show_all_children() for steps without one.
  const bool hasAction = step_->actionLabel && step_->action;
  action_.set_visible(hasAction);
  if (hasAction) {
    action_.set_label(step_->actionLabel(*catalog));
    widgets::setAccessible(action_, step_->actionLabel(*catalog), ATK_ROLE_PUSH_BUTTON);
  }
  stop_.set_label(std::string(m.tourStop()));
  back_.set_label(std::string(m.tourBack()));
  back_.set_visible(data.hasPrevious);
  next_.set_label(std::string(data.isLast ? m.tourFinish() : m.tourNext()));
  widgets::setAccessible(stop_, std::string(m.tourStop()), ATK_ROLE_PUSH_BUTTON);
  widgets::setAccessible(back_, std::string(m.tourBack()), ATK_ROLE_PUSH_BUTTON);
  widgets::setAccessible(next_, std::string(data.isLast ? m.tourFinish() : m.tourNext()), ATK_ROLE_PUSH_BUTTON);
  widgets::setAccessible(*this, std::string(m.tourCardName()) + ": " + title, ATK_ROLE_DIALOG);
}

// ---- TourOverlay ----

TourOverlay::TourOverlay(core::Container& services)
    : services_(services), controller_(services.get<TourController>()), card_(services) {
  set_name("tourOverlay");
  // Without a visible window of its own, the box paints on its parent's surface and the scrim can
  // blend with what lies beneath. The event window stays below the children, so the card's buttons
  // get their clicks before the box swallows the rest.
  set_visible_window(false);
  set_above_child(false);
  set_app_paintable(true);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::SCROLL_MASK | Gdk::TOUCH_MASK);
  // The window behind cannot be used while a step is shown.
  signal_button_press_event().connect([](GdkEventButton*) { return true; });
  signal_button_release_event().connect([](GdkEventButton*) { return true; });
  signal_scroll_event().connect([](GdkEventScroll*) { return true; });
  signal_touch_event().connect([](GdkEventTouch*) { return true; });
  // The card has to fit the width it is given; only its height may scroll.
  cardScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  cardScroll_.add(card_);
  fixed_.put(cardScroll_, 0, 0);
  add(fixed_);
  widgets::setAccessible(*this, std::string(l10n::OnboardingMessages(*widgets::catalogOf(*this)).tourCardName()),
                         ATK_ROLE_PANEL);
  watches_ += controller_.watch([this](const TourState&) {
    startBurst();
    refresh();
  });
  watches_ += services_.get<widgets::TourAnchorRegistry>().watch(
      [this](const widgets::TourAnchorMap&) { refresh(); });
  show_all_children();
  // Covers a step that is already current when the overlay is built.
  startBurst();
}

TourOverlay::~TourOverlay() {
  // Callbacks hold a plain pointer to this overlay. Dropping the token stops the one-shot idle
  // calls from on_size_allocate(), which have no stored connection; the timer and the measuring
  // idle are disconnected.
  alive_.reset();
  burst_.disconnect();
  measureIdle_.disconnect();
}

void TourOverlay::startBurst() {
  // Following moving controls: measure after the next frame and every 16 ms for 24 ticks.
  burst_.disconnect();
  ticks_ = 0;
  burst_ = Glib::signal_timeout().connect(
      [this] {
        measureTourTarget();
        // The 24th call returns false and ends the timer, after roughly 24 × 16 = 384 ms. A new
        // burst starts the count again.
        return ++ticks_ < 24;
      },
      16);
}

void TourOverlay::refresh() {
  const TourStep* step = controller_.currentStep();
  if (!step) {
    hole_.reset();
    queue_draw();
    return;
  }
  card_.showStep(tourCardData(controller_));
  // Lays out with the last measured rectangle first; the idle call below corrects it if the
  // control has moved.
  layoutCard();
  // Every redraw with a step measures again once the frame is out.
  if (!measureIdle_.connected()) {
    measureIdle_ = Glib::signal_idle().connect([this] {
      measureTourTarget();
      return false;
    });
  }
}

// The rectangle stays empty when the step has no anchor, the overlay has no size, or the control
// can't be located; the card is then placed without a spotlight.
void TourOverlay::measureTourTarget() {
  const TourStep* step = controller_.currentStep();
  std::optional<widgets::Rect> rect;
  const auto a = get_allocation();
  if (step && step->anchor && a.get_width() > 0 && a.get_height() > 0) {
    if (auto r = services_.get<widgets::TourAnchorRegistry>().locate(*step->anchor)) {
      int ox = 0, oy = 0;
      Gtk::Widget* top = get_toplevel();
      if (top && top->get_is_toplevel() && translate_coordinates(*top, 0, 0, ox, oy)) {
        // Subtracts the overlay's origin within the top-level window: with the overlay at (0, 40),
        // a control at (100, 90) becomes (100, 50).
        rect = widgets::Rect{r->x - ox, r->y - oy, r->width, r->height};
      }
    }
  }
  // An unchanged rectangle ends here, so repeated measuring costs no new layout or redraw.
  if (rect == targetRect_) return;
  targetRect_ = rect;
  layoutCard();
}

void TourOverlay::layoutCard() {
  const TourStep* step = controller_.currentStep();
  const auto a = get_allocation();
  if (!step || a.get_width() <= 1) return;
  std::optional<widgets::Rect> anchor;
  // While the controller is busy the spotlight is dropped, but the measured rectangle is kept for
  // when it is done.
  if (step->anchor && !controller_.state().busy) anchor = targetRect_;
  hole_ = anchor;
  const widgets::Size window{static_cast<double>(a.get_width()), static_cast<double>(a.get_height())};
  const auto p = widgets::placeTourCard(window, anchor);
  const int width = static_cast<int>(p.width);
  // The card's own height for the width, scrolled beyond the room it has.
  int minH = 0, natH = 0;
  card_.get_preferred_height_for_width(width, minH, natH);
  if (p.maxHeight) natH = std::min(natH, static_cast<int>(*p.maxHeight));
  natH = std::min(natH, a.get_height());
  cardScroll_.set_size_request(width, natH);
  double top = 0;
  if (p.centred) top = std::max(0.0, (window.height - natH) / 2);
  else if (p.top) top = *p.top;
  else top = *p.bottom - natH;
  fixed_.move(cardScroll_, static_cast<int>(p.left), static_cast<int>(std::max(0.0, top)));
  queue_draw();
}

void TourOverlay::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::EventBox::on_size_allocate(allocation);
  if (allocation.get_width() != lastWidth_ || allocation.get_height() != lastHeight_) {
    lastWidth_ = allocation.get_width();
    lastHeight_ = allocation.get_height();
    // Layout changes the scroller's size request, which should not happen during an allocation, so
    // it waits for the idle loop. The weak token tells whether the overlay still exists by then.
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<int>(alive_)] {
      if (alive.expired()) return;
      measureTourTarget();
      layoutCard();
    });
  }
}

bool TourOverlay::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (controller_.currentStep()) {
    const auto& theme = widgets::themeOf(*this);
    SpotlightBackdropPainter painter{hole_, 0x8C000000, withAlphaOf(widgets::themePrimaryColor(theme), 0.9)};
    painter.paint(cr, {static_cast<double>(get_allocated_width()), static_cast<double>(get_allocated_height())});
  }
  // The base class draws the children last, which puts the card on top of the backdrop.
  return Gtk::EventBox::on_draw(cr);
}

// ---- TourOverlayHost ----

TourOverlayHost::TourOverlayHost(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), services_(services), overlay_(services) {
  set_name("tourOverlayHost");
  pack_start(overlay_, true, true);
  auto& c = services_;
  watches_ += c.get<TourController>().watch([this](const TourState&) { update(); });
  watches_ += c.get<core::TheaterMode>().watch([this](const bool&) { update(); });
  milestones_ = watchGettingStartedMilestones(c);
  overlay_.show();
  update();
}

// Defined here because the header only forward-declares MilestoneWatchers, and the unique_ptr
// needs the complete type to delete it.
TourOverlayHost::~TourOverlayHost() = default;

void TourOverlayHost::update() {
  auto& c = services_;
  // Theater mode only hides the overlay; the tour keeps its state, and the overlay is refreshed
  // when it shows again.
  const bool shown = c.get<TourController>().running() && !c.get<core::TheaterMode>().state();
  set_visible(shown);
  if (shown) overlay_.refresh();
}

}  // namespace qzv::help
