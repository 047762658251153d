// The display's wake lock in theater mode.
#include "shell/keep_awake.h"

#include "core/app_state.h"
#include "core/container.h"
#include "settings/preferences_notifier.h"

namespace qzv::shell {

// Recomputes the wake lock from its three conditions: both watches and onAppResumed lead to
// update, which reads theater mode and the preference afresh and keeps only the foreground flag
// itself. The constructor ends with the same call, so the setter gets a starting value.
KeepAwakeGuard::KeepAwakeGuard(std::function<void(bool)> setKeepScreenAwake) : set_(std::move(setKeepScreenAwake)) {
  auto& c = core::Container::global();
  watches_.push_back(c.get<core::TheaterMode>().watch([this](const bool&) { update(); }));
  watches_.push_back(c.get<settings::PreferencesNotifier>().watch(&settings::AppPreferences::keepAwakeDuringTheater,
                                                                   [this](const settings::AppPreferences&) { update(); }));
  update();
}

KeepAwakeGuard::~KeepAwakeGuard() {
  // Passes false whatever was set last.
  set_(false);
}

void KeepAwakeGuard::onAppResumed(bool resumed) {
  appResumed_ = resumed;
  update();
}

void KeepAwakeGuard::update() {
  auto& c = core::Container::global();
  set_(c.get<core::TheaterMode>().state() && c.get<settings::PreferencesNotifier>().state().keepAwakeDuringTheater &&
       appResumed_);
}

}  // namespace qzv::shell
