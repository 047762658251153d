// Transposition of chords and of whole ChordPro texts, spelt the way a musician expects in the new
// key (in F major a B-flat is "Bb", not "A#").
#include "chordpro/music/transpose.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "chordpro/grid.h"
#include "chordpro/music/key_detection.h"
#include "chordpro/music/notes.h"
#include "chordpro/music/text_scan.h"
#include "chordpro/parser.h"
#include "chordpro/text_util.h"
#include "core/regex.h"

namespace qzv::chordpro {

namespace {

constexpr int kNaturalPitchClasses[] = {0, 2, 4, 5, 7, 9, 11};  // C D E F G A B

int mod12(long long v) { return static_cast<int>(((v % 12) + 12) % 12); }

int letterIndexOf(std::string_view note) {
  if (note.empty()) return -1;
  switch (note[0] & ~0x20) {
    case 'C': return 0;
    case 'D': return 1;
    case 'E': return 2;
    case 'F': return 3;
    case 'G': return 4;
    case 'A': return 5;
    case 'B': return 6;
    default: return -1;
  }
}

bool isFlatKey(int root, bool minor) {
  if (minor) return root == 2 || root == 7 || root == 0 || root == 5 || root == 10 || root == 3;
  return root == 5 || root == 10 || root == 3 || root == 8 || root == 1;
}

bool isMinorKeySuffix(std::string_view rest) {
  const std::string lower = toLowerCase(trimView(rest));
  return !lower.empty() && !lower.starts_with("maj") && lower.starts_with("m");
}

// The pitch class `target` written on the letter with at most one accidental, never as B#, E#, Cb
// or Fb; empty when it cannot be.
std::string_view spellOnLetter(int letter, int target) {
  static constexpr std::string_view spelt[7][3] = {{"", "C", "C#"},  {"Db", "D", "D#"}, {"Eb", "E", ""}, {"", "F", "F#"},
                                                   {"Gb", "G", "G#"}, {"Ab", "A", "A#"}, {"Bb", "B", ""}};
  int offset = target - kNaturalPitchClasses[letter];
  if (offset > 6) offset -= 12;
  if (offset < -6) offset += 12;
  if (offset < -1 || offset > 1) return {};
  return spelt[letter][offset + 1];
}

// transposeNoteName without a copy: a constant name, or `note` itself when it is none.
std::string_view movedNoteName(std::string_view note, int semitones, const KeySpelling& spelling) {
  const int pc = pitchClassOfNoteName(note);
  if (pc < 0) return note;
  const int target = mod12(static_cast<long long>(pc) + semitones);
  if (spelling.letterShift) {
    if (const std::string_view name = spellOnLetter((letterIndexOf(note) + *spelling.letterShift) % 7, target); !name.empty()) {
      return name;
    }
  }
  if (note.ends_with('b')) return flatNoteNames[target];
  if (note.ends_with('#')) return sharpNoteNames[target];
  return spelling.preferFlats ? flatNoteNames[target] : sharpNoteNames[target];
}

// A chord name as transposition sees it, handed to `sink` in order as text kept as written
// (sink.text) and the note names that move (sink.note): an annotation ("*Bis") is text, "(Am)" is
// the chord inside its parentheses, a slash parts the chord from its bass, and a part moves its
// leading note name when it has one and holds no line break.
template <class Sink>
void walkChordSymbol(std::string_view chord, Sink& sink) {
  const auto part = [&](std::string_view text) {
    if (const auto m = noteNamePattern.match(text)) {
      sink.note(m->root);
      sink.text(m->rest);
    } else {
      sink.text(text);
    }
  };
  // Most chords start with their root and hold only ASCII: no parentheses, no line break, at most
  // a slash and a bass, found in one look at their bytes.
  if (!chord.empty() && chord[0] >= 'A' && chord[0] <= 'G') {
    std::size_t slash = std::string_view::npos;
    bool plain = true;
    for (std::size_t i = 1; i < chord.size(); ++i) {
      const char c = chord[i];
      if (c == '/' && slash == std::string_view::npos) slash = i;
      if (static_cast<unsigned char>(c) >= 0x80 || c == '\n' || c == '\r') plain = false;
    }
    if (plain) {
      const auto rooted = [&](std::string_view text) {
        const std::size_t length = text.size() > 1 && (text[1] == '#' || text[1] == 'b') ? 2 : 1;
        sink.note(text.substr(0, length));
        sink.text(text.substr(length));
      };
      if (slash == std::string_view::npos) {
        rooted(chord);
        return;
      }
      rooted(chord.substr(0, slash));
      sink.text("/");
      const std::string_view bass = chord.substr(slash + 1);
      if (!bass.empty() && bass[0] >= 'A' && bass[0] <= 'G') {
        rooted(bass);
      } else {
        sink.text(bass);
      }
      return;
    }
  }
  if (chord.starts_with('*')) {
    sink.text(chord);
    return;
  }
  if (const auto [inner, wrapped] = splitParenthesizedView(chord); wrapped) {
    sink.text("(");
    walkChordSymbol(inner, sink);
    sink.text(")");
    return;
  }
  const std::size_t slash = chord.find('/');
  if (slash == std::string_view::npos) {
    part(chord);
    return;
  }
  part(chord.substr(0, slash));
  sink.text("/");
  part(chord.substr(slash + 1));
}

// What the walks' sinks that write a moved text share: where it goes, the step and the spelling.
struct MovedTextSink {
  std::string& out;
  int semitones;
  const KeySpelling& spelling;
  void text(std::string_view t) { out += t; }
};

// A chord name moved, appended to `out`.
void appendTransposedChord(std::string& out, std::string_view chord, int semitones, const KeySpelling& spelling) {
  struct Sink : MovedTextSink {
    void note(std::string_view root) { out += movedNoteName(root, semitones, spelling); }
  } sink{{out, semitones, spelling}};
  walkChordSymbol(chord, sink);
}

// ---- whole texts ----

// "\{(key|k)\s*:\s*([A-G][#b]?[^}]*)\}", any case: the name as written and the value.
struct KeyDirective {
  std::size_t start = 0, end = 0;  // the "{" and just behind the "}"
  std::string_view name, value;
};

std::optional<KeyDirective> keyDirectiveAt(std::string_view text, std::size_t i) {
  for (const std::string_view alt : {std::string_view("key"), std::string_view("k")}) {
    std::size_t p = i + 1;
    if (p + alt.size() > text.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < alt.size() && same; ++k) same = (text[p + k] | 0x20) == alt[k];
    if (!same) continue;
    const std::string_view name = text.substr(p, alt.size());
    p += alt.size();
    while (const std::size_t ws = patternSpaceAt(text, p)) p += ws;
    if (p >= text.size() || text[p] != ':') continue;
    ++p;
    while (const std::size_t ws = patternSpaceAt(text, p)) p += ws;
    if (p >= text.size() || (text[p] | 0x20) < 'a' || (text[p] | 0x20) > 'g') continue;
    const std::size_t close = text.find('}', p);
    if (close == std::string_view::npos) continue;
    return KeyDirective{i, close + 1, name, text.substr(p, close - p)};
  }
  return std::nullopt;
}

template <class Fn>
void forEachKeyDirective(std::string_view text, Fn&& fn) {
  for (std::size_t i = text.find('{'); i != std::string_view::npos;) {
    if (const auto d = keyDirectiveAt(text, i)) {
      if (!fn(*d)) return;
      i = text.find('{', d->end);
    } else {
      i = text.find('{', i + 1);
    }
  }
}

const core::Regex& baseFretPattern() {
  static const core::Regex pattern(R"((base[-_]fret)(\s+)(\d+))", core::RegexOptions{.caseSensitive = false});
  return pattern;
}

// Comment blocks are cut out and replaced by placeholders while the rest is transposed. A
// placeholder is NUL, a tag, the block's index and NUL; the tag is chosen so that NUL and tag occur
// nowhere in the text, so no input can pose as a placeholder.
class ProtectedBlocks {
 public:
  // The text with its blocks replaced, written into `out`; false (and `out` untouched) when it has none.
  bool protect(std::string_view text, std::string& out) {
    const auto found = scan::findBlocks(text, {"start_of_comment", "socm"},
                                        {"end_of_comment", "eocm", "end_of_lyrics", "eol"}, true);
    if (found.empty()) return false;
    marker_ = std::string("\0CMB", 4);
    while (text.find(marker_) != std::string_view::npos) marker_ += 'x';
    out.clear();
    std::size_t copied = 0;
    for (const scan::Block& b : found) {
      out.append(text, copied, b.start - copied);
      blocks_.emplace_back(text.substr(b.start, b.end - b.start));
      out += marker_ + std::to_string(blocks_.size() - 1) + '\0';
      copied = b.end;
    }
    out.append(text, copied);
    return true;
  }

