// Chord names: whether a text is a chord, and its root, canonical quality id and bass note.
#include "chordpro/music/chord_name.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "chordpro/music/notes.h"
#include "chordpro/text_util.h"

namespace qzv::chordpro {

namespace {

// Resolves chord text to a root, a quality id and an optional bass by cleaning up the spelling and
// looking up what follows the root in fixed tables. Parsing folds slashes that belong to the
// quality, splits off the bass, strips the root, cleans the remaining suffix and tries this table
// before the aliases. The yes-or-no check runs the same parse and keeps its answers in a shared
// cache guarded by a mutex. Lookups by id scan this table directly, and major must stay its first
// row because unknown ids fall back to its intervals.
constexpr ChordQuality kQualities[] = {
    {"major", "", {0, 4, 7}, "Major"},
    {"minor", "m", {0, 3, 7}, "Minor"},
    {"5", "5", {0, 7}, "Power (5)"},
    {"6", "6", {0, 4, 7, 9}, "6th"},
    {"min6", "m6", {0, 3, 7, 9}, "Minor 6th"},
    {"69", "69", {0, 4, 7, 9, 14}, "6/9"},
    {"min69", "m69", {0, 3, 7, 9, 14}, "Minor 6/9"},
    {"7", "7", {0, 4, 7, 10}, "Dominant 7th"},
    {"maj7", "maj7", {0, 4, 7, 11}, "Major 7th"},
    {"min7", "m7", {0, 3, 7, 10}, "Minor 7th"},
    {"minMaj7", "mM7", {0, 3, 7, 11}, "Minor/Major 7th"},
    {"aug", "aug", {0, 4, 8}, "Augmented"},
    {"aug7", "aug7", {0, 4, 8, 10}, "Augmented 7th"},
    {"dim", "dim", {0, 3, 6}, "Diminished"},
    {"dim7", "dim7", {0, 3, 6, 9}, "Diminished 7th"},
    {"halfDim7", "ø7", {0, 3, 6, 10}, "Half-Dim 7th (ø)"},
    {"min7#5", "m7#5", {0, 3, 8, 10}, "Minor 7 ♯5"},
    {"sus2", "sus2", {0, 2, 7}, "Sus 2"},
    {"sus4", "sus4", {0, 5, 7}, "Sus 4"},
    {"7sus4", "7sus4", {0, 5, 7, 10}, "7sus4"},
    {"7sus2", "7sus2", {0, 2, 7, 10}, "7sus2"},
    {"9sus4", "9sus4", {0, 5, 7, 10, 14}, "9sus4"},
    {"13sus4", "13sus4", {0, 5, 7, 10, 14, 21}, "13sus4"},
    {"add9", "add9", {0, 4, 7, 14}, "Add 9"},
    {"madd9", "madd9", {0, 3, 7, 14}, "Minor Add 9"},
    {"7b5", "7b5", {0, 4, 6, 10}, "7♭5"},
    {"7b9", "7b9", {0, 4, 7, 10, 13}, "7♭9"},
    {"7#9", "7#9", {0, 4, 7, 10, 15}, "7♯9"},
    {"7#11", "7#11", {0, 4, 7, 10, 18}, "7♯11"},
    {"7b13", "7b13", {0, 4, 7, 10, 20}, "7♭13"},
    {"7b5b9", "7b5b9", {0, 4, 6, 10, 13}, "7♭5♭9"},
    {"7b5#9", "7b5#9", {0, 4, 6, 10, 15}, "7♭5♯9"},
    {"7b9#11", "7b9#11", {0, 4, 7, 10, 13, 18}, "7♭9♯11"},
    {"7#9#11", "7#9#11", {0, 4, 7, 10, 15, 18}, "7♯9♯11"},
    {"7b9b13", "7b9b13", {0, 4, 7, 10, 13, 20}, "7♭9♭13"},
    {"7#9b13", "7#9b13", {0, 4, 7, 10, 15, 20}, "7♯9♭13"},
    {"9", "9", {0, 4, 7, 10, 14}, "9th"},
    {"9b5", "9b5", {0, 4, 6, 10, 14}, "9♭5"},
    {"9#5", "9#5", {0, 4, 8, 10, 14}, "9♯5"},
    {"maj9", "maj9", {0, 4, 7, 11, 14}, "Major 9th"},
    {"min9", "m9", {0, 3, 7, 10, 14}, "Minor 9th"},
    {"maj7#11", "maj7#11", {0, 4, 7, 11, 18}, "Major 7 ♯11"},
    {"maj7b5", "maj7b5", {0, 4, 6, 11}, "Major 7 ♭5"},
    {"maj7#5", "maj7#5", {0, 4, 8, 11}, "Major 7 ♯5"},
    {"9#11", "9#11", {0, 4, 7, 10, 14, 18}, "9 ♯11"},
    {"add11", "add11", {0, 4, 7, 17}, "Add 11"},
    {"add#11", "add#11", {0, 4, 7, 18}, "Add ♯11"},
    {"11", "11", {0, 4, 7, 10, 14, 17}, "11th"},
    {"min11", "m11", {0, 3, 7, 10, 14, 17}, "Minor 11th"},
    {"min11b5", "m11b5", {0, 3, 6, 10, 14, 17}, "Minor 11 ♭5"},
    {"maj11", "maj11", {0, 4, 7, 11, 14, 17}, "Major 11th"},
    {"maj13", "maj13", {0, 4, 7, 11, 14, 17, 21}, "Major 13th"},
    {"minMaj9", "mM9", {0, 3, 7, 11, 14}, "Minor/Major 9th"},
    {"minMaj11", "mM11", {0, 3, 7, 11, 14, 17}, "Minor/Major 11th"},
    {"minMaj13", "mM13", {0, 3, 7, 11, 14, 17, 21}, "Minor/Major 13th"},
    {"13", "13", {0, 4, 7, 10, 14, 17, 21}, "13th"},
    {"13b9", "13b9", {0, 4, 7, 10, 13, 17, 21}, "13♭9"},
    {"13#9", "13#9", {0, 4, 7, 10, 15, 17, 21}, "13♯9"},
    {"13#11", "13#11", {0, 4, 7, 10, 14, 18, 21}, "13♯11"},
    {"min13", "m13", {0, 3, 7, 10, 14, 17, 21}, "Minor 13th"},
    {"min13b5", "m13b5", {0, 3, 6, 10, 14, 17, 21}, "Minor 13 ♭5"},
};
// Adding or dropping a row breaks the build until this count is updated. A new row needs a suffix
// of its own, because the suffix map keeps the first entry for a key and ignores later ones.
// Intervals are semitones above the root and are not folded into one octave: a ninth is 14, not 2.
static_assert(std::size(kQualities) == 61);

// Tried in this order after the vocabulary.
constexpr std::pair<std::string_view, std::string_view> kChordNameAliases[] = {
    {"2", "sus2"},        {"4", "sus4"},         {"m7b5", "halfDim7"}, {"M7b5", "halfDim7"},
    {"Ø7", "halfDim7"},   {"7#5", "aug7"},       {"+", "aug"},         {"#5", "aug"},
    {"+7", "aug7"},       {"M7", "maj7"},        {"MA7", "maj7"},      {"M9", "maj9"},
    {"M11", "maj11"},     {"M13", "maj13"},      {"M", "major"},       {"maj", "major"},
    {"sus", "sus4"},      {"7sus", "7sus4"},     {"9sus", "9sus4"},    {"13sus", "13sus4"},
    {"add2", "add9"},     {"add4", "add11"},     {"add#4", "add#11"},  {"maj7add9", "maj9"},
    {"M7add9", "maj9"},   {"7add9", "9"},        {"m7add9", "min9"},   {"o", "dim"},
    {"o7", "dim7"},       {"ø", "halfDim7"},
};

// `qualityIdsBySuffix`: suffixes are unique, so a map gives the same answer as the list sorted by
// suffix length.
const std::unordered_map<std::string_view, std::string_view>& qualityIdsBySuffix() {
  // Built once on first use and never freed, so lookups still work while other static objects are
  // being destroyed. The keys and values are views of the table's own text, which lasts as long as
  // the program.
  static const auto* map = [] {
    auto* m = new std::unordered_map<std::string_view, std::string_view>();
    for (const auto& q : kQualities) m->emplace(q.suffix, q.id);
    return m;
  }();
  return *map;
}

// Works in one pass from left to right and does not search inserted text again, so `to` may
// contain `from`. `from` must not be empty, since an empty match would never move `pos` forward.
void replaceEvery(std::string& s, std::string_view from, std::string_view to) {
  if (s.find(from) == std::string::npos) return;
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out.append(to);
  }
  out.append(s, pos);
  s = std::move(out);
}

// Length of "5", "9", "11" or "13" at `i`, else 0.
std::size_t extensionAt(std::string_view s, std::size_t i) {
  // Callers pass the index after a sign, which equals the size when the sign ends the text.
  if (i >= s.size()) return 0;
  if (s[i] == '5' || s[i] == '9') return 1;
  // A lone "1" or a "12" is no extension. Neither is 7, which lets "+7" keep its sign and reach
  // its alias for aug7.
  if (s[i] == '1' && i + 1 < s.size() && (s[i + 1] == '1' || s[i + 1] == '3')) return 2;
  return 0;
}

// Replaces `sign` followed by 5, 9, 11 or 13 by `to` and the number.
void replaceAlteredExtension(std::string& s, char sign, char to) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    // One character replaces another, so the length and the index stay valid while looping.
    if (s[i] == sign && extensionAt(s, i + 1)) s[i] = to;
  }
}

