// Chord drag and drop between the preview and the editor text.
#include "editor/code_editor_chords.h"

#include <charconv>
#include <vector>

#include <algorithm>

#include "chordpro/music/transpose.h"
#include "chordpro/parser.h"
#include "chordpro/text_util.h"
#include "core/utf16.h"

namespace qzv::editor {

namespace {

using chordpro::LineSegment;
using chordpro::ParsedSong;

// Rewrites the editor text when chords are dragged, dropped or removed in a transposed preview.
// The drop and removal operations transpose and parse both the shown text and the editor text,
// find the segment by its serial in the shown song, match it to a segment of the editor song, and
// map that segment's offsets back to the untransposed text before cutting or inserting. A chord
// dropped straight into the editor text needs no parse. Offsets count UTF-16 units while the
// strings are UTF-8, so text is converted before it is indexed. The context is only read; a change
// comes back as a new value.
int unitsOf(std::string_view s) { return static_cast<int>(core::utf16Length(s)); }

std::string transposed(std::string_view text, int steps) {
  return chordpro::transposeAsPlayed(text, steps);
}

// Both texts are transposed by the same steps, so their segments can be compared. Offsets in
// shownSong count in `shown` and those in editorSong count in `editor`; neither may index the
// untransposed editor text until mapTransposedOffset has converted it.
struct Parses {
  std::string shown;   // the shown text transposed
  std::string editor;  // the editor text transposed
  std::shared_ptr<const ParsedSong> shownSong;
  std::shared_ptr<const ParsedSong> editorSong;
};

std::optional<Parses> parses(const ChordEditContext& c) {
  Parses p;
  p.shown = transposed(c.shownText ? *c.shownText : c.editorText, c.steps);
  // Only a blank shown text ends here. A blank editor text under a filled preview is still parsed,
  // and callers that need it filled check that themselves.
  if (chordpro::isBlank(p.shown)) return std::nullopt;
  p.editor = transposed(c.editorText, c.steps);
  p.shownSong = chordpro::parseChordProCached(p.shown, c.keepHashComments);
  p.editorSong = chordpro::parseChordProCached(p.editor, c.keepHashComments);
  return p;
}

// The source range of a segment's bracket in the editor text, in order; none outside the text.
std::optional<std::pair<int, int>> mappedBracket(const ChordEditContext& c, const std::optional<LineSegment>& s) {
  if (!s || !s->chordStart || !s->chordEnd) return std::nullopt;
  // These offsets must count in the transposed editor text, so callers pass a segment of
  // editorSong, not of shownSong. For [C]ab shown one step up as [C#]ab, the bracket 0 to 4 maps
  // back to 0 to 3.
  int a = mapTransposedOffset(c.editorText, c.steps, *s->chordStart);
  int b = mapTransposedOffset(c.editorText, c.steps, *s->chordEnd);
  if (a > b) std::swap(a, b);
  // An empty range is refused as well, so a caller that erases the result removes at least one
  // unit and stays inside the text.
  if (a < 0 || a >= b || b > unitsOf(c.editorText)) return std::nullopt;
  return std::pair(a, b);
}

// Tries the firmest match first: the same position when the shapes agree, then a lyric that occurs
// once, then the bare serial. `s` must be the segment that `serial` names in `first`; it is passed
// in so that a caller who already has it need not search again.
std::optional<LineSegment> correspondingSegmentOf(const ParsedSong& first, const ParsedSong& second, int serial,
                                                     const std::optional<LineSegment>& s) {
  const auto p = segmentPosition(first, serial);
  if (!s || !p) return std::nullopt;
  if (sameSegmentShape(first, second)) return segmentAtPosition(second, *p);
  // An empty lyric says nothing about which segment is meant, so only the position can decide, and
  // only if that line exists in `second` with as many segments. `first` is indexed without checks
  // because the position was found in it.
  if (s->text.empty()) {
    if (p->section < second.sections.size() && p->line < second.sections[p->section].lines.size() &&
        second.sections[p->section].lines[p->line].segments.size() ==
            first.sections[p->section].lines[p->line].segments.size()) {
      return segmentAtPosition(second, *p);
    }
    return std::nullopt;
  }
  std::optional<LineSegment> found;
  int count = 0;
  for (const auto& section : second.sections) {
    for (const auto& line : section.lines) {
      for (const auto& seg : line.segments) {
        if (seg.text == s->text) {
          found = seg;
          ++count;
        }
      }
    }
  }
  // Several hits are ambiguous, such as "la" on two lines, and give none. No hit at all, as when
  // the lyric reads differently in the two texts, falls through to the serial.
  if (count == 1) return found;
  if (count > 1) return std::nullopt;
  return segmentBySerial(second, serial);
}

EditorValue caretValue(std::u16string text, int caret) {
  const int length = static_cast<int>(text.size());
  return EditorValue::withCaret(core::toUtf8(text), std::clamp(caret, 0, length));
}

}  // namespace

// Binary search for the longest prefix whose transposed length is at most `offset`. For [C]ab one
// step up and offset 5, the prefixes of 3 and 4 units become 4 and 5 units long and fit, while all
// 5 units become 6 and do not, so the result is 4. The search relies on the transposed length not
// shrinking as the prefix grows.
int mapTransposedOffset(std::string_view text, int n, int offset) {
  const int length = unitsOf(text);
  if (text.empty() || offset < 1) return 0;
  // Zero steps are not enough to hand the offset back as it is, because modulations in the text
  // can still change how it is spelled as played.
  if (n == 0 && chordpro::modulationsOf(text).empty()) return std::clamp(offset, 0, length);
  if (offset >= unitsOf(chordpro::transposeAsPlayed(text, n))) return length;
  int lo = 0, hi = length;
  while (lo < hi) {
    // The middle is rounded up because `lo = mid` must make progress: with lo 3 and hi 4, rounding
    // down would give 3 again and the loop would not end.
    const int mid = (lo + hi + 1) / 2;
    const std::string prefix = core::utf16Substring(text, 0, static_cast<std::size_t>(mid));
    if (offset < unitsOf(chordpro::transposeAsPlayed(prefix, n))) {
      hi = mid - 1;
    } else {
      lo = mid;
    }
  }
  return std::clamp(lo, 0, length);
}

int snapAfterChordBracket(std::string_view text, int offset) {
  const std::u16string u = core::toUtf16(text);
  const int length = static_cast<int>(u.size());
  // Offset 0 is not snapped, so a chord can still be put in front of a bracket that opens the
  // text.
  if (offset >= 1 && offset <= length) {
    std::size_t from = 0;
    for (;;) {
      const auto open = u.find(u'[', from);
      if (open == std::u16string::npos) break;
      const auto close = u.find(u']', open);
      if (close == std::u16string::npos) break;
      // The first pair that holds the offset decides, and a pair right behind it is not skipped
      // too: in [G][F] offset 1 gives 3, not 6.
      if (offset >= static_cast<int>(open) && offset <= static_cast<int>(close)) return static_cast<int>(close) + 1;
      from = close + 1;
    }
  }
  return std::clamp(offset, 0, length);
}

std::optional<LineSegment> segmentBySerial(const ParsedSong& song, int serial) {
  const auto p = segmentPosition(song, serial);
  return p ? segmentAtPosition(song, *p) : std::nullopt;
}

// The first segment in document order with this id wins. The position holds for `song`;
// segmentAtPosition checks every index, so it can also be tried on another song.
std::optional<SegmentPosition> segmentPosition(const ParsedSong& song, int serial) {
  for (std::size_t s = 0; s < song.sections.size(); ++s) {
    const auto& lines = song.sections[s].lines;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      const auto segments = lines[l].segments;
      for (std::size_t g = 0; g < segments.size(); ++g) {
        if (segments[g].id == serial) return SegmentPosition{s, l, g};
      }
    }
  }
  return std::nullopt;
}