  std::string restore(std::string text) const {
    if (blocks_.empty()) return text;
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(marker_, pos)) != std::string::npos;) {
      std::size_t end = hit + marker_.size();
      std::size_t index = 0;
      bool digits = false;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9' && index <= blocks_.size()) {
        index = index * 10 + static_cast<std::size_t>(text[end] - '0');
        digits = true;
        ++end;
      }
      out.append(text, pos, hit - pos);
      if (digits && end < text.size() && text[end] == '\0' && index < blocks_.size()) {
        out += blocks_[index];
        pos = end + 1;
      } else {
        out.append(text, hit, marker_.size());
        pos = hit + marker_.size();
      }
    }
    out.append(text, pos);
    return out;
  }

 private:
  std::string marker_;
  std::vector<std::string> blocks_;
};

std::string shiftBaseFret(std::string_view rest, int baseFret, int semitones) {
  long long n = static_cast<long long>(baseFret) + semitones;
  if (n < 1) n += (1 - n + 11) / 12 * 12;  // whole octaves up until it is a fret again
  if (baseFretPattern().hasMatch(rest)) {
    return baseFretPattern().replaceFirst(rest, [&](const core::RegexMatch& m) {
      return m.text(1) + m.text(2) + std::to_string(n);
    });
  }
  return " base-fret " + std::to_string(n) + std::string(rest);
}

