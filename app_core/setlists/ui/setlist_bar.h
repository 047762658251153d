// The set-list bar of the song view while a set list runs: the previous-song button, the position
// chip with its quick menu, the next-song button and the exit button. It shows only while a set
// list is selected for performing.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "core/connections.h"
#include "core/lifetime.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "library/setlist_quick_menu.h"
#include "setlists/setlist_run.h"

namespace qzv::core {
class Container;
}

namespace qzv::library::ui {
class SetlistPositionChip;
}

namespace qzv::setlists {

class SetlistBar : public Gtk::Box {
 public:
  explicit SetlistBar(core::Container& services);
  ~SetlistBar() override;
  Gtk::Button& previousButton() { return previous_; }
  Gtk::Button& nextButton() { return next_; }
  Gtk::Button& exitButton() { return exit_; }
  library::ui::SetlistPositionChip& chip() { return *chip_; }
  std::string positionText() const;
  // The items of the chip's menu now, and acting on one.
  std::vector<library::QuickMenuItem> menuItems() const;
  void choose(const library::QuickMenuItem& item);

 private:
  core::Container& services_;
  void follow();
  void refresh();
  Gtk::Button previous_, next_, exit_;
  std::unique_ptr<library::ui::SetlistPositionChip> chip_;
  std::optional<std::string> setlistId_;
  std::shared_ptr<EntriesQuery> entries_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::Setlist>>> setlists_;
  sigc::connection entriesWatch_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::setlists
