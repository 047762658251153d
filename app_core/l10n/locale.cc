// Locales of the catalog: the locale value, the supported list, the choice of the application's
// locale from a stored language code or the system's preferred locales.
#include "l10n/locale.h"

#include "l10n/app_localizations.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <tuple>
#include <utility>

namespace qzv::l10n {

namespace {

// Turns language codes and system locale names into locale values and picks the one the
// application uses. Names from the environment are parsed into a list of preferences, a stored
// code becomes a single locale, and `resolveAppLocale` matches such a list against the supported
// locales. Deprecated codes are replaced for comparison only, so both sides meet in their current
// form. The language table feeds both the support test and the supported list, whose order decides
// which locale stands for a language.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kDeprecatedLanguages{{
    {"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}}};
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kDeprecatedCountries{{
    {"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"}}};
// The declared size must equal the number of codes: with fewer, the array would be filled up with
// empty strings and an empty language would count as supported.
constexpr std::array<std::string_view, 21> kLanguages{"cs", "da", "de", "en", "es", "fi", "fr", "hi", "id", "it", "ja",
                                                      "ko", "nb", "nl", "pl", "pt", "ru", "sv", "tr", "uk", "zh"};

// Matches exactly and with regard to case, and returns an unlisted code unchanged.
template <std::size_t N>
std::string replaced(std::string_view code, const std::array<std::pair<std::string_view, std::string_view>, N>& table) {
  for (const auto& [old, now] : table)
    if (code == old) return std::string(now);
  return std::string(code);
}

// Expects a code already brought to its current form; "in" itself is not found, "id" is.
bool isSupportedLanguage(std::string_view current) {
  return std::find(kLanguages.begin(), kLanguages.end(), current) != kLanguages.end();
}

Locale current(const Locale& l) {
  return {currentLanguageCode(l.language), l.script, currentCountryCode(l.country)};
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters because passing a negative `char` to `std::tolower` is undefined.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string Locale::toString() const {
  std::string out = language;
  if (!script.empty()) out += "_" + script;
  if (!country.empty()) out += "_" + country;
  return out;
}

std::string currentLanguageCode(std::string_view language) { return replaced(language, kDeprecatedLanguages); }

std::string currentCountryCode(std::string_view country) { return replaced(country, kDeprecatedCountries); }

// Built on first use and kept for the life of the process, so the reference stays valid. Each
// regional entry follows its plain language, which lets "zh" rather than "zh_Hans" stand for
// Chinese in `resolveAppLocale`.
const std::vector<Locale>& supportedLocales() {
  static const std::vector<Locale> list = [] {
    std::vector<Locale> l;
    for (std::string_view code : kLanguages) {
      l.push_back({std::string(code), "", ""});
      if (code == "es") l.push_back({"es", "", "419"});
      if (code == "pt") l.push_back({"pt", "", "BR"});
      if (code == "zh") l.push_back({"zh", "Hans", ""});
    }
    return l;
  }();
  return list;
}

// "in" passes as "id", while "iw" becomes "he", which the catalog lacks.
bool isAppLocaleSupported(const Locale& locale) { return isSupportedLanguage(currentLanguageCode(locale.language)); }

Locale localeFromCode(std::string_view code) {
  if (code == "es_419") return {"es", "", "419"};
  if (code == "pt_BR") return {"pt", "", "BR"};
  if (code == "zh_Hans") return {"zh", "Hans", ""};
  if (code == kPseudoLocaleCode && pseudoLocaleAvailable()) return {"en", "", "XA"};
  return {std::string(code), "", ""};
}

Locale resolveAppLocale(const std::optional<std::vector<Locale>>& preferred, const std::vector<Locale>& supported) {
  std::vector<Locale> kept;
  if (preferred)
    for (const Locale& l : *preferred)
      if (isSupportedLanguage(currentLanguageCode(l.language))) kept.push_back(l);
  // English is returned even if `supported` does not contain it.
  if (kept.empty()) return {"en", "", ""};

  using Key3 = std::tuple<std::string, std::string, std::string>;
  using Key2 = std::pair<std::string, std::string>;
  std::map<Key3, Locale> all;
  std::map<Key2, Locale> byScript, byCountry;
  std::map<std::string, Locale> byLanguage;
  for (const Locale& s : supported) {
    const Locale c = current(s);
    // `try_emplace` keeps the first entry for a key, so the order of `supported` settles ties.
    all.try_emplace({c.language, c.script, c.country}, s);
    byScript.try_emplace({c.language, c.script}, s);
    byCountry.try_emplace({c.language, c.country}, s);
    byLanguage.try_emplace(c.language, s);
  }
  // Holds a match by language alone while the next preference gets a chance at a closer one. For
  // pt_PT, pt_BR the first leaves "pt" here and the second matches exactly, giving pt_BR.
  std::optional<Locale> pending;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const Locale c = current(kept[i]);
    // Returns the preferred locale as it was given, so a deprecated code that matched through its
    // current form is still in the result.
    if (all.count({c.language, c.script, c.country})) return kept[i];
    if (!c.script.empty())
      if (auto it = byScript.find({c.language, c.script}); it != byScript.end()) return it->second;
    if (!c.country.empty())
      if (auto it = byCountry.find({c.language, c.country}); it != byCountry.end()) return it->second;
    // Comes after the closer matches and before the language match, so a held locale waits for one
    // further preference only: pt_PT, pt_AO, pt_BR gives "pt".
    if (pending) return *pending;
    if (auto it = byLanguage.find(c.language); it != byLanguage.end()) {
      const bool nextSameLanguage =
          i + 1 < kept.size() && currentLanguageCode(kept[i + 1].language) == c.language;
      // If the next preference is in another language, the first one wins at once: de_AT, en_US
      // gives "de".
      if (i == 0 && !nextSameLanguage) return it->second;
      pending = it->second;
    }
  }
  return pending ? *pending : Locale{"en", "", ""};
}

std::optional<Locale> parseSystemLocaleName(std::string_view name) {
  // Encoding and modifier are cut off before the test for "C", so "C.UTF-8" also gives none.
  name = name.substr(0, name.find('@'));
  name = name.substr(0, name.find('.'));
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  Locale l;
  std::size_t pos = 0;
  bool first = true;
  // The last part sets `pos` to one past the size, which ends the loop. A trailing separator
  // yields one empty part that matches no branch below.
  while (pos <= name.size()) {
    const std::size_t end = std::min(name.find_first_of("_-", pos), name.size());
    const std::string_view part = name.substr(pos, end - pos);
    if (first) {
      l.language = lower(part);
      first = false;
    } else if (part.size() == 4 && l.script.empty() && l.country.empty()) {
      // A script counts only before a country; "HANS" becomes "Hans".
      l.script = upper(part.substr(0, 1)) + lower(part.substr(1));
    } else if ((part.size() == 2 || part.size() == 3) && l.country.empty()) {
      l.country = upper(part);
    }
    pos = end + 1;
  }
  // Reached with an empty language when the name starts with a separator, as in "_DE".
  if (l.language.empty()) return std::nullopt;
  return l;
}

std::vector<Locale> systemPreferredLocales(const EnvironmentReader& environment) {
  std::vector<std::string> names;
  if (auto language = environment("LANGUAGE")) {
    std::string_view rest = *language;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      names.emplace_back(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // An empty variable is passed over, but "C" ends the search: with LC_ALL=C, LANG is not read.
    if (auto value = environment(var); value && !value->empty()) {
      names.push_back(*value);
      break;
    }
  }
  std::vector<Locale> out;
  for (const std::string& name : names)
    if (auto l = parseSystemLocaleName(name); l && std::find(out.begin(), out.end(), *l) == out.end())
      out.push_back(*l);
  return out;
}

std::vector<Locale> systemPreferredLocales() {
  return systemPreferredLocales([](const char* name) -> std::optional<std::string> {
    const char* v = g_getenv(name);
    if (!v) return std::nullopt;
    // Copies the value, since the environment's own string may change later.
    return std::string(v);
  });
}

}  // namespace qzv::l10n
