// The parse entry: ChordPro text to `ParsedSong`, with a process-wide cache, and the functions over
// the parsed model that several readers share.
//
// Parsing never rejects a text: directives that mean nothing to the model are dropped, unbalanced
// structure is closed at the end of the text, and any bytes are accepted (text that is not valid
// UTF-8 is read with U+FFFD in place of each ill-formed sequence).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chordpro/parsed_song.h"
#include "chordpro/print_support.h"
#include "chordpro/token.h"

namespace qzv::chordpro {

// Tokenizes and builds. Errors inside are rethrown unchanged.
ParsedSong parseChordPro(std::string_view text, bool keepHashComments = false);

// The same through the process-wide cache (128 songs, least recently used dropped). The same text
// and flag give the very same object. Callers that render or print pass the user's
// "show_hash_comments_render_pdf" preference; others use the default. Off the main thread (a
// database job) it parses without the cache.
std::shared_ptr<const ParsedSong> parseChordProCached(std::string_view text, bool keepHashComments = false);

// Builds the song from the tokens of `source` (the text the tokens came from).
ParsedSong buildParsedSong(const std::vector<Token>& tokens, std::string_view source);

// The value of a "chord" directive: "[Am7] base-fret 5 frets x 0 2 0 1 0 fingers ..." or
// "Am7 frets ...". None for an empty value or an empty bracketed name.
std::optional<ChordDefinition> parseChordDefinition(std::string_view value);

// "Verse 2/3": verse (explicit only), chorus, pre-chorus, bridge, intro and outro sections are
// numbered per kind; others get no number and total 0. Index-aligned with `sections`.
std::vector<SectionNumber> numberRepeatedSections(std::span<const SongSection> sections);

// Whether `dropEmptySectionLines` keeps the line: lines of one segment (a blank line is a gap), and
// lines with a chord or any non-blank text, bar lines included.
bool keepSectionLine(const SongLine& line);
// The section without the lines `keepSectionLine` rejects; every other field unchanged.
SongSection dropEmptySectionLines(const SongSection& section);

// One segment, no chord, and blank text without "|", "/" or ":" (rendered as a vertical gap).
bool isBlankSongLine(const SongLine& line);

// The first of `names` whose value is present and not empty.
std::optional<std::string> firstPresentMeta(const ParsedSong& song, std::span<const std::string_view> names);
std::optional<std::string> firstPresentMeta(const ParsedSong& song, std::initializer_list<std::string_view> names);

SongHeaderMeta readSongHeaderMeta(const ParsedSong& song);

// For the print layout.
SType sectionStyleKind(SectionType kind);
std::optional<std::string> sectionKindLabel(const SectionLabels& labels, SectionType kind);
std::vector<PrintItem> printSegmentsOfLine(const SongLine& line);

// The size class of a text length in UTF-16 units, as logs report it: "e" (0), "s" (1-16),
// "m" (17-64), "l" (65-256), "xl" (257-4096), "xxl".
std::string_view textLengthBucket(std::size_t units);

}  // namespace qzv::chordpro
