// The support page's list of failed sync changes (dead letters), newest first: a spinner while the
// first read runs, the no-failed-changes text when there are none, else their count (with the
// retry-all action from two entries on) over one item per entry. It reads the table again each
// time it is shown and after an item retried or discarded its entry.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <memory>
#include <vector>

#include "core/lifetime.h"
#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::cloud::ui {

class DeadLetterTile;

// The actions on every dead letter at once.
class DeadLetterBulkActions : public Gtk::Box {
 public:
  DeadLetterBulkActions(database::LibraryDatabase& database, std::function<void()> changed);
  Gtk::Button& retryAllButton() { return retryAll_; }

 private:
  database::LibraryDatabase& database_;
  Gtk::Button retryAll_;
  std::function<void()> changed_;
  core::Lifetime lifetime_;
};

class DeadLetterList : public Gtk::Box {
 public:
  explicit DeadLetterList(database::LibraryDatabase& database);
  ~DeadLetterList() override;
  // Starts a new read (the list shows its result when it ends).
  void reload();
  bool reading() const { return reading_; }
  const std::vector<DeadLetterTile*>& tiles() const { return tiles_; }
  Gtk::Label& countLabel() { return count_; }
  DeadLetterBulkActions* bulkActions() const { return bulk_; }

 protected:
  void on_map() override;

 private:
  core::Task<void> read();
  void render();
  void reloadLater();

  bool reading_ = false;
  bool readOnce_ = false;
  database::LibraryDatabase& database_;
  std::vector<database::SyncDeadLetterData> letters_;
  Gtk::Spinner spinner_;
  Gtk::Label empty_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label count_;
  DeadLetterBulkActions* bulk_ = nullptr;
  std::vector<DeadLetterTile*> tiles_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  core::Lifetime lifetime_;
};

}  // namespace qzv::cloud::ui
