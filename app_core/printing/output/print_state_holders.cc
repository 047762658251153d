// The collapsed flag of the options panel and the set-list list print options, over the preference store.
#include "printing/output/print_state_holders.h"

#include <nlohmann/json.hpp>

#include "core/preference_store.h"
#include "settings/stored_settings.h"

namespace qzv::printing {

// Keeps two print options in memory and in the preference store. Each holder passes its base class
// a start value and a loader that reads the preference, and each setter changes the held value
// first and then writes it. A missing preference gives the same value the holder starts with.
PrintVisibilityCollapsed::PrintVisibilityCollapsed()
    : core::LoadedHolder<bool>(false, []() -> core::Task<bool> {
        auto store = co_await core::PreferenceStore::obtain();
        co_return store->read<bool>(kPrintVisibilityCollapsedKey).value_or(false);
      }) {}

// The new value is held before the store is awaited, so it doesn't depend on the write having
// finished.
core::Task<void> PrintVisibilityCollapsed::setCollapsed(bool collapsed) {
  setValue(collapsed);
  auto store = co_await core::PreferenceStore::obtain();
  co_await store->setBool(kPrintVisibilityCollapsedKey, collapsed);
}

SetlistListPrintSettingsHolder::SetlistListPrintSettingsHolder()
    : core::LoadedHolder<settings::SetlistPrintSettings>({}, []() -> core::Task<settings::SetlistPrintSettings> {
        auto store = co_await core::PreferenceStore::obtain();
        const auto text = store->read<std::string>(kSetlistListPrintSettingsKey);
        co_return text ? settings::decodeSetlistPrintSettings(*text) : settings::SetlistPrintSettings{};
      }) {}

core::Task<void> SetlistListPrintSettingsHolder::update(settings::SetlistPrintSettings next) {
  // Encoded before next is moved into the holder; afterwards its contents could no longer be
  // relied on.
  const std::string text = core::encodeJsonText(next.toJson());
  setValue(std::move(next));
  auto store = co_await core::PreferenceStore::obtain();
  co_await store->setString(kSetlistListPrintSettingsKey, text);
}

}  // namespace qzv::printing
