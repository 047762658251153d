// The chord occurrences of a song in reading order.
#include "editor/chord_occurrences.h"

#include <map>

#include "chordpro/grid.h"
#include "chordpro/lru_cache.h"
#include "chordpro/music/chord_name.h"
#include "chordpro/music/transpose.h"
#include "chordpro/parser.h"
#include "chordpro/text_util.h"
#include "core/container.h"
#include "core/report.h"
#include "editor/song_screen_requests.h"
#include "library/current_song.h"
#include "library/transpose_offset_source.h"

namespace qzv::editor {

using chordpro::SectionType;

// Returns tokens as written, without checking that they are chord names; that is left to the
// caller. "| C . G | | Am7  |" gives C, G and Am7. The tokens are copied, so the result does not
// depend on the split cells.
std::vector<std::string> gridChordTokens(std::string_view line) {
  std::vector<std::string> out;
  const auto split = chordpro::splitBarLine(line);
  if (!split) return out;
  for (const auto& cell : split->cells) {
    if (!cell || cell->empty()) continue;
    for (std::string_view token : chordpro::splitWhiteSpace(*cell)) {
      if (!token.empty() && token != ".") out.emplace_back(token);
    }
  }
  return out;
}

std::vector<ChordOccurrence> listChordOccurrences(const chordpro::ParsedSong& song) {
  // The bracketed chords are counted in a pass of their own because a grid may stand before some
  // of them, and its chords are numbered after all of them. Names that are no chords are counted
  // as well, without effect, since only chord names are looked up later.
  std::map<std::string, int> bracketed;
  for (const auto& section : song.sections) {
    if (section.kind == SectionType::grid) continue;
    for (const auto& line : section.lines) {
      for (const auto& seg : line.segments) {
        if (seg.chord && !seg.chord->empty()) ++bracketed[std::string(*seg.chord)];
      }
    }
  }
  std::vector<ChordOccurrence> out;
  std::map<std::string, int> gridSeen;
  int serial = -1;
  for (const auto& section : song.sections) {
    for (const auto& line : section.lines) {
      if (section.kind == SectionType::grid) {
        std::string text;
        // A bar line may be spread over several segments, so the text is joined before it is split
        // into cells.
        for (const auto& seg : line.segments) text += seg.text;
        for (std::string& token : gridChordTokens(text)) {
          if (!chordpro::isChordName(token)) continue;
          // With two bracketed G in the song, the first G of a grid gets 2 + 0 = 2 and the next 2
          // + 1 = 3. The number must be taken before the token is moved away below.
          const int n = bracketed[token] + gridSeen[token]++;
          out.push_back(ChordOccurrence{std::move(token), serial--, n});
        }
        continue;
      }
      for (const auto& seg : line.segments) {
        if (!seg.chord || seg.chord->empty() || !chordpro::isChordName(*seg.chord)) continue;
        out.push_back(ChordOccurrence{std::string(*seg.chord), seg.id, seg.chordOccurrence.value_or(0)});
      }
    }
  }
  return out;
}

std::vector<ChordOccurrence> listChordOccurrencesInText(std::string_view text) {
  std::vector<ChordOccurrence> out;
  std::map<std::string, int> seen;
  int serial = -1;
  std::size_t pos = 0;
  while ((pos = text.find('[', pos)) != std::string_view::npos) {
    const std::size_t close = text.find(']', pos + 1);
    if (close == std::string_view::npos) break;
    std::string name = chordpro::trim(text.substr(pos + 1, close - pos - 1));
    // Moves on before the name is checked, so a skipped bracket cannot be found again and loop
    // forever.
    pos = close + 1;
    if (name.empty() || !chordpro::isChordName(name)) continue;
    // Serials and numbers are used up by accepted chords only, so skipped brackets leave no gap.
    const int n = seen[name]++;
    out.push_back(ChordOccurrence{std::move(name), serial--, n});
  }
  return out;
}

std::vector<ChordOccurrence> cachedChordOccurrences(const std::string& text) {
  // One cache for the whole process, keyed by the full text. Another transposition is another text
  // and gets its own entry.
  static chordpro::LruCache<std::string, std::vector<ChordOccurrence>> cache(8);
  if (const auto* hit = cache.find(text)) return *hit;
  std::vector<ChordOccurrence> list;
  try {
    list = listChordOccurrences(*chordpro::parseChordProCached(text));
  } catch (...) {
    // The fallback list is cached like a parsed one, so a text that fails is not parsed again
    // while its entry lasts.
    core::ignoreFailure("chordpro_renderer", "chord occurrences");
    list = listChordOccurrencesInText(text);
  }
  cache.insert(text, list);
  return list;
}

int shownSongTransposeSteps(core::Container& container) {
  return container.get<library::CurrentSong>().state() ? library::effectiveTransposeNow(container).steps : 0;
}

std::optional<std::string> shownSongTransposedText(core::Container& container) {
  const auto& song = container.get<library::CurrentSong>().state();
  if (!song) return std::nullopt;
  std::string text = song->chordproText.value_or(std::string());
  // The screen's text may still belong to another song, so it replaces the stored one only when
  // the ids agree.
  if (const auto& shown = container.get<ShownSongText>().state(); shown && shown->songId == song->id) text = shown->text;
  const int steps = shownSongTransposeSteps(container);
  // An empty text is returned as such; none is kept for the case without a song.
  if (text.empty()) return text;
  return chordpro::transposeAsPlayed(text, steps);
}

std::vector<ChordOccurrence> shownSongChordOccurrences(core::Container& container) {
  const auto text = shownSongTransposedText(container);
  if (!text || text->empty()) return {};
  return cachedChordOccurrences(*text);
}

}  // namespace qzv::editor
