// Rules of text input shared by screens: the filter that turns Enter in a text field into a
// submit, and the ranges of a help page's text that a search query highlights.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qzv::widgets {

// A field's value as the filter sees it: text and selection in UTF-16 code units (-1: none).
struct EditValue {
  std::u16string text;
  long selectionBase = -1;
  long selectionExtent = -1;
};

// Whether the edit from `before` to `after` is exactly one line feed typed at the caret or over
// the selection: then the field keeps `before` and the screen submits.
bool isEnterEdit(const EditValue& before, const EditValue& after);

// An input filter of a text field: whether one insertion (a typed character, a pasted text, in
// UTF-8) may go in. An insertion that a filter refuses is dropped whole.
using TextInputFilter = std::function<bool(const std::string& inserted)>;
// Allows insertions made only of the given ASCII characters.
TextInputFilter onlyCharacters(std::string allowed);

// Literal, case-insensitive matches of the trimmed query in the text (UTF-16 offsets, start and
// end), left to right; none for an empty query.
std::vector<std::pair<long, long>> helpHighlightRanges(const std::u16string& text, const std::string& query);

}  // namespace qzv::widgets