// {chord: [Am] base-fret 5 frets ...}: the name is moved, and a shape without open strings moves
// up the neck with it. `head` is "{chord:" as written, `body` what follows up to the "}".
std::string transposeChordDirective(std::string_view head, std::string_view body, int semitones,
                                    const KeySpelling& spelling) {
  const std::string unchanged = std::string(head) + std::string(body) + "}";
  const std::size_t open = body.find('[');
  if (open == std::string_view::npos || !isBlank(body.substr(0, open))) return unchanged;
  const std::size_t close = body.find(']', open + 1);
  if (close == std::string_view::npos) return unchanged;
  const std::string_view name = trimView(body.substr(open + 1, close - open - 1));
  if (name.empty()) return unchanged;
  std::string rest(body.substr(close + 1));
  if (const auto definition = parseChordDefinition(trimView(body)); definition && definition->frets && !definition->frets->empty()) {
    for (const int fret : *definition->frets) {
      if (fret == 0) return unchanged;  // open strings: the shape cannot be moved
    }
    rest = shiftBaseFret(rest, definition->baseFret, semitones);
  }
  return std::string(head) + std::string(body.substr(0, open + 1)) + transposeChordSymbol(name, semitones, spelling) + "]" +
         rest + "}";
}

// Length of "{", blanks, "chord", blanks, ":" at `i` (any case), or 0.
std::size_t chordDirectiveHeadAt(std::string_view text, std::size_t i) {
  std::size_t p = i + 1;
  while (const std::size_t ws = patternSpaceAt(text, p)) p += ws;
  if (p + 5 > text.size()) return 0;
  for (const char c : std::string_view("chord")) {
    char t = text[p++];
    if (t >= 'A' && t <= 'Z') t = static_cast<char>(t | 0x20);
    if (t != c) return 0;
  }
  while (const std::size_t ws = patternSpaceAt(text, p)) p += ws;
  if (p >= text.size() || text[p] != ':') return 0;
  return p + 1 - i;
}

// The chords of one text transposed once each: a song spells a handful of chords again and again.
// Past 48 different chords the rest are transposed each time they occur, so that a text of countless
// different chords costs at most 48 comparisons more per chord, and the memo's memory stays small.
class TransposedChords {
 public:
  TransposedChords(int semitones, const KeySpelling& spelling) : semitones_(semitones), spelling_(spelling) {}

  void appendTo(std::string& out, std::string_view chord) {
    if (known_.empty()) known_.reserve(kKept);
    for (const auto& [text, transposed] : known_) {
      if (text == chord) {
        out += transposed;
        return;
      }
    }
    std::string transposed = transposeChordSymbol(chord, semitones_, spelling_);
    out += transposed;
    if (known_.size() < kKept) known_.emplace_back(chord, std::move(transposed));
  }

 private:
  static constexpr std::size_t kKept = 48;
  int semitones_;
  const KeySpelling& spelling_;
  std::vector<std::pair<std::string_view, std::string>> known_;  // views of the text being transposed
};

// The first "[" or "{" at or after `from`, or npos. Sixteen bytes at a time where SSE2 is at hand,
// else eight: "[" and "{" differ only in bit 0x20, so a word with that bit set in every byte holds
// one where a byte equals "{": where the word xor "{{{{{{{{" has a zero byte, which the loop then
// finds byte by byte.
std::size_t nextBracketOrBrace(std::string_view text, std::size_t from) {
  const char* data = text.data();
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i brackets = _mm_set1_epi8('['), braces = _mm_set1_epi8('{');
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, brackets), _mm_cmpeq_epi8(block, braces)));
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#else
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  constexpr std::uint64_t braces = ones * '{', bit20 = ones * 0x20;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    const std::uint64_t x = (word | bit20) ^ braces;
    if (((x - ones) & ~x & highs) != 0) break;
  }
#endif
  for (; i < text.size(); ++i) {
    if (text[i] == '[' || text[i] == '{') return i;
  }
  return std::string_view::npos;
}

