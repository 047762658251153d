// The update check on screen.
#include "shell/ui/update_banner.h"

#include <glibmm/main.h>
#include <glibmm/markup.h>

#include "cloud/ui/account_page.h"
#include "cloud/engine/unknown_column_registry.h"
#include "core/app_state.h"
#include "core/container.h"
#include "core/desktop_handoff.h"
#include "diagnostics/log.h"
#include "l10n/messages/account_modes.h"
#include "l10n/messages/notices.h"
#include "l10n/messages/sync_status.h"
#include "settings/ui/settings_blocks.h"
#include "shell/guarded_zone.h"
#include "shell/notices.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/dialogs.h"

namespace qzv::shell {

using diagnostics::logToChannel;

std::string AppUpdateTarget::textForm() const {
  return std::string("AppUpdateTarget(") + (kind == AppUpdateTargetKind::website ? "website" : "download") + ", " +
         url + ")";
}

std::string downloadPageUrl(const std::string& site) { return site + kDownloadPagePath; }

AppUpdateTarget updateTargetFor(DistributionChannel channel, const std::optional<std::string>& downloadUrl,
                                const std::string& site) {
  if (channel == DistributionChannel::store || !downloadUrl || downloadUrl->empty()) {
    return {AppUpdateTargetKind::website, downloadPageUrl(site), std::nullopt};
  }
  return {AppUpdateTargetKind::download, settings::appUpdateLink(*downloadUrl), downloadPageUrl(site)};
}

std::shared_ptr<UpdateLauncherSlot> UpdateLauncherSlot::create(core::Container&) {
  auto slot = std::make_shared<UpdateLauncherSlot>();
  slot->launch = [](const std::string& url) { return widgets::openExternalUrl(url); };
  return slot;
}

AppUpdateTarget currentUpdateTarget(core::Container& services) {
  const UpdateStatus& s = services.get<UpdateStatusNotifier>().state();
  return updateTargetFor(kThisDistribution, s.latestVersion ? s.downloadUrl : std::nullopt,
                         services.get<UpdateSource>().siteUrl);
}

core::Task<void> openUpdateTarget(core::Container& services, AppUpdateTarget target, UpdateLauncher launcher) {
  if (!launcher) launcher = services.get<UpdateLauncherSlot>().launch;
  const auto open = [&](const std::string& url) -> core::Task<bool> {
    if (!core::isOpenableWebLink(url)) {
      logToChannel("update", "update link ignored: not an https link", nullptr, {{"url", url}});
      co_return false;
    }
    try {
      co_return co_await launcher(url);
    } catch (...) {
      logToChannel("update", "could not open the update target", std::current_exception(), {{"url", url}});
      co_return false;
    }
  };
  logToChannel("update", "opening the update target", nullptr,
               {{"kind", target.kind == AppUpdateTargetKind::website ? "website" : "download"}, {"url", target.url}});
  if (co_await open(target.url)) co_return;
  if (target.fallbackUrl) {
    logToChannel("update", "update target not opened, using the website", nullptr, {{"url", target.url}});
    co_await open(*target.fallbackUrl);
  }
}

// ---- The banner ----

UpdateBanner::UpdateBanner(core::Container& services, const UpdateStatus& status, std::function<void()> onClose)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10), services_(services) {
  set_name("update-banner");
  get_style_context()->add_class("qzv-notice-strip");
  get_style_context()->add_class("update");
  const l10n::NoticesMessages m(*widgets::catalogOf(*this));
  icon_.set_from_icon_name("software-update-available-symbolic", Gtk::ICON_SIZE_BUTTON);
  pack_start(icon_, false, false);
  const std::string message = m.updateBannerText(status.latestVersion.value_or(""));
  text_.set_text(message);
  text_.set_xalign(0);
  text_.set_line_wrap(true);
  pack_start(text_, true, true);
  widgets::setAccessible(*this, message, ATK_ROLE_PANEL);
  if (status.downloadUrl) {
    download_ = Gtk::make_managed<Gtk::Button>(std::string(m.updateBannerDownload()));
    download_->set_image_from_icon_name("folder-download-symbolic", Gtk::ICON_SIZE_BUTTON);
    download_->set_always_show_image(true);
    download_->set_relief(Gtk::RELIEF_NONE);
    widgets::setAccessible(*download_, std::string(m.updateBannerDownload()), ATK_ROLE_PUSH_BUTTON);
    download_->signal_clicked().connect([this, url = *status.downloadUrl] {
      lifetime_.spawn(openUpdateTarget(services_, {AppUpdateTargetKind::download, settings::appUpdateLink(url), std::nullopt}),
                      "open the update download", "update");
    });
    pack_start(*download_, false, false);
  }
  close_.set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
  close_.set_relief(Gtk::RELIEF_NONE);
  close_.set_tooltip_text(std::string(m.updateBannerCloseTooltip()));
  widgets::setAccessible(close_, std::string(m.updateBannerCloseTooltip()), ATK_ROLE_PUSH_BUTTON);
  close_.signal_clicked().connect([onClose = std::move(onClose)] { onClose(); });
  pack_end(close_, false, false);
  show_all_children();
}

