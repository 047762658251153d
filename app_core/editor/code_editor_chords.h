// Chords dragged between the song's preview and the code editor's text. The preview shows the
// editor text transposed by the view's transposition; these operations find the source of a chord
// seen there, map offsets of the transposed text back to the editor text, and spell a dropped
// chord for the untransposed text. Each gives the new editor value (or selection), or none when
// what it looks for is missing (the preview changed, an ambiguous lyric, offsets outside the text).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "chordpro/parsed_song.h"
#include "editor/editor_value.h"

namespace qzv::editor {

// A chord dragged from the preview: its name as shown and, for a chord of the song, the serial
// (segment id) of the shown segment it comes from and that segment's bracket offsets.
struct ChordDragPayload {
  std::string chord;
  std::optional<int> serial;
  std::optional<int> chordStart;
  std::optional<int> chordEnd;
  bool operator==(const ChordDragPayload&) const = default;
};
// The payload as drag data: the chord, then serial, start and end (empty when absent), joined by
// U+001F. Decoding gives none for an empty chord; numbers that do not read stay absent.
std::string encodeChordDragPayload(const ChordDragPayload& payload);
std::optional<ChordDragPayload> decodeChordDragPayload(std::string_view text);

// An offset of transposeChordProText(text, n) mapped back to `text`: the longest prefix whose
// transposition still ends before it.
int mapTransposedOffset(std::string_view text, int n, int offset);
// An offset inside a chord's brackets (from its "[" to its "]", both included) moves just behind
// the "]"; any offset is clamped to the text.
int snapAfterChordBracket(std::string_view text, int offset);

struct SegmentPosition {
  std::size_t section = 0, line = 0, segment = 0;
  bool operator==(const SegmentPosition&) const = default;
};
std::optional<chordpro::LineSegment> segmentBySerial(const chordpro::ParsedSong& song, int serial);
std::optional<SegmentPosition> segmentPosition(const chordpro::ParsedSong& song, int serial);
std::optional<chordpro::LineSegment> segmentAtPosition(const chordpro::ParsedSong& song, const SegmentPosition& p);
bool sameSegmentShape(const chordpro::ParsedSong& a, const chordpro::ParsedSong& b);
// The segment of `second` that the user sees as segment `serial` of `first`.
std::optional<chordpro::LineSegment> correspondingSegment(const chordpro::ParsedSong& first,
                                                          const chordpro::ParsedSong& second, int serial);

// The inputs every chord operation reads: the editor text, the text the preview shows (the
// editor text when none) and the view's transposition.
struct ChordEditContext {
  std::string editorText;
  std::optional<std::string> shownText;
  int steps = 0;
  bool keepHashComments = false;
};

// Whether the preview still shows the payload's chord at its serial, with the same brackets.
bool dragPayloadStillMatches(const ChordEditContext& context, const ChordDragPayload& payload);
// The range of the editor text that holds the chord occurrence seen in the preview.
std::optional<std::pair<int, int>> chordOccurrenceSource(const ChordEditContext& context, std::string_view chord,
                                                         int occurrence);
// A chord dropped on the lyric of shown segment `targetSerial`, `charOffset` characters into it:
// a new chord is spelled back for the untransposed text and inserted; a chord of the song is
// moved there. The caret goes just behind the chord.
std::optional<EditorValue> droppedChordValue(const ChordEditContext& context, const ChordDragPayload& payload,
                                             int targetSerial, int charOffset);
// A chord of the song dragged out of it, or removed by its shown serial: its bracket is deleted
// and the caret put where it stood.
std::optional<EditorValue> removedDraggedChordValue(const ChordEditContext& context, const ChordDragPayload& payload);
std::optional<EditorValue> removedChordBySerialValue(const ChordEditContext& context, std::string_view chord,
                                                     int serial);

// A chord dropped into the editor text at `offset`: spelled back for the untransposed text (by the
// view's `steps`, in the key of the text's key directive) and inserted behind any chord the offset
// falls on; the caret goes just behind it.
EditorValue chordDroppedInTextValue(const EditorValue& value, int offset, std::string_view chord, int steps);

}  // namespace qzv::editor
