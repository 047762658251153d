// The song editor's buffer as a model: the text, the selection and the composing range, with the
// offsets counted in UTF-16 code units as the text controls report them, and the small text
// operations the song screen makes on it (keeping the caret across a replacement, inserting at the
// caret, trimming).
#pragma once

#include <sigc++/sigc++.h>

#include <string>
#include <string_view>

namespace qzv::editor {

// An offset of -1 means no selection; a composing range of -1 to -1 means none. The selection is
// not directional: start is the smaller offset, end the larger.
struct EditorValue {
  std::string text;
  int selectionBase = -1;
  int selectionExtent = -1;
  int composingStart = -1;
  int composingEnd = -1;

  bool selectionValid() const { return selectionBase >= 0 && selectionExtent >= 0; }
  int selectionStart() const { return selectionBase < selectionExtent ? selectionBase : selectionExtent; }
  int selectionEnd() const { return selectionBase < selectionExtent ? selectionExtent : selectionBase; }
  bool operator==(const EditorValue&) const = default;

  // A caret at `offset`, no composing range.
  static EditorValue withCaret(std::string text, int offset);
};

// Length of the text in UTF-16 code units.
int utf16Units(std::string_view text);

// `value` with `newText`: each selection offset past the common prefix of the old and the new
// text moves by the change in length, an offset at or before it stays; both clamped to the new
// text. An invalid selection becomes a caret at the end. The composing range is cleared.
EditorValue withTextKeepingCaret(const EditorValue& value, std::string newText);

// `value` with the selection replaced by `text` (a line feed in front when `onNewLine` and the
// insertion point is not at a line start), the caret at the insertion point plus `caretOffset`
// into the inserted text (its end when negative).
EditorValue insertingAtCaret(const EditorValue& value, std::string_view text, bool onNewLine, int caretOffset = -1);

// The text trimmed of white space at both ends, the selection moved back by what was removed in
// front and clamped (a caret at the end when it was invalid).
EditorValue trimmedValue(const EditorValue& value);

// The texts are equal, or equal once trimmed of white space at both ends.
bool textsLooselyEqual(std::string_view a, std::string_view b);

// The buffer: a value that tells its listeners about every replacement (also one with the same
// text: a selection change).
class EditorController {
 public:
  const EditorValue& value() const { return value_; }
  const std::string& text() const { return value_.text; }
  void setValue(EditorValue value) {
    value_ = std::move(value);
    changed_.emit();
  }
  sigc::connection onChanged(sigc::slot<void()> slot) { return changed_.connect(std::move(slot)); }

 private:
  EditorValue value_{{}, -1, -1, -1, -1};
  sigc::signal<void()> changed_;
};

}  // namespace qzv::editor