std::optional<LineSegment> segmentAtPosition(const ParsedSong& song, const SegmentPosition& p) {
  if (p.section >= song.sections.size()) return std::nullopt;
  const auto& lines = song.sections[p.section].lines;
  if (p.line >= lines.size() || p.segment >= lines[p.line].segments.size()) return std::nullopt;
  return lines[p.line].segments[p.segment];
}

// Compares only how many sections, lines and segments there are, not lyrics or chord names, so
// songs that differ just in wording still count as equal.
bool sameSegmentShape(const ParsedSong& a, const ParsedSong& b) {
  if (a.sections.size() != b.sections.size()) return false;
  for (std::size_t s = 0; s < a.sections.size(); ++s) {
    const auto& la = a.sections[s].lines;
    const auto& lb = b.sections[s].lines;
    if (la.size() != lb.size()) return false;
    for (std::size_t l = 0; l < la.size(); ++l) {
      if (la[l].segments.size() != lb[l].segments.size()) return false;
    }
  }
  return true;
}

std::optional<LineSegment> correspondingSegment(const ParsedSong& first, const ParsedSong& second, int serial) {
  return correspondingSegmentOf(first, second, serial, segmentBySerial(first, serial));
}

// The song may have changed since the drag began, and the serial may now name another segment, so
// name and bracket are compared too. The offsets count in the transposed shown text. A payload
// without a serial is a new chord and does not match.
bool dragPayloadStillMatches(const ChordEditContext& context, const ChordDragPayload& payload) {
  if (!payload.serial) return false;
  const auto p = parses(context);
  if (!p) return false;
  const auto s = segmentBySerial(*p->shownSong, *payload.serial);
  return s && s->chord && *s->chord == payload.chord && s->chordStart == payload.chordStart &&
         s->chordEnd == payload.chordEnd;
}

