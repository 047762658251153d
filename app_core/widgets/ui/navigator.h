// Routes: the window's page stack plus modal dialogs. A route is one page or one dialog; it
// completes with a result that whoever opened it awaits, and it knows whether it is the top-most
// route of its navigator. The root navigator is the application window's.
#pragma once

#include <gdk/gdk.h>
#include <gtkmm/dialog.h>
#include <gtkmm/stack.h>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/completer.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::widgets {

class Navigator;
class TrackedDialog;

class Route {
 public:
  bool isActive() const { return active_; }
  bool isTopMost() const;
  Navigator& navigator() const { return *navigator_; }
  Gtk::Widget& widget() const { return *widget_; }
  // The result the route completes with (empty when it closed without one).
  core::Task<std::any> result() const { return done_.future(); }

 private:
  friend class Navigator;
  Navigator* navigator_ = nullptr;
  std::unique_ptr<Gtk::Widget> widget_;
  bool dialog_ = false;
  bool active_ = true;
  core::Completer<std::any> done_;
  std::unique_ptr<TrackedDialog> tracked_;
};

class Navigator {
 public:
  // Pages go into `pages`; dialogs are modal and transient for the pages' window.
  explicit Navigator(Gtk::Stack& pages);
  ~Navigator();
  Navigator(const Navigator&) = delete;
  Navigator& operator=(const Navigator&) = delete;

  // Shows a page above the current ones.
  Route& pushPage(std::unique_ptr<Gtk::Widget> page);
  // Shows a modal dialog. Closing it by the window (Escape, the close button) completes it empty.
  Route& pushDialog(std::unique_ptr<Gtk::Dialog> dialog);
  // Closes the top-most route with the result.
  void pop(std::any result = {});
  // Closes the top-most route when there is one (the window's base page never closes); true when
  // a route closed.
  bool maybePop(std::any result = {});
  // Closes exactly this route with the result; the routes above it stay open.
  void remove(Route& route, std::any result = {});
  Route* top() const;
  std::size_t depth() const { return routes_.size(); }
  // The navigator's own context: its page stack, for dialogs opened on the navigator itself
  // rather than on a screen that may go.
  Gtk::Widget& context() const { return pages_; }

  // The navigator that holds the widget (its route's), else the root navigator.
  static Navigator* of(const Gtk::Widget& widget);
  // The route whose page or dialog holds the widget.
  static Route* routeOf(const Gtk::Widget& widget);
  static Navigator* root();
  static void setRoot(Navigator* navigator);

 private:
  void close(std::size_t index, std::any result);
  Gtk::Stack& pages_;
  std::vector<std::unique_ptr<Route>> routes_;
  std::string basePage_;
};

// The process's observer of routes: a screen that must know when its page is covered subscribes
// for the route it is on, or for a navigator's base page when it lies on none; it hears when a
// route is opened above it and when the route above it closes. A screen moves its subscription
// when it finds itself on another route.
class RouteObserver {
 public:
  struct Subscriber {
    std::function<void()> covered;
    std::function<void()> uncovered;
  };
  static std::shared_ptr<RouteObserver> create(core::Container&) { return std::make_shared<RouteObserver>(); }
  // Subscribes the screen for the route, leaving any route it was subscribed for before.
  void subscribe(const void* screen, const Route& route, Subscriber subscriber);
  // The same for the base page of the navigator (the page beneath all its routes).
  void subscribeBase(const void* screen, const Navigator& navigator, Subscriber subscriber);
  // Removes the screen from every route's set; a set that becomes empty is dropped.
  void unsubscribe(const void* screen);
  std::size_t routesWatched() const { return subscribers_.size(); }

  // What navigators report: a route opened above `below`, a route closed above `below` (none: the
  // navigator's base page), a route gone, the navigator gone.
  void opened(const Navigator& navigator, const Route* below);
  void closedAbove(const Navigator& navigator, const Route* below);
  void forget(const void* routeOrNavigator);

 private:
  void notify(const void* page, bool covered);
  // Keyed by the route, or by the navigator for its base page.
  std::map<const void*, std::map<const void*, Subscriber>> subscribers_;
};

// The shared slot that names the open dialog. A tracked dialog names itself when it opens; when
// it goes it clears the slot only if the slot still names it, so a dialog opened over it keeps
// its name. Every dialog of the root navigator is tracked.
class OpenDialogSlot : public core::Notifier<const void*> {
 public:
  OpenDialogSlot() : core::Notifier<const void*>(nullptr) {}
  static std::shared_ptr<OpenDialogSlot> create(core::Container&) { return std::make_shared<OpenDialogSlot>(); }
  bool dialogOpen() const { return state() != nullptr; }
};

// One dialog's entry in the process's slot, from its opening to its going (a dialog that outlives
// the services, at the end of the run, leaves nothing behind).
class TrackedDialog {
 public:
  explicit TrackedDialog(const void* dialog);
  ~TrackedDialog();
  TrackedDialog(const TrackedDialog&) = delete;
  TrackedDialog& operator=(const TrackedDialog&) = delete;

 private:
  OpenDialogSlot* slot_ = nullptr;
  const void* dialog_;
};

// The process's set of screens that the main window consults for its keyboard shortcuts: a screen
// joins it when it is created and leaves it when it goes (`ScreenRegistration`). The main window
// offers every key press to the joined screens that are shown, the newest first, before its own
// shortcuts; a screen's handler answers whether it took the key.
class RegisteredScreens {
 public:
  using KeyHandler = std::function<bool(const GdkEventKey&)>;
  static std::shared_ptr<RegisteredScreens> create(core::Container&) { return std::make_shared<RegisteredScreens>(); }
  void join(const Gtk::Widget& screen, KeyHandler handler);
  void leave(const Gtk::Widget& screen);
  bool contains(const Gtk::Widget& screen) const;
  std::size_t size() const { return screens_.size(); }
  // True when a shown screen took the key.
  bool offerKey(const GdkEventKey& event) const;

 private:
  struct Entry {
    const Gtk::Widget* screen;
    std::shared_ptr<KeyHandler> handler;
  };
  std::vector<Entry> screens_;
};

// A screen's membership of the process's registered screens, for the screen's lifetime: joins on
// construction, leaves on destruction.
class ScreenRegistration {
 public:
  ScreenRegistration(const Gtk::Widget& screen, RegisteredScreens::KeyHandler handler);
  ~ScreenRegistration();
  ScreenRegistration(const ScreenRegistration&) = delete;
  ScreenRegistration& operator=(const ScreenRegistration&) = delete;

 private:
  const Gtk::Widget& screen_;
};

}  // namespace qzv::widgets
