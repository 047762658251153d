// Note names and chord notations.
#include "chordpro/music/notes.h"

#include "chordpro/text_util.h"

namespace qzv::chordpro {

namespace {

// Works on note names as text: splits a chord into root and rest, maps roots to pitch classes, and
// respells them for western, German or Latin readers. NoteNamePattern::match does the splitting
// that keyOfChordName and keyDistanceSemitones build on, while formatChordForNotation takes off
// parentheses, renames the roots on both sides of a slash and finishes with spellSixNine. The
// functions keep no state, and those that return views point into the caller's text or into
// constant tables.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    // Continues behind the match in the source, so inserted text is never searched again. `from`
    // must not be empty, or the position would stop advancing.
    pos = hit + from.size();
  }
  out.append(text, pos);
  return out;
}

// Whether `s` holds a line terminator as ECMAScript's "." sees it.
bool holdsLineBreak(std::string_view s) {
  // One look at each byte: the rests of chord names are a few bytes long.
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\r' || c == '\n') return true;
    // U+2028 and U+2029: E2 80 A8 / E2 80 A9.
    if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) return true;
  }
  return false;
}

// Needs the exact spelling. German shifts two names: "Bb" is written "B" and "B" is written "H".
// Spellings outside the 17, such as "Cb", give none.
std::optional<std::string_view> germanName(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"C", "C"},    {"C#", "Cis"}, {"Db", "Des"}, {"D", "D"},   {"D#", "Dis"}, {"Eb", "Es"},
      {"E", "E"},    {"F", "F"},    {"F#", "Fis"}, {"Gb", "Ges"}, {"G", "G"},   {"G#", "Gis"},
      {"Ab", "As"},  {"A", "A"},    {"A#", "Ais"}, {"Bb", "B"},   {"B", "H"},
  };
  for (const auto& [from, to] : table) {
    if (from == name) return to;
  }
  return std::nullopt;
}

// Covers the letter alone; the caller appends the accidental.
std::optional<std::string_view> latinLetter(char letter) {
  switch (letter) {
    case 'C': return "Do";
    case 'D': return "Re";
    case 'E': return "Mi";
    case 'F': return "Fa";
    case 'G': return "Sol";
    case 'A': return "La";
    case 'B': return "Si";
    default: return std::nullopt;
  }
}

}  // namespace

int pitchClassOfNoteName(std::string_view name) {
  // "C##" and a "C" followed by the three-byte sharp glyph end here because of their length in
  // bytes.
  if (name.empty() || name.size() > 2) return -1;
  int pc;
  switch (name[0]) {
    case 'C': pc = 0; break;
    case 'D': pc = 2; break;
    case 'E': pc = 4; break;
    case 'F': pc = 5; break;
    case 'G': pc = 7; break;
    case 'A': pc = 9; break;
    case 'B': pc = 11; break;
    default: return -1;
  }
  if (name.size() == 1) return pc;
  if (name[1] == '#') return (pc + 1) % 12;
  // Adding 11 lowers by a semitone without going negative: "Cb" is (0 + 11) % 12 = 11. For sharps
  // the remainder wraps "B#" from 12 to 0.
  if (name[1] == 'b') return (pc + 11) % 12;
  return -1;
}

// Both parts are views of `text`, which must outlive them.
std::optional<NoteNameMatch> NoteNamePattern::match(std::string_view text) const {
  if (text.empty() || text[0] < 'A' || text[0] > 'G') return std::nullopt;
  // An accidental always belongs to the root, so "Bbsus4" splits into "Bb" and "sus4", never "B"
  // and "bsus4".
  const std::size_t rootLength = (text.size() > 1 && (text[1] == '#' || text[1] == 'b')) ? 2 : 1;
  const std::string_view rest = text.substr(rootLength);
  if (holdsLineBreak(rest)) return std::nullopt;
  return NoteNameMatch{text.substr(0, rootLength), rest};
}

// The mode is lost: "Am" and "A" both give "A".
std::optional<std::string> keyOfChordName(std::string_view text) {
  const auto m = noteNamePattern.match(trimView(text));
  if (!m) return std::nullopt;
  return std::string(m->root);
}

int keyDistanceSemitones(std::string_view fromKey, std::string_view toKey) {
  const auto from = keyOfChordName(fromKey);
  const auto to = keyOfChordName(toKey);
  // A missing root gives 0, the same as equal roots, so callers cannot tell the two apart from the
  // result.
  if (!from || !to) return 0;
  const int a = pitchClassOfNoteName(*from);
  const int b = pitchClassOfNoteName(*to);
  if (a < 0 || b < 0) return 0;
  // In C++ the remainder of a negative number is not positive, hence the second step: G to C is
  // -7, then 5.
  const int d = ((b - a) % 12 + 12) % 12;
  // Takes the shorter way round: C to G is 7 up, returned as 5 down. Exactly 6 stays positive in
  // both directions.
  return d > 6 ? d - 12 : d;
}

