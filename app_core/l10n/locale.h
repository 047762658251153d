// Locales of the catalog: the locale value, the supported list, the choice of the application's
// locale from a stored language code or the system's preferred locales.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qzv::l10n {

// A language code with an optional script ("Hans") and country ("BR", "419"); an empty
// part is absent.
struct Locale {
  std::string language;
  std::string script;
  std::string country;

  bool operator==(const Locale&) const = default;
  // "de", "pt_BR", "zh_Hans", "zh_Hans_CN".
  std::string toString() const;
};

// The current form of a language code: deprecated codes replaced ("in" -> "id", "iw" -> "he",
// "ji" -> "yi", "jw" -> "jv", "mo" -> "ro"); "no" stays "no".
std::string currentLanguageCode(std::string_view language);
// The current form of a country code ("BU" -> "MM", "DD" -> "DE", "FX" -> "FR", "TP" -> "TL",
// "YD" -> "YE", "ZR" -> "CD").
std::string currentCountryCode(std::string_view country);

// The 24 supported locales in their fixed order: cs, da, de, en, es, es_419, fi, fr, hi, id, it,
// ja, ko, nb, nl, pl, pt, pt_BR, ru, sv, tr, uk, zh, zh_Hans.
const std::vector<Locale>& supportedLocales();

// True when the locale's current language code is one of the 21 languages of the catalog;
// script and country play no part.
bool isAppLocaleSupported(const Locale& locale);

// The locale of a stored language code: "es_419", "pt_BR" and "zh_Hans" are split, any other
// text is the language code as a whole.
Locale localeFromCode(std::string_view code);

// The locale the application uses for a list of preferred locales (absent counts as empty):
// unsupported languages are skipped; nothing left gives English; otherwise the best match of
// `supported`, exact first, then by script, by country and by language.
Locale resolveAppLocale(const std::optional<std::vector<Locale>>& preferred, const std::vector<Locale>& supported);

// A locale from a system name such as "de_AT.UTF-8", "sr@latin", "zh-Hant-TW" or "zh_Hans_CN";
// none for an empty name, "C" and "POSIX".
std::optional<Locale> parseSystemLocaleName(std::string_view name);

// Reads an environment variable; none when it is unset.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

// The system's preferred locales from the environment: the entries of LANGUAGE (colon-separated),
// then the first set one of LC_ALL, LC_MESSAGES and LANG; "C" and "POSIX" are skipped and a
// locale named twice counts once.
std::vector<Locale> systemPreferredLocales(const EnvironmentReader& environment);
// The same from the process environment.
std::vector<Locale> systemPreferredLocales();

}  // namespace qzv::l10n
