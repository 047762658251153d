// Tests of locales of the catalog: the locale value, the supported list, the choice of the
// application's locale from a stored language code or the system's preferred locales.
#include "l10n/locale.h"

#include <gtest/gtest.h>

#include <map>

#include "l10n/app_localizations.h"

namespace qzv::l10n {
namespace {

// Checks the path from system names or a stored code to the chosen locale and its catalog, and the
// parsing, support and replacement steps on their own. The helpers parse names and look up the
// catalog of the resolved locale, so most choices are compared by the catalog's name. `parse`
// dereferences each result directly, so it may be given only names that yield a locale, not "C" or
// an empty one. Environment tests pass in a reader over a map and leave the process environment
// alone.
std::vector<Locale> parse(std::initializer_list<const char*> names) {
  std::vector<Locale> out;
  for (const char* n : names) out.push_back(*parseSystemLocaleName(n));
  return out;
}

// Covers resolution and catalog lookup together; a wrong name here can come from either step.
std::string resolvedName(const std::vector<Locale>& preferred) {
  return lookupAppLocalizations(resolveAppLocale(preferred, supportedLocales()))->localeName();
}

TEST(ResolveAppLocale, SystemLocalesChooseTheCatalog) {
  // es_MX finds no Mexican entry and falls back to "es". zh_Hant_TW matches neither by script nor
  // by country and gets "zh". "no" is not replaced by "nb", so no_NO ends in English. In he_IL,
  // fr_CA the unsupported Hebrew is dropped first, which makes French the first preference.
  const std::vector<std::pair<std::vector<const char*>, const char*>> cases = {
      {{"de_AT", "en_US"}, "de"},  {{"es_MX"}, "es"},      {{"es_419"}, "es_419"},
      {{"pt_PT", "pt_BR"}, "pt_BR"}, {{"pt_PT"}, "pt"},    {{"zh_Hans_CN"}, "zh_Hans"},
      {{"zh_CN"}, "zh"},           {{"zh_Hant_TW"}, "zh"}, {{"in_ID"}, "id"},
      {{"no_NO"}, "en"},           {{"nn_NO"}, "en"},      {{"he_IL"}, "en"},
      {{"he_IL", "fr_CA"}, "fr"},  {{"iw_IL", "ja_JP"}, "ja"}, {{}, "en"},
  };
  for (const auto& [names, want] : cases) {
    std::vector<Locale> preferred;
    for (const char* n : names) preferred.push_back(*parseSystemLocaleName(n));
    EXPECT_EQ(resolvedName(preferred), want) << (names.empty() ? "(none)" : names[0]);
  }
  // An absent list must behave like an empty one.
  EXPECT_EQ(resolveAppLocale(std::nullopt, supportedLocales()), (Locale{"en", "", ""}));
}

TEST(ResolveAppLocale, EnglishWhenNothingIsSupportedNotTheFirstSupportedLocale) {
  // The supported list starts with Czech, so a fallback to its first entry would show up here.
  EXPECT_EQ(resolveAppLocale(parse({"ar_EG"}), supportedLocales()), (Locale{"en", "", ""}));
}

TEST(ResolveAppLocale, StoredCodes) {
  // A stored code is resolved as a list of one, so no second preference can improve on it.
  auto stored = [](const char* code) {
    return lookupAppLocalizations(resolveAppLocale(std::vector<Locale>{localeFromCode(code)}, supportedLocales()))
        ->localeName();
  };
  EXPECT_EQ(stored("pt_BR"), "pt_BR");
  EXPECT_EQ(stored("zh"), "zh");
  EXPECT_EQ(stored("zh_Hans"), "zh_Hans");
  EXPECT_EQ(stored("es_419"), "es_419");
  EXPECT_EQ(stored("de_DE"), "en");  // not split: the language "de_DE" is unsupported
  EXPECT_EQ(stored("anything at all"), "en");
}

TEST(LocaleFromCode, SplitsOnlyTheThreeRegionalCodes) {
  EXPECT_EQ(localeFromCode("es_419"), (Locale{"es", "", "419"}));
  EXPECT_EQ(localeFromCode("pt_BR"), (Locale{"pt", "", "BR"}));
  EXPECT_EQ(localeFromCode("zh_Hans"), (Locale{"zh", "Hans", ""}));
  // The whole text lands in the language part, with no country split off.
  EXPECT_EQ(localeFromCode("fr_CA"), (Locale{"fr_CA", "", ""}));
  EXPECT_EQ(localeFromCode("de"), (Locale{"de", "", ""}));
}

TEST(SupportedLocales, FixedOrderAndSupportTest) {
  std::string names;
  for (const Locale& l : supportedLocales()) names += l.toString() + " ";
  // Each name is followed by a space, so the expected text ends with one too.
  EXPECT_EQ(names, "cs da de en es es_419 fi fr hi id it ja ko nb nl pl pt pt_BR ru sv tr uk zh zh_Hans ");
  // Compares addresses: both functions must return the same list object, not equal copies.
  EXPECT_EQ(&AppLocalizations::supportedLocales(), &supportedLocales());
  EXPECT_TRUE(isAppLocaleSupported({"en", "", ""}));
  EXPECT_TRUE(isAppLocaleSupported({"pt", "", "BR"}));
  // Supported although no entry has this script, because only the language is looked at.
  EXPECT_TRUE(isAppLocaleSupported({"zh", "Hant", ""}));
  EXPECT_TRUE(isAppLocaleSupported({"in", "", ""}));
  EXPECT_FALSE(isAppLocaleSupported({"he", "", ""}));
  EXPECT_FALSE(isAppLocaleSupported({"ar", "", ""}));
  EXPECT_FALSE(isAppLocaleSupported({"no", "", ""}));
  // "iw" and "mo" are replaced by "he" and "ro" first, and neither is in the catalog.
  EXPECT_FALSE(isAppLocaleSupported({"iw", "", ""}));
  EXPECT_FALSE(isAppLocaleSupported({"mo", "", ""}));
}

TEST(CurrentCodes, DeprecatedCodesAreReplaced) {
  EXPECT_EQ(currentLanguageCode("in"), "id");
  EXPECT_EQ(currentLanguageCode("iw"), "he");
  EXPECT_EQ(currentLanguageCode("ji"), "yi");
  EXPECT_EQ(currentLanguageCode("jw"), "jv");
  EXPECT_EQ(currentLanguageCode("mo"), "ro");
  EXPECT_EQ(currentLanguageCode("no"), "no");
  // The last pair, "AT", is a current code and must come back unchanged.
  for (auto [old, now] : std::map<std::string, std::string>{
           {"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"}, {"AT", "AT"}})
    EXPECT_EQ(currentCountryCode(old), now);
}

TEST(SystemPreferredLocales, ReadFromTheEnvironment) {
  auto env = [](std::map<std::string, std::string> vars) {
    // The reader captures its own copy of the map, and a missing key stands for an unset variable.
    return systemPreferredLocales([vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    });
  };
  // LANG names de_AT again, with an encoding, and adds nothing to the list.
  EXPECT_EQ(env({{"LANGUAGE", "de_AT:en_US"}, {"LANG", "de_AT.UTF-8"}}), parse({"de_AT", "en_US"}));
  // LC_ALL is set, so it decides although "C" yields no locale; the French LANG must not appear.
  EXPECT_EQ(env({{"LC_ALL", "C"}, {"LANG", "fr_FR.UTF-8"}}), std::vector<Locale>{});
  EXPECT_EQ(env({{"LC_MESSAGES", "pt_BR.UTF-8@euro"}, {"LANG", "fr_FR"}}), parse({"pt_BR"}));
  EXPECT_EQ(env({{"LANG", "POSIX"}}), std::vector<Locale>{});
  EXPECT_EQ(env({}), std::vector<Locale>{});
  // The empty entry between the colons and the "C" are both dropped, and hyphens separate parts
  // just as underscores do.
  EXPECT_EQ(env({{"LANGUAGE", "zh-Hans-CN::C"}}), (std::vector<Locale>{{"zh", "Hans", "CN"}}));
}

}  // namespace
}  // namespace qzv::l10n
