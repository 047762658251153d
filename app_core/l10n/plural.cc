// The cardinal plural categories of whole numbers, by the Unicode CLDR rules of the catalog's
// languages.
#include "l10n/plural.h"

namespace qzv::l10n {

// Maps a language code to a rule family, and a whole number under that family to its category. A
// caller can keep the family and use it for many numbers, as neither function holds state. For
// instance, "ru" gives eastSlavic, and 21 under it gives one.
PluralRules pluralRulesFor(std::string_view language) {
  if (language == "es" || language == "it") return PluralRules::oneManyOther;
  if (language == "fr" || language == "pt") return PluralRules::zeroOneMany;
  if (language == "hi") return PluralRules::zeroOne;
  if (language == "cs") return PluralRules::czech;
  if (language == "pl") return PluralRules::polish;
  if (language == "ru" || language == "uk") return PluralRules::eastSlavic;
  if (language == "id" || language == "ja" || language == "ko" || language == "zh") return PluralRules::otherOnly;
  return PluralRules::oneOther;
}

PluralCategory pluralCategory(PluralRules rules, std::int64_t n) {
  // The absolute value, without overflow at the smallest number.
  const std::uint64_t i = n < 0 ? std::uint64_t(0) - std::uint64_t(n) : std::uint64_t(n);
  const std::uint64_t mod10 = i % 10, mod100 = i % 100;
  // Zero divides evenly too and has to be kept out, or 0 in Spanish would be many instead of
  // other.
  const bool millions = i != 0 && i % 1000000 == 0;
  switch (rules) {
    case PluralRules::oneOther:
      return i == 1 ? PluralCategory::one : PluralCategory::other;
    case PluralRules::oneManyOther:
      if (i == 1) return PluralCategory::one;
      return millions ? PluralCategory::many : PluralCategory::other;
    case PluralRules::zeroOneMany:
      if (i <= 1) return PluralCategory::one;
      return millions ? PluralCategory::many : PluralCategory::other;
    case PluralRules::zeroOne:
      return i <= 1 ? PluralCategory::one : PluralCategory::other;
    case PluralRules::czech:
      if (i == 1) return PluralCategory::one;
      return i >= 2 && i <= 4 ? PluralCategory::few : PluralCategory::other;
    case PluralRules::polish:
      if (i == 1) return PluralCategory::one;
      // The last two digits set the teens apart: 22 and 104 are few, 12 and 112 are many. 21 is
      // many as well, since one is the number 1 alone here.
      if (mod10 >= 2 && mod10 <= 4 && !(mod100 >= 12 && mod100 <= 14)) return PluralCategory::few;
      return PluralCategory::many;
    case PluralRules::eastSlavic:
      // Unlike in Polish, the last digit counts: 21 and 101 are one, while 11 and 111 go on to
      // many.
      if (mod10 == 1 && mod100 != 11) return PluralCategory::one;
      if (mod10 >= 2 && mod10 <= 4 && !(mod100 >= 12 && mod100 <= 14)) return PluralCategory::few;
      return PluralCategory::many;
    case PluralRules::otherOnly:
      return PluralCategory::other;
  }
  // Reached just for a value that is no enumerator, as each case above returns.
  return PluralCategory::other;
}

}  // namespace qzv::l10n