std::pair<std::string_view, bool> splitParenthesizedView(std::string_view text) {
  const std::string_view t = trimView(text);
  // Looks only at the outermost characters and does not pair parentheses, so "(C)(D)" counts as
  // wrapped and gives "C)(D".
  if (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
    const std::string_view inner = trimView(t.substr(1, t.size() - 2));
    if (!inner.empty()) return {inner, true};
  }
  return {text, false};
}

std::pair<std::string, bool> splitParenthesized(std::string_view text) {
  const auto [inner, wrapped] = splitParenthesizedView(text);
  return {std::string(inner), wrapped};
}

std::string_view chordNotationName(ChordNotation notation) {
  // A value outside the members (read from elsewhere) is written as western.
  return core::enumName(core::enumFromIndex<ChordNotation>(static_cast<long long>(notation)).value_or(ChordNotation::western));
}

ChordNotation chordNotationFromName(std::optional<std::string_view> name) {
  // The match is exact in case: "Latin" reads as western.
  return name ? core::enumFromNameOr(*name, ChordNotation::western) : ChordNotation::western;
}

std::optional<std::string> notationNoteName(std::string_view name, ChordNotation notation) {
  switch (notation) {
    // Western hands back whatever it is given, without checking that it is a note.
    case ChordNotation::western: return std::string(name);
    case ChordNotation::german:
      if (const auto g = germanName(name)) return std::string(*g);
      return std::nullopt;
    case ChordNotation::latin:
      if (name.size() == 1 || name.size() == 2) {
        // The accidental is carried over as written: "Bb" becomes "Si" and "b".
        if (const auto l = latinLetter(name[0])) return std::string(*l) + std::string(name.substr(1));
      }
      return std::nullopt;
  }
  return std::nullopt;
}

// Longer spellings come first in the list, so "Bb7" is found as "Bb" and becomes "B7" in German;
// matching "B" first would give "Hb7".
std::string renameChordRoot(std::string_view text, ChordNotation notation) {
  for (const std::string_view root : noteNamesLongestFirst) {
    if (!text.starts_with(root)) continue;
    if (const auto renamed = notationNoteName(root, notation)) return *renamed + std::string(text.substr(root.size()));
    // The first root that fits is the only one tried. Going on could match just the letter of a
    // two-character root.
    break;
  }
  return std::string(text);
}

std::string formatChordForNotation(std::string_view chord, ChordNotation notation) {
  if (chord.empty()) return std::string();
  // Takes off one pair and calls itself for the inside, so nested parentheses are kept. Blanks
  // around or just inside a pair are dropped.
  if (auto [inner, wrapped] = splitParenthesized(chord); wrapped) {
    return "(" + formatChordForNotation(inner, notation) + ")";
  }
  std::string out;
  if (notation == ChordNotation::western) {
    out = std::string(chord);
  } else if (const std::size_t slash = chord.find('/'); slash != std::string_view::npos) {
    // Splits at the first slash only. In "C6/9" the "9" has no root to rename and passes through,
    // so the name comes back whole.
    out = renameChordRoot(chord.substr(0, slash), notation) + "/" + renameChordRoot(chord.substr(slash + 1), notation);
  } else {
    out = renameChordRoot(chord, notation);
  }
  // Applies to western names too, which are otherwise left as they are.
  return spellSixNine(out);
}

// Running it twice changes nothing more, because "6/9" no longer holds "69".
std::string spellSixNine(std::string_view text) { return replaceAll(text, "69", "6/9"); }

std::string normalizeAccidentalGlyphs(std::string_view text) {
  // In UTF-8 both glyphs begin with the byte E2, so text without that byte can be returned at
  // once.
  if (text.find('\xE2') == std::string_view::npos) return std::string(text);
  return replaceAll(replaceAll(text, "\u266D", "b"), "\u266F", "#");
}

std::string toSubscriptDigits(long long n) {
  static constexpr std::string_view digits[] = {"\u2080", "\u2081", "\u2082", "\u2083", "\u2084",
                                                "\u2085", "\u2086", "\u2087", "\u2088", "\u2089"};
  std::string out;
  for (const char c : std::to_string(n)) {
    if (c >= '0' && c <= '9') {
      out += digits[c - '0'];
    } else {
      out += c;
    }
  }
  return out;
}

std::string chordSubscriptSuffix(std::string_view name, long long n) {
  // Zero and negative numbers also leave the name bare.
  if (n <= 1) return std::string(name);
  return std::string(name) + toSubscriptDigits(n);
}

}  // namespace qzv::chordpro