// Every "mmaj" or "mMaj" becomes "mM", left to right.
void foldMinorMajor(std::string& s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    // The first letter must be a lower-case m, so a plain "maj7" is untouched while "mmaj7"
    // becomes "mM7", the table's suffix for minMaj7.
    if (s[i] == 'm' && i + 3 < s.size() && (s[i + 1] == 'm' || s[i + 1] == 'M') && s[i + 2] == 'a' && s[i + 3] == 'j') {
      out += "mM";
      i += 4;
    } else {
      out += s[i++];
    }
  }
  s = std::move(out);
}

// "m/maj7" or "m/Maj9" (and 11, 13) becomes "mM7".
void foldSlashMajor(std::string& s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    // The order of the tests matters: `compare` throws when its start lies beyond the end, and a
    // matched "m/" guarantees that `i + 2` is within the text.
    if (s.compare(i, 2, "m/") == 0 && (s.compare(i + 2, 3, "maj") == 0 || s.compare(i + 2, 3, "Maj") == 0)) {
      const std::size_t num = i + 5;
      std::size_t len = 0;
      if (num < s.size() && (s[num] == '7' || s[num] == '9')) {
        len = 1;
      } else if (num + 1 < s.size() && s[num] == '1' && (s[num + 1] == '1' || s[num + 1] == '3')) {
        len = 2;
      }
      // Without a number the text stays as it is, and its slash is later read as the start of a
      // bass note.
      if (len) {
        out += "mM";
        out.append(s, num, len);
        i = num + len;
        continue;
      }
    }
    out += s[i++];
  }
  s = std::move(out);
}

