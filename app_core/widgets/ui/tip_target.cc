// Tips on screen: the attempt to show, the bubble and its frame, the visibility watch.
#include "widgets/ui/tip_target.h"

#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "core/connections.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "l10n/messages/first_steps.h"
#include "widgets/theme_colors.h"
#include "widgets/tips.h"
#include "widgets/tour_anchors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/frames.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/theme_service.h"

namespace qzv::widgets {

namespace {
// The application's services, as this file's screens reach them.
core::Container& tipTargetServices() { return core::Container::global(); }
}  // namespace

void TipArrowPainter::paint(const Cairo::RefPtr<Cairo::Context>& cr, Size area) const {
  cr->save();
  cr->set_antialias(Cairo::ANTIALIAS_DEFAULT);
  setSourceColor(cr, color);
  if (pointsUp) {
    cr->move_to(0, area.height);
    cr->line_to(area.width / 2, 0);
    cr->line_to(area.width, area.height);
  } else {
    cr->move_to(0, 0);
    cr->line_to(area.width / 2, area.height);
    cr->line_to(area.width, 0);
  }
  cr->close_path();
  cr->fill();
  cr->restore();
}

TipBubble::TipBubble(const std::string& message, std::function<void()> onDismiss, bool arrowPointsUp, double arrowX,
                     bool showArrow)
    : message_(message), onDismiss_(std::move(onDismiss)), up_(arrowPointsUp), showArrow_(showArrow), arrowX_(arrowX) {
  set_name("tipBubble");
  set_visible_window(false);
  set_app_paintable(true);
  const auto& scheme = themeOf(*this).scheme;
  arrow_.set_size_request(18, 8);
  arrow_.set_halign(Gtk::ALIGN_START);
  arrow_.set_margin_start(static_cast<int>(std::max(0.0, arrowX - 9)));
  arrow_.signal_draw().connect([this, color = scheme.inverseSurface](const Cairo::RefPtr<Cairo::Context>& cr) {
    TipArrowPainter{color, up_}.paint(cr, {18, 8});
    return true;
  });
  text_.set_text(message);
  text_.set_line_wrap(true);
  text_.set_xalign(0);
  text_.set_max_width_chars(30);
  auto css = Gtk::CssProvider::create();
  const auto hex = [](core::Argb c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", core::redOf(c), core::greenOf(c), core::blueOf(c));
    return std::string(buf);
  };
  css->load_from_data("label { color: " + hex(scheme.onInverseSurface) + "; font-size: 13px; } button { color: " +
                      hex(scheme.inversePrimary) + "; padding: 2px 8px; min-height: 0; }");
  text_.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  const auto catalog = catalogOf(*this);
  const std::string gotIt(l10n::FirstStepsMessages(*catalog).firstStepsHintGotIt());
  dismiss_.set_label(gotIt);
  dismiss_.set_relief(Gtk::RELIEF_NONE);
  dismiss_.set_halign(Gtk::ALIGN_END);
  dismiss_.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (auto* child = dismiss_.get_child()) child->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  setAccessible(dismiss_, gotIt, ATK_ROLE_PUSH_BUTTON);
  dismiss_.signal_clicked().connect([this] {
    if (onDismiss_) onDismiss_();
  });
  body_.set_margin_start(12);
  body_.set_margin_top(10);
  body_.set_margin_end(8);
  body_.set_margin_bottom(6);
  body_.pack_start(text_, false, false);
  body_.pack_start(dismiss_, false, false);
  if (showArrow && arrowPointsUp) column_.pack_start(arrow_, false, false);
  column_.pack_start(body_, false, false);
  if (showArrow && !arrowPointsUp) column_.pack_start(arrow_, false, false);
  add(column_);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  signal_button_release_event().connect([this](GdkEventButton*) {
    if (onDismiss_) onDismiss_();
    return true;
  });
  setAccessible(*this, message, ATK_ROLE_TOOL_TIP);
  show_all();
}

bool TipBubble::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto& scheme = themeOf(*this).scheme;
  const auto a = body_.get_allocation();
  const auto mine = get_allocation();
  const double x = a.get_x() - mine.get_x() - 12, y = a.get_y() - mine.get_y() - 10;
  const double w = a.get_width() + 20, h = a.get_height() + 16;
  // The shadow (black at 30 %, 2 down, a soft edge), then the body.
  for (int i = 4; i >= 1; --i) {
    cr->set_source_rgba(0, 0, 0, 0.3 / 4);
    roundedRectPath(cr, x - i + 1, y - i + 3, w + 2 * (i - 1), h + 2 * (i - 1), 10 + i);
    cr->fill();
  }
  setSourceColor(cr, scheme.inverseSurface);
  roundedRectPath(cr, x, y, w, h, 10);
  cr->fill();
  return Gtk::EventBox::on_draw(cr);
}

