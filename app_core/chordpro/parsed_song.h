// The parsed song: what every reader of a song (song view, editor preview, print layout, chord
// strip, key detection) works from. Built by the parser (parser.h) and shared, never changed.
#pragma once

#include <memory>
#include <optional>
#include <span>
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

// The texts of a parsed song (chords, lyrics, labels, metadata) are views into storage that the
// song owns and that its copies share: one copy of the song text, beside the few texts the text
// does not hold as they stand (lower-cased names, joined continuation lines). A line's segments are
// a view of one list of all the song's segments, and a section's lines a view of one list of all
// its lines. So a segment, line or section read from a song is valid as long as that song or a copy
// of it lives (the parse cache keeps its songs alive).
struct SongStorage;

// A chord and the lyric text that follows it. Offsets are UTF-16 code units of the song text.
struct LineSegment {
  int id = 0;                           // order of creation within the song, from 0; unique
  std::optional<std::string_view> chord = std::nullopt;  // as written between the brackets, trimmed
  std::string_view text = {};           // lyric text up to the next chord or the line end
  std::optional<int> chordOccurrence = std::nullopt;   // with a chord: earlier segments with the same chord text
  std::optional<int> textStart = std::nullopt;         // none when the text is empty, and on comment lines
  std::optional<int> chordStart = std::nullopt;        // the "["
  std::optional<int> chordEnd = std::nullopt;          // just behind the "]"
  bool operator==(const LineSegment&) const = default;
};

struct SongLine {
  std::span<const LineSegment> segments = {};  // never empty: a line without content has one empty segment
  LineKind kind = LineKind::lyric;
  std::optional<std::string_view> blockLabel = std::nullopt;  // lines of a custom block nested in an explicit section
  // Equal content: segments compared one by one.
  bool operator==(const SongLine& other) const;
};

struct SongSection {
  SectionType kind = SectionType::verse;
  std::span<const SongLine> lines = {};      // empty for breaks and chord diagrams
  std::optional<std::string_view> label = std::nullopt;  // given label; grid attribute; custom block label
  bool isExplicit = false;              // opened by a directive (start, bare name, block)
  std::optional<ChordDefinition> chordDefinition = std::nullopt;  // chordDiagram sections only
  bool continuesLine = false;           // stays on the line of the section before
  // The lines of a section made from another one with some of its lines left out
  // (`dropEmptySectionLines`); `lines` views them. Null for the sections of a parsed song.
  std::shared_ptr<const std::vector<SongLine>> ownLines = nullptr;
  // Equal content: lines compared one by one (where they are kept does not count).
  bool operator==(const SongSection& other) const;
};

struct ParsedSong {
  // Directive name (lower-cased, aliases mapped) to the first value given, in order of first
  // appearance.
  std::vector<std::pair<std::string_view, std::string_view>> metadata;
  std::vector<SongSection> sections;
  // What the views above refer to; shared by copies.
  std::shared_ptr<const SongStorage> storage;

  // The value of a metadata key, or none.
  std::optional<std::string_view> meta(std::string_view key) const;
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
