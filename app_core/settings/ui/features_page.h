// The features page: a switch for each feature the user can turn off (each a persisted flag under
// "features."), and, while the workflow status is on, the indented option of where its marker sits.
#pragma once

#include <sigc++/connection.h>

#include <vector>

#include "core/connections.h"
#include "core/container.h"
#include "settings/persisted_flag.h"
#include "settings/preferences_notifier.h"
#include "settings/ui/settings_rows.h"

namespace qzv::settings {

class FeaturesPage : public SettingsPage {
 public:
  explicit FeaturesPage(core::Container& services);
  ~FeaturesPage() override;

  // The twelve feature switches in their order, then the dependent row.
  const std::vector<SwitchSettingRow*>& featureRows() const { return rows_; }
  SwitchSettingRow& workflowAfterTitleRow() { return *afterTitle_; }

  // The flag keys of the twelve switches, in their order.
  static const std::vector<const char*>& featureKeys();

 private:
  void refresh();
  PersistedFlags& flags_;
  PreferencesNotifier& preferences_;
  std::vector<SwitchSettingRow*> rows_;
  SwitchSettingRow* afterTitle_ = nullptr;
  core::Connections watches_;
};

}  // namespace qzv::settings
