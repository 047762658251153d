// The sync settings actions of the account page: the direction and interval controls, the
// question asked when the device leaves receive-only mode while it holds temporary changes, and
// the signed-out-remotely card with its "Use this device again". Also the process's direction
// control (made on first use over the container's library, backend client and sync state) and the
// receive-only links the library's notices and the status bar's chip call.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/sync_schedule/sync_direction.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "settings/state_holders.h"

namespace qzv::core {
class Container;
class StartupSteps;
}

namespace qzv::cloud::ui {

// The process's direction control and what it keeps alive: made on first use.
class SyncDirectionService {
 public:
  static std::shared_ptr<SyncDirectionService> create(core::Container& container);
  explicit SyncDirectionService(SyncDirectionControl::Links links);
  SyncDirectionControl& control() { return control_; }

 private:
  SyncDirectionControl control_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};
SyncDirectionControl& syncDirectionControl(core::Container& services);

enum class ReceiveOnlyFlipChoice { keepAndSend, discard, cancel };
enum class UnsentChangesChoice { sendFirst, discard, cancel };

// The modal question "Temporary changes on this device"; dismissing it answers `cancel`.
core::Task<ReceiveOnlyFlipChoice> askReceiveOnlyFlipChoice(Gtk::Widget* context, std::int64_t count);
// Before turning receive-only with unsent changes: "Unsent changes on this device", answered
// cancel, send first or discard; dismissing it cancels.
core::Task<UnsentChangesChoice> askUnsentChangesChoice(Gtk::Widget* context, std::int64_t count);
// Leaving receive-only in force for `direction`: asks first when temporary changes wait (cancel
// keeps everything; discard resets them first and stays receive-only when that cannot reach the
// server; keep and send leaves them for the sync the change requests). True when the direction
// changed.
core::Task<bool> leaveReceiveOnly(SyncDirectionControl& control, Gtk::Widget* context,
                                  settings::SyncDirection direction);
// The direction control's choice (none: nothing). Turning receive-only never discards unsent
// changes unasked.
core::Task<void> onSyncDirectionChosen(SyncDirectionControl& control, Gtk::Widget* context,
                                       std::optional<settings::SyncDirection> direction);

// Adds the step that makes the direction control at start (it settles the receive-only effect).
void registerSyncDirectionStartupSteps(core::Container& services, core::StartupSteps& startup);

// Installs the direction control's operations as the receive-only links (interval, direction,
// the explicit discard with its baseline).
void installReceiveOnlyLinks(core::Container& container);

// A drop-down of items that each have a label and a short form: an item shows its label when it
// fits the drop-down's width, else its short form (cut when even that does not fit).
class FittingChoiceBox : public Gtk::ComboBoxText {
 public:
  struct Item {
    std::string label, shortLabel;
  };
  void setItems(std::vector<Item> items);
  // Whether each item shows its short form now.
  std::vector<bool> shortShown() const { return shortShown_; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void show(const std::vector<bool>& shortForms);
  std::vector<Item> items_;
  std::vector<bool> shortShown_;
  int textRoom_ = 0;  // the width the texts get at the last allocation
};

// The account page's sync rows: the interval (every member, in order) and the direction.
class AccountPageSyncControls : public Gtk::Box {
 public:
  explicit AccountPageSyncControls(core::Container& services);
  FittingChoiceBox& directionControl() { return direction_; }
  FittingChoiceBox& intervalControl() { return interval_; }

 private:
  void render();

  SyncDirectionControl& control_;
  FittingChoiceBox direction_;
  FittingChoiceBox interval_;
  bool rendering_ = false;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// The account page's card while this device is signed out remotely: title, explanation and the
// re-link control, which re-registers the device and, when that went through, asks for a sync;
// while it runs the control is disabled and a spinner takes the place of its icon.
class DeviceRelinkCard : public Gtk::Box {
 public:
  explicit DeviceRelinkCard(core::Container& services);
  Gtk::Button& reconnectButton() { return reconnect_; }
  bool relinkBusy() const { return busy_; }

 private:
  void render();
  core::Task<void> reconnect();

  core::Container& services_;
  Gtk::Button reconnect_;
  Gtk::Image icon_;
  Gtk::Spinner spinner_;
  bool busy_ = false;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::cloud::ui