// Every bracketed chord and every {chord:} directive of a text, in text order, as the transposer
// rewrites them: onBracket(open, close) with the positions of "[" and "]", onDirective(start,
// headLength, end) with the "{", the length of "{chord:" as written and the "}". Neither spans a line.
template <class Bracket, class Directive>
void forEachChordSpan(std::string_view text, Bracket&& onBracket, Directive&& onDirective) {
  std::size_t i = nextBracketOrBrace(text, 0);
  while (i != std::string_view::npos) {
    if (text[i] == '[') {
      if (const std::size_t close = scan::closingBracket(text, i); close != std::string_view::npos) {
        onBracket(i, close);
        i = nextBracketOrBrace(text, close + 1);
        continue;
      }
    } else if (const std::size_t head = chordDirectiveHeadAt(text, i)) {
      const std::size_t end = text.find_first_of("}\r\n", i + head);
      if (end != std::string_view::npos && text[end] == '}') {
        onDirective(i, head, end);
        i = nextBracketOrBrace(text, end + 1);
        continue;
      }
    }
    i = nextBracketOrBrace(text, i + 1);
  }
}

// Every bracketed chord and every {chord:} directive, in one pass.
std::string transposeChordsAndDirectives(std::string_view text, int semitones, const KeySpelling& spelling) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  TransposedChords chords(semitones, spelling);
  std::size_t copied = 0;
  forEachChordSpan(
      text,
      [&](std::size_t open, std::size_t close) {
        out.append(text, copied, open - copied);
        if (close == open + 1) {
          out += "[]";
        } else {
          out += '[';
          chords.appendTo(out, text.substr(open + 1, close - open - 1));
          out += ']';
        }
        copied = close + 1;
      },
      [&](std::size_t start, std::size_t head, std::size_t end) {
        out.append(text, copied, start - copied);
        out += transposeChordDirective(text.substr(start, head), text.substr(start + head, end - start - head), semitones, spelling);
        copied = end + 1;
      });
  if (copied == 0) return std::string(text);
  out.append(text, copied);
  return out;
}

std::string_view barSymbol(GridBarType type) {
  switch (type) {
    case GridBarType::repeatBoth: return ":|:";
    case GridBarType::repeatStart: return "|:";
    case GridBarType::repeatStop: return ":|";
    case GridBarType::doubleBar: return "||";
    case GridBarType::endBar: return "|.";
    case GridBarType::single: break;
  }
  return "|";
}

// One line of a grid body as the transposer writes it again, its spacing normalised: what stays
// goes to sink.text(t), each chord of a cell to sink.chord(chord).
template <class Sink>
void walkGridLine(std::string_view line, Sink& sink) {
  std::string_view content = line;
  const bool carriageReturn = content.ends_with('\r');
  if (carriageReturn) content.remove_suffix(1);
  const auto split = splitBarLine(content);
  if (!split || split->bars.empty()) {
    sink.text(line);
    return;
  }
  std::size_t firstBar = content.find('|');
  if (firstBar > 0 && content[firstBar - 1] == ':') --firstBar;
  sink.text(content.substr(0, firstBar));
  sink.text(barSymbol(split->bars[0]));
  for (std::size_t c = 0; c < split->cells.size(); ++c) {
    sink.text(" ");
    const auto& cell = split->cells[c];
    if (!cell) {
      sink.text(".");
    } else if (cell->empty() || *cell == "%") {
      sink.text(*cell);
    } else {
      bool first = true;
      for (const std::string_view token : splitWhiteSpace(*cell)) {
        if (!first) sink.text(" ");
        sink.chord(token);
        first = false;
      }
    }
    sink.text(" ");
    sink.text(barSymbol(c + 1 < split->bars.size() ? split->bars[c + 1] : GridBarType::single));
  }
  if (!split->trailing.empty()) {
    sink.text(" ");
    sink.text(split->trailing);
  }
  if (carriageReturn) sink.text("\r");
}

// One line of a grid body, written again with its cells transposed and its spacing normalised.
void appendTransposedGridLine(std::string& out, std::string_view line, int semitones, const KeySpelling& spelling) {
  struct Sink : MovedTextSink {
    void chord(std::string_view c) { appendTransposedChord(out, c, semitones, spelling); }
  } sink{{out, semitones, spelling}};
  walkGridLine(line, sink);
}

