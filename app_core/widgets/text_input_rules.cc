// Rules of text input shared by screens: the filter that turns Enter in a text field into a submit,
// and the ranges of a help page's text that a search query highlights.
#include "widgets/text_input_rules.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace qzv::widgets {

// Decides whether an edit is a lone Enter, builds a filter that admits a fixed set of characters,
// and lists where a search query occurs in a text. The three functions share no state and work
// from their arguments alone, so a screen can call them in any order.
bool isEnterEdit(const EditValue& before, const EditValue& after) {
  if (before.selectionBase < 0 || before.selectionExtent < 0) return false;
  const auto& o = before.text;
  const auto& n = after.text;
  // A selection dragged backwards has its base after its extent, so the two are ordered before any
  // arithmetic.
  const long s = std::min(before.selectionBase, before.selectionExtent);
  const long e = std::max(before.selectionBase, before.selectionExtent);
  const bool collapsedAfter = after.selectionBase == after.selectionExtent;
  if (s == e) {
    const long c = s;
    // With the caret at 1 in "ab", Enter must give three units, "a\nb", with the caret at 2.
    if (n.size() != o.size() + 1 || !collapsedAfter || after.selectionBase != c + 1) return false;
    if (c < 0 || c >= static_cast<long>(n.size()) || n[c] != u'\n') return false;
    return n.compare(0, c, o, 0, c) == 0 && n.compare(c + 1, std::u16string::npos, o, c) == 0;
  }
  // Replacing 1 to 3 of "abcd" must leave 4 - 2 + 1 = 3 units: "a\nd".
  if (static_cast<long>(n.size()) != static_cast<long>(o.size()) - (e - s) + 1 || !collapsedAfter) return false;
  return n == o.substr(0, s) + u"\n" + o.substr(e);
}

TextInputFilter onlyCharacters(std::string allowed) {
  // The closure owns the character set, so the filter outlives this call. An empty insertion
  // passes.
  return [allowed = std::move(allowed)](const std::string& inserted) {
    return std::all_of(inserted.begin(), inserted.end(), [&](char c) { return allowed.find(c) != std::string::npos; });
  };
}

std::vector<std::pair<long, long>> helpHighlightRanges(const std::u16string& text, const std::string& query) {
  std::vector<std::pair<long, long>> out;
  icu::UnicodeString q = icu::UnicodeString::fromUTF8(query);
  // Trimming comes before the empty check, so a query of blanks highlights nothing.
  q.trim();
  if (q.isEmpty()) return out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(
      new icu::RegexMatcher(q, UREGEX_LITERAL | UREGEX_CASE_INSENSITIVE | UREGEX_MULTILINE, status));
  if (U_FAILURE(status)) return out;
  // The matcher refers to this string without copying it, so it must live until the loop ends.
  const icu::UnicodeString subject(text.data(), static_cast<int32_t>(text.size()));
  m->reset(subject);
  while (m->find(status) && U_SUCCESS(status)) {
    out.emplace_back(m->start(status), m->end(status));
  }
  return out;
}

}  // namespace qzv::widgets