// `mutex` guards every access to `answers`.
struct ChordNameCache {
  std::mutex mutex;
  std::unordered_map<std::string, bool> answers;
};

// The cache is never destroyed, so it can still be used during program shutdown.
ChordNameCache& chordNameCache() {
  static auto* cache = new ChordNameCache();
  return *cache;
}

}  // namespace

std::span<const ChordQuality> chordQualitySuffixes() { return kQualities; }

// Expects an id, not a written suffix: "min7" is found, "m7" is not. The pointer refers to the
// static table and stays valid; an unknown id gives null.
const ChordQuality* findChordQuality(std::string_view qualityId) {
  for (const auto& q : kQualities) {
    if (q.id == qualityId) return &q;
  }
  return nullptr;
}

// Major has an empty suffix, so an empty result is a real answer and only `nullopt` means an
// unknown id.
std::optional<std::string_view> suffixOfQuality(std::string_view qualityId) {
  if (const ChordQuality* q = findChordQuality(qualityId)) return q->suffix;
  return std::nullopt;
}

// An unknown id gets the major triad instead of an error; callers that must tell the two apart
// need `findChordQuality`.
const ChordIntervals& qualityIntervals(std::string_view qualityId) {
  if (const ChordQuality* q = findChordQuality(qualityId)) return q->intervals;
  return kQualities[0].intervals;
}

