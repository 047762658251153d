// The usage statistics switch.
#include "shell/ui/usage_stats_switch.h"

#include "core/preference_store.h"
#include "diagnostics/usage_stats.h"
#include "l10n/messages/sync_failures.h"
#include "settings/ui/settings_rows.h"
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

}  // namespace qzv::shell
