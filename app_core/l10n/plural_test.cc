// Tests of the cardinal plural categories of whole numbers, by the Unicode CLDR rules of the
// catalog's languages.
#include "l10n/plural.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include <memory>
#include <string>

#include "l10n/locale.h"

namespace qzv::l10n {
namespace {

// Checks the plural categories in two ways: against ICU's rules over a long run of numbers for the
// plain languages of supportedLocales(), and against a few fixed answers that need no ICU.
// fromKeyword turns ICU's keyword into the program's enum so that the two can be compared; a
// keyword it does not know becomes other.
PluralCategory fromKeyword(const icu::UnicodeString& k) {
  std::string s;
  k.toUTF8String(s);
  if (s == "zero") return PluralCategory::zero;
  if (s == "one") return PluralCategory::one;
  if (s == "two") return PluralCategory::two;
  if (s == "few") return PluralCategory::few;
  if (s == "many") return PluralCategory::many;
  return PluralCategory::other;
}

// ICU's CLDR rules are the oracle: every whole number up to 20000, and the millions.
TEST(PluralCategory, AgreesWithIcuForEveryLanguage) {
  for (const Locale& locale : supportedLocales()) {
    // pluralRulesFor takes the language alone, so entries with a script or country are left out.
    if (!locale.script.empty() || !locale.country.empty()) continue;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::PluralRules> icuRules(
        icu::PluralRules::forLocale(icu::Locale(locale.language.c_str()), status));
    ASSERT_TRUE(U_SUCCESS(status)) << locale.language;
    const PluralRules rules = pluralRulesFor(locale.language);
    auto check = [&](std::int64_t n) {
      // The number goes to ICU as a double, which holds each value used here exactly.
      EXPECT_EQ(pluralCategory(rules, n), fromKeyword(icuRules->select(double(n)))) << locale.language << " " << n;
    };
    for (std::int64_t n = 0; n <= 20000; ++n) check(n);
    // 1000001 lies just past a whole million and must fall back from many to other in Spanish and
    // French.
    for (std::int64_t n : {1000000LL, 2000000LL, 1000001LL, 21000000LL, 1000000000LL}) check(n);
  }
}

TEST(PluralCategory, WorkedExamples) {
  EXPECT_EQ(pluralCategory(pluralRulesFor("ru"), 21), PluralCategory::one);
  EXPECT_EQ(pluralCategory(pluralRulesFor("ru"), 5), PluralCategory::many);
  EXPECT_EQ(pluralCategory(pluralRulesFor("es"), 1000000), PluralCategory::many);
  EXPECT_EQ(pluralCategory(pluralRulesFor("fr"), 0), PluralCategory::one);
  EXPECT_EQ(pluralCategory(pluralRulesFor("cs"), 3), PluralCategory::few);
  EXPECT_EQ(pluralCategory(pluralRulesFor("pl"), 5), PluralCategory::many);
  EXPECT_EQ(pluralCategory(pluralRulesFor("ja"), 1), PluralCategory::other);
  EXPECT_EQ(pluralCategory(pluralRulesFor("ru"), -21), PluralCategory::one);
  // The magnitude, 2 to the power 63, does not fit in int64_t, so this pins the unsigned negation.
  EXPECT_EQ(pluralCategory(pluralRulesFor("en"), INT64_MIN), PluralCategory::other);
}

}  // namespace
}  // namespace qzv::l10n
