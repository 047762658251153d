// The usage statistics switch.
#include "shell/ui/usage_stats_switch.h"

#include "cloud/backend/backend_bootstrap.h"
#include "core/preference_store.h"
#include "diagnostics/usage_stats.h"
#include "l10n/messages/sync_failures.h"
#include "settings/ui/settings_rows.h"
#include "shell/backend_ready.h"
#include "shell/guarded_zone.h"
#include "shell/usage_tasks.h"
#include "widgets/ui/catalog.h"

namespace qzv::shell {

UsageStatsSwitch::UsageStatsSwitch() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  const l10n::SyncFailuresMessages texts(*widgets::catalogOf(*this));
  row_ = Gtk::make_managed<settings::SwitchSettingRow>(
      std::string(texts.shareUsageStatistics()), std::string(texts.shareUsageStatisticsHint()), false,
      [](bool agreed) {
        // The answer is recorded, and the upload or the deletion requested, also when the page
        // closes meanwhile.
        runGuardedTask(agreed ? "usage: consent switched on" : "usage: consent switched off",
                       answerUsageConsent(agreed), "usage");
      });
  row_->toggle().set_sensitive(false);
  pack_start(*row_, false, false);
  show_all_children();
  lifetime_.spawn(
      [](UsageStatsSwitch* self, core::AliveToken alive) -> core::Task<void> {
        auto prefs = co_await core::PreferenceStore::obtain();
        if (!alive) co_return;
        self->row_->showValue(diagnostics::usageConsentGiven(*prefs));
        self->row_->toggle().set_sensitive(true);
        self->loaded_ = true;
      }(this, lifetime_.token()),
      "usage consent read", "usage");
}

UsageStatsSwitch::~UsageStatsSwitch() = default;

core::Task<void> setSupportAutoSend(bool on) {
  auto prefs = co_await core::PreferenceStore::obtain();
  co_await prefs->setBool(kSupportAutoSendKey, on);
}

SupportAutoSendSwitch::SupportAutoSendSwitch() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  const l10n::SyncFailuresMessages texts(*widgets::catalogOf(*this));
  row_ = Gtk::make_managed<settings::SwitchSettingRow>(
      std::string(texts.sendErrorReportsAutomatically()), std::string(texts.sendErrorReportsAutomaticallyHint()), true,
      [](bool on) { runGuardedTask("support: automatic send switched", setSupportAutoSend(on), "support"); });
  row_->toggle().set_sensitive(false);
  pack_start(*row_, false, false);
  show_all_children();
  set_no_show_all(true);
  set_visible(signedInUser().has_value());
  // Signing in or out shows or hides it while the page is open.
  watch_ = cloud::currentUserProvider().watch(
      [this](const std::optional<cloud::AuthUser>& user) { set_visible(user.has_value()); });
  lifetime_.spawn(
      [](SupportAutoSendSwitch* self, core::AliveToken alive) -> core::Task<void> {
        auto prefs = co_await core::PreferenceStore::obtain();
        if (!alive) co_return;
        self->row_->showValue(prefs->read<bool>(kSupportAutoSendKey).value_or(true));
        self->row_->toggle().set_sensitive(true);
        self->loaded_ = true;
      }(this, lifetime_.token()),
      "support auto-send read", "support");
}

SupportAutoSendSwitch::~SupportAutoSendSwitch() { watch_.disconnect(); }

}  // namespace qzv::shell