namespace {

TipBubble* gShownTip = nullptr;

// The highlight frame around the target: 2 wide in the primary colour at 90 %, radius 10; it lets
// pointer input through to the control it frames. (The layer passes its child's input through,
// but a drawing area has a window of its own inside that child, which would take the press.)
class TipFrame : public Gtk::DrawingArea {
 public:
  TipFrame() {
    set_name("tipFrame");
    set_can_focus(false);
  }

 protected:
  void on_realize() override {
    Gtk::DrawingArea::on_realize();
    if (auto window = get_window()) gdk_window_set_pass_through(window->gobj(), TRUE);
  }
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    core::Argb c = themePrimaryColor(themeOf(*this));
    c = (static_cast<core::Argb>(0.9 * 255 + 0.5) << 24) | (c & 0xFFFFFFu);
    setSourceColor(cr, c);
    cr->set_line_width(2);
    roundedRectPath(cr, 1, 1, get_allocated_width() - 2, get_allocated_height() - 2, 10);
    cr->stroke();
    return true;
  }
};

bool tipOnTopmostPage(Gtk::Widget& w) {
  if (auto* route = Navigator::routeOf(w)) return route->isTopMost();
  auto* root = Navigator::root();
  return !root || root->top() == nullptr;
}

struct TipState {
  GtkWidget* control = nullptr;
  Gtk::Widget* widget = nullptr;
  std::string tipId, text;
  std::function<bool()> enabled;
  bool alive = true, checking = false, requested = false, retry = false, hiddenWhileInvisible = false,
       watching = false;
  guint tick = 0, tryTick = 0;
  GtkWidget* tickWidget = nullptr;
  std::optional<std::pair<Rect, Size>> placedFor;  // where the shown bubble was placed for
  std::unique_ptr<TipBubble> bubble;
  std::unique_ptr<TipFrame> frame;
  OverlayLayer* layer = nullptr;
  core::AliveToken layerAlive;
  const void* followedPage = nullptr;  // the route (or navigator, for its base page) it follows
  core::Connections watches;
  core::Lifetime lifetime;

  TipQueue& queue() { return tipTargetServices().get<TipQueue>(); }
  bool tourRunning() { return tipTargetServices().get<TourRunningFlag>().state(); }
  bool isEnabled() const { return !enabled || enabled(); }
  bool visible() {
    if (!alive || !gtk_widget_is_drawable(control)) return false;
    const auto a = widget->get_allocation();
    return a.get_width() > 1 && a.get_height() > 1;
  }

  // Follows the page the control is on: a page or dialog opened above it takes the bubble down
  // unseen; when the page is uncovered again, the tip tries again after the next frame.
  void followPage() {
    if (!alive) return;
    auto& c = tipTargetServices();
    if (!c.has<RouteObserver>()) return;
    auto& observer = c.get<RouteObserver>();
    RouteObserver::Subscriber subscriber{[this] { covered(); }, [this] { scheduleTry(); }};
    if (auto* route = Navigator::routeOf(*widget)) {
      if (followedPage == route) return;
      followedPage = route;
      observer.subscribe(this, *route, std::move(subscriber));
    } else if (auto* root = Navigator::root()) {
      if (followedPage == root) return;
      followedPage = root;
      observer.subscribeBase(this, *root, std::move(subscriber));
    }
  }
  void unfollowPage() {
    auto& c = tipTargetServices();
    if (followedPage && c.has<RouteObserver>()) c.get<RouteObserver>().unsubscribe(this);
    followedPage = nullptr;
  }
  void covered() {
    if (!alive) return;
    if (bubble || requested) {
      hideUnseen();
      retry = true;
    }
  }

  void tryShow() {
    if (!alive || bubble || checking) return;
    followPage();
    if (tourRunning()) return;
    if (!isEnabled() || !tipOnTopmostPage(*widget)) {
      giveUp();
      return;
    }
    if (!requested) {
      checking = true;
      lifetime.spawn(checkSeen(), "tip: seen list", "help");
      return;
    }
    ask();
  }

