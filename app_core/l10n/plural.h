// The cardinal plural categories of whole numbers, by the Unicode CLDR rules of the catalog's
// languages.
#pragma once

#include <cstdint>
#include <string_view>

namespace qzv::l10n {

enum class PluralCategory : std::uint8_t { zero, one, two, few, many, other };

// The rule families of the catalog's 21 languages, for whole numbers.
enum class PluralRules : std::uint8_t {
  oneOther,       // de, en, fi, nl, sv, da, nb, tr: one 1
  oneManyOther,   // es, it: one 1; many whole millions
  zeroOneMany,    // fr, pt: one 0 and 1; many whole millions
  zeroOne,        // hi: one 0 and 1
  czech,          // cs: one 1; few 2..4
  polish,         // pl: one 1; few ..2-4 but not ..12-14; many the rest
  eastSlavic,     // ru, uk: one ..1 but not ..11; few ..2-4 but not ..12-14; many the rest
  otherOnly,      // id, ja, ko, zh
};

// The rules of a language code ("pt" for pt_BR as well); unknown languages get English's.
PluralRules pluralRulesFor(std::string_view language);

// The category of a whole number; a negative number takes the category of its absolute value.
PluralCategory pluralCategory(PluralRules rules, std::int64_t n);

}  // namespace qzv::l10n
