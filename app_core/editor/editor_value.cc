// The editor buffer's text operations.
#include "editor/editor_value.h"

#include <algorithm>

#include "chordpro/text_util.h"
#include "core/utf16.h"

namespace qzv::editor {

namespace {

// Each text operation takes a value and builds a new one, leaving its input untouched. Selections
// count UTF-16 units while strings are cut by bytes, so the operations convert between the two at
// every cut. The selections they return are clamped to the new text, and the composing range stays
// at its default of none, since its old offsets need not fit any more.
int clampTo(int v, int hi) { return std::clamp(v, 0, hi); }

// Length in bytes of the common prefix, backed off to a character boundary.
std::size_t commonPrefixBytes(std::string_view a, std::string_view b) {
  // The bound keeps the comparison inside the shorter text. Two different letters can share their
  // first byte: C3 A9 against C3 A8 differ at byte 1, which is inside a character, so the prefix
  // goes back to 0.
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + n, b.begin()).first - a.begin());
  // A continuation byte (10xxxxxx) is inside a character.
  while (i > 0 && i < a.size() && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

EditorValue EditorValue::withCaret(std::string text, int offset) {
  EditorValue v;
  v.text = std::move(text);
  v.selectionBase = v.selectionExtent = offset;
  return v;
}

int utf16Units(std::string_view text) { return static_cast<int>(core::utf16Length(text)); }

EditorValue withTextKeepingCaret(const EditorValue& value, std::string newText) {
  const int newLength = utf16Units(newText);
  EditorValue out;
  if (!value.selectionValid()) {
    out = EditorValue::withCaret(std::move(newText), newLength);
    return out;
  }
  const std::size_t prefixBytes = commonPrefixBytes(value.text, newText);
  const int prefix = static_cast<int>(core::utf16Offset(value.text, prefixBytes));
  const int delta = newLength - utf16Units(value.text);
  // For "abcd" becoming "aXbcd" the prefix is 1 and the change 1, so a caret at 3 moves to 4 and
  // one at 1 stays. A shrinking text can push the sum below zero, which the clamp catches.
  auto move = [&](int offset) { return clampTo(offset > prefix ? offset + delta : offset, newLength); };
  const int base = move(value.selectionBase);
  const int extent = move(value.selectionExtent);
  out.text = std::move(newText);
  // The move can swap the ends: from "abcdef" to "af" the prefix is 1 and the change -4, so offset
  // 1 stays while 3 lands on 0.
  out.selectionBase = std::min(base, extent);
  out.selectionExtent = std::max(base, extent);
  return out;
}

EditorValue insertingAtCaret(const EditorValue& value, std::string_view text, bool onNewLine, int caretOffset) {
  const int length = utf16Units(value.text);
  // Without a valid selection both ends sit at the end of the text, which turns the insertion into
  // an append.
  int start = length;
  int end = length;
  if (value.selectionValid()) {
    start = clampTo(value.selectionStart(), length);
    end = clampTo(value.selectionEnd(), length);
  }
  const std::size_t startByte = core::byteOffset(value.text, static_cast<std::size_t>(start));
  const std::size_t endByte = core::byteOffset(value.text, static_cast<std::size_t>(end));
  std::string inserted;
  if (onNewLine && startByte > 0 && value.text[startByte - 1] != '\n') inserted = "\n";
  // A line feed is one byte and one UTF-16 unit, so the byte size can be added to the caret offset
  // below.
  const int prefix = static_cast<int>(inserted.size());
  inserted.append(text);
  const int insertedLength = utf16Units(text);
  const int caretInText = caretOffset < 0 ? insertedLength : std::clamp(caretOffset, 0, insertedLength);
  std::string next;
  next.reserve(value.text.size() - (endByte - startByte) + inserted.size());
  next.append(value.text, 0, startByte);
  next.append(inserted);
  next.append(value.text, endByte, std::string::npos);
  // Inserting "{c}" on a new line after "ab" with a caretOffset of 1 gives 2 + 1 + 1 = 4, right
  // behind the brace. The offset counts from the given text, not from the added line feed.
  const int caret = clampTo(start + prefix + caretInText, utf16Units(next));
  return EditorValue::withCaret(std::move(next), caret);
}

EditorValue trimmedValue(const EditorValue& value) {
  const std::string_view trimmed = chordpro::trimView(value.text);
  // When nothing is left after trimming, the view need not point into the text, so no pointers are
  // subtracted and the whole length counts as removed in front.
  const std::size_t leadingBytes =
      trimmed.empty() ? value.text.size() : static_cast<std::size_t>(trimmed.data() - value.text.data());
  const int leading = static_cast<int>(core::utf16Offset(value.text, leadingBytes));
  std::string text(trimmed);
  const int length = utf16Units(text);
  if (!value.selectionValid()) return EditorValue::withCaret(std::move(text), length);
  EditorValue out;
  out.text = std::move(text);
  // In "  ab " a caret at 3 becomes 1, and one inside the removed front becomes 0. Base and extent
  // are not reordered here.
  out.selectionBase = clampTo(value.selectionBase - leading, length);
  out.selectionExtent = clampTo(value.selectionExtent - leading, length);
  return out;
}

// A text of nothing but white space equals an empty one.
bool textsLooselyEqual(std::string_view a, std::string_view b) {
  return a == b || chordpro::trimView(a) == chordpro::trimView(b);
}

}  // namespace qzv::editor
