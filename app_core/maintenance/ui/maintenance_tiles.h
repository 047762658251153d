// The maintenance page's rows that hold pieces of their own: the duplicate songs dialog (scan,
// the two groups with their counts, deletion and a new scan), the row that deletes one saved
// display layout, and the check for rows that exist only on this device (what to do with them is
// asked by the reconcile dialog).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/dialog.h>
#include <gtkmm/label.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/connections.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "maintenance/library_maintenance.h"
#include "settings/ui/settings_blocks.h"

namespace qzv::database {
template <class T>
class WatchedQuery;
struct DisplayLayout;
}  // namespace qzv::database
namespace qzv::widgets {
class FittingLabel;
}

namespace qzv::maintenance::ui {

// What the duplicates dialog runs: the scan and the deletion of one group's ids with its reason
// ("same_settings" or "different_settings"), giving the number deleted. The page passes the
// library's and the one maintenance controller's; tests their own.
struct DuplicateSongsActions {
  std::function<core::Task<DuplicateSongGroups>()> scan;
  std::function<core::Task<std::int64_t>(DuplicateSongGroups groups, std::vector<std::string> ids, std::string reason)>
      remove;
};
DuplicateSongsActions libraryDuplicateSongsActions(core::Container& services);

class DuplicateSongsDialog : public Gtk::Dialog {
 public:
  explicit DuplicateSongsDialog(DuplicateSongsActions actions);
  // The scan (also run when the dialog is shown), awaitable for tests.
  core::Task<void> scan();
  // A group's delete button: asks, deletes, then scans again.
  core::Task<void> deleteGroup(bool sameSettings);
  Gtk::Button* deleteButton(bool sameSettings) { return sameSettings ? deleteSame_ : deleteDifferent_; }
  std::string statusText() const { return status_.get_text(); }
  bool loading() const { return loading_; }
  Gtk::Button& closeButton() { return *close_; }

 protected:
  void on_show() override;

 private:
  void render();
  DuplicateSongsActions actions_;
  std::optional<DuplicateSongGroups> result_;
  std::optional<std::string> error_;
  bool loading_ = false;
  bool deleting_ = false;
  bool scannedOnce_ = false;
  std::optional<std::int64_t> lastDeletedCount_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label status_;
  Gtk::Button* deleteSame_ = nullptr;
  Gtk::Button* deleteDifferent_ = nullptr;
  Gtk::Button* close_ = nullptr;
  core::Lifetime lifetime_;
};

// Opens the dialog over the context's navigator and waits until it is closed.
core::Task<void> showDuplicateSongsDialog(Gtk::Widget& context, DuplicateSongsActions actions);

// The saved display layouts in a drop-down with a delete button (asks first; the layout is marked
// deleted and synced as a deletion). Empty, both are disabled and a hint says there are none.
class DisplayLayoutsMaintenanceTile : public Gtk::Box {
 public:
  explicit DisplayLayoutsMaintenanceTile(core::Container& services);
  ~DisplayLayoutsMaintenanceTile() override;
  Gtk::ComboBoxText& choice() { return choice_; }
  Gtk::Button& deleteButton() { return delete_; }
  // The layout shown in the drop-down (none while the list is empty).
  std::optional<std::string> shownLayoutId() const;
  core::Task<void> deleteShown();

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void render();
  core::Container& services_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::DisplayLayout>>> layouts_;
  std::vector<std::pair<std::string, std::string>> shown_;  // id, name
  std::optional<std::string> selectedLayoutId_;
  bool rendering_ = false;
  Gtk::Box text_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Box controls_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Box line_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label title_, description_;
  Gtk::ComboBoxText choice_;
  widgets::FittingLabel* hint_ = nullptr;
  Gtk::Button delete_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// The row that runs the check: busy from the press until the scan ends; nothing found gives a
// 3-second notice, else the reconcile dialog; a failure is logged and leaves the row ready again.
class StrandedRowsCheckTile : public Gtk::Box {
 public:
  explicit StrandedRowsCheckTile(core::Container& services);
  core::Task<void> check();
  bool checking() const { return checking_; }
  Gtk::Button& button() { return button_; }

 private:
  void setChecking(bool checking);
  core::Container& services_;
  bool checking_ = false;
  Gtk::Button button_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::maintenance::ui