  core::Task<void> checkSeen() {
    bool seen = true;
    try {
      seen = co_await isTipSeen(tipId);
    } catch (...) {
      checking = false;
      throw;
    }
    checking = false;
    if (!alive || seen || bubble || tourRunning()) co_return;
    requested = true;
    ask();
  }

  void ask() {
    if (queue().request(tipId)) showBubble();
  }

  void giveUp() {
    retry = true;
    if (requested) {
      requested = false;
      queue().release(tipId);
    }
  }

  void showBubble() {
    if (!alive || bubble) return;
    layer = OverlayLayer::of(*widget);
    if (!layer || !isEnabled() || !tipOnTopmostPage(*widget) || !visible()) {
      giveUp();
      return;
    }
    layerAlive = layer->aliveToken();
    retry = false;
    hiddenWhileInvisible = false;
    const auto where = placeNow();
    if (!where) {
      giveUp();
      return;
    }
    placedFor = where;
    const auto& [target, window] = *where;
    const TipPlacement p = placeTip(window, target);
    bubble = std::make_unique<TipBubble>(text, [this] { close(); }, p.below, p.arrowX, p.showArrow);
    gShownTip = bubble.get();
    int minH = 0, natH = 0;
    bubble->get_preferred_height_for_width(static_cast<int>(kTipBubbleWidth), minH, natH);
    // Inside the window, whatever the room beside the control.
    const double top = std::clamp(p.showArrow && !p.below ? p.bottom - natH : p.top, 8.0,
                                  std::max(8.0, window.height - natH - 8));
    if (p.frame) {
      // Inside the window: a control at its edge gets its frame cut there.
      Rect f = *p.frame;
      const double right = std::min(f.x + f.width, window.width), bottom = std::min(f.y + f.height, window.height);
      f.x = std::max(0.0, f.x);
      f.y = std::max(0.0, f.y);
      f.width = right - f.x;
      f.height = bottom - f.y;
      frame = std::make_unique<TipFrame>();
      layer->addFloating(*frame, f);
      layer->set_overlay_pass_through(*frame, true);
    }
    layer->addFloating(*bubble, Rect{p.left, top, kTipBubbleWidth, 0});
    startWatching();
  }

