// libFuzzer target for the ChordPro reader and the display-settings JSON: any bytes must tokenize,
// parse, normalise and split without failing, and the results must keep their invariants.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "chordpro/directives.h"
#include "chordpro/grid.h"
#include "chordpro/parser.h"
#include "chordpro/records/display_settings.h"
#include "chordpro/records/media_link.h"
#include "chordpro/tokenizer.h"
#include "core/utf16.h"

using namespace qzv::chordpro;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void fuzzChordPro(std::string_view text, bool keepHash) {
  const int length = static_cast<int>(qzv::core::utf16Length(text));
  const auto tokens = tokenizeChordPro(text, keepHash);
  check(!tokens.empty() && tokens.back().type == TokenType::EOF_);
  check(tokens.back().start == length && tokens.back().end == length);
  int lastStart = 0;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const Token& t = tokens[i];
    check(t.type != TokenType::EOF_);
    check(t.start >= lastStart && t.start <= t.end && t.end <= length);
    check(t.type != TokenType::CHORD || !t.text.empty());
    lastStart = t.start;
  }
  const ParsedSong song = buildParsedSong(tokens, text);
  int lastId = -1;
  for (const SongSection& section : song.sections) {
    for (const SongLine& line : section.lines) {
      check(!line.segments.empty());
      for (const LineSegment& seg : line.segments) {
        check(seg.id > lastId);
        lastId = seg.id;
        if (seg.textStart) check(*seg.textStart >= 0 && *seg.textStart <= length);
        if (seg.chordStart) check(*seg.chordStart < *seg.chordEnd && *seg.chordEnd <= length);
      }
      (void)printSegmentsOfLine(line);
      (void)isBlankSongLine(line);
      if (!line.segments.empty()) (void)splitBarLine(line.segments.front().text);
    }
    (void)dropEmptySectionLines(section);
  }
  // The parse entry reads tokens as the tokenizer makes them; the result is the same.
  const ParsedSong streamed = parseChordPro(text, keepHash);
  check(streamed.metadata == song.metadata && streamed.sections == song.sections);
  (void)numberRepeatedSections(song.sections);
  (void)readSongHeaderMeta(song);
  const std::string normalized = normalizeChordProLines(text);
  check(normalized.size() <= text.size());
}

void fuzzJson(std::string_view text) {
  const auto decoded = qzv::core::decodeJsonText(text);
  if (!decoded || !decoded->is_object()) return;
  const DisplaySettings settings = DisplaySettings::fromJson(*decoded);
  const std::string once = encodeDisplaySettings(settings);
  const auto again = qzv::core::decodeJsonText(once);
  check(again.has_value());
  // Reading what was written and writing it again changes nothing.
  check(encodeDisplaySettings(DisplaySettings::fromJson(*again)) == once);
  try {
    const MediaLink link = mediaLinkFromJson(*decoded);
    (void)qzv::core::encodeJsonText(link.toJson());
  } catch (const MediaLinkFormatError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    fuzzChordPro({}, false);
    return 0;
  }
  // The first byte picks what the rest is fed to.
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      fuzzChordPro(text, false);
      break;
    case 1:
      fuzzChordPro(text, true);
      break;
    default:
      fuzzJson(text);
      break;
  }
  return 0;
}