std::string transposeGridBlocks(std::string&& whole, int semitones, const KeySpelling& spelling) {
  const std::string_view text = whole;
  const auto blocks = findGridBlocks(text);
  if (blocks.empty()) return std::move(whole);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const GridBlock& b : blocks) {
    out.append(text, copied, b.bodyStart - copied);
    bool first = true;
    for (const std::string_view line : scan::splitLines(text.substr(b.bodyStart, b.bodyEnd - b.bodyStart))) {
      if (!first) out += '\n';
      appendTransposedGridLine(out, line, semitones, spelling);
      first = false;
    }
    copied = b.bodyEnd;
  }
  out.append(text, copied);
  return out;
}

// ---- a text laid out once for every step ----
//
// Transposing rewrites note names and leaves everything else of a text as it is, or as the same
// for every step (a key directive's spacing, a grid line's cells). A text is therefore laid out
// once as the bytes of its output without its note names (`literal`) and the places where a note
// name goes, each with the name as written; a step then copies the bytes and writes each place's
// name moved. {chord:} directives, whose base fret depends on the step, are places of their own.
struct TransposeLayout {
  // A place in `literal`: a note name (kNoteCodes codes, see noteCodeOf) or, from kNoteCodes on,
  // the {chord:} directive of that index.
  struct Slot {
    std::uint32_t at;
    std::uint32_t code;
  };
  struct ChordDirective {
    std::string_view head, body;  // views of the laid-out text
  };
  std::string literal;
  std::vector<Slot> slots;
  std::vector<ChordDirective> directives;

  void clear() {
    literal.clear();
    slots.clear();
    directives.clear();
  }
  void note(std::string_view root) { slots.push_back({static_cast<std::uint32_t>(literal.size()), noteCodeOf(root)}); }
  void directive(std::string_view head, std::string_view body) {
    slots.push_back({static_cast<std::uint32_t>(literal.size()), static_cast<std::uint32_t>(kNoteCodes + directives.size())});
    directives.push_back({head, body});
  }

  // The 21 spellings of "[A-G][#b]?": the letter's index times three, plus 1 for "#" and 2 for "b".
  static constexpr std::uint32_t kNoteCodes = 21;
  static std::uint32_t noteCodeOf(std::string_view root) {
    const auto accidental = root.size() < 2 ? 0u : root[1] == '#' ? 1u : 2u;
    return static_cast<std::uint32_t>(letterIndexOf(root)) * 3 + accidental;
  }
  static std::string_view noteOfCode(std::uint32_t code) {
    static constexpr std::string_view names[kNoteCodes] = {"C", "C#", "Cb", "D", "D#", "Db", "E", "E#", "Eb", "F", "F#",
                                                           "Fb", "G", "G#", "Gb", "A", "A#", "Ab", "B", "B#", "Bb"};
    return names[code];
  }
};

// transposeChordSymbol, laid out.
void layOutChordSymbol(TransposeLayout& layout, std::string_view chord) {
  struct Sink {
    TransposeLayout& layout;
    void text(std::string_view t) { layout.literal += t; }
    void note(std::string_view root) { layout.note(root); }
  } sink{layout};
  walkChordSymbol(chord, sink);
}

// appendTransposedGridLine, laid out.
void layOutGridLine(TransposeLayout& layout, std::string_view line) {
  struct Sink {
    TransposeLayout& layout;
    void text(std::string_view t) { layout.literal += t; }
    void chord(std::string_view c) { layOutChordSymbol(layout, c); }
  } sink{layout};
  walkGridLine(line, sink);
}

// A part of a text the transposer rewrites: a bracketed chord, a {chord:} directive, a key
// directive or a grid block (start to end directive), as byte offsets [start, end).
struct Rewritten {
  enum Kind { bracket, chordDirective, keyDirective, grid } kind;
  std::size_t start, end;
  std::size_t headLength = 0;  // chordDirective: "{chord:"; keyDirective: up to the note
  std::size_t index = 0;       // keyDirective: its note's length; grid: its block
};

