// Routes: the window's page stack plus modal dialogs.
#include "widgets/ui/navigator.h"

#include <glibmm/main.h>
#include <gtkmm/window.h>

#include <algorithm>

namespace qzv::widgets {

namespace {
constexpr const char* kRouteKey = "qzv-route";
Navigator* rootNavigator = nullptr;

// Destroys a closed route's widget once the current event is over (a dialog may be closing from
// inside its own handler).
void destroyLater(std::unique_ptr<Gtk::Widget> w) {
  if (!w) return;
  w->hide();
  auto* raw = w.release();
  Glib::signal_idle().connect_once([raw] { delete raw; });
}
}  // namespace

bool Route::isTopMost() const { return navigator_ && navigator_->top() == this; }

Navigator::Navigator(Gtk::Stack& pages) : pages_(pages) {
  if (auto* child = pages_.get_visible_child()) basePage_ = pages_.get_visible_child_name();
}

Navigator::~Navigator() {
  if (rootNavigator == this) rootNavigator = nullptr;
  while (!routes_.empty()) close(routes_.size() - 1, {});
}

Route& Navigator::pushPage(std::unique_ptr<Gtk::Widget> page) {
  auto route = std::make_unique<Route>();
  route->navigator_ = this;
  page->set_data(kRouteKey, route.get());
  const std::string name = "route-" + std::to_string(reinterpret_cast<std::uintptr_t>(route.get()));
  pages_.add(*page, name);
  page->show();
  pages_.set_visible_child(*page);
  route->widget_ = std::move(page);
  routes_.push_back(std::move(route));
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
    if (std::any_of(routes_.begin(), routes_.end(), [raw](const auto& r) { return r.get() == raw; })) {
      remove(*raw, {});
    }
  });
  dialog->show();
  route->widget_ = std::move(dialog);
  routes_.push_back(std::move(route));
  return *routes_.back();
}

void Navigator::pop(std::any result) {
  if (!routes_.empty()) close(routes_.size() - 1, std::move(result));
}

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
  std::unique_ptr<Route> route = std::move(routes_[index]);
  routes_.erase(routes_.begin() + static_cast<long>(index));
  route->active_ = false;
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
    if (!basePage_.empty() && std::none_of(routes_.begin(), routes_.end(), [](auto& r) { return !r->dialog_; })) {
      pages_.set_visible_child(basePage_);
    }
  }
  auto done = route->done_;
  destroyLater(std::move(route->widget_));
  done.complete(std::move(result));
}

Route* Navigator::routeOf(const Gtk::Widget& widget) {
  for (const Gtk::Widget* w = &widget; w; w = w->get_parent()) {
    if (auto* r = static_cast<Route*>(const_cast<Gtk::Widget*>(w)->get_data(kRouteKey))) return r;
  }
  return nullptr;
}

Navigator* Navigator::of(const Gtk::Widget& widget) {
  if (Route* r = routeOf(widget)) return &r->navigator();
  return rootNavigator;
}

Navigator* Navigator::root() { return rootNavigator; }
void Navigator::setRoot(Navigator* navigator) { rootNavigator = navigator; }

}  // namespace qzv::widgets
