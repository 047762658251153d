// The application's locale and its catalog as providers, for code without a screen (maintenance,
// backups, conflict copies) and for the application root.
#include "l10n/providers.h"

#include "settings/preferences_notifier.h"

namespace qzv::l10n {

// Keeps two values current in a chain: a changed language preference gives a new locale, and a new
// locale gives a new catalog. AppLocaleProvider remembers the code it last applied, ignores a
// repeat of it, and reads the system's locales just when the code is unset or empty.
// AppLocalizationsProvider takes its first catalog from the locale provider's current state and
// then watches it.
Locale appLocaleFor(const std::optional<std::string>& localeCode, const std::vector<Locale>& systemLocales) {
  if (localeCode && !localeCode->empty()) {
    // The pseudo locale skips the matching against supportedLocales(); where it is not available,
    // its code goes through that matching like other codes.
    if (*localeCode == kPseudoLocaleCode && pseudoLocaleAvailable()) return localeFromCode(*localeCode);
    return resolveAppLocale(std::vector<Locale>{localeFromCode(*localeCode)}, supportedLocales());
  }
  return resolveAppLocale(systemLocales, supportedLocales());
}

AppLocaleProvider::AppLocaleProvider(core::Container& container)
    : system_(container.getShared<SystemLocales>()) {
  auto& prefs = container.get<settings::PreferencesNotifier>();
  code_ = prefs.state().localeCode;
  const bool followsSystem = !code_ || code_->empty();
  set(appLocaleFor(code_, followsSystem ? system_->read() : std::vector<Locale>{}));
  watch_ = prefs.watch(&settings::AppPreferences::localeCode, [this](const settings::AppPreferences& p) {
    if (p.localeCode == code_) return;
    code_ = p.localeCode;
    const bool system = !code_ || code_->empty();
    set(appLocaleFor(code_, system ? system_->read() : std::vector<Locale>{}));
  });
}

// The callback holds this, so it must be cut off before the object is gone.
AppLocaleProvider::~AppLocaleProvider() { watch_.disconnect(); }

void AppLocaleProvider::useStoredCode(std::optional<std::string> code) {
  // Unset and empty count as different codes, so going from one to the other reads the system's
  // locales again.
  if (code == code_) return;
  code_ = std::move(code);
  const bool system = !code_ || code_->empty();
  set(appLocaleFor(code_, system ? system_->read() : std::vector<Locale>{}));
}

AppLocalizationsProvider::AppLocalizationsProvider(core::Container& container) {
  auto& locale = container.get<AppLocaleProvider>();
  set(lookupAppLocalizationsOrEnglish(locale.state()));
  watch_ = locale.watch([this](const Locale& l) { set(lookupAppLocalizationsOrEnglish(l)); });
}

AppLocalizationsProvider::~AppLocalizationsProvider() { watch_.disconnect(); }

AppLocaleProvider& appLocaleProvider() { return core::Container::global().get<AppLocaleProvider>(); }

AppLocalizationsProvider& appLocalizationsProvider() {
  return core::Container::global().get<AppLocalizationsProvider>();
}

// Asks the container's SystemLocales directly, without the preferences or the two providers, so
// the returned catalog does not follow later changes.
std::shared_ptr<const AppLocalizations> systemAppLocalizations() {
  return lookupAppLocalizationsOrEnglish(
      resolveAppLocale(core::Container::global().get<SystemLocales>().read(), supportedLocales()));
}

}  // namespace qzv::l10n