// Lays out `text` (a text whose key directives are written as the transposer writes them, with
// their notes unmoved) with its key directives `keys` (sorted). False when two of the parts it
// rewrites overlap: then a step's result depends on what a step wrote before, and only the passes
// one after the other give it.
bool layOutText(TransposeLayout& layout, std::string_view text, const std::vector<Rewritten>& keys, bool mayHaveGrid) {
  layout.clear();
  std::vector<Rewritten> parts;
  forEachChordSpan(
      text, [&](std::size_t open, std::size_t close) { parts.push_back({Rewritten::bracket, open, close + 1}); },
      [&](std::size_t start, std::size_t head, std::size_t end) {
        parts.push_back({Rewritten::chordDirective, start, end + 1, head});
      });
  std::vector<GridBlock> grids;
  if (mayHaveGrid) grids = findGridBlocks(text);
  if (!keys.empty() || !grids.empty()) {
    // Each kind comes in text order: merged, not sorted.
    const auto byStart = [](const Rewritten& a, const Rewritten& b) { return a.start < b.start; };
    std::vector<Rewritten> others(keys.size() + grids.size());
    std::vector<Rewritten> gridParts;
    for (std::size_t g = 0; g < grids.size(); ++g) gridParts.push_back({Rewritten::grid, grids[g].start, grids[g].end, 0, g});
    std::merge(keys.begin(), keys.end(), gridParts.begin(), gridParts.end(), others.begin(), byStart);
    std::vector<Rewritten> all(parts.size() + others.size());
    std::merge(parts.begin(), parts.end(), others.begin(), others.end(), all.begin(), byStart);
    parts = std::move(all);
  }
  for (std::size_t k = 1; k < parts.size(); ++k) {
    if (parts[k].start < parts[k - 1].end) return false;
  }
  layout.literal.reserve(text.size());
  layout.slots.reserve(parts.size() * 2);
  std::size_t copied = 0;
  for (const Rewritten& part : parts) {
    layout.literal.append(text, copied, part.start - copied);
    switch (part.kind) {
      case Rewritten::bracket:
        layout.literal += '[';
        layOutChordSymbol(layout, text.substr(part.start + 1, part.end - part.start - 2));
        layout.literal += ']';
        break;
      case Rewritten::chordDirective:
        layout.directive(text.substr(part.start, part.headLength),
                         text.substr(part.start + part.headLength, part.end - 1 - part.start - part.headLength));
        break;
      case Rewritten::keyDirective: {
        const std::size_t note = part.start + part.headLength;
        layout.literal.append(text, part.start, part.headLength);
        layout.note(text.substr(note, part.index));
        layout.literal.append(text, note + part.index, part.end - note - part.index);
        break;
      }
      case Rewritten::grid: {
        const GridBlock& b = grids[part.index];
        layout.literal.append(text, b.start, b.bodyStart - b.start);
        bool first = true;
        for (const std::string_view line : scan::splitLines(text.substr(b.bodyStart, b.bodyEnd - b.bodyStart))) {
          if (!first) layout.literal += '\n';
          layOutGridLine(layout, line);
          first = false;
        }
        layout.literal.append(text, b.bodyEnd, b.end - b.bodyEnd);
        break;
      }
    }
    copied = part.end;
  }
  layout.literal.append(text, copied);
  return true;
}

// The laid-out text at one step.
std::string renderLayout(const TransposeLayout& layout, int semitones, const KeySpelling& spelling) {
  // Each note's new name, worked out the first time it is asked for: at most two bytes.
  struct Name {
    char bytes[2] = {0, 0};
    std::uint8_t length = 0;
  };
  Name names[TransposeLayout::kNoteCodes];
  std::string out;
  // Every place takes at most two bytes but a {chord:} directive, which makes room for itself.
  out.resize(layout.literal.size() + 2 * layout.slots.size());
  char* w = out.data();
  const char* literal = layout.literal.data();
  std::size_t copied = 0;
  for (const TransposeLayout::Slot& slot : layout.slots) {
    std::memcpy(w, literal + copied, slot.at - copied);
    w += slot.at - copied;
    copied = slot.at;
    if (slot.code < TransposeLayout::kNoteCodes) {
      Name& name = names[slot.code];
      if (name.length == 0) {
        const std::string_view moved = movedNoteName(TransposeLayout::noteOfCode(slot.code), semitones, spelling);
        name.length = static_cast<std::uint8_t>(moved.size());
        std::memcpy(name.bytes, moved.data(), moved.size());
      }
      w[0] = name.bytes[0];
      w[1] = name.bytes[1];
      w += name.length;
    } else {
      const auto& d = layout.directives[slot.code - TransposeLayout::kNoteCodes];
      const std::string moved = transposeChordDirective(d.head, d.body, semitones, spelling);
      const std::size_t used = static_cast<std::size_t>(w - out.data());
      out.resize(out.size() + moved.size());
      w = out.data() + used;
      std::memcpy(w, moved.data(), moved.size());
      w += moved.size();
    }
  }
  std::memcpy(w, literal + copied, layout.literal.size() - copied);
  w += layout.literal.size() - copied;
  out.resize(static_cast<std::size_t>(w - out.data()));
  return out;
}

}  // namespace

KeySpelling keySpellingFor(std::optional<std::string_view> keyText, int semitones) {
  KeySpelling spelling{.preferFlats = semitones < 0, .letterShift = std::nullopt};
  if (!keyText) return spelling;
  const auto m = noteNamePattern.match(trimView(*keyText));
  if (!m) return spelling;
  const int target = mod12(static_cast<long long>(pitchClassOfNoteName(m->root)) + semitones);
  spelling.preferFlats = isFlatKey(target, isMinorKeySuffix(m->rest));
  const std::string_view newRoot = spelling.preferFlats ? flatNoteNames[target] : sharpNoteNames[target];
  spelling.letterShift = ((letterIndexOf(newRoot) - letterIndexOf(m->root)) % 7 + 7) % 7;
  return spelling;
}

