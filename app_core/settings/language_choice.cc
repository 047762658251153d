// The interface languages the settings offer and the mapping of locales to them.
#include "settings/language_choice.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

namespace qzv::settings {

namespace {

// The codes are matched by exact string comparison. This order shows in the picker only between
// equal lower-cased labels, which its stable sort leaves as they stand here.
constexpr std::array<OfferedLanguage, 23> kOffered{{
    {"id", "Bahasa Indonesia"},
    {"cs", "Čeština"},
    {"da", "Dansk"},
    {"de", "Deutsch"},
    {"en", "English"},
    {"es", "Español"},
    {"es_419", "Español (Latinoamérica)"},
    {"fr", "Français"},
    {"it", "Italiano"},
    {"nl", "Nederlands"},
    {"nb", "Norsk bokmål"},
    {"pl", "Polski"},
    {"pt", "Português"},
    {"pt_BR", "Português (Brasil)"},
    {"fi", "Suomi"},
    {"sv", "Svenska"},
    {"tr", "Türkçe"},
    {"ru", "Русский"},
    {"uk", "Українська"},
    {"hi", "हिन्दी"},
    {"ko", "한국어"},
    {"ja", "日本語"},
    {"zh_Hans", "简体中文"},
}};

// Lower case through ICU (root locale), compared as UTF-16 code units.
icu::UnicodeString lowerCased(const std::string& text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
  // The root locale keeps the keys independent of the user's locale; under Turkish rules "I" would
  // become a dotless "ı" and move "Italian" in the list.
  s.toLower(icu::Locale::getRoot());
  return s;
}

}  // namespace

std::span<const OfferedLanguage> offeredLanguages() { return kOffered; }

std::vector<LanguagePickerEntry> languagePickerEntries(const std::function<std::string(std::string_view)>& localizedName,
                                                       const std::string& systemDefaultLabel) {
  struct Keyed {
    icu::UnicodeString key;
    LanguagePickerEntry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(kOffered.size());
  for (const auto& language : kOffered) {
    const std::string localized = localizedName(language.code);
    std::string label = localized == language.nativeName
                            ? std::string(language.nativeName)
                            : localized + " / " + std::string(language.nativeName);
    // A braced list is evaluated left to right, so the key is computed before the label is moved
    // from; swapping the members of Keyed would break that.
    keyed.push_back({lowerCased(label), {std::string(language.code), std::move(label)}});
  }
  // Code unit order, not a language's collation: "portuguese (brazil)" precedes "portuguese /
  // português" because "(" is below "/", and a label starting with "č" would come after "z".
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<LanguagePickerEntry> out;
  out.reserve(keyed.size() + 1);
  // Added after the sort so that it stays at index 0 whatever its label; languagePickerIndex
  // returns 0 for it.
  out.push_back({std::nullopt, systemDefaultLabel});
  for (auto& k : keyed) out.push_back(std::move(k.entry));
  return out;
}

std::size_t languagePickerIndex(const std::vector<LanguagePickerEntry>& entries,
                                const std::optional<std::string>& storedCode) {
  if (!storedCode) return 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].code == storedCode) return i;
  }
  return 0;
}

std::string supportedLanguageCodeFor(std::string_view language, std::string_view region) {
  // ICU replaces deprecated language and region subtags by their preferred values.
  std::string tag(language.empty() ? "und" : language);
  // A script may come inside the language: "zh_Hant" with "HK" gives "zh_Hant_HK", of which
  // getLanguage returns "zh".
  if (!region.empty()) tag += "_" + std::string(region);
  icu::Locale locale(tag.c_str());
  UErrorCode status = U_ZERO_ERROR;
  locale.canonicalize(status);
  std::string lang = U_SUCCESS(status) ? locale.getLanguage() : std::string(language);
  std::string country = U_SUCCESS(status) ? locale.getCountry() : std::string(region);
  // Matters when canonicalization failed and the caller's spelling is used: the comparisons below
  // are case-sensitive.
  std::transform(lang.begin(), lang.end(), lang.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The two regional variants come before the plain codes, since "es" and "pt" are in that list
  // too and would win: "es" with "419" gives "es_419", with "MX" just "es".
  if (lang == "es" && country == "419") return "es_419";
  if (lang == "pt" && country == "BR") return "pt_BR";
  // Chinese is "zh" here but "zh_Hans" in the picker's table, so this function's result for
  // Chinese selects the system-default entry in languagePickerIndex.
  static constexpr std::array<std::string_view, 21> kCodes{"cs", "da", "de", "en", "es", "fi", "fr",
                                                           "hi", "id", "it", "ja", "ko", "nb", "nl",
                                                           "pl", "pt", "ru", "sv", "tr", "uk", "zh"};
  if (std::find(kCodes.begin(), kCodes.end(), lang) != kCodes.end()) return lang;
  return "en";
}

}  // namespace qzv::settings
