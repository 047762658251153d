// Find and replace in the code editor's text: the find state of the song screen, literal matching
// with an optional case switch, find-next and find-previous with wrap-around, Replace, Replace all,
// and the Enter rule that moves to the next match instead of replacing a selected match.
//
// Matching without regard to case folds both texts per code point with Unicode's simple case
// folding, which never changes a text's length, so that offsets found in the folded text are
// offsets in the editor text ("İ" and "ß" stay one character; an emoji before a match shifts
// nothing). Replace all replaces exactly the non-overlapping matches that find-next would select,
// from the start.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "editor/editor_value.h"

namespace qzv::editor {

class SongEditState;

// `text` folded for matching: unchanged when case-sensitive, else each code point replaced by its
// simple case folding (kept when that would change its length in UTF-16 units).
std::u16string foldForFind(std::u16string_view text, bool caseSensitive);

// The first occurrence of `needle` in `haystack` at or after `from`, or none (both folded).
std::optional<int> indexOfFolded(std::u16string_view haystack, std::u16string_view needle, int from);
// The last occurrence starting at or before `at`, or none.
std::optional<int> lastMatchAtOrBefore(std::u16string_view haystack, std::u16string_view needle, int at);

// The text with every non-overlapping match replaced by `replacement` (taken literally), or none
// when there is no match.
std::optional<std::string> replaceAllMatches(const std::string& text, const std::string& find,
                                             const std::string& replacement, bool caseSensitive);

// The song screen's find state and its operations on the screen's editor.
class EditorFind {
 public:
  struct Hooks {
    // Shows the no-match notice (4 s).
    std::function<void()> showNotFound = [] {};
    // Focuses the editor and brings the offset into view after the next frame.
    std::function<void(int)> revealOffset = [](int) {};
    // Schedules a task after the current one (the Enter rule's find-next).
    std::function<void(std::function<void()>)> post = [](std::function<void()> fn) { fn(); };
    // Whether theater mode is on or the playback transport is running: find requests are dropped.
    std::function<bool()> blocked = [] { return false; };
  };

  EditorFind(SongEditState& state, Hooks hooks) : state_(state), hooks_(std::move(hooks)) {}

  bool barOpen() const { return barOpen_; }
  bool showReplaceRow() const { return showReplaceRow_; }
  bool caseSensitive() const { return caseSensitive_; }
  bool replacedAndAdvanced() const { return replacedAndAdvanced_; }
  const std::string& findText() const { return findText_; }
  const std::string& replacementText() const { return replacementText_; }

  // Opens the bar (and edit mode); the selected text becomes the find text. False when dropped.
  bool openFindBar(bool withReplace);
  void closeFindBar();
  void setShowReplaceRow(bool on) { showReplaceRow_ = on; }
  void setCaseSensitive(bool on);
  // Every change of the find field's value resets the starting points.
  void setFindText(std::string text);
  void setReplacementText(std::string text);
  void resetFindState();

  std::optional<std::pair<int, int>> selectedFindMatch() const;
  void findNextInEditor(bool showNotFound = true, bool keepReplacedFlag = false);
  void findPreviousInEditor(bool showNotFound = true);
  void replaceCurrentMatch();
  void replaceFromField();
  void replaceAllInEditor();
  void selectEditorRange(int start, int length);

  // The Enter rule: true when the edit from `old` to `next` is an Enter typed over the selected
  // match while the bar is open; the edit is then dropped and find-next runs as a separate task.
  bool takeEnterOverMatch(const EditorValue& old, const EditorValue& next);

  // Called by the bar when it opens or closes.
  std::function<void()> changed = [] {};

 private:
  SongEditState& state_;
  Hooks hooks_;
  bool barOpen_ = false;
  bool showReplaceRow_ = false;
  bool caseSensitive_ = false;
  bool nextFromStart_ = true;
  bool previousFromEnd_ = true;
  bool replacedAndAdvanced_ = false;
  std::string findText_;
  std::string replacementText_;
};

}  // namespace qzv::editor