std::string cleanQualitySuffix(std::string_view suffix) {
  if (suffix.empty()) return std::string();
  std::string s;
  s.reserve(suffix.size());
  for (std::size_t i = 0; i < suffix.size();) {
    if (const std::size_t ws = whiteSpaceAt(suffix, i)) {
      i += ws;
      continue;
    }
    s += suffix[i++];
  }
  s = normalizeAccidentalGlyphs(s);
  // Only the brackets go and their content stays, so "7(b9)" becomes "7b9".
  std::erase(s, '(');
  std::erase(s, ')');
  // A triangle standing alone already means the major seventh. Next to other text it stands for
  // "maj" only, otherwise a triangle followed by 7 would end up as "maj77".
  if (s == "\u0394" || s == "\u2206") {
    s = "maj7";
  } else {
    replaceEvery(s, "\u0394", "maj");
    replaceEvery(s, "\u2206", "maj");
  }
  for (const std::string_view ring : {"\u00B0", "\u00BA", "\u02DA", "\u02D9"}) replaceEvery(s, ring, "dim");
  foldMinorMajor(s);
  // A sign counts as an alteration only directly before 5, 9, 11 or 13: "m7-5" becomes "m7b5" and
  // "7+9" becomes "7#9", while a bare "+" stays for the aug alias.
  replaceAlteredExtension(s, '-', 'b');
  replaceAlteredExtension(s, '+', '#');
  return s;
}

std::optional<ParsedChord> normalizeChordQuality(std::string_view chordText) {
  std::string text = splitParenthesized(chordText).first;
  text = normalizeAccidentalGlyphs(text);
  // These folds must come before the search for a slash. Otherwise "C6/9" would be split into "C6"
  // and a bass of "9" instead of becoming "C69".
  replaceEvery(text, "m6/9", "m69");
  replaceEvery(text, "6/9", "69");
  foldSlashMajor(text);

  std::optional<std::string> bass;
  std::string_view head = text;
  if (const std::size_t slash = text.find('/'); slash != std::string::npos) {
    const std::string_view candidate = trimView(std::string_view(text).substr(slash + 1));
    // Text after the slash that is no note name is dropped without rejecting the chord. A slash
    // with nothing behind it gives a bass that is present but empty, which differs from no bass at
    // all.
    if (candidate.empty() || pitchClassOfNoteName(candidate) >= 0) bass = std::string(candidate);
    head = std::string_view(text).substr(0, slash);
  }
  // The longest names come first so that "Bbm7" yields the root "Bb" and the suffix "m7"; trying
  // "B" first would leave "bm7".
  const auto root = std::find_if(noteNamesLongestFirst.begin(), noteNamesLongestFirst.end(),
                                 [&](std::string_view r) { return head.starts_with(r); });
  if (root == noteNamesLongestFirst.end()) return std::nullopt;
  const std::string cleaned = cleanQualitySuffix(head.substr(root->size()));
  const auto& bySuffix = qualityIdsBySuffix();
  // A bare root leaves an empty suffix, which matches the major row.
  if (const auto it = bySuffix.find(cleaned); it != bySuffix.end()) {
    return ParsedChord{std::string(*root), std::string(it->second), std::move(bass)};
  }
  for (const auto& [alias, id] : kChordNameAliases) {
    // The comparison is exact and respects case, because "M7" means maj7 while "m7" is the minor
    // seventh.
    if (alias == cleaned) return ParsedChord{std::string(*root), std::string(id), std::move(bass)};
  }
  // A valid root is not enough. "Chorus" begins with C, but "horus" matches no suffix, so the
  // whole text is rejected.
  return std::nullopt;
}

bool isChordName(std::string_view text) {
  // The emptiness test must come first because `front()` needs a character. Texts turned away here
  // do not use up cache entries.
  if (text.empty() || text.front() == '*') return false;
  auto& cache = chordNameCache();
  std::string key(text);
  {
    // The lock is released before parsing, so two threads may work out the same answer at once;
    // the second `emplace` then changes nothing.
    std::lock_guard lock(cache.mutex);
    if (const auto it = cache.answers.find(key); it != cache.answers.end()) return it->second;
  }
  const bool answer = normalizeChordQuality(text).has_value();
  std::lock_guard lock(cache.mutex);
  // The cache is emptied as a whole when it reaches 512 entries, which bounds its size without
  // tracking which answers are in use.
  if (cache.answers.size() >= 512) cache.answers.clear();
  cache.answers.emplace(std::move(key), answer);
  return answer;
}

}  // namespace qzv::chordpro
