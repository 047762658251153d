// The "people" of the bands section: the connected musicians (each with its person menu: report,
// disconnect, block), the button that connects with a new one through a code, and the blocked
// accounts. The bands section shows it under its "people" sub-tab, beside the incoming shares.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bands/sharing_connect.h"
#include "core/connections.h"
#include "database/library_database.h"

namespace qzv::core {
class Container;
}

namespace qzv::bands::ui {

class PeopleList : public Gtk::Box {
 public:
  explicit PeopleList(core::Container& services);
  ~PeopleList() override;
  Gtk::Button& connectButton() { return connect_; }
  Gtk::Button& blockedButton() { return blocked_; }
  std::vector<std::string> names() const;
  // "empty" or "list".
  std::string shown() const { return body_.get_visible_child_name(); }

 private:
  void followUser();
  void rebuild();
  core::Container& services_;
  Gtk::Box header_, list_;
  Gtk::Label title_, empty_;
  Gtk::Button connect_, blocked_;
  Gtk::Stack body_;
  Gtk::ScrolledWindow scroll_;
  std::optional<std::string> watchedUser_;
  std::shared_ptr<database::WatchedQuery<std::vector<ConnectedAccount>>> source_;
  std::vector<ConnectedAccount> shownAccounts_;
  sigc::connection sourceWatch_;
  core::Connections watches_;
};

// The bands section's panes by its sub-tab: `bands` under "bands", the people list under "people"
// (the sidebar), and `bandPage` or the incoming shares in the main area.
Gtk::Widget* makeBandsSectionSidebar(core::Container& services, Gtk::Widget* bands);
Gtk::Widget* makeBandsSectionMain(core::Container& services, Gtk::Widget* bandPage);

}  // namespace qzv::bands::ui