std::string transposeNoteName(std::string_view note, int semitones, const KeySpelling& spelling) {
  return std::string(movedNoteName(note, semitones, spelling));
}

std::string transposeChordSymbol(std::string_view chord, int semitones, const KeySpelling& spelling) {
  std::string out;
  appendTransposedChord(out, chord, semitones, spelling);
  return out;
}

std::string transposeChordText(std::string_view chord, int semitones, std::optional<std::string_view> keyText) {
  if (semitones == 0) return std::string(chord);
  return transposeChordSymbol(chord, semitones, keySpellingFor(keyText, semitones));
}

std::optional<std::string> keyFromKeyDirective(std::string_view text) {
  std::optional<std::string> key;
  forEachKeyDirective(text, [&](const KeyDirective& d) {
    key = trim(d.value);
    return false;
  });
  return key;
}

namespace {

// What a text's transposition needs that does not depend on the step: its comment blocks cut out,
// its key (its key directive, else the one its chords suggest), where its key directives are, and
// whether it has a grid at all. A text is usually transposed to several steps in a row (the
// stepper, trying keys), so the last text's is kept for the next call with the same text.
struct TextPreparation {
  std::string text;
  ProtectedBlocks blocks;
  std::string protectedText;
  std::string_view work;  // the text with its comment blocks replaced by placeholders (`text` when it has none)
  std::optional<std::string> key;
  // The key directives of `work` whose value starts with a note name, with that note and the rest.
  struct NamedKey {
    KeyDirective directive;
    NoteNameMatch note;
  };
  std::vector<NamedKey> keys;
  // Whether `work` has a grid start directive. Transposing rewrites note names inside chords and
  // directives and never makes a brace or a directive name, so a text without one gives a result
  // without one, and its grids need no second look.
  bool mayHaveGrid = false;
  // `work` with its key directives written as every step writes them, the notes unmoved (empty
  // when it has none), and the layout of that text, made at the text's second step: a text moved
  // once is moved faster without. `laidOut` false until then, and when parts of the text that the
  // transposer rewrites overlap, so that no layout gives its steps.
  std::string keyed;
  TransposeLayout layout;
  bool layoutTried = false;
  bool laidOut = false;
};

bool hasGridStart(std::string_view text) {
  for (std::size_t i = text.find('{'); i != std::string_view::npos; i = text.find('{', i + 1)) {
    if (scan::nameAt(text, i + 1, {"start_of_grid", "sog"})) return true;
  }
  return false;
}

void layOut(TextPreparation& prepared) {
  prepared.layoutTried = true;
  prepared.keyed.clear();
  std::vector<Rewritten> keyParts;
  std::size_t copied = 0;
  for (const auto& [d, note] : prepared.keys) {
    prepared.keyed.append(prepared.work, copied, d.start - copied);
    const std::size_t start = prepared.keyed.size();
    prepared.keyed += '{';
    prepared.keyed += d.name;
    prepared.keyed += ": ";
    const std::size_t head = prepared.keyed.size() - start;
    prepared.keyed += note.root;
    prepared.keyed += note.rest;
    prepared.keyed += '}';
    keyParts.push_back({Rewritten::keyDirective, start, prepared.keyed.size(), head, note.root.size()});
    copied = d.end;
  }
  if (copied > 0) prepared.keyed.append(prepared.work, copied);
  prepared.laidOut = layOutText(prepared.layout, copied > 0 ? std::string_view(prepared.keyed) : prepared.work, keyParts,
                                prepared.mayHaveGrid);
}

// The preparation of `text`, and whether it was kept from the call before.
std::pair<TextPreparation&, bool> preparedText(std::string_view text) {
  thread_local TextPreparation last;
  thread_local bool known = false;
  if (known && last.text == text) return {last, true};
  known = false;
  last.text.assign(text);
  last.blocks = ProtectedBlocks();
  last.work = last.blocks.protect(last.text, last.protectedText) ? std::string_view(last.protectedText) : std::string_view(last.text);
  last.key.reset();
  last.keys.clear();
  forEachKeyDirective(last.work, [&](const KeyDirective& d) {
    if (!last.key) last.key = trim(d.value);  // keyFromKeyDirective
    if (const auto note = noteNamePattern.match(trimView(d.value))) last.keys.push_back({d, *note});
    return true;
  });
  if (!last.key) last.key = detectKeyFromChordProText(last.work);
  last.mayHaveGrid = hasGridStart(last.work);
  last.layoutTried = false;
  last.laidOut = false;
  known = true;
  return {last, false};
}

}  // namespace

