// Routes: the window's page stack plus modal dialogs.
#include "widgets/ui/navigator.h"

#include <glibmm/main.h>
#include <gtkmm/window.h>

#include <algorithm>

#include "core/container.h"

namespace qzv::widgets {

namespace {
// The application's services, as this file's screens reach them.
core::Container& navigatorServices() { return core::Container::global(); }
}  // namespace

namespace {
// Widget data key that leads from a page or dialog back to its route; routeOf() reads it, and
// close() clears it before the route is freed.
constexpr const char* kRouteKey = "qzv-route";
// Not owned: setRoot() stores it, and the navigator's destructor clears it if it is still the
// root.
Navigator* rootNavigator = nullptr;

// Destroys a closed route's widget once the current event is over (a dialog may be closing from
// inside its own handler).
void destroyLater(std::unique_ptr<Gtk::Widget> w) {
  // Hiding takes effect at once, only the deletion waits. The raw pointer is there because the
  // slot has to be copyable, which a lambda holding a unique_ptr is not.
  if (!w) return;
  w->hide();
  auto* raw = w.release();
  Glib::signal_idle().connect_once([raw] { delete raw; });
}

// The process's route observer, when it exists (a navigator that outlives the services, at the
// end of the run, reports to nobody).
RouteObserver* observer() {
  auto& c = navigatorServices();
  return c.has<RouteObserver>() ? &c.get<RouteObserver>() : nullptr;
}

// For destructors, which may run after the services are gone: null instead of a lookup that needs
// the service to be there.
template <class T>
T* existing() {
  auto& c = navigatorServices();
  return c.has<T>() ? &c.get<T>() : nullptr;
}
}  // namespace

bool Route::isTopMost() const { return navigator_ && navigator_->top() == this; }

Navigator::Navigator(Gtk::Stack& pages) : pages_(pages) {
  // With no visible child the name stays empty, and close() then has no base page to return to.
  if (auto* child = pages_.get_visible_child()) basePage_ = pages_.get_visible_child_name();
}

Navigator::~Navigator() {
  // Routes close from the top down with empty results, so awaiting callers are completed too. The
  // navigator's own key is forgotten last, since closing the lowest route still reports to the
  // subscribers of the base page.
  if (rootNavigator == this) rootNavigator = nullptr;
  while (!routes_.empty()) close(routes_.size() - 1, {});
  if (auto* o = observer()) o->forget(this);
}

Route& Navigator::pushPage(std::unique_ptr<Gtk::Widget> page) {
  auto route = std::make_unique<Route>();
  route->navigator_ = this;
  page->set_data(kRouteKey, route.get());
  // The route's address makes the name unique among the open pages of the stack.
  const std::string name = "route-" + std::to_string(reinterpret_cast<std::uintptr_t>(route.get()));
  pages_.add(*page, name);
  page->show();
  // A stack only switches to a child that is itself visible, so show() has to come first.
  pages_.set_visible_child(*page);
  route->widget_ = std::move(page);
  // Read before the new route is added: this is the route being covered, or null when the base
  // page is.
  Route* below = top();
  routes_.push_back(std::move(route));
  if (auto* o = observer()) o->opened(*this, below);
  return *routes_.back();
}

Route& Navigator::pushDialog(std::unique_ptr<Gtk::Dialog> dialog) {
  auto route = std::make_unique<Route>();
  route->navigator_ = this;
  route->dialog_ = true;
  dialog->set_data(kRouteKey, route.get());
  if (auto* window = dynamic_cast<Gtk::Window*>(pages_.get_toplevel())) dialog->set_transient_for(*window);
  dialog->set_modal(true);
  Route* raw = route.get();
  // Another response handler may have closed the route (and freed it) first: look it up instead of
  // reading it.
  dialog->signal_response().connect([this, raw](int) {
    // Handlers connected before pushDialog() run ahead of this one and can close the route with a
    // result of their own; this one then finds no match and does nothing.
    if (std::any_of(routes_.begin(), routes_.end(), [raw](const auto& r) { return r.get() == raw; })) {
      remove(*raw, {});
    }
  });
  // The entry belongs to the route, so it goes when close() drops the route, not later when the
  // idle callback deletes the dialog.
  if (this == rootNavigator) route->tracked_ = std::make_unique<TrackedDialog>(dialog.get());
  dialog->show();
  route->widget_ = std::move(dialog);
  Route* below = top();
  routes_.push_back(std::move(route));
  if (auto* o = observer()) o->opened(*this, below);
  return *routes_.back();
}

void Navigator::pop(std::any result) {
  if (!routes_.empty()) close(routes_.size() - 1, std::move(result));
}

bool Navigator::maybePop(std::any result) {
  if (routes_.empty()) return false;
  pop(std::move(result));
  return true;
}

// A route that this navigator does not hold is ignored. The loop must end after the close, which
// has shifted the indexes.
void Navigator::remove(Route& route, std::any result) {
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    if (routes_[i].get() == &route) {
      close(i, std::move(result));
      return;
    }
  }
}

Route* Navigator::top() const { return routes_.empty() ? nullptr : routes_.back().get(); }

