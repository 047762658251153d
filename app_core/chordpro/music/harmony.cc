// Harmony over the quality table: picker choices and labels, scales, diatonic chords,
// substitutions and chord MIDI notes.
#include "chordpro/music/harmony.h"

#include <algorithm>
#include <cctype>

#include "chordpro/music/chord_name.h"
#include "chordpro/music/chord_theory.h"

namespace qzv::chordpro {

std::vector<std::string_view> chordQualityKeys() {
  std::vector<std::string_view> keys;
  for (const ChordQuality& q : chordQualitySuffixes()) keys.push_back(q.id);
  return keys;
}

std::string_view qualityButtonLabel(std::string_view quality) {
  const ChordQuality* q = findChordQuality(quality);
  return q && !q->suffix.empty() ? q->suffix : std::string_view("maj");
}

std::string_view qualityDisplayName(std::string_view quality) {
  const ChordQuality* q = findChordQuality(quality);
  // For an unknown key the result views the caller's own text, so that text must outlive it.
  return q ? q->name : quality;
}

std::string chordNameInNotation(std::string_view name, ChordNotation notation) {
  if (notation == ChordNotation::western) return std::string(name);
  return notationNoteName(name, notation).value_or(std::string(name));
}

const ScaleSpec& scaleSpec(KeyMode mode) {
  // The three arrays run in parallel by degree: index 4 holds step 7, the triad "major" and the
  // seventh chord "7". Static storage keeps the returned reference valid after the call.
  static constexpr ScaleSpec kMajor{{0, 2, 4, 5, 7, 9, 11},
                                    {"major", "minor", "minor", "major", "major", "minor", "dim"},
                                    {"maj7", "min7", "min7", "maj7", "7", "min7", "halfDim7"}};
  static constexpr ScaleSpec kMinor{{0, 2, 3, 5, 7, 8, 10},
                                    {"minor", "dim", "major", "minor", "minor", "major", "major"},
                                    {"min7", "halfDim7", "maj7", "min7", "min7", "maj7", "7"}};
  return mode == KeyMode::major ? kMajor : kMinor;
}

bool isFlatKeyName(std::string_view key) {
  static constexpr std::string_view kFlatKeys[] = {"F", "Bb", "Eb", "Ab", "Db", "Gb", "Cb"};
  return std::find(std::begin(kFlatKeys), std::end(kFlatKeys), key) != std::end(kFlatKeys);
}

std::string_view noteNameInKeySpelling(int pitchClass, std::string_view key) {
  const auto pc = static_cast<std::size_t>(pitchClassMod(pitchClass));
  return isFlatKeyName(key) ? flatNoteNames[pc] : sharpNoteNames[pc];
}

std::vector<DiatonicChord> diatonicChords(std::string_view key, KeyMode mode, bool sevenths) {
  static constexpr std::string_view kNumerals[] = {"I", "II", "III", "IV", "V", "VI", "VII"};
  const int tonic = pitchClassOfNoteName(key);
  if (tonic < 0) return {};
  const ScaleSpec& scale = scaleSpec(mode);
  std::vector<DiatonicChord> out;
  for (std::size_t d = 0; d < 7; ++d) {
    std::string numeral(kNumerals[d]);
    // The numeral follows the triad even when sevenths are asked for, so the halfDim7 on degree 7
    // of C major is still marked "vii°".
    if (scale.triads[d] == "minor" || scale.triads[d] == "dim") {
      for (char& c : numeral) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (scale.triads[d] == "dim") numeral += "\u00B0";
    }
    // The sum may pass 11 and is reduced when named: Bb major's seventh degree is 10 + 11 = 21,
    // then 9, which is A.
    out.push_back({std::string(noteNameInKeySpelling(tonic + scale.steps[d], key)),
                   std::string(sevenths ? scale.sevenths[d] : scale.triads[d]), std::move(numeral)});
  }
  return out;
}

bool isMinorQuality(std::string_view quality) {
  // "halfDim7" needs its own test because it does not start with "dim".
  return quality.starts_with("min") || quality.starts_with("dim") || quality == "halfDim7";
}

namespace {

bool hasInterval(const ChordIntervals& intervals, int semitones) {
  return std::find(intervals.begin(), intervals.end(), semitones) != intervals.end();
}

}  // namespace

std::vector<ChordSubstitution> chordSubstitutions(std::string_view root, std::string_view quality) {
  static constexpr std::string_view kRootNames[] = {"C",  "C#", "D",  "Eb", "E",  "F",
                                                    "F#", "G",  "Ab", "A",  "Bb", "B"};
  const int t = pitchClassOfNoteName(root);
  if (t < 0) return {};
  const ChordIntervals& iv = qualityIntervals(quality);
  // The minor seventh (10) is what parts the major type from the dominants; a major seventh (11)
  // leaves a chord in the major type.
  const bool majorType = hasInterval(iv, 4) && !hasInterval(iv, 10);
  // Covers diminished chords too, as they have a 3 and no 4.
  const bool minorType = hasInterval(iv, 3) && !hasInterval(iv, 4);
  const bool dominant = hasInterval(iv, 4) && hasInterval(iv, 10);
  std::vector<ChordSubstitution> out;
  using R = SubstitutionReason;
  auto add = [&](int p, std::string_view x, R reason) {
    // Compares pitch classes, not spellings, so a chord on Db is not offered back as the same
    // chord on C#.
    if (pitchClassMod(p) == t && x == quality) return;
    ChordSubstitution s{std::string(kRootNames[pitchClassMod(p)]), std::string(x), reason};
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
  };
  if (majorType) {
    add(t + 9, "minor", R::relativeMinor);
    // Only the plain triad is offered added tones; a maj7 chord goes straight on to its parallel
    // minor.
    if (quality == "major") {
      add(t, "maj7", R::majorSeventh);
      add(t, "6", R::addSixth);
      add(t, "add9", R::addNinth);
    }
    add(t, "minor", R::parallelMinor);
  } else if (minorType) {
    add(t + 3, "major", R::relativeMajor);
    if (quality == "minor") {
      add(t, "min7", R::addSeventh);
      add(t, "min6", R::addSixth);
      add(t, "madd9", R::addNinth);
    }
    add(t, "major", R::parallelMajor);
  } else if (!dominant) {
    add(t, "major", R::parallelMajor);
    add(t, "minor", R::parallelMinor);
    // Chords with neither third, such as sus4, leave here and get no secondary dominant.
    return out;
  } else {
    // Six semitones up, the dominant seventh shares the third and seventh: G7 and C#7 both hold B
    // and F.
    add(t + 6, "7", R::tritoneSub);
    add(t, "9", R::dominantNine);
    add(t, "13", R::dominantThirteen);
  }
  // The dominant seventh a fifth above leads back to the chord: for C, 0 + 7 gives G7.
  add(t + 7, "7", R::secondaryDominant);
  return out;
}

std::vector<int> chordMidiNotes(std::string_view root, std::string_view quality,
                                const std::optional<std::string>& bass, int shift) {
  const int pc = pitchClassOfNoteName(root);
  if (pc < 0) return {};
  std::vector<int> notes;
  if (bass && !bass->empty()) {
    // An unreadable bass is dropped and the chord still sounds. E becomes 4 + 36 = 40, below the
    // root octave.
    if (const int b = pitchClassOfNoteName(*bass); b >= 0) notes.push_back(std::clamp(b + shift + 36, 0, 127));
  }
  // Clamping keeps one note per interval, so an extreme shift can repeat 0 or 127 but does not
  // shorten the chord.
  for (const int interval : qualityIntervals(quality)) notes.push_back(std::clamp(interval + pc + shift + 48, 0, 127));
  return notes;
}

}  // namespace qzv::chordpro
