// The small state holders the whole application watches: the main tab, the pages of the devices
// and bands tabs, the sort of the set-list list, the number of library changes waiting for sync,
// and the library-bound holders that the library close drops before the database closes.
#pragma once

#include <sigc++/connection.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/completer.h"
#include "core/enum_list.h"
#include "core/enums.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"
#include "settings/persisted_flag.h"
#include "settings/preference_enums.h"

namespace qzv::core {
class Container;
}

namespace qzv::database {
class LibraryDatabase;
template <class T>
class WatchedQuery;
}  // namespace qzv::database

namespace qzv::settings {

#define QZV_TAB_TYPE(X) \
  X(songs, "songs") X(chords, "chords") X(setlists, "setlists") X(bands, "bands") X(devices, "devices")
enum class TabType { QZV_TAB_TYPE(QZV_ENUM_MEMBER) };
#define QZV_VIEW_MODE(X) X(sideBySide, "sideBySide")
enum class ViewMode { QZV_VIEW_MODE(QZV_ENUM_MEMBER) };
#define QZV_DEVICES_SUB_TAB(X) X(midi, "midi") X(controls, "controls") X(dmx, "dmx") X(osc, "osc")
enum class DevicesSubTab { QZV_DEVICES_SUB_TAB(QZV_ENUM_MEMBER) };
#define QZV_BANDS_SUB_TAB(X) X(bands, "bands") X(people, "people")
enum class BandsSubTab { QZV_BANDS_SUB_TAB(QZV_ENUM_MEMBER) };

struct MainTabState {
  ViewMode viewMode = ViewMode::sideBySide;
  TabType tab = TabType::songs;
  bool operator==(const MainTabState&) const = default;
};

inline bool isDevicesTab(TabType t) { return t == TabType::devices; }
inline bool isSetlistsTab(TabType t) { return t == TabType::setlists; }

// The main tab. When the devices tab stops being available while it is shown, the songs tab is
// shown instead and stored as the active main tab.
class MainTabHolder : public core::Notifier<MainTabState> {
 public:
  // `storeActiveTab` writes the active main tab preference (its failure is ignored).
  MainTabHolder(core::Notifier<FeatureAvailability>& availability,
                std::function<core::Task<void>(std::string)> storeActiveTab);
  ~MainTabHolder() override;
  // The process's main tab: the feature toggles' availability, stored through the preferences.
  static std::shared_ptr<MainTabHolder> create(core::Container& container);
  void selectTab(TabType tab);
  void selectSongsTabAfterDevicesUnavailable();

 private:
  std::function<core::Task<void>(std::string)> storeActiveTab_;
  bool devicesAvailable_;
  sigc::connection watch_;
  core::Lifetime lifetime_;
};

std::optional<DevicesSubTab> firstAvailableDevicesSubTab(const FeatureAvailability& a);
bool devicesSubTabAvailable(DevicesSubTab tab, const FeatureAvailability& a);

// The page of the devices tab: moves to the first available page when its own goes away.
class DevicesSubTabHolder : public core::Notifier<DevicesSubTab> {
 public:
  explicit DevicesSubTabHolder(core::Notifier<FeatureAvailability>& availability);
  ~DevicesSubTabHolder() override;
  static std::shared_ptr<DevicesSubTabHolder> create(core::Container& container);

 private:
  sigc::connection watch_;
};

// The page of the bands tab: bands when bands are available when built, else people.
BandsSubTab firstBandsSubTab(const FeatureAvailability& a);
class BandsSubTabHolder : public core::Notifier<BandsSubTab> {
 public:
  explicit BandsSubTabHolder(BandsSubTab first) : core::Notifier<BandsSubTab>(first) {}
  static std::shared_ptr<BandsSubTabHolder> create(core::Container& container);
};

struct SetlistSortState {
  SetlistSortField field = SetlistSortField::title;
  bool ascending = true;
  bool operator==(const SetlistSortState&) const = default;
};

// The sort of the set-list list, with the last direction chosen for each field.
class SetlistSortHolder : public core::Notifier<SetlistSortState> {
 public:
  void selectSetlistSortField(SetlistSortField field);
  // Chooses the direction of the shown field (and remembers it for the field).
  void setAscending(bool ascending);
  void rememberDirection(SetlistSortField field, bool ascending) { directions_[field] = ascending; }
  const std::map<SetlistSortField, bool>& directions() const { return directions_; }

 private:
  std::map<SetlistSortField, bool> directions_;
};

// The number of distinct records (table, id) with changes not yet synced.
class PendingChangesCount : public core::Notifier<int> {
 public:
  explicit PendingChangesCount(database::LibraryDatabase& database);
  ~PendingChangesCount() override;
  static const char* query();

 private:
  std::shared_ptr<database::WatchedQuery<int>> watched_;
  sigc::connection watch_;
};

// The holders that live with the open library, dropped in list order when it closes.
class LibraryBoundHolders {
 public:
  // The application's list, in the order the library close drops them (library_bound.cc).
  static std::shared_ptr<LibraryBoundHolders> create(core::Container& container);
  // `drop` invalidates the holder and gives the task of its clean-up (may be empty).
  using Drop = std::function<core::Task<void>()>;
  void add(std::string name, Drop drop);
  bool closing() const { return closing_; }
  void setClosing(bool closing) { closing_ = closing; }
  // Drops every holder in list order and waits for their clean-up, each at most `limit`.
  core::Task<void> dropAll(std::chrono::milliseconds limit);
  std::vector<std::string> names() const;

 private:
  std::vector<std::pair<std::string, Drop>> holders_;
  bool closing_ = false;
};

// Saves that screens start as they go away (a panel's unsaved field edits): each runs as a chain
// of its own, so the screen's end does not cancel it; a failure is logged; the library close waits
// for them before the database closes.
class ReleaseSaves {
 public:
  static std::shared_ptr<ReleaseSaves> create(core::Container&) { return std::make_shared<ReleaseSaves>(); }
  void start(std::string name, core::Task<void> save);
  std::size_t pending() const { return pending_.size(); }
  // Waits for every save still running, each at most `limit`.
  core::Task<void> drain(std::chrono::milliseconds limit);

 private:
  std::vector<std::pair<std::string, core::Completer<void>>> pending_;
};

inline constexpr std::chrono::milliseconds kHolderCleanupLimit{5000};
inline constexpr std::chrono::milliseconds kLibraryCloseLimit{10000};

// The quit's library close: marks the library closing, drops the library-bound holders in order
// and waits for their clean-up (bounded), then closes the database within 10 s (a time-out fails).
core::Task<void> closeLibraryForShutdown(LibraryBoundHolders& holders, std::function<core::Task<void>()> closeDatabase,
                                         ReleaseSaves* releaseSaves = nullptr);

}  // namespace qzv::settings

namespace qzv::core {
QZV_ENUM_NAMES(settings::TabType, "TabType", QZV_TAB_TYPE)
QZV_ENUM_NAMES(settings::ViewMode, "ViewMode", QZV_VIEW_MODE)
QZV_ENUM_NAMES(settings::DevicesSubTab, "DevicesSubTab", QZV_DEVICES_SUB_TAB)
QZV_ENUM_NAMES(settings::BandsSubTab, "BandsSubTab", QZV_BANDS_SUB_TAB)
}  // namespace qzv::core
#undef QZV_TAB_TYPE
#undef QZV_VIEW_MODE
#undef QZV_DEVICES_SUB_TAB
#undef QZV_BANDS_SUB_TAB
