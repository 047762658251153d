// The features page.
#include "settings/ui/features_page.h"

#include "core/container.h"
#include "l10n/messages/account_modes.h"
#include "l10n/messages/chord_training.h"
#include "l10n/messages/dmx_rig.h"
#include "l10n/messages/dmx_settings.h"
#include "l10n/messages/feature_audio.h"
#include "l10n/messages/preferences.h"
#include "settings/persisted_flag.h"
#include "settings/preferences_notifier.h"
#include "widgets/ui/catalog.h"

namespace qzv::settings {

// Builds one switch per feature flag and keeps the switches in step with the stored flags. The key
// list here, the texts in the constructor and rows_ are joined by index alone, so an entry added
// or moved in one must be added or moved in the other. A toggle spawns a write of its flag, and
// the watches on the flags run refresh, which sets the rows from the stored values. The marker row
// is bound to a preference instead and shows only while the workflow status flag is on.
const std::vector<const char*>& FeaturesPage::featureKeys() {
  static const std::vector<const char*> keys{
      flagkeys::kTagsEnabled,          flagkeys::kMetronomeEnabled,  flagkeys::kTunerEnabled,
      flagkeys::kBandsEnabled,         flagkeys::kStickyNotesEnabled, flagkeys::kProgressionBuilderEnabled,
      flagkeys::kFlashcardsEnabled,    flagkeys::kMidiEnabled,       flagkeys::kFootswitchEnabled,
      flagkeys::kDmxEnabled,           flagkeys::kOscEnabled,        flagkeys::kWorkflowStatusEnabled,
  };
  return keys;
}

FeaturesPage::FeaturesPage(core::Container& services)
    : flags_(services.get<PersistedFlags>()), preferences_(services.get<PreferencesNotifier>()) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::FeatureAudioMessages features(*catalog);
  const l10n::ChordTrainingMessages training(*catalog);
  const l10n::DmxRigMessages rig(*catalog);
  const l10n::DmxSettingsMessages dmx(*catalog);
  const l10n::PreferencesMessages prefs(*catalog);
  // Pair i belongs to featureKeys()[i]: index 2 is the tuner in both lists. A missing pair would
  // make the loop below read past the end of this array.
  const std::pair<std::string_view, std::string_view> texts[] = {
      {features.featureTagsTitle(), features.featureTagsHint()},
      {features.featureMetronomeTitle(), features.featureMetronomeHint()},
      {features.featureTunerTitle(), features.featureTunerHint()},
      {features.featureBandsTitle(), features.featureBandsHint()},
      {features.featureStickyNotesTitle(), prefs.stickyNotesFeatureHint()},
      {training.progressionToggleTitle(), training.progressionToggleHint()},
      {training.chordQuizToggleTitle(), training.chordQuizToggleHint()},
      {rig.featureToggleMidiTitle(), rig.featureToggleMidiDescription()},
      {rig.featureToggleFootswitchTitle(), rig.featureToggleFootswitchDescription()},
      {rig.featureToggleDmxTitle(), rig.featureToggleDmxDescription()},
      {l10n::AccountModesMessages(*catalog).oscControlTitle(), prefs.oscFeatureHint()},
      {dmx.workflowStatusTitle(), dmx.workflowStatusFeatureHint()},
  };
  append<SettingsSectionHeader>(std::vector<std::string>{std::string(features.featuresSectionTitle())});
  append<SettingsNote>(std::string(features.featuresSectionHint()));
  auto& flags = flags_;
  for (std::size_t i = 0; i < featureKeys().size(); ++i) {
    PersistedFlag& flag = flags.flag(featureKeys()[i]);
    // The callback captures the flag and not the page, so the spawned write does not depend on the
    // page still being there.
    rows_.push_back(&append<SwitchSettingRow>(std::string(texts[i].first), std::string(texts[i].second), flag.value(),
                                           [&flag](bool on) { core::spawn(flag.set(on), "feature switch", "prefs"); }));
    watches_.push_back(flag.watch([this](const bool&) { refresh(); }));
  }
  auto& preferences = preferences_;
  afterTitle_ = &append<SwitchSettingRow>(std::string(dmx.workflowStatusMarkerAfterTitle()),
                                       std::string(dmx.workflowStatusMarkerAfterTitleHint()),
                                       preferences.state().workflowStatusAfterTitle, [&preferences](bool on) {
                                         core::spawn(preferences.set(&settings::AppPreferences::workflowStatusAfterTitle, on), "workflow marker",
                                                     "prefs");
                                       });
  afterTitle_->set_margin_start(20);
  // Keeps a show_all on a parent from revealing the row while the workflow status is off; refresh
  // alone decides its visibility.
  afterTitle_->set_no_show_all(true);
  watches_.push_back(preferences.watch(&AppPreferences::workflowStatusAfterTitle, [this](const AppPreferences&) { refresh(); }));
  refresh();
}

FeaturesPage::~FeaturesPage() {
}

// Sets the rows from the stores whichever watch fired, so the order in which changes arrive does
// not matter.
void FeaturesPage::refresh() {
  auto& flags = flags_;
  for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->showValue(flags.flag(featureKeys()[i]).value());
  const bool workflowOn = flags.flag(flagkeys::kWorkflowStatusEnabled).value();
  afterTitle_->showValue(preferences_.state().workflowStatusAfterTitle);
  afterTitle_->set_visible(workflowOn);
  // The row's no-show-all setting also kept an outer show_all from reaching its children, so they
  // have to be shown here or the row would appear empty.
  if (workflowOn) afterTitle_->show_all_children();
}

}  // namespace qzv::settings
