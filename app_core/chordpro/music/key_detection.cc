// Key detection: the key a song is most likely in, estimated from the chords it uses.
#include "chordpro/music/key_detection.h"

#include <array>
#include <deque>
#include <mutex>

#include "chordpro/grid.h"
#include "chordpro/lru_cache.h"
#include "chordpro/music/chord_name.h"
#include "chordpro/music/notes.h"
#include "chordpro/music/text_scan.h"
#include "chordpro/parser.h"
#include "chordpro/text_util.h"

namespace qzv::chordpro {

namespace {

// Names a key by scoring 24 candidates, twelve major and twelve minor, against a song's chords.
// Each chord text is reduced to a triad; the triads are counted, the first and last are
// remembered, and the best-scoring candidate is spelt after the accidentals in the same texts. The
// chords come from a caller's list, from raw text with its grids, or from the parsed song without
// grids. detectSongKey takes the last way and keeps its results in a process-wide cache guarded by
// a mutex.
struct Degree {
  int interval;
  TriadQuality quality;
};
// Intervals are semitones above the tonic. With tonic C these are C, Dm, Em, F, G, Am and Bdim.
constexpr Degree kMajorKeyDegrees[] = {{0, TriadQuality::major},  {2, TriadQuality::minor}, {4, TriadQuality::minor},
                                       {5, TriadQuality::major},  {7, TriadQuality::major}, {9, TriadQuality::minor},
                                       {11, TriadQuality::diminished}};
// Interval 7 is listed twice, so a minor key takes both its minor and its major fifth chord: A
// minor accepts Em as well as E.
constexpr Degree kMinorKeyDegrees[] = {{0, TriadQuality::minor}, {2, TriadQuality::diminished}, {3, TriadQuality::major},
                                       {5, TriadQuality::minor}, {7, TriadQuality::minor},      {7, TriadQuality::major},
                                       {8, TriadQuality::major}, {10, TriadQuality::major}};

// Reads only the start of what follows the root, so "m7b5" is minor and "7" or "sus4" is major.
// The order matters: "maj" has to be tested before the bare "m", or "maj7" would come out minor.
TriadQuality triadQualityOf(std::string_view rest) {
  if (rest.empty()) return TriadQuality::major;
  if (rest.starts_with("dim") || rest.starts_with("\u00B0") || rest.starts_with("o")) return TriadQuality::diminished;
  if (rest.starts_with("aug") || rest.starts_with("+")) return TriadQuality::augmented;
  if (rest.starts_with("maj") || rest.starts_with("Maj") || rest.starts_with("\u0394")) return TriadQuality::major;
  if (rest.size() >= 2 && rest[0] == 'M' && rest[1] >= '0' && rest[1] <= '9') return TriadQuality::major;
  if (rest.starts_with("m")) return TriadQuality::minor;
  return TriadQuality::major;
}

// Scores are kept in hundredths so that equal scores compare equal whatever the order of the sums.
struct TriadCounts {
  // Indexed by pitch class, then by TriadQuality. The 4 is the number of its members, and
  // detectKeyOf loops to the same bound, so a new quality needs both changed.
  std::array<std::array<int, 4>, 12> count{};
  // Both default to C major, which looks like a real chord; they mean something only once a triad
  // has been counted.
  ChordTriad first, last;
  // The triads counted at least once, by root and then quality: what the 24 candidates look at.
  std::vector<ChordTriad> used;
};

// What a key's degrees hold at each interval above its tonic: the quality of the first degree there
// (-1 for none) and the set of qualities of all of them (bit per TriadQuality).
struct DegreesAt {
  int first = -1;
  unsigned qualities = 0;
};
using DegreeTable = std::array<DegreesAt, 12>;

// Folds a degree list into a lookup by interval. For the minor list, interval 7 ends with minor as
// its first quality and both the minor and major bits set.
DegreeTable degreeTableOf(std::span<const Degree> degrees) {
  DegreeTable table;
  for (const Degree& d : degrees) {
    DegreesAt& at = table[static_cast<std::size_t>(d.interval)];
    if (at.first < 0) at.first = static_cast<int>(d.quality);
    at.qualities |= 1u << static_cast<int>(d.quality);
  }
  return table;
}

// Scores one key. For Am, E, E7 in A minor: Am gives 100, E counted twice 150, the first chord 200
// and the dominant 100, in all 550. E major gets 150 for E, 30 for Am and 300 for the last chord,
// in all 480.
int scoreKeyCandidate(const TriadCounts& triads, int tonic, bool minor) {
  static const DegreeTable majorTable = degreeTableOf(kMajorKeyDegrees), minorTable = degreeTableOf(kMinorKeyDegrees);
  const DegreeTable& table = minor ? minorTable : majorTable;
  const TriadQuality tonicQuality = minor ? TriadQuality::minor : TriadQuality::major;
  int score = 0;
  bool dominant = false;
  for (const ChordTriad& triad : triads.used) {
    // Adding 12 keeps the remainder from going negative: root C (0) over tonic A (9) gives 3, not
    // -9.
    const int interval = (triad.root - tonic + 12) % 12;
    const TriadQuality quality = triad.quality;
    if (interval == 7 && quality == TriadQuality::major) dominant = true;
    const DegreesAt& at = table[static_cast<std::size_t>(interval)];
    // A root outside the key adds nothing; it does not lower the score either.
    if (at.first < 0) continue;
    const int c = triads.count[triad.root][static_cast<int>(quality)];
    // One occurrence weighs 100 and each repeat adds 50 up to six repeats, so seven or more all
    // weigh 400 and one endlessly repeated chord cannot grow without limit.
    const int weight = 100 + 50 * std::min(std::max(c - 1, 0), 6);
    if (at.qualities & (1u << static_cast<int>(quality))) {
      score += weight;
    } else {
      const auto first = static_cast<TriadQuality>(at.first);
      const bool relative = (first == TriadQuality::major && quality == TriadQuality::minor) ||
                            (first == TriadQuality::minor && quality == TriadQuality::major);
      // A degree with major and minor swapped earns 30 percent. Weights are multiples of 50, so
      // the integer division is exact: 150 gives 45. Diminished or augmented mismatches earn
      // nothing.
      if (relative) score += weight * 3 / 10;
    }
  }
  if (triads.first.root == tonic && triads.first.quality == tonicQuality) score += 200;
  if (triads.last.root == tonic && triads.last.quality == tonicQuality) score += 300;
  // Added once however often the chord occurs, and on top of the weight it already earned as a
  // degree. It applies to minor keys too.
  if (dominant) score += 100;
  return score;
}

template <class Chords>
bool preferFlatsFromChords(const Chords& chords) {
  // Counts accidentals in roots and basses. One sharp anywhere outweighs any number of flats, and
  // a song with neither does not ask for flats.
  int flats = 0, sharps = 0;
  auto count = [&](std::string_view note) {
    if (note.size() != 2) return;
    if (note[1] == 'b') ++flats;
    if (note[1] == '#') ++sharps;
  };
  for (const std::string_view chord : chords) {
    const std::string_view text = splitParenthesizedView(chord).first;
    const std::size_t slash = text.find('/');
    if (const auto m = noteNamePattern.match(text.substr(0, slash))) count(m->root);
    if (slash != std::string_view::npos) {
      std::string_view second = text.substr(slash + 1);
      second = second.substr(0, second.find('/'));
      // The part behind the slash counts only if it is a bare note: the "Bb" of "Gm/Bb" does, the
      // "9" of "C6/9" does not.
      if (const auto m = noteNamePattern.match(second); m && m->rest.empty()) count(m->root);
    }
  }
  return flats > 0 && sharps == 0;
}

std::string formatDetectedKey(bool preferFlats, bool minor, int tonic) {
  // The major key with the same signature, three semitones above a minor tonic: D minor (2) gives
  // 5, F major.
  const int n = minor ? (tonic + 3) % 12 : tonic;
  // F, Bb, Eb, Ab and Db signatures take flat names whatever the chords use. Pitch class 6 is not
  // among them, so it becomes "Gb" only when the song prefers flats, else "F#".
  const bool flat = preferFlats || n == 5 || n == 10 || n == 3 || n == 8 || n == 1;
  std::string key(flat ? flatNoteNames[tonic] : sharpNoteNames[tonic]);
  if (minor) key += 'm';
  return key;
}

// The mutex must be held for every use of the entries. An entry holding nullopt records that the
// text has no detectable key, so that result is not worked out again either.
struct SongKeyCache {
  std::mutex mutex;
  LruCache<std::string, std::optional<std::string>> entries{4096};
};

SongKeyCache& songKeyCache() {
  // Created on first use and never destroyed, so the reference stays valid until the process ends,
  // even while other static objects are being torn down.
  static auto* cache = new SongKeyCache();
  return *cache;
}

}  // namespace

std::optional<ChordTriad> parseChordForKey(std::string_view text) {
  // The trim is needed because splitParenthesizedView hands back text without parentheses
  // untrimmed.
  std::string_view t = trimView(splitParenthesizedView(text).first);
  if (t.empty()) return std::nullopt;
  // The bass plays no part in the triad. "/G" is left empty here and so yields none.
  t = t.substr(0, t.find('/'));
  if (t.empty()) return std::nullopt;
  const auto m = noteNamePattern.match(t);
  if (!m) return std::nullopt;
  const int pc = pitchClassOfNoteName(m->root);
  if (pc < 0) return std::nullopt;
  return ChordTriad{pc, triadQualityOf(m->rest)};
}

namespace {

// detectKeyFromChords over any range of texts.
template <class Chords>
std::optional<std::string> detectKeyOf(const Chords& chords) {
  // The range is walked twice, here and in preferFlatsFromChords, so it must be iterable more than
  // once.
  TriadCounts triads;
  bool any = false;
  for (const std::string_view chord : chords) {
    const auto triad = parseChordForKey(chord);
    // Texts without a root are passed over, so a leading "N.C." does not take the place of the
    // first chord.
    if (!triad) continue;
    if (!any) triads.first = *triad;
    triads.last = *triad;
    any = true;
    ++triads.count[triad->root][static_cast<int>(triad->quality)];
  }
  if (!any) return std::nullopt;
  for (int root = 0; root < 12; ++root) {
    for (int q = 0; q < 4; ++q) {
      if (triads.count[root][q]) triads.used.push_back({root, static_cast<TriadQuality>(q)});
    }
  }
  int best = -1, bestTonic = 0;
  bool bestMinor = false;
  for (int t = 0; t < 12; ++t) {
    const int major = scoreKeyCandidate(triads, t, false);
    // A major key also replaces an equal minor one found earlier, while a minor key needs a
    // strictly higher score. Between two equal keys of the same mode the one met first, counting
    // up from C, stays.
    if (major > best || (major == best && bestMinor)) {
      best = major;
      bestTonic = t;
      bestMinor = false;
    }
    const int minor = scoreKeyCandidate(triads, t, true);
    if (minor > best) {
      best = minor;
      bestTonic = t;
      bestMinor = true;
    }
  }
  // Nothing matched any degree, as with a lone "Caug": an augmented triad fits neither table.
  if (best <= 0) return std::nullopt;
  return formatDetectedKey(preferFlatsFromChords(chords), bestMinor, bestTonic);
}

}  // namespace

std::optional<std::string> detectKeyFromChords(const std::vector<std::string>& chords) { return detectKeyOf(chords); }

std::vector<GridBlock> findGridBlocks(std::string_view text) {
  std::vector<GridBlock> out;
  for (const scan::Block& b : scan::findBlocks(text, {"start_of_grid", "sog"}, {"end_of_grid", "eog"}, false)) {
    out.push_back({b.start, b.bodyStart, b.bodyEnd, b.end});
  }
  return out;
}

std::optional<std::string> detectKeyFromChordProText(std::string_view text) {
  std::vector<std::string_view> chords;  // views of the text and of `cells`
  // A deque because adding at its end leaves existing strings in place. In a vector, growth could
  // move them and leave the views in `chords` dangling.
  std::deque<std::string> cells;
  scan::forEachBracketChord(text, [&](std::size_t open, std::size_t close) {
    if (close > open + 1) chords.push_back(text.substr(open + 1, close - open - 1));
  });
  for (const GridBlock& block : findGridBlocks(text)) {
    for (const std::string_view line : scan::splitLines(text.substr(block.bodyStart, block.bodyEnd - block.bodyStart))) {
      auto split = splitBarLine(line);
      if (!split) continue;
      for (auto& cell : split->cells) {
        if (!cell || cell->empty() || *cell == "%") continue;
        // The cell is moved out since `split` dies with this pass of the loop, and the tokens must
        // outlive it until detectKeyOf has run.
        const std::string& kept = cells.emplace_back(std::move(*cell));
        // Tokens are not checked here; one without a root, such as ".", is dropped by
        // parseChordForKey.
        for (const std::string_view token : splitWhiteSpace(kept)) chords.push_back(token);
      }
    }
  }
  if (chords.empty()) return std::nullopt;
  return detectKeyOf(chords);
}

std::vector<std::string> chordNamesOfText(std::string_view chordProText) {
  std::vector<std::string> names;
  if (chordProText.empty()) return names;
  try {
    const auto song = parseChordProCached(chordProText);
    for (const SongSection& section : song->sections) {
      if (section.kind == SectionType::grid) continue;
      for (const SongLine& line : section.lines) {
        for (const LineSegment& segment : line.segments) {
          if (segment.chord) names.emplace_back(*segment.chord);
        }
      }
    }
  } catch (...) {
    // Drops names gathered before the exception, so the fallback does not list them twice. The
    // fallback knows no sections, so bracketed chord names inside a grid are included.
    names.clear();
    scan::forEachBracketChord(chordProText, [&](std::size_t open, std::size_t close) {
      const std::string_view content = trimView(chordProText.substr(open + 1, close - open - 1));
      if (!content.empty() && isChordName(content)) names.emplace_back(content);
    });
  }
  return names;
}

// Grid chords do not count here, unlike in detectKeyFromChordProText, so the two can differ for
// the same text.
std::optional<std::string> detectSongKey(std::string_view chordProText) {
  if (chordProText.empty()) return std::nullopt;
  auto& cache = songKeyCache();
  const std::string key(chordProText);
  {
    std::lock_guard lock(cache.mutex);
    // A null pointer is a miss; a pointer to nullopt is a remembered "no key". The value is copied
    // out while the lock is held, because the pointer leads into the cache.
    if (const auto* hit = cache.entries.find(key)) return *hit;
  }
  // Runs without the lock, so a slow parse does not block other songs. Two threads may work on the
  // same text at once; both then insert the same result.
  auto detected = detectKeyFromChords(chordNamesOfText(chordProText));
  std::lock_guard lock(cache.mutex);
  cache.entries.insert(key, detected);
  return detected;
}

std::optional<std::string> songDisplayKey(const std::optional<std::string>& storedKey,
                                          const std::optional<std::string>& chordProText) {
  // The stored key is passed on as it stands, without a check that it names a key.
  if (storedKey && !storedKey->empty()) return storedKey;
  if (!chordProText) return std::nullopt;
  return detectSongKey(*chordProText);
}

}  // namespace qzv::chordpro
