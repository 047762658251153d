// The parsed song: what every reader of a song (song view, editor preview, print layout, chord
// strip, key detection) works from. Built by the parser (parser.h) and shared, never changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qzv::chordpro {

enum class SectionType {
  verse,
  chorus,
  preChorus,
  bridge,
  intro,
  outro,
  tab,
  grid,
  lyrics,
  comment,
  commentItalic,
  commentBox,
  commentBlock,
  customBlock,
  newPage,
  columnBreak,
  chordDiagram,
};
std::string_view sectionTypeName(SectionType type);

enum class LineKind { lyric, comment, commentItalic, commentBox };
std::string_view lineKindName(LineKind kind);

// A chord diagram given by a "chord" directive.
struct ChordDefinition {
  std::string name = {};
  std::optional<std::string> display = std::nullopt;        // one word given after "display", as written
  std::optional<std::vector<int>> frets = std::nullopt;     // one per string, -1 for a muted string
  std::optional<std::vector<int>> fingers = std::nullopt;
  int baseFret = 1;                           // at least 1
  std::optional<std::vector<int>> keys = std::nullopt;      // keyboard keys
  bool operator==(const ChordDefinition&) const = default;
};

// A chord and the lyric text that follows it. Offsets are UTF-16 code units of the song text.
struct LineSegment {
  int id = 0;                           // order of creation within the song, from 0; unique
  std::optional<std::string> chord = std::nullopt;     // as written between the brackets, trimmed
  std::string text = {};                // lyric text up to the next chord or the line end
  std::optional<int> chordOccurrence = std::nullopt;   // with a chord: earlier segments with the same chord text
  std::optional<int> textStart = std::nullopt;         // none when the text is empty, and on comment lines
  std::optional<int> chordStart = std::nullopt;        // the "["
  std::optional<int> chordEnd = std::nullopt;          // just behind the "]"
  bool operator==(const LineSegment&) const = default;
};

struct SongLine {
  std::vector<LineSegment> segments = {};    // never empty: a line without content has one empty segment
  LineKind kind = LineKind::lyric;
  std::optional<std::string> blockLabel = std::nullopt;  // lines of a custom block nested in an explicit section
  bool operator==(const SongLine&) const = default;
};

struct SongSection {
  SectionType kind = SectionType::verse;
  std::vector<SongLine> lines = {};          // empty for breaks and chord diagrams
  std::optional<std::string> label = std::nullopt;     // given label; grid attribute; custom block label
  bool isExplicit = false;              // opened by a directive (start, bare name, block)
  std::optional<ChordDefinition> chordDefinition = std::nullopt;  // chordDiagram sections only
  bool continuesLine = false;           // stays on the line of the section before
  bool operator==(const SongSection&) const = default;
};

struct ParsedSong {
  // Directive name (lower-cased, aliases mapped) to the first value given, in order of first
  // appearance.
  std::vector<std::pair<std::string, std::string>> metadata;
  std::vector<SongSection> sections;

  // The value of a metadata key, or nullptr.
  const std::string* meta(std::string_view key) const;
};

// Numbering of a repeated section kind: "Verse 2/3". One per section, see `numberRepeatedSections`.
struct SectionNumber {
  std::optional<int> number = std::nullopt;
  int total = 0;
  bool operator==(const SectionNumber&) const = default;
};

// The header fields of a song, as raw metadata values.
struct SongHeaderMeta {
  std::optional<std::string> title, artist, key, capo, album, duration, composer, lyricist, arranger, copyright;
};

}  // namespace qzv::chordpro