void Navigator::close(std::size_t index, std::any result) {
  // Taken before the erase changes the size: with three routes, index 2 is the top, index 1 is
  // not.
  const bool wasTop = index + 1 == routes_.size();
  std::unique_ptr<Route> route = std::move(routes_[index]);
  routes_.erase(routes_.begin() + static_cast<long>(index));
  // The closing route's subscribers are dropped first, so they hear nothing of their own closing.
  // The page below is told only when the top went; after a close in the middle it is still covered
  // by the routes above.
  if (auto* o = observer()) {
    o->forget(route.get());
    if (wasTop) o->closedAbove(*this, top());
  }
  route->active_ = false;
  // The widget lives on until the idle callback, while the route dies at the end of this method; a
  // key left behind would make routeOf() return a freed route.
  route->widget_->set_data(kRouteKey, nullptr);
  if (!route->dialog_) {
    pages_.remove(*route->widget_);
    // The page below becomes the visible one.
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      if (!(*it)->dialog_) {
        pages_.set_visible_child(*(*it)->widget_);
        break;
      }
    }
    // The base page returns only when no page route is left; remaining dialogs do not count, as
    // they are not in the stack.
    if (!basePage_.empty() && std::none_of(routes_.begin(), routes_.end(), [](auto& r) { return !r->dialog_; })) {
      pages_.set_visible_child(basePage_);
    }
  }
  // Completed last, so that code resuming on the result finds the route list and the visible page
  // already up to date.
  auto done = route->done_;
  destroyLater(std::move(route->widget_));
  done.complete(std::move(result));
}

// The nearest marked ancestor wins. A dialog has no parent, so the climb ends there and never
// reaches the window it is transient for.
Route* Navigator::routeOf(const Gtk::Widget& widget) {
  for (const Gtk::Widget* w = &widget; w; w = w->get_parent()) {
    if (auto* r = static_cast<Route*>(const_cast<Gtk::Widget*>(w)->get_data(kRouteKey))) return r;
  }
  return nullptr;
}

// Null when the widget lies on no route and no root is set.
Navigator* Navigator::of(const Gtk::Widget& widget) {
  if (Route* r = routeOf(widget)) return &r->navigator();
  return rootNavigator;
}

Navigator* Navigator::root() { return rootNavigator; }
void Navigator::setRoot(Navigator* navigator) { rootNavigator = navigator; }

// Leaving first keeps a screen in one set at a time, so subscribing again moves it. Routes and
// navigators can share the map because their addresses differ.
void RouteObserver::subscribe(const void* screen, const Route& route, Subscriber subscriber) {
  unsubscribe(screen);
  subscribers_[&route][screen] = std::move(subscriber);
}

void RouteObserver::subscribeBase(const void* screen, const Navigator& navigator, Subscriber subscriber) {
  unsubscribe(screen);
  subscribers_[&navigator][screen] = std::move(subscriber);
}

void RouteObserver::unsubscribe(const void* screen) {
  for (auto it = subscribers_.begin(); it != subscribers_.end();) {
    it->second.erase(screen);
    it = it->second.empty() ? subscribers_.erase(it) : std::next(it);
  }
}

// With no route below, the navigator's own address stands for its base page, the same key that
// subscribeBase() uses.
void RouteObserver::opened(const Navigator& navigator, const Route* below) {
  notify(below ? static_cast<const void*>(below) : &navigator, true);
}
void RouteObserver::closedAbove(const Navigator& navigator, const Route* below) {
  notify(below ? static_cast<const void*>(below) : &navigator, false);
}
void RouteObserver::forget(const void* routeOrNavigator) { subscribers_.erase(routeOrNavigator); }

void RouteObserver::notify(const void* page, bool covered) {
  auto it = subscribers_.find(page);
  if (it == subscribers_.end()) return;
  // A subscriber may leave or move while it is told.
  const auto copy = it->second;
  for (const auto& [screen, s] : copy) {
    if (covered && s.covered) s.covered();
    if (!covered && s.uncovered) s.uncovered();
  }
}

TrackedDialog::TrackedDialog(const void* dialog) : dialog_(dialog) {
  auto& c = navigatorServices();
  slot_ = &c.get<OpenDialogSlot>();
  slot_->set(dialog_);
}

TrackedDialog::~TrackedDialog() {
  // Only the slot it named, and only while it still names this dialog.
  if (existing<OpenDialogSlot>() != slot_) return;
  // If a second dialog has named itself since, the slot holds that one's address and is left
  // alone.
  if (slot_->state() == dialog_) slot_->set(nullptr);
}

void RegisteredScreens::join(const Gtk::Widget& screen, KeyHandler handler) {
  // One entry a screen: joining again replaces the handler and makes the screen the newest.
  leave(screen);
  screens_.push_back({&screen, std::make_shared<KeyHandler>(std::move(handler))});
}

void RegisteredScreens::leave(const Gtk::Widget& screen) {
  std::erase_if(screens_, [&](const Entry& e) { return e.screen == &screen; });
}

bool RegisteredScreens::contains(const Gtk::Widget& screen) const {
  return std::any_of(screens_.begin(), screens_.end(), [&](const Entry& e) { return e.screen == &screen; });
}

bool RegisteredScreens::offerKey(const GdkEventKey& event) const {
  // A handler may make screens join or leave: the offer goes to the screens as they were.
  const std::vector<Entry> now = screens_;
  // Joined in the order A, B, C, the screens are asked C, B, A until one takes the key. The copied
  // entries share their handlers, so a handler stays alive while it runs even if its screen
  // leaves.
  for (auto it = now.rbegin(); it != now.rend(); ++it) {
    // contains() compares addresses only and must come first: an earlier handler may have
    // destroyed this screen, and the checks after it read the widget.
    if (!contains(*it->screen) || !it->screen->get_is_drawable() || !*it->handler) continue;
    if ((*it->handler)(event)) return true;
  }
  return false;
}

ScreenRegistration::ScreenRegistration(const Gtk::Widget& screen, RegisteredScreens::KeyHandler handler)
    : screen_(screen) {
  navigatorServices().get<RegisteredScreens>().join(screen_, std::move(handler));
}

ScreenRegistration::~ScreenRegistration() {
  if (auto* screens = existing<RegisteredScreens>()) screens->leave(screen_);
}

}  // namespace qzv::widgets
