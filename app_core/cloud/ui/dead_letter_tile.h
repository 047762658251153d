// One dead letter of the sync (an outbox entry the push gave up on) as a list item: table and
// operation with the time it was moved, the record id, the cause in words and the raw reason
// (cut to four lines until the area is expanded), and its discard (after a confirmation) and
// retry buttons. The list that holds the items is the sync settings'.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <optional>
#include <string>

#include "core/lifetime.h"
#include "core/task.h"
#include "database/rows.h"

namespace qzv::database {
class LibraryDatabase;
}
namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::cloud::ui {

// What the item's description says: the cause in words when the reason names a known cause,
// else, after at least one attempt, the number of attempts; and whether a cause was known.
struct DeadLetterDescription {
  bool known = false;
  std::optional<std::string> text;
  std::string reason;
};
DeadLetterDescription describeDeadLetter(const l10n::AppLocalizations& catalog, std::int64_t attempts,
                                         const std::string& reason);

// "yyyy-MM-dd HH:mm" of the time in local time.
std::string movedAtText(const database::DateTime& movedAt);

// The handlers behind the item's buttons: the data operation, then a 4-second message in the
// nearest overlay layer; a failure is logged on "dead_letter" and shown.
core::Task<void> retryDeadLetterEntry(Gtk::Widget& context, database::LibraryDatabase& database, std::int64_t id,
                                      std::function<void()> requestSync);
// Asks first; false when the user did not confirm.
core::Task<bool> discardDeadLetterEntry(Gtk::Widget& context, database::LibraryDatabase& database,
                                        const database::SyncDeadLetterData& letter);
core::Task<void> retryAllDeadLetters(Gtk::Widget& context, database::LibraryDatabase& database,
                                     std::function<void()> requestSync);

class DeadLetterTile : public Gtk::Box {
 public:
  // `changed` runs after a retry or discard took the entry out (the list reads its rows again);
  // `requestSync` asks the scheduler for a sync after a retry.
  DeadLetterTile(const l10n::AppLocalizations& catalog, database::LibraryDatabase& database,
                 database::SyncDeadLetterData letter, std::function<void()> changed, std::function<void()> requestSync);

  bool expanded() const { return expanded_; }
  bool busy() const { return busy_; }
  void setExpanded(bool expanded);
  Gtk::Button& retryButton() { return retry_; }
  Gtk::Button& discardButton() { return discard_; }
  Gtk::Label& reasonLabel() { return reason_; }
  Gtk::Button& expandArea() { return area_; }
  const database::SyncDeadLetterData& letter() const { return letter_; }

 private:
  void setBusy(bool busy);
  core::Task<void> runRetry();
  core::Task<void> runDiscard();

  database::LibraryDatabase& database_;
  database::SyncDeadLetterData letter_;
  std::function<void()> changed_;
  std::function<void()> requestSync_;
  DeadLetterDescription description_;
  bool expanded_ = false;
  bool busy_ = false;
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label what_;
  Gtk::Label when_;
  Gtk::Label record_;
  Gtk::Button area_;
  Gtk::Box areaBox_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label text_;
  Gtk::Label reason_;
  Gtk::Box buttons_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Button discard_;
  Gtk::Button retry_;
  Gtk::Box retryFace_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Image retryIcon_;
  Gtk::Spinner retrySpinner_;
  Gtk::Label retryLabel_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::cloud::ui