std::optional<std::pair<int, int>> chordOccurrenceSource(const ChordEditContext& context, std::string_view chord,
                                                         int occurrence) {
  if (context.editorText.empty()) return std::nullopt;
  const auto p = parses(context);
  if (!p) return std::nullopt;
  for (const auto& section : p->shownSong->sections) {
    for (const auto& line : section.lines) {
      for (const auto& seg : line.segments) {
        // A segment without an occurrence number is taken as occurrence 0. For [C]a [C]b shown two
        // steps up, D with occurrence 1 is the second bracket, 5 to 8.
        if (!seg.chord || *seg.chord != chord || seg.chordOccurrence.value_or(0) != occurrence) continue;
        // The first segment that fits settles the answer; if it has no bracket offsets, the search
        // does not go on to later ones.
        if (!seg.chordStart || !seg.chordEnd) return std::nullopt;
        const int a = mapTransposedOffset(context.editorText, context.steps, *seg.chordStart);
        const int b = mapTransposedOffset(context.editorText, context.steps, *seg.chordEnd);
        if (a < 0 || a > b || b > unitsOf(context.editorText)) return std::nullopt;
        return std::pair(a, b);
      }
    }
  }
  return std::nullopt;
}

std::optional<EditorValue> droppedChordValue(const ChordEditContext& context, const ChordDragPayload& payload,
                                             int targetSerial, int charOffset) {
  if (context.editorText.empty()) return std::nullopt;
  if (payload.serial && !dragPayloadStillMatches(context, payload)) return std::nullopt;
  const auto p = parses(context);
  if (!p) return std::nullopt;
  const auto u = segmentBySerial(*p->shownSong, targetSerial);
  const auto v = correspondingSegmentOf(*p->shownSong, *p->editorSong, targetSerial, u);
  if (!u || !v) return std::nullopt;
  // Where in the transposed editor text the chord goes.
  int anchor = 0;
  // With no lyric position to count from, the chord goes behind the segment's own bracket and
  // charOffset is ignored.
  if (!v->textStart) {
    const auto a = v->chordEnd ? v->chordEnd : v->chordStart;
    if (!a) return std::nullopt;
    anchor = *a;
  } else {
    // The shown lyric and the editor's may differ in length, so the shorter one limits the offset
    // and the anchor stays within this segment's lyric.
    const int limit = std::min(unitsOf(u->text), unitsOf(v->text));
    anchor = *v->textStart + std::clamp(charOffset, 0, limit);
  }
  // Snapping is done in the transposed text, before mapping back. Two characters into "ab" of
  // [C]ab[G]cd the anchor is 5, on the "[", and snaps to 8, so an F gives [C]ab[G][F]cd.
  const int snapped = snapAfterChordBracket(p->editor, anchor);
  if (snapped < 0 || snapped > unitsOf(p->editor)) return std::nullopt;
  int w = mapTransposedOffset(context.editorText, context.steps, snapped);

  std::u16string text = core::toUtf16(context.editorText);
  if (!payload.serial) {
    const auto key = chordpro::keyFromKeyDirective(p->editor);
    // The payload names the chord as the preview shows it, so the steps are taken back: an A
    // dropped at 2 steps is written as G.
    const std::string spelled =
        context.steps == 0 ? payload.chord
                           : chordpro::transposeChordText(payload.chord, -context.steps,
                                                          key ? std::optional<std::string_view>(*key) : std::nullopt);
    const std::u16string inserted = core::toUtf16("[" + spelled + "]");
    text.insert(static_cast<std::size_t>(w), inserted);
    return caretValue(std::move(text), w + static_cast<int>(inserted.size()));
  }
  const auto range = mappedBracket(context, correspondingSegment(*p->shownSong, *p->editorSong, *payload.serial));
  if (!range) return std::nullopt;
  const auto [start, end] = *range;
  const std::u16string cut = text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
  text.erase(static_cast<std::size_t>(start), cut.size());
  // `w` was found in the uncut text, so a bracket removed in front of it shifts it left. Moving C
  // ten characters into [C]0123456789 end turns w from 13 into 10 and gives 0123456789[C] end.
  if (start < w) w -= static_cast<int>(cut.size());
  w = std::clamp(w, 0, static_cast<int>(text.size()));
  // The cut can leave `w` right before another bracket. In ab[C][G]cd with w at 5, removing [C]
  // gives w 2 in ab[G]cd, which snaps to 5, so the result is ab[G][C]cd.
  w = snapAfterChordBracket(core::toUtf8(text), w);
  text.insert(static_cast<std::size_t>(w), cut);
  return caretValue(std::move(text), w + static_cast<int>(cut.size()));
}

