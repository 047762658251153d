// The account's devices as a roster: which devices exist, which one is this device, what each is
// (platform, name, version, sync direction, short id), when each was last in contact and whether
// each has caught up with the library generation. The list with its header, one row per device
// (another device's row can be removed), the compact list of the repair confirmation, and the
// devices section that the account page shows (the roster watched for the signed-in user).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/engine/sync_tables.h"
#include "cloud/ui/error_colour.h"
#include "core/connections.h"
#include "core/container.h"
#include "core/lifetime.h"

namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::cloud {
class DeviceRosterWatch;
}

namespace qzv::cloud::ui {

using TimePoint = std::chrono::system_clock::time_point;

// "just now", "5m ago", "3h ago", "12d ago", "2mo ago" (the same in every language).
std::string lastSeenLabel(std::optional<TimePoint> seen, TimePoint now);
std::optional<TimePoint> lastSeenTime(const DeviceRecord& device);
// Last contact more than 30 days ago (a device without a readable contact counts as inactive).
bool isInactiveDevice(const DeviceRecord& device, TimePoint now);
// The icon name of a platform ("ios", "android", "macos", "windows", "linux", "web", else generic).
std::string platformIconName(const std::string& platform);
// "3F2A·9C1E": the id's first eight hexadecimal digits in upper case, split by a middle dot.
std::string shortDeviceId(const std::string& id);
std::string directionLabel(const l10n::AppLocalizations& catalog, settings::SyncDirection direction);
// The device name when it holds text, else the platform.
std::string shownDeviceName(const DeviceRecord& device);
// This device first, the others by last contact, newest first.
std::vector<DeviceRecord> rosterOrder(std::vector<DeviceRecord> devices, const std::optional<std::string>& thisDeviceId);
// The generation to compare with: the given one, else the highest acknowledged, at least 1.
std::int64_t rosterGeneration(const std::vector<DeviceRecord>& devices, std::optional<std::int64_t> current);

using RemoveDevice = std::function<void(const DeviceRecord&)>;

class DeviceRosterRow : public Gtk::Box {
 public:
  DeviceRosterRow(const DeviceRecord& device, bool isThisDevice, std::int64_t generation, RemoveDevice onRemove,
                  TimePoint now);
  Gtk::Label& nameLabel() { return name_; }
  Gtk::Label& statusLabel() { return status_; }
  Gtk::Button* removeButton() { return remove_; }

 private:
  Gtk::Label name_;
  Gtk::Label status_;
  Gtk::Button* remove_ = nullptr;
};

class DeviceRosterList : public Gtk::Box {
 public:
  DeviceRosterList(std::vector<DeviceRecord> devices, std::optional<std::string> thisDeviceId,
                   std::optional<std::int64_t> currentGeneration, RemoveDevice onRemove, TimePoint now);
  Gtk::Label& header() { return header_; }
  const std::vector<DeviceRosterRow*>& rows() const { return rows_; }

 private:
  Gtk::Label header_;
  std::vector<DeviceRosterRow*> rows_;
};

class DeviceRosterCompactList : public Gtk::Box {
 public:
  DeviceRosterCompactList(std::vector<DeviceRecord> devices, std::optional<std::string> thisDeviceId, TimePoint now);
};

// Asks, then removes the device's row from the signed-in account's roster; a failure shows a
// snack bar.
core::Task<void> confirmAndRemoveDevice(core::Container& services, Gtk::Widget& context, DeviceRecord device);

// How a devices section shows the roster: the maintenance page's card (this device first while
// the roster lacks it, other devices removable, a spinner while the roster is read and its error
// when it cannot be); under the repair confirmation (the compact list, the no-devices text until
// there is one); under a repair's or a catch-up's result (the list against that generation, a
// spinner until the roster is read).
struct DevicesView {
  enum class Kind { card, confirmation, result };
  Kind kind = Kind::card;
  std::optional<std::int64_t> generation;  // result
  bool titled = true;                      // with its own heading (the account page)
};

// The devices of the signed-in account, kept current while shown, as `DevicesView` says; the
// no-devices text for an account without devices (or nobody signed in).
class DevicesSection : public Gtk::Box {
 public:
  // `titled`: with its own heading (the account page); a card that carries the heading shows none.
  explicit DevicesSection(core::Container& services, bool titled = true);
  DevicesSection(core::Container& services, DevicesView view);
  ~DevicesSection() override;
  DeviceRosterList* list() { return dynamic_cast<DeviceRosterList*>(list_.get()); }
  // What shows in place of the list (none while the list shows).
  Gtk::Spinner* spinner() { return spinner_.get_parent() ? &spinner_ : nullptr; }
  Gtk::Label* note() { return note_.get_parent() ? &note_ : nullptr; }
  Gtk::Label* error() { return error_.get_parent() ? &error_ : nullptr; }

 private:
  void follow();
  void render();
  std::unique_ptr<Gtk::Box> makeList(std::vector<DeviceRecord> devices);
  void showInstead(Gtk::Widget* widget);
  core::Task<void> watchUser(std::string userId);
  DevicesView view_;
  core::Container& services_;

  Gtk::Label title_;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 0};
  std::unique_ptr<Gtk::Box> list_;
  Gtk::Spinner spinner_;
  Gtk::Label note_, error_;
  ErrorColour errorColour_{&error_};
  std::vector<DeviceRecord> devices_;
  // Until the first read of the roster (and of this device's record) has ended.
  bool rosterLoading_ = false;
  bool thisDeviceLoading_ = false;
  std::optional<std::string> rosterError_;
  std::optional<DeviceRecord> thisDevice_;
  std::unique_ptr<DeviceRosterWatch> watch_;
  std::optional<std::string> watchedUser_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::cloud::ui