  // The control's place in the overlay layer and the layer's size, the inputs of the placement.
  std::optional<std::pair<Rect, Size>> placeNow() const {
    int x = 0, y = 0;
    if (!layer || !layerAlive || !widget->translate_coordinates(*layer, 0, 0, x, y)) return std::nullopt;
    const auto a = widget->get_allocation();
    return std::pair{Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(a.get_width()),
                          static_cast<double>(a.get_height())},
                     Size{static_cast<double>(layer->get_allocated_width()),
                          static_cast<double>(layer->get_allocated_height())}};
  }
  // A control that moved (a resized window lays it out elsewhere) takes its bubble along.
  void followControl() {
    const auto where = placeNow();
    if (!where || !placedFor) return;
    const auto same = [](const Rect& a, const Rect& b) {
      return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    };
    if (same(where->first, placedFor->first) && where->second.width == placedFor->second.width &&
        where->second.height == placedFor->second.height)
      return;
    removeBubble();
    showBubble();
  }

  void removeBubble() {
    if (bubble && layerAlive) layer->removeFloating(*bubble);
    if (frame && layerAlive) layer->removeFloating(*frame);
    if (gShownTip == bubble.get()) gShownTip = nullptr;
    bubble.reset();
    frame.reset();
    placedFor.reset();
  }

  void close() {
    // Removing the bubble from inside its own click handler: at the next idle turn.
    Glib::signal_idle().connect_once([this, token = lifetime.token()] {
      if (!token) return;
      removeBubble();
      retry = false;
      hiddenWhileInvisible = false;
      if (requested) {
        requested = false;
        queue().release(tipId);
      }
      lifetime.spawn(markTipSeen(tipId), "tip: mark seen", "help");
    });
  }

  void hideUnseen() {
    removeBubble();
    if (requested) {
      requested = false;
      queue().release(tipId);
    }
  }

  // The watch runs on the overlay layer's frame clock: a control taken out of its window has none.
  void startWatching() {
    watching = true;
    if (tick) return;
    tickWidget = layer && layerAlive ? GTK_WIDGET(layer->gobj()) : control;
    tick = gtk_widget_add_tick_callback(tickWidget, &TipState::onTick, this, nullptr);
  }
  void stopWatching() {
    watching = false;
    const bool layerGone = tickWidget != control && !layerAlive;
    if (tick && !layerGone) gtk_widget_remove_tick_callback(tickWidget, tick);
    tick = 0;
  }

  static gboolean onTick(GtkWidget*, GdkFrameClock*, gpointer data) {
    auto* s = static_cast<TipState*>(data);
    if (!s->alive) {
      s->tick = 0;
      return G_SOURCE_REMOVE;
    }
    // A tip that may not show now (its control's state changed) goes away unseen like a hidden one.
    const bool shown = s->visible() && tipOnTopmostPage(*s->widget) && s->isEnabled();
    if (s->bubble) {
      if (!shown) {
        s->hideUnseen();
        s->retry = true;
        s->hiddenWhileInvisible = true;
      } else {
        s->followControl();
      }
      return G_SOURCE_CONTINUE;
    }
    if (s->hiddenWhileInvisible && shown) {
      s->hiddenWhileInvisible = false;
      s->tick = 0;
      s->watching = false;
      s->tryShow();
      return G_SOURCE_REMOVE;
    }
    if (!s->hiddenWhileInvisible) {
      s->tick = 0;
      s->watching = false;
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  // After the control's next frame (a control that is not shown has none until it is).
  void scheduleTry() {
    if (!alive || tryTick) return;
    tryTick = gtk_widget_add_tick_callback(control, &TipState::onTryTick, this, nullptr);
  }
  static gboolean onTryTick(GtkWidget*, GdkFrameClock*, gpointer data) {
    auto* s = static_cast<TipState*>(data);
    s->tryTick = 0;
    if (s->alive) Glib::signal_idle().connect_once([s, token = s->lifetime.token()] {
      if (token) s->tryShow();
    });
    return G_SOURCE_REMOVE;
  }

  // `finalizing`: the control's object is being freed, no GTK call on it any more.
  void destroyed(bool finalizing = false) {
    if (!alive) return;
    if (tryTick && !finalizing) gtk_widget_remove_tick_callback(control, tryTick);
    tryTick = 0;
    if (finalizing && tickWidget == control) tick = 0;
    stopWatching();
    hideUnseen();
    unfollowPage();
    watches.clear();
    lifetime.cancelAll();
    alive = false;
  }
};

void onTipTargetDestroyed(GtkWidget*, gpointer data) { static_cast<TipState*>(data)->destroyed(); }

}  // namespace

TipBubble* TipTarget::shownBubble() { return gShownTip; }

void TipTarget::attach(Gtk::Widget& control, std::string tipId, std::string text, std::function<bool()> enabled) {
  auto* s = new TipState;
  s->control = control.gobj();
  s->widget = &control;
  s->tipId = std::move(tipId);
  s->text = std::move(text);
  s->enabled = std::move(enabled);
  g_signal_connect(control.gobj(), "destroy", G_CALLBACK(onTipTargetDestroyed), s);
  g_object_set_data_full(G_OBJECT(control.gobj()), ("qzv-tip-" + s->tipId).c_str(), s, [](gpointer p) {
    auto* state = static_cast<TipState*>(p);
    state->destroyed(true);
    delete state;
  });
  control.signal_map().connect([s] { s->scheduleTry(); }, true);
  // A failed attempt is tried again after the control's next layout or change of state (it became
  // enabled, say).
  control.signal_size_allocate().connect(
      [s](Gtk::Allocation&) {
        if (s->retry && !s->bubble && !s->watching) s->scheduleTry();
      },
      true);
  control.signal_state_flags_changed().connect(
      [s](Gtk::StateFlags) {
        if (s->retry && !s->bubble && !s->watching) s->scheduleTry();
      },
      true);
  auto& c = tipTargetServices();
  c.get<RouteObserver>();  // made now: the navigators report to it from here on
  s->watches += c.get<TipQueue>().watch([s](const std::optional<std::string>& current) {
    if (current == s->tipId && s->requested && !s->bubble && s->alive && !s->tourRunning()) s->showBubble();
  });
  s->watches += c.get<TourRunningFlag>().watch([s](const bool& running) {
    if (running) {
      if (s->bubble || s->requested) s->hideUnseen();
    } else {
      s->scheduleTry();
    }
  });
  if (control.get_mapped()) s->scheduleTry();
}

}  // namespace qzv::widgets