std::optional<EditorValue> removedDraggedChordValue(const ChordEditContext& context, const ChordDragPayload& payload) {
  if (context.editorText.empty() || !payload.serial || !dragPayloadStillMatches(context, payload)) return std::nullopt;
  const auto p = parses(context);
  if (!p) return std::nullopt;
  const auto range = mappedBracket(context, correspondingSegment(*p->shownSong, *p->editorSong, *payload.serial));
  if (!range) return std::nullopt;
  std::u16string text = core::toUtf16(context.editorText);
  text.erase(static_cast<std::size_t>(range->first), static_cast<std::size_t>(range->second - range->first));
  return caretValue(std::move(text), range->first);
}

// Unlike removedDraggedChordValue, this has no bracket offsets to compare; the chord name at the
// serial is the only check that the preview still shows what the caller means.
std::optional<EditorValue> removedChordBySerialValue(const ChordEditContext& context, std::string_view chord,
                                                     int serial) {
  if (context.editorText.empty()) return std::nullopt;
  const auto p = parses(context);
  if (!p) return std::nullopt;
  const auto s = segmentBySerial(*p->shownSong, serial);
  if (!s || !s->chord || *s->chord != chord) return std::nullopt;
  const auto range = mappedBracket(context, correspondingSegment(*p->shownSong, *p->editorSong, serial));
  if (!range) return std::nullopt;
  std::u16string text = core::toUtf16(context.editorText);
  text.erase(static_cast<std::size_t>(range->first), static_cast<std::size_t>(range->second - range->first));
  return caretValue(std::move(text), range->first);
}

// Works on the editor's own text, so the offset needs no mapping back and there is always a
// result. At 2 steps, a B dropped at offset 10 of a text in the key of G goes in as [A], with the
// caret at 13.
EditorValue chordDroppedInTextValue(const EditorValue& value, int offset, std::string_view chord, int steps) {
  const int at = snapAfterChordBracket(value.text, offset);
  std::string spelled(chord);
  if (steps != 0) {
    const auto key = chordpro::keyFromKeyDirective(value.text);
    spelled = chordpro::transposeChordText(chord, -steps, key ? std::optional<std::string_view>(*key) : std::nullopt);
  }
  std::u16string text = core::toUtf16(value.text);
  const std::u16string inserted = core::toUtf16("[" + spelled + "]");
  text.insert(static_cast<std::size_t>(at), inserted);
  return caretValue(std::move(text), at + static_cast<int>(inserted.size()));
}

std::string encodeChordDragPayload(const ChordDragPayload& payload) {
  auto number = [](const std::optional<int>& n) { return n ? std::to_string(*n) : std::string(); };
  return payload.chord + '\x1f' + number(payload.serial) + '\x1f' + number(payload.chordStart) + '\x1f' +
         number(payload.chordEnd);
}

std::optional<ChordDragPayload> decodeChordDragPayload(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\x1f', start);
    // A separator at the very end still adds an empty last field, so the list has at least one
    // entry and front() below is valid even for empty input.
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (parts.front().empty()) return std::nullopt;
  auto number = [&](std::size_t i) -> std::optional<int> {
    if (i >= parts.size() || parts[i].empty()) return std::nullopt;
    int value = 0;
    const auto [ptr, ec] = std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), value);
    // The whole field must be a number: "3x" is refused as well as "x" or a value too large for
    // int. Only that field becomes absent; the chord and the other numbers are kept.
    if (ec != std::errc() || ptr != parts[i].data() + parts[i].size()) return std::nullopt;
    return value;
  };
  return ChordDragPayload{std::string(parts.front()), number(1), number(2), number(3)};
}

}  // namespace qzv::editor
