// What the sync machinery tells the user without being asked: `SyncNoticeHub`, the process's one
// listener set that turns sync errors (throttled), the offline notice, conflict copies,
// receive-only resets and local changes, Wi-Fi sync download failures, failed library operations
// and newer data into snack bars over the root screen; and `BacklogBanner`, the bar among the top
// banners while sync is manual and changes pile up or have not left the device for a week.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/engine/sync_notice_rules.h"
#include "core/connections.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "core/required_parts.h"
#include "settings/state_holders.h"

namespace qzv::core {
class Container;
}
namespace qzv::database {
template <class T>
class WatchedQuery;
}
namespace qzv::widgets {
class OverlayLayer;
}
namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::cloud::ui {

class SyncNoticeHub {
 public:
  using Clock = SyncErrorThrottle::Clock;
  // What the notices' actions do; the defaults open the settings panel on a tab and switch sync to
  // manual; showing a conflict copy (the library's selection of the song), the receive-only dialog
  // and the update target are the shell's, given before `start` (which refuses to start without
  // them).
  struct Actions {
    std::function<void(const std::string& songId)> openCopy;
    std::function<void(int tab)> openSettings;
    std::function<void()> switchToManual;
    std::function<void()> receiveOnlyDetails;
    std::function<void()> openUpdate;
  };
  // One notice as shown (kept for the log and the tests).
  struct Notice {
    std::string id;
    std::string text;
    std::optional<std::string> actionLabel;
    std::chrono::milliseconds duration{0};
    bool replace = true;
  };

  static std::shared_ptr<SyncNoticeHub> create(core::Container& container);
  explicit SyncNoticeHub(core::Container& container);
  ~SyncNoticeHub();

  // The root screen's overlay layer (none: not shown). Notices while it is absent are dropped.
  void setRootLayer(widgets::OverlayLayer* layer);
  // The root screen's layer while it is shown (the Wi-Fi sync offer's banner goes there).
  widgets::OverlayLayer* rootLayer() const { return mountedLayer(); }
  void setActions(Actions actions);
  void setClock(std::function<Clock::time_point()> now) { now_ = core::required("sync notices", "clock", std::move(now)); }
  // Registers the listeners once (no first call); the root screen starts the hub.
  void start();
  bool started() const { return started_; }

  // A library operation's state changed (`source`: the band service, the set lists, the song
  // actions): a failure shows its error unless it repeats the previous failure of that source.
  void operationStateChanged(const std::string& source, const std::optional<std::string>& failure);

  const std::vector<Notice>& shown() const { return shown_; }

 private:
  void syncStateChanged(const settings::SyncState& next);
  void show(Notice notice, std::function<void()> action = {});
  void showQueued();
  void evaluateNewerData();
  widgets::OverlayLayer* mountedLayer() const;

  core::Container& container_;
  widgets::OverlayLayer* layer_ = nullptr;
  Actions actions_;
  std::function<Clock::time_point()> now_;
  bool started_ = false;
  settings::SyncState previous_;
  SyncErrorThrottle throttle_;
  std::map<std::string, std::optional<std::string>> lastFailures_;
  std::vector<Notice> shown_;
  std::vector<std::pair<Notice, std::function<void()>>> queued_;
  int registryListener_ = 0;
  bool newerDataSeen_ = false;
  core::Connections watches_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The message of a sync error status text as the notice shows it (help pointer included).
std::string syncErrorNoticeText(const l10n::AppLocalizations& catalog, std::string_view statusText);

class BacklogBanner : public Gtk::Box {
 public:
  explicit BacklogBanner(core::Container& services);
  ~BacklogBanner() override;
  BacklogBannerLevel level() const { return level_; }
  Gtk::Button& syncButton() { return sync_; }
  Gtk::Button& dismissButton() { return dismiss_; }
  Gtk::Label& message() { return message_; }
  // Builds again from what it watches (also on its own changes).
  void render();

 private:
  core::Container& services_;
  BacklogBannerLevel level_ = BacklogBannerLevel::hidden;
  std::int64_t pending_ = 0;
  Gtk::Image icon_;
  Gtk::Label message_;
  Gtk::Button sync_;
  Gtk::Button dismiss_;
  std::shared_ptr<database::WatchedQuery<std::int64_t>> pendingQuery_;
  core::Connections watches_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The pending-record count at which the banner was last dismissed (none: not dismissed).
class BacklogBannerDismissedAt : public core::Notifier<std::optional<std::int64_t>> {};

// Asks the scheduler for a sync through the application's sync-now command; false while that
// command has no handler.
bool requestManualSync();

}  // namespace qzv::cloud::ui