std::string transposeChordProText(std::string_view text, int semitones) {
  if (semitones == 0) return std::string(text);
  auto [prepared, again] = preparedText(text);
  const std::string_view work = prepared.work;
  const KeySpelling spelling = keySpellingFor(prepared.key, semitones);
  if (again && !prepared.layoutTried) layOut(prepared);
  if (prepared.laidOut) return prepared.blocks.restore(renderLayout(prepared.layout, semitones, spelling));

  // Parts that overlap: the key directives first, then the chords and {chord:} directives of that
  // text, then the grids of the result.
  std::string rewritten;
  std::size_t copied = 0;
  if (!prepared.keys.empty()) rewritten.reserve(work.size() + 8 * prepared.keys.size());
  for (const auto& [d, note] : prepared.keys) {
    rewritten.append(work, copied, d.start - copied);
    rewritten += '{';
    rewritten += d.name;
    rewritten += ": ";
    rewritten += transposeNoteName(note.root, semitones, spelling);
    rewritten += note.rest;
    rewritten += '}';
    copied = d.end;
  }
  if (copied > 0) rewritten.append(work, copied);
  std::string out = transposeChordsAndDirectives(copied > 0 ? std::string_view(rewritten) : work, semitones, spelling);
  if (prepared.mayHaveGrid) out = transposeGridBlocks(std::move(out), semitones, spelling);
  return prepared.blocks.restore(std::move(out));
}

}  // namespace qzv::chordpro

namespace qzv::chordpro {

bool isSongContentLine(std::string_view line) {
  const std::string_view t = trimView(line);
  return !t.empty() && !t.starts_with('#') && (!t.starts_with('{') || !t.ends_with('}'));
}

namespace {

const core::Regex& transposeDirectivePattern() {
  // A bare {transpose} (or one with an empty value) goes back to where the song is written.
  static const core::Regex pattern(
      R"(\{(?:transpose\s*:\s*([+-]?\d+)|transpositionLevel\s*:\s*(-?\d+)|(?:transpose|transpositionLevel)\s*:?\s*)\})",
      core::RegexOptions{.caseSensitive = false});
  return pattern;
}

}  // namespace

bool songContentAround(std::string_view text, std::size_t start, std::size_t end) {
  bool before = false, after = false;
  for (const std::string_view line : scan::splitLines(text.substr(0, std::min(start, text.size())))) {
    if ((before = isSongContentLine(line))) break;
  }
  if (!before) return false;
  for (const std::string_view line : scan::splitLines(text.substr(std::min(end, text.size())))) {
    if ((after = isSongContentLine(line))) break;
  }
  return after;
}

std::vector<Modulation> modulationsOf(std::string_view text) {
  std::vector<Modulation> out;
  if (text.find('{') == std::string_view::npos) return out;
  const auto lines = scan::splitLines(text);
  // Whether a content line lies before line n, and after it.
  std::vector<bool> after(lines.size() + 1, false);
  for (std::size_t n = lines.size(); n-- > 0;) after[n] = after[n + 1] || isSongContentLine(lines[n]);
  bool before = false;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string_view line = lines[n];
    if (isSongContentLine(line)) {
      before = true;
      continue;
    }
    if (!before || !after[n + 1] || line.find('{') == std::string_view::npos) continue;
    std::optional<int> steps;
    for (const core::RegexMatch& m : transposeDirectivePattern().allMatches(line)) {
      long long v = 0;
      if (!m.group(1) && !m.group(2)) {
        steps = 0;
      } else if (parseInteger(m.group(1) ? m.text(1) : m.text(2), v)) {
        steps = static_cast<int>(std::clamp(v, -11LL, 11LL));
      }
    }
    if (steps) out.push_back({static_cast<std::size_t>(line.data() - text.data()), *steps});
  }
  return out;
}

std::string withExplicitReturns(std::string_view line) {
  static const core::Regex bare(R"(\{(?:transpose|transpositionLevel)\s*:?\s*\})", core::RegexOptions{.caseSensitive = false});
  if (!bare.hasMatch(line)) return std::string(line);
  return bare.replaceAll(line, "{transpose: 0}");
}

std::string transposeAsPlayed(std::string_view text, int semitones) {
  const auto modulations = modulationsOf(text);
  if (modulations.empty()) return transposeChordProText(text, semitones);
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t from = 0;
  int local = 0;
  for (const Modulation& m : modulations) {
    out += transposeChordProText(text.substr(from, m.lineStart - from), semitones + local);
    from = m.lineStart;
    local = m.steps;
  }
  out += transposeChordProText(text.substr(from), semitones + local);
  return out;
}

}  // namespace qzv::chordpro
