// The controls above the set-list list in the sidebar's header: the view button (current,
// archived, deleted), the band filter chip (all set lists, personal ones, or one band's; a click
// opens the menu of those choices) and the reset of the list's filters.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menu.h>

#include <memory>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "core/connections.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "setlists/setlist_list_filter.h"
#include "widgets/ui/layouts.h"

namespace qzv::core {
class Container;
}

namespace qzv::setlists {

class SetlistBandFilterChip : public Gtk::Button {
 public:
  explicit SetlistBandFilterChip(core::Container& services);
  ~SetlistBandFilterChip() override;
  // The menu's entries as it would open now, and a choice in it.
  std::vector<BandFilterMenuEntry> menuEntries() const;
  void chooseValue(const std::string& value);
  // The label shown beside the icons (empty while not filtered).
  std::string shownLabel() const { return label_.get_visible() ? label_.get_text().raw() : std::string(); }
  void showSetlistBandFilterMenu();

 private:
  core::Container& services_;
  void refresh();
  std::vector<database::Band> activeBands() const;
  Gtk::Box box_{Gtk::ORIENTATION_HORIZONTAL, 3};
  Gtk::Image icon_, arrow_;
  Gtk::Label label_;
  std::unique_ptr<Gtk::Menu> menu_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::Band>>> bands_;
  core::Connections watches_;
};

// Shown only while the set-lists section is the main one.
class SetlistHeaderControls : public widgets::WrapRow {
 public:
  explicit SetlistHeaderControls(core::Container& services);
  ~SetlistHeaderControls() override;
  Gtk::Button& viewButton() { return view_; }
  SetlistBandFilterChip& bandChip() { return bandChip_; }
  Gtk::Button& resetButton() { return reset_; }

 private:
  core::Container& services_;
  void refresh();
  Gtk::Button view_;
  Gtk::Image viewIcon_;
  SetlistBandFilterChip bandChip_{services_};
  Gtk::Button reset_;
  core::Connections watches_;
};

}  // namespace qzv::setlists
