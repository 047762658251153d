// The application's locale and its catalog as providers, for code without a screen (maintenance,
// backups, conflict copies) and for the application root.
//
// `appLocaleProvider()` follows the language preference (`AppPreferences.localeCode`): a stored
// code is resolved alone; while it is empty, the system's preferred locales as they are when the
// preference changes. `appLocalizationsProvider()` holds the catalog of that locale, replaced as
// a whole when the locale changes. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "core/container.h"
#include "core/notifier.h"
#include "l10n/app_localizations.h"
#include "l10n/locale.h"

namespace qzv::l10n {

// The system's preferred locales; tests put a fixed list in the container.
struct SystemLocales {
  std::function<std::vector<Locale>()> read = [] { return systemPreferredLocales(); };
};

// The locale for a stored language code (empty: follow the system's preferred locales).
Locale appLocaleFor(const std::optional<std::string>& localeCode, const std::vector<Locale>& systemLocales);

class AppLocaleProvider : public core::Notifier<Locale> {
 public:
  explicit AppLocaleProvider(core::Container& container);
  ~AppLocaleProvider() override;
  // The language code the preference store holds, taken before the preferences record is loaded
  // (that happens after the first frame), so that the first screens are built in the chosen
  // language; the record's load with the same code changes nothing afterwards.
  void useStoredCode(std::optional<std::string> code);

 private:
  std::optional<std::string> code_;
  std::shared_ptr<SystemLocales> system_;
  sigc::connection watch_;
};

class AppLocalizationsProvider : public core::Notifier<std::shared_ptr<const AppLocalizations>> {
 public:
  explicit AppLocalizationsProvider(core::Container& container);
  ~AppLocalizationsProvider() override;

 private:
  sigc::connection watch_;
};

AppLocaleProvider& appLocaleProvider();
AppLocalizationsProvider& appLocalizationsProvider();

// The catalog for the system's preferred locales alone, for a root that follows no preference
// (the start-up notice while the library cannot be reached).
std::shared_ptr<const AppLocalizations> systemAppLocalizations();

}  // namespace qzv::l10n
