// Find and replace in the code editor's text.
#include "editor/code_editor_find.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>

#include "core/utf16.h"
#include "editor/song_edit_state.h"

namespace qzv::editor {

// Finds and replaces text in the editor, with or without regard to case. Matching runs on UTF-16
// text folded without moving any offset, so a position found in the folded text also holds in the
// original. The current match is not stored: it is the controller's selection, compared with the
// search text again whenever it is needed. Two flags make the next search start from an end of the
// text until a match has been selected, and a third remembers that a replacement has already moved
// on.
std::u16string foldForFind(std::u16string_view text, bool caseSensitive) {
  std::u16string out(text);
  if (caseSensitive) return out;
  std::size_t i = 0;
  while (i < out.size()) {
    UChar32 c;
    const std::size_t start = i;
    U16_NEXT(out.data(), i, out.size(), c);
    const UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    // A folding that would need a different number of units is skipped, since it would shift every
    // later offset. Simple folding maps one code point to one, so "ß" does not match "ss".
    if (folded == c || U16_LENGTH(folded) != static_cast<int>(i - start)) continue;
    std::size_t at = start;
    U16_APPEND_UNSAFE(out.data(), at, folded);
  }
  return out;
}

// Compares units as they are, so both strings must have been folded with the same case setting.
std::optional<int> indexOfFolded(std::u16string_view haystack, std::u16string_view needle, int from) {
  if (needle.empty() || from < 0 || static_cast<std::size_t>(from) > haystack.size()) return std::nullopt;
  const auto at = haystack.find(needle, static_cast<std::size_t>(from));
  if (at == std::u16string_view::npos) return std::nullopt;
  return static_cast<int>(at);
}

std::optional<int> lastMatchAtOrBefore(std::u16string_view haystack, std::u16string_view needle, int at) {
  if (needle.empty() || needle.size() > haystack.size() || at < 0) return std::nullopt;
  // The size check above keeps this subtraction from wrapping. In "abab", "ab" is found at 0 for
  // at 1, and at 2 for at 2 or more.
  const int last = std::min(at, static_cast<int>(haystack.size() - needle.size()));
  const auto found = haystack.rfind(needle, static_cast<std::size_t>(last));
  if (found == std::u16string_view::npos) return std::nullopt;
  return static_cast<int>(found);
}

std::optional<std::string> replaceAllMatches(const std::string& text, const std::string& find,
                                             const std::string& replacement, bool caseSensitive) {
  if (find.empty()) return std::nullopt;
  const std::u16string original = core::toUtf16(text);
  const std::u16string folded = foldForFind(original, caseSensitive);
  const std::u16string needle = foldForFind(core::toUtf16(find), caseSensitive);
  const std::u16string with = core::toUtf16(replacement);
  std::u16string out;
  std::size_t from = 0;
  bool any = false;
  for (;;) {
    const auto at = folded.find(needle, from);
    if (at == std::u16string::npos) break;
    // Text between matches is copied from the original, not the folded copy, so its case survives.
    // The search resumes behind the match and does not look into the replacement: "aa" to "b"
    // turns "aaa" into "ba".
    out.append(original, from, at - from);
    out += with;
    from = at + needle.size();
    any = true;
  }
  if (!any) return std::nullopt;
  out.append(original, from);
  return core::toUtf8(out);
}

bool EditorFind::openFindBar(bool withReplace) {
  if (hooks_.blocked()) return false;
  if (!state_.editMode().state()) state_.toggleEditMode();
  barOpen_ = true;
  showReplaceRow_ = withReplace;
  resetFindState();
  const auto& v = state_.controller().value();
  // A selection becomes the search text; with a bare caret the previous search text stays.
  if (v.selectionValid() && v.selectionBase != v.selectionExtent) {
    findText_ = core::utf16Substring(v.text, static_cast<std::size_t>(v.selectionStart()),
                                     static_cast<std::size_t>(v.selectionEnd()));
  }
  changed();
  return true;
}

void EditorFind::closeFindBar() {
  barOpen_ = false;
  replacedAndAdvanced_ = false;
  changed();
}

void EditorFind::setCaseSensitive(bool on) {
  caseSensitive_ = on;
  resetFindState();
}

void EditorFind::setFindText(std::string text) {
  findText_ = std::move(text);
  resetFindState();
}

void EditorFind::setReplacementText(std::string text) {
  replacementText_ = std::move(text);
  // The search position is kept, unlike in setFindText, because the matches have not changed.
  // Clearing the flag lets the next replaceFromField replace instead of only moving on.
  replacedAndAdvanced_ = false;
}

void EditorFind::resetFindState() {
  nextFromStart_ = true;
  previousFromEnd_ = true;
  replacedAndAdvanced_ = false;
}

std::optional<std::pair<int, int>> EditorFind::selectedFindMatch() const {
  if (findText_.empty()) return std::nullopt;
  const auto& v = state_.controller().value();
  if (!v.selectionValid()) return std::nullopt;
  const int lo = v.selectionStart();
  const int hi = v.selectionEnd();
  const std::u16string needle = core::toUtf16(findText_);
  const std::u16string text = core::toUtf16(v.text);
  // Folding keeps lengths, so a selection of another length cannot match. The bound on `hi` also
  // protects the substr below.
  if (hi - lo != static_cast<int>(needle.size()) || hi > static_cast<int>(text.size())) return std::nullopt;
  const auto part = std::u16string_view(text).substr(static_cast<std::size_t>(lo), needle.size());
  if (foldForFind(part, caseSensitive_) != foldForFind(needle, caseSensitive_)) return std::nullopt;
  return std::pair(lo, hi);
}

void EditorFind::findNextInEditor(bool showNotFound, bool keepReplacedFlag) {
  if (!keepReplacedFlag) replacedAndAdvanced_ = false;
  if (findText_.empty()) return;
  const auto& v = state_.controller().value();
  const std::u16string text = foldForFind(core::toUtf16(v.text), caseSensitive_);
  const std::u16string needle = foldForFind(core::toUtf16(findText_), caseSensitive_);
  std::optional<int> index;
  if (nextFromStart_) {
    index = indexOfFolded(text, needle, 0);
  } else {
    int start = 0;
    // Starting behind the current match avoids finding it again: in "la la" with 0 to 2 selected
    // the search starts at 2 and finds 3. Past the last match it wraps to the beginning.
    if (auto match = selectedFindMatch()) {
      start = match->second;
    } else if (v.selectionValid()) {
      start = std::clamp(v.selectionExtent, 0, static_cast<int>(text.size()));
    }
    index = indexOfFolded(text, needle, start);
    if (!index && start > 0) index = indexOfFolded(text, needle, 0);
  }
  if (!index) {
    if (showNotFound) hooks_.showNotFound();
    return;
  }
  // Both flags are cleared whichever way the search went, so a change of direction continues from
  // this match and not from an end of the text.
  nextFromStart_ = false;
  previousFromEnd_ = false;
  selectEditorRange(*index, static_cast<int>(needle.size()));
}

void EditorFind::findPreviousInEditor(bool showNotFound) {
  if (findText_.empty()) return;
  const auto& v = state_.controller().value();
  const std::u16string text = foldForFind(core::toUtf16(v.text), caseSensitive_);
  const std::u16string needle = foldForFind(core::toUtf16(findText_), caseSensitive_);
  if (needle.empty()) return;
  const int length = static_cast<int>(text.size());
  const int fromEnd = std::clamp(length - static_cast<int>(needle.size()), 0, length);
  std::optional<int> index;
  if (previousFromEnd_) {
    index = lastMatchAtOrBefore(text, needle, fromEnd);
  } else {
    int e = v.selectionValid() ? v.selectionStart() : 0;
    if (auto match = selectedFindMatch()) e = match->first;
    // One unit before the current match, so that it is not found again. In "la la" the match at 3
    // leads to 0; from 0, e becomes -1 and the search wraps to the last possible start, 3.
    e -= 1;
    if (e >= 0) index = lastMatchAtOrBefore(text, needle, e);
    if (!index) index = lastMatchAtOrBefore(text, needle, fromEnd);
  }
  if (!index) {
    if (showNotFound) hooks_.showNotFound();
    return;
  }
  previousFromEnd_ = false;
  nextFromStart_ = false;
  selectEditorRange(*index, static_cast<int>(needle.size()));
}

void EditorFind::replaceCurrentMatch() {
  if (findText_.empty()) return;
  const auto match = selectedFindMatch();
  // With no match selected nothing is replaced; the next match is only selected, and a further
  // call replaces it.
  if (!match) {
    findNextInEditor(false);
    return;
  }
  std::u16string text = core::toUtf16(state_.controller().text());
  const std::u16string with = core::toUtf16(replacementText_);
  text.replace(static_cast<std::size_t>(match->first), static_cast<std::size_t>(match->second - match->first), with);
  state_.setEditorValue(EditorValue::withCaret(core::toUtf8(text), match->first + static_cast<int>(with.size())), true);
  // The caret now stands behind the replacement, so a search that goes on from it does not match
  // inside the new text.
  findNextInEditor(false, true);
  // Set even when no further match was found.
  replacedAndAdvanced_ = true;
}

void EditorFind::replaceFromField() {
  // The call after a replacement only moves on and clears the flag, so the one after that can
  // replace again.
  if (replacedAndAdvanced_) {
    replacedAndAdvanced_ = false;
    findNextInEditor(false);
    return;
  }
  replaceCurrentMatch();
}

void EditorFind::replaceAllInEditor() {
  if (findText_.empty()) return;
  const auto& v = state_.controller().value();
  auto next = replaceAllMatches(v.text, findText_, replacementText_, caseSensitive_);
  // A result equal to the text is dropped, so replacing a word with itself makes no edit.
  if (!next || *next == v.text) return;
  const int length = utf16Units(*next);
  // Taken before `next` is moved from. The old offset may lie past the end of a shorter result,
  // hence the clamp.
  const int caret = v.selectionValid() ? std::clamp(v.selectionStart(), 0, length) : 0;
  state_.setEditorValue(EditorValue::withCaret(std::move(*next), caret), true);
  resetFindState();
}

void EditorFind::selectEditorRange(int start, int length) {
  EditorValue v = state_.controller().value();
  v.selectionBase = start;
  v.selectionExtent = start + length;
  // Any composing range is dropped, as it belonged to the previous selection.
  v.composingStart = v.composingEnd = -1;
  state_.controller().setValue(std::move(v));
  hooks_.revealOffset(start);
}

bool EditorFind::takeEnterOverMatch(const EditorValue& old, const EditorValue& next) {
  if (!barOpen_) return false;
  const auto match = selectedFindMatch();
  // selectedFindMatch reads the controller, so its offsets apply to `old` only while both hold the
  // same text.
  if (!match || old.text != state_.controller().text()) return false;
  const std::u16string text = core::toUtf16(old.text);
  // Recognises Enter typed over the selected match by its effect: the match replaced by one line
  // break and nothing else changed. With 0 to 2 of "la la" selected, that is "\n la". True tells
  // the caller that the edit was taken as a request for the next match.
  const std::u16string expected = text.substr(0, static_cast<std::size_t>(match->first)) + u"\n" +
                                  text.substr(static_cast<std::size_t>(match->second));
  if (next.selectionBase != next.selectionExtent || core::toUtf16(next.text) != expected) return false;
  // The search runs later through the hook and captures only `this`, so this object must still
  // exist then.
  hooks_.post([this] { findNextInEditor(); });
  return true;
}

}  // namespace qzv::editor
