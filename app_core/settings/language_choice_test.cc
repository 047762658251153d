// Tests of the offered interface languages, the picker's order and the locale mapping.
#include "settings/language_choice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qzv::settings {
namespace {

// The English names of the catalog, as the English interface shows them.
std::string englishName(std::string_view code) {
  static const std::map<std::string_view, std::string> names{
      {"id", "Indonesian"}, {"cs", "Czech"},  {"da", "Danish"},      {"de", "German"},
      {"en", "English"},    {"es", "Spanish"}, {"es_419", "Spanish (Latin America)"},
      {"fr", "French"},     {"it", "Italian"}, {"nl", "Dutch"},       {"nb", "Norwegian Bokmål"},
      {"pl", "Polish"},     {"pt", "Portuguese"}, {"pt_BR", "Portuguese (Brazil)"},
      {"fi", "Finnish"},    {"sv", "Swedish"}, {"tr", "Turkish"},     {"ru", "Russian"},
      {"uk", "Ukrainian"},  {"hi", "Hindi"},   {"ko", "Korean"},      {"ja", "Japanese"},
      {"zh_Hans", "Simplified Chinese"}};
  // Throws for a code without a name here, so a language added to the offered table fails the test
  // until it is named.
  return names.at(code);
}

TEST(LanguageChoiceTest, EnglishEntriesAreSortedByLowerCasedLabelAfterTheSystemDefault) {
  const auto entries = languagePickerEntries(englishName, "System default");
  // The 23 offered languages and the system default; asserted first because the lines below index
  // into the entries.
  ASSERT_EQ(entries.size(), 24u);
  EXPECT_EQ(entries[0], (LanguagePickerEntry{std::nullopt, "System default"}));
  std::vector<std::string> labels;
  for (std::size_t i = 1; i < entries.size(); ++i) labels.push_back(entries[i].label);
  // The whole order is compared, including the pairs that share a beginning: the regional Spanish
  // and Portuguese labels precede the plain ones because "(" sorts before "/".
  const std::vector<std::string> expected{
      "Czech / Čeština", "Danish / Dansk", "Dutch / Nederlands", "English", "Finnish / Suomi",
      "French / Français", "German / Deutsch", "Hindi / हिन्दी", "Indonesian / Bahasa Indonesia",
      "Italian / Italiano", "Japanese / 日本語", "Korean / 한국어", "Norwegian Bokmål / Norsk bokmål",
      "Polish / Polski", "Portuguese (Brazil) / Português (Brasil)", "Portuguese / Português",
      "Russian / Русский", "Simplified Chinese / 简体中文", "Spanish (Latin America) / Español (Latinoamérica)",
      "Spanish / Español", "Swedish / Svenska", "Turkish / Türkçe", "Ukrainian / Українська"};
  EXPECT_EQ(labels, expected);

  EXPECT_EQ(languagePickerIndex(entries, std::nullopt), 0u);
  EXPECT_EQ(languagePickerIndex(entries, "zh"), 0u);  // not offered
  // The index depends on the sort, so the test checks the code found there instead of a fixed
  // number.
  EXPECT_EQ(entries[languagePickerIndex(entries, "zh_Hans")].code, "zh_Hans");
}

TEST(LanguageChoiceTest, AnInterfaceWhoseNameEqualsTheNativeNameShowsItOnce) {
  // Stands for a German interface: "de" gets its native name, "cs" a different one, and the other
  // codes serve as their own names.
  const auto entries = languagePickerEntries(
      [](std::string_view code) { return code == "de" ? std::string("Deutsch") : code == "cs" ? std::string("Tschechisch") : std::string(code); },
      "Systemstandard");
  // Both start false, so an entry missing from the list fails the test just as a wrong label does.
  bool sawGerman = false, sawCzech = false;
  for (const auto& e : entries) {
    if (e.code == "de") sawGerman = e.label == "Deutsch";
    if (e.code == "cs") sawCzech = e.label == "Tschechisch / Čeština";
  }
  EXPECT_TRUE(sawGerman);
  EXPECT_TRUE(sawCzech);
}

TEST(LanguageChoiceTest, LocalesMapToTheApplicationsLanguages) {
  // The cases cover regional variants and regions that are dropped, a script inside the language,
  // upper case, and deprecated codes: "in" becomes "id", while "iw" becomes "he", which is not
  // offered and so ends at "en". "no" is not turned into "nb" and gives "en" as well.
  struct Case {
    const char* language;
    const char* region;
    const char* expected;
  } cases[] = {
      {"es", "419", "es_419"}, {"es", "MX", "es"},  {"pt", "BR", "pt_BR"}, {"pt", "PT", "pt"},
      {"zh", "TW", "zh"},      {"zh", "", "zh"},     {"zh_Hant", "HK", "zh"}, {"in", "", "id"},
      {"in", "ID", "id"},      {"no", "", "en"},     {"he", "", "en"},      {"iw", "IL", "en"},
      {"DE", "AT", "de"},      {"nb", "NO", "nb"},   {"", "", "en"},        {"xx", "", "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(supportedLanguageCodeFor(c.language, c.region), c.expected) << c.language << "_" << c.region;
  }
}

// The language aliases of the CLDR data that Babel ships, as "alias replacement" lines.
std::vector<std::pair<std::string, std::string>> babelLanguageAliases() {
  // The script is one single-quoted shell argument, so it must contain no single quote itself; the
  // line break inside it lets the import and the loop stand as separate statements.
  const std::string command = std::string(QZV_BABEL_PYTHON) +
                              " -c 'from babel.core import get_global\n"
                              "for a, r in get_global(\"language_aliases\").items(): print(a, r)'";
  std::vector<std::pair<std::string, std::string>> out;
  FILE* pipe = popen(command.c_str(), "r");
  // An empty list also results when Python or Babel is absent, since nothing reaches the pipe; the
  // caller's size check reports both.
  if (!pipe) return out;
  char line[256];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Split at the first space: "in id" gives the pair "in" and "id". A line without a space is
    // skipped.
    const auto space = text.find(' ');
    if (space != std::string::npos) out.emplace_back(text.substr(0, space), text.substr(space + 1));
  }
  pclose(pipe);
  return out;
}

// Each deprecated language code maps where its preferred replacement maps.
TEST(LanguageChoiceTest, DeprecatedCodesFollowBabelsAliases) {
  const auto aliases = babelLanguageAliases();
  // Stops here on a short list, as the loop below would pass without checking anything if it were
  // empty.
  ASSERT_GT(aliases.size(), 100u) << "python3-babel is needed (scripts/packages/settings.txt)";
  int ours = 0;
  for (const auto& [alias, replacement] : aliases) {
    // The replacement's language, as the application names it (its script and region aside).
    const std::string language = replacement.substr(0, replacement.find_first_of("_-"));
    // The expectation comes from the function under test, so no second table is needed: for "in
    // id" both sides must be "id", and for a replacement such as "sr_Latn" the language "sr" gives
    // "en" on both sides.
    const std::string expected = supportedLanguageCodeFor(language);
    // "en" is also the fallback, so it counts only when the replacement really is English.
    if (expected != "en" || language == "en") ++ours;
    EXPECT_EQ(supportedLanguageCodeFor(alias), expected) << alias << " -> " << replacement;
  }
  // Without this the test would also pass if every alias and replacement fell back to "en".
  EXPECT_GT(ours, 0);  // some aliases lead to the application's languages ("in" to "id")
}

}  // namespace
}  // namespace qzv::settings
