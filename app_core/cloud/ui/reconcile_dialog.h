// The one dialog about library rows that are not where they should be (stranded rows the server
// lacks, another account's rows, a restored library's rows): the rows grouped by category with
// their counts, three choices, and the run that carries the choice out.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/push/foreign_rows.h"
#include "core/lifetime.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::cloud::ui {

enum class ReconcileChoice { push, deleteRows, leave };

// The category a row is listed under: "layouts" for display_layouts, "fingerings" for
// chord_fingerings, else the table's name.
std::string reconcileCategory(std::string_view table);
struct ReconcileGroup {
  std::string category;
  std::vector<ReconcileRow> rows;
  bool operator==(const ReconcileGroup&) const = default;
};
// Groups in the order of their first row; rows keep the scan's order.
std::vector<ReconcileGroup> groupReconcileRows(const std::vector<ReconcileRow>& rows);

// The dialog over the listed rows (default title and message: the stranded rows'); its route
// completes with a `ReconcileChoice`, or with nothing when it was closed without one. Delete asks
// first.
class ReconcileDialog : public Gtk::Dialog {
 public:
  ReconcileDialog(ReconcileScanResult rows, std::optional<std::string> title, std::optional<std::string> message);
  Gtk::Button& pushButton() { return push_; }
  Gtk::Button& deleteButton() { return delete_; }
  Gtk::Button& leaveButton() { return leave_; }
  // Whether the delete confirmation is open over the dialog.
  bool confirming() const { return confirming_; }
  // The lines of the list as shown (headers and rows), for tests.
  std::vector<std::string> shownLines() const;

 private:
  void fillList();
  void answer(ReconcileChoice choice);
  core::Task<void> confirmDelete();
  ReconcileScanResult rows_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Button push_, delete_, leave_;
  bool anyEncrypted_ = false;
  bool confirming_ = false;
  core::Lifetime lifetime_;
};

// Shows the dialog over the root navigator and waits for the choice (none: closed, or no root
// screen, or nothing listed).
core::Task<std::optional<ReconcileChoice>> showReconcileDialog(ReconcileScanResult rows,
                                                               std::optional<std::string> title = std::nullopt,
                                                               std::optional<std::string> message = std::nullopt);

// The dialog and its choice carried out: any choice ends the offered stranded review; leave stops
// the quick count asking for this run; push and delete go to the registered
// `ReconcileAnswerActions` for the account `userId`, over every row (attached, listed, genres).
// Gives the choice.
core::Task<std::optional<ReconcileChoice>> runReconcileDialog(core::Container& container, ReconcileScanResult rows,
                                                              std::string userId,
                                                              std::optional<std::string> title = std::nullopt,
                                                              std::optional<std::string> message = std::nullopt);

}  // namespace qzv::cloud::ui
