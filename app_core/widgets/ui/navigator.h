// Routes: the window's page stack plus modal dialogs. A route is one page or one dialog; it
// completes with a result that whoever opened it awaits, and it knows whether it is the top-most
// route of its navigator. The root navigator is the application window's.
#pragma once

#include <gtkmm/dialog.h>
#include <gtkmm/stack.h>

#include <any>
#include <memory>
#include <vector>

#include "core/completer.h"
#include "core/task.h"

namespace qzv::widgets {

class Navigator;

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
  // Closes exactly this route with the result; the routes above it stay open.
  void remove(Route& route, std::any result = {});
  Route* top() const;
  std::size_t depth() const { return routes_.size(); }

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

}  // namespace qzv::widgets