UpdateBannerSlot::UpdateBannerSlot(core::Container& services)
    : services_(services), updates_(services.get<UpdateStatusNotifier>()), theater_(services.get<core::TheaterMode>()) {
  set_name("update-banner-slot");
  set_no_show_all(true);
  watches_ += updates_.watch([this](const UpdateStatus&) { update(); });
  watches_ += theater_.watch([this](const bool&) { update(); });
  update();
}

UpdateBannerSlot::~UpdateBannerSlot() = default;

void UpdateBannerSlot::update() {
  const UpdateStatus& s = updates_.state();
  const bool show = s.latestVersion && s.latestVersion != s.dismissedVersion && !theater_.state();
  if (!show) {
    if (banner_) remove(*banner_);
    banner_.reset();
    shown_.reset();
    set_visible(false);
    return;
  }
  if (banner_ && shown_ && shown_->latestVersion == s.latestVersion && shown_->downloadUrl == s.downloadUrl) return;
  if (banner_) remove(*banner_);
  banner_ = std::make_unique<UpdateBanner>(services_, s, [&updates = updates_] { updates.dismissUpdateBanner(); });
  shown_ = s;
  pack_start(*banner_, true, true);
  banner_->show();
  set_visible(true);
}

// ---- The account page's prompt ----

namespace {
// A column of a newer version's data, or a stored value of a shape this build cannot read.
bool newerDataMet(const cloud::UnknownColumnRegistry::Snapshot& s) {
  return !s.columnsWithValues.empty() || !s.unreadableShapes.empty();
}
}  // namespace

UpdatePrompt::UpdatePrompt(core::Container& services) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), services_(services) {
  set_name("update-prompt");
  const l10n::NoticesMessages m(*widgets::catalogOf(*this));
  const l10n::AccountModesMessages account(*widgets::catalogOf(*this));
  icon_.set_from_icon_name("software-update-available-symbolic", Gtk::ICON_SIZE_SMALL_TOOLBAR);
  pack_start(icon_, false, false);
  widgets::setBoldText(text_, std::string(m.updatePromptShort()));
  text_.set_xalign(0);
  text_.set_line_wrap(true);
  pack_start(text_, true, true);
  button_.set_label(std::string(account.updateAction()));
  button_.set_tooltip_text(std::string(m.updatePromptExplanation()));
  widgets::setAccessible(button_, std::string(account.updateAction()), ATK_ROLE_PUSH_BUTTON,
                         std::string(m.updatePromptExplanation()));
  button_.signal_clicked().connect([this] {
    lifetime_.spawn(openUpdateTarget(services_, currentUpdateTarget(services_)), "open the update target", "update");
  });
  pack_end(button_, false, false);
  show_all_children();
  set_no_show_all(true);
  // The registry tells from the thread that met the data; the prompt follows on the main loop.
  std::weak_ptr<bool> alive = alive_;
  listening_ = cloud::UnknownColumnRegistry::instance().listen([this, alive](const cloud::UnknownColumnRegistry::Snapshot& s) {
    const bool any = newerDataMet(s);
    Glib::MainContext::get_default()->invoke([this, alive, any] {
      if (alive.lock()) update(any);
      return false;
    });
  });
  update(newerDataMet(cloud::UnknownColumnRegistry::instance().snapshot()));
}

UpdatePrompt::~UpdatePrompt() {
  cloud::UnknownColumnRegistry::instance().unlisten(listening_);
  alive_.reset();
}

void UpdatePrompt::update(bool any) { set_visible(any); }

// ---- The maintenance page's section ----

std::unique_ptr<settings::UpdateCheckSection> makeUpdateCheckSection(core::Container& services) {
  auto& updates = services.get<UpdateStatusNotifier>();
  return std::make_unique<settings::UpdateCheckSection>(
      services, updates.sectionState(), [&updates](bool manual) {
        runGuardedTask("check for app update", updates.checkForAppUpdate(manual), "update_check");
      });
}

std::shared_ptr<cloud::ui::AccountUpdateNotice> accountUpdateNoticePart(core::Container& services) {
  struct Part final : cloud::ui::AccountUpdateNotice {
    explicit Part(core::Container& c) : services(c) {}
    Gtk::Widget* makeUpdateNotice() override { return Gtk::make_managed<UpdatePrompt>(services); }
    core::Container& services;
  };
  return std::make_shared<Part>(services);
}

}  // namespace qzv::shell
