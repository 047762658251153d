// The chord library's theory over the quality table: printable chord names, spelt chord tones,
// pitch classes, enharmonic spellings of roots and chord ids, and roots shifted for capo shapes.
#include "chordpro/music/chord_theory.h"

#include <array>
#include <utility>

#include "chordpro/music/chord_name.h"
#include "chordpro/music/notes.h"

namespace qzv::chordpro {

namespace {

// Turns a root and a quality id into printable names, spelt notes and pitch classes, working on
// semitones modulo 12. A chord tone is spelt by letter first: its interval gives a scale degree,
// the degree gives a letter counted from the root's letter, and the accidental is what remains
// between that letter and the target pitch. Where that gives no single accidental, the flat or
// sharp name list answers instead.
constexpr std::string_view kLetters = "CDEFGAB";
constexpr std::array<int, 7> kNaturals = {0, 2, 4, 5, 7, 9, 11};

}  // namespace

bool isFlatRoot(std::string_view root) {
  for (const std::string_view r : {"F", "Bb", "Eb", "Ab", "Db", "Gb", "Cb"}) {
    if (r == root) return true;
  }
  return false;
}

std::string chordSuffixForQuality(std::string_view root, std::string_view quality) {
  std::string out(root);
  out += suffixOfQuality(quality).value_or(quality);
  return out;
}

std::string noteNameInKey(int pitchClass, std::string_view root) {
  const int pc = pitchClassMod(pitchClass);
  return std::string(isFlatRoot(root) ? flatNoteNames[pc] : sharpNoteNames[pc]);
}

std::optional<int> scaleDegreeOfInterval(int interval, std::string_view quality) {
  // Must come before the switch, which would make 9 a sixth.
  if (interval == 9 && quality == "dim7") return 7;
  switch (interval) {
    case 0: return 1;
    // 13 and 15 are the altered ninths and take the ninth's letter: over C, 15 is spelt D#, while
    // 3 counts as a third and gives Eb.
    case 2: case 13: case 14: case 15: return 2;
    case 3: case 4: return 3;
    case 5: case 17: case 18: return 4;
    case 6: case 7: case 8: return 5;
    case 9: case 20: case 21: return 6;
    case 10: case 11: return 7;
    default: return std::nullopt;
  }
}

std::string spellChordTone(std::string_view root, int rootPitchClass, int interval, std::string_view quality) {
  const int target = pitchClassMod(rootPitchClass + interval);
  const auto degree = scaleDegreeOfInterval(interval, quality);
  // Calling front() on an empty view is undefined, so an empty root is sent to the fallback
  // through npos.
  const std::size_t letterIndex = root.empty() ? std::string_view::npos : kLetters.find(root.front());
  if (!degree || letterIndex == std::string_view::npos) return noteNameInKey(target, root);
  // Degree 1 is the root's own letter, hence the minus one. For F# and degree 7, (3 + 7 - 1) % 7 =
  // 2, the letter E.
  const std::size_t letter = (letterIndex + static_cast<std::size_t>(*degree) - 1) % 7;
  int offset = pitchClassMod(target - kNaturals[letter]);
  // Folds 7..11 into -5..-1 so that flats show as negative: for the root Cb, 11 - 0 = 11 becomes
  // -1.
  if (offset > 6) offset -= 12;
  std::string out(1, kLetters[letter]);
  if (offset == 0) return out;
  if (offset == 1) return out + '#';
  if (offset == -1) return out + 'b';
  // Two or more semitones off the letter: the seventh of C dim7 has target 9 against B at 11,
  // offset -2, and is named A.
  return std::string(offset < 0 ? flatNoteNames[target] : sharpNoteNames[target]);
}

std::vector<std::string> chordNoteNames(std::string_view root, std::string_view quality) {
  const int pc = pitchClassOfNoteName(root);
  if (pc < 0) return {};
  const ChordIntervals& intervals = qualityIntervals(quality);
  std::vector<std::string> out;
  out.reserve(intervals.size());
  for (const int i : intervals) out.push_back(spellChordTone(root, pc, i, quality));
  return out;
}

std::vector<int> chordPitchClasses(std::string_view root, std::string_view quality) {
  const int pc = pitchClassOfNoteName(root);
  if (pc < 0) return {};
  const ChordIntervals& intervals = qualityIntervals(quality);
  std::vector<int> out;
  out.reserve(intervals.size());
  for (const int i : intervals) out.push_back(pitchClassMod(pc + i));
  return out;
}

std::vector<std::string> chordIdVariants(std::string_view chordId) {
  std::vector<std::string> out{std::string(chordId)};
  const std::size_t i = chordId.find('_');
  if (i == std::string_view::npos || i == 0) return out;
  const std::string_view root = chordId.substr(0, i);
  const std::string_view rest = chordId.substr(i + 1);
  for (const std::string& s : enharmonicSpellings(root)) {
    if (s != root) out.push_back(s + "_" + std::string(rest));
  }
  return out;
}

std::string shiftRootNote(std::string_view root, int semitones) {
  std::string name = preferredSpelling(root);
  // A zero shift still respells the root, so Db comes back as C#.
  if (semitones == 0) return name;
  const int pc = pitchClassOfNoteName(name);
  if (pc < 0) return name;
  // The modulo takes negative and large shifts: C by -14 gives 14, then 2, which is D.
  return preferredSpelling(sharpNoteNames[pitchClassMod(pc - semitones)]);
}

}  // namespace qzv::chordpro
