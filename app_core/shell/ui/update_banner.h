// The update check on screen: the banner at the top of the main window while a newer version is
// offered, the compact prompt of the account page while synced data from a newer version was met,
// the update section the maintenance page's update card holds, and how update links are tagged
// and opened.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app_state.h"
#include "core/connections.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "shell/update_check.h"

namespace qzv::settings {
class UpdateCheckSection;
}
namespace qzv::cloud::ui {
class AccountUpdateNotice;
}

namespace qzv::shell {

enum class AppUpdateTargetKind { website, download };
enum class DistributionChannel { store, beta, sideload };
// This build is installed from the maker's download page.
inline constexpr DistributionChannel kThisDistribution = DistributionChannel::sideload;

struct AppUpdateTarget {
  AppUpdateTargetKind kind = AppUpdateTargetKind::website;
  std::string url;
  std::optional<std::string> fallbackUrl;
  // "AppUpdateTarget(<kind>, <url>)"
  std::string textForm() const;
  bool operator==(const AppUpdateTarget&) const = default;
};

// "<site>/download".
std::string downloadPageUrl(const std::string& siteUrl);
// The store, or no download link: the website; else the tagged download link, the website its
// fallback.
AppUpdateTarget updateTargetFor(DistributionChannel channel, const std::optional<std::string>& downloadUrl,
                                const std::string& siteUrl);

// Opens a link text; true when it was handed to the desktop.
using UpdateLauncher = std::function<core::Task<bool>(const std::string&)>;
// The process's launcher, replaceable through the container; the desktop's opener by default.
struct UpdateLauncherSlot {
  UpdateLauncher launch;
  static std::shared_ptr<UpdateLauncherSlot> create(core::Container&);
};
// Opens the url, then the fallback when the url did not open; a link that is not https (or http to
// this machine) counts as not opened. Logged on "update"; never fails.
core::Task<void> openUpdateTarget(core::Container& services, AppUpdateTarget target, UpdateLauncher launcher = {});
// The target the update check found (the download of the latest version, else the maker's site).
AppUpdateTarget currentUpdateTarget(core::Container& services);

// The strip: update icon, the message with the version, the download button (while there is a
// download link) and the close button.
class UpdateBanner : public Gtk::Box {
 public:
  UpdateBanner(core::Container& services, const UpdateStatus& status, std::function<void()> onClose);
  Gtk::Button* downloadButton() { return download_; }
  Gtk::Button& closeButton() { return close_; }
  const Gtk::Label& text() const { return text_; }

 private:
  core::Container& services_;
  Gtk::Image icon_;
  Gtk::Label text_;
  Gtk::Button* download_ = nullptr;
  Gtk::Button close_;
  core::Lifetime lifetime_;
};

// Holds the banner while a newer version is offered that was not closed, outside theater mode.
class UpdateBannerSlot : public Gtk::Box {
 public:
  explicit UpdateBannerSlot(core::Container& services);
  ~UpdateBannerSlot() override;
  UpdateBanner* banner() { return banner_.get(); }

 private:
  void update();
  core::Container& services_;
  UpdateStatusNotifier& updates_;
  core::TheaterMode& theater_;
  std::unique_ptr<UpdateBanner> banner_;
  std::optional<UpdateStatus> shown_;
  core::Connections watches_;
};

// The account page's prompt while synced data of a newer version was met: icon, bold message and
// the update button (to the download link of a found update, else the download page).
class UpdatePrompt : public Gtk::Box {
 public:
  explicit UpdatePrompt(core::Container& services);
  ~UpdatePrompt() override;
  Gtk::Button& updateButton() { return button_; }

 private:
  void update(bool any);
  core::Container& services_;
  Gtk::Image icon_;
  Gtk::Label text_;
  Gtk::Button button_;
  int listening_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  core::Lifetime lifetime_;
};

// The account page's update notice: the prompt above.
std::shared_ptr<cloud::ui::AccountUpdateNotice> accountUpdateNoticePart(core::Container& services);

// The update section for the maintenance page's update card: the automatic-check switch, the
// check button and the status, over the process's update check.
std::unique_ptr<settings::UpdateCheckSection> makeUpdateCheckSection(core::Container& services);

}  // namespace qzv::shell
