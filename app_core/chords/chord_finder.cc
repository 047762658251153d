// The chord finder: every root and quality scored against the picked pitch classes as bit sets.
#include "chords/chord_finder.h"

#include <algorithm>
#include <array>
#include <bit>

#include "chordpro/music/chord_name.h"
#include "chordpro/music/chord_theory.h"
#include "chordpro/music/tunings.h"
#include "chords/fretboard_math.h"

namespace qzv::chords {

namespace {

// Scores chords against a set of picked notes and keeps the finder's state from which those notes
// come. ChordFinderState is never changed in place: its methods return a new state.
// chordFinderNotes turns a state into notes plus an optional bass, from the chips on the piano and
// from the draft's frets otherwise, and findChordMatches ranks chords for that pair. Notes meet
// chords as 12-bit masks, bit 0 being C, so octaves and repeats drop out before scoring.
constexpr std::array<const char*, 12> kFlatNames = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
// Compared with the quality ids of the chord theory tables for a 12-point bonus; an id spelt
// differently here would just lose the bonus without an error.
constexpr std::array<std::string_view, 16> kCommonQualities = {"major", "minor", "5",   "7",   "maj7", "min7",
                                                               "6",     "min6",  "sus2", "sus4", "dim",  "aug",
                                                               "add9",  "9",     "dim7", "halfDim7"};
constexpr std::size_t kMaxMatches = 8;
constexpr int kMinScore = 250;

std::string_view kindName(ChordMatchKind kind) {
  switch (kind) {
    case ChordMatchKind::exact: return "exact";
    case ChordMatchKind::extraTones: return "extraTones";
    case ChordMatchKind::missingTones: return "missingTones";
    case ChordMatchKind::partial: return "partial";
  }
  return "";
}

}  // namespace

std::string ChordMatch::toString() const {
  return slashChordName(*this) + " (" + std::string(kindName(kind)) + ", " + std::to_string(score) + ")";
}

std::string slashChordName(const ChordMatch& match) {
  // The call returns root and suffix together, as in "C6", so the root is not put in front here.
  std::string name = chordpro::chordSuffixForQuality(match.rootName, match.quality);
  if (match.bassName) name += "/" + *match.bassName;
  return name;
}

// The fold comes before the index, so negative and high numbers work too: -12 and 60 both give
// "C".
std::string finderNoteName(int pitchClass) { return kFlatNames[static_cast<std::size_t>(chordpro::pitchClassMod(pitchClass))]; }

std::vector<ChordMatch> findChordMatches(const std::vector<int>& notes, std::optional<int> bass) {
  unsigned picked = 0;
  // 60 and 72 set the same bit, so together they count as one note and fall under the two-note
  // minimum below.
  for (int n : notes) picked |= 1u << chordpro::pitchClassMod(n);
  const int g = std::popcount(picked);
  if (g < 2) return {};
  const std::optional<int> b = bass ? std::optional<int>(chordpro::pitchClassMod(*bass)) : std::nullopt;

  struct Candidate {
    ChordMatch match;
    std::string name;
  };
  std::vector<Candidate> kept;
  for (int r = 0; r < 12; ++r) {
    for (const chordpro::ChordQuality& q : chordpro::chordQualitySuffixes()) {
      unsigned tones = 0;
      for (int interval : q.intervals) tones |= 1u << chordpro::pitchClassMod(r + interval);
      // e counts the shared tones, f the chord's and g the picked ones; e can exceed neither f nor
      // g, which the branches below rely on.
      const int e = std::popcount(tones & picked);
      if (e < 2) continue;
      const int f = std::popcount(tones);
      ChordMatch m{kFlatNames[static_cast<std::size_t>(r)], std::string(q.id), std::nullopt, ChordMatchKind::partial, 0};
      if (f == g && e == g) {
        m.kind = ChordMatchKind::exact;
        m.score = 1000 - f;
      } else if (e == g) {
        // Every picked note is in the chord and f > g. Notes {0, 4} against C major: 650 - 45 * 1
        // = 605, then +12 as a common quality and -3 for its three intervals make 614.
        m.kind = ChordMatchKind::missingTones;
        m.score = 650 - 45 * (f - g);
      } else if (e == f) {
        m.kind = ChordMatchKind::extraTones;
        m.score = 520 - 45 * (g - f);
      } else {
        // Both sides have tones the other lacks; the kind stays at the partial set above. With e =
        // 2 and f = g = 3 this gives 300 + 40 - 30 - 30 = 280.
        m.score = 300 + 20 * e - 30 * (f - e) - 30 * (g - e);
      }
      if (b) {
        // A root bass earns the most and adds no slash. A bass outside the chord costs points and
        // stays out of the name; only another chord tone becomes the slash bass, so C major over E
        // ends at 997 + 8 + 12 - 3 = 1014.
        if (*b == r) {
          m.score += 60;
        } else if (!(tones & (1u << *b))) {
          m.score -= 25;
        } else {
          m.score += 8;
          m.bassName = kFlatNames[static_cast<std::size_t>(*b)];
        }
      }
      if (std::find(kCommonQualities.begin(), kCommonQualities.end(), q.id) != kCommonQualities.end()) m.score += 12;
      m.score -= static_cast<int>(q.intervals.size());
      // The cut comes after the bass, common-quality and size adjustments, so these can lift a
      // candidate over the limit or push it under.
      if (m.score < kMinScore) continue;
      // Built while m still holds its strings, since the next line moves them away; the sort then
      // reuses the stored name.
      std::string name = slashChordName(m);
      kept.push_back({std::move(m), std::move(name)});
    }
  }
  // std::sort is not stable, so name length and then the name itself settle the order of equal
  // scores.
  std::sort(kept.begin(), kept.end(), [](const Candidate& x, const Candidate& y) {
    if (x.match.score != y.match.score) return x.match.score > y.match.score;
    if (x.name.size() != y.name.size()) return x.name.size() < y.name.size();
    return x.name < y.name;
  });
  std::vector<ChordMatch> out;
  for (std::size_t i = 0; i < kept.size() && i < kMaxMatches; ++i) out.push_back(std::move(kept[i].match));
  return out;
}

ChordFinderState ChordFinderState::open(ChordInstrument instrument, std::string tuningId) {
  return {ChordDiagramDraft::blank("finder", "", instrument, std::move(tuningId)), {}, std::nullopt};
}

ChordFinderState ChordFinderState::togglePitchClass(int pitchClass) const {
  ChordFinderState next = *this;
  const int pc = chordpro::pitchClassMod(pitchClass);
  if (next.pickedPitchClasses.erase(pc) > 0) {
    // Keeps the rule that the bass is one of the picked pitch classes.
    if (next.bassPitchClass == pc) next.bassPitchClass.reset();
  } else {
    next.pickedPitchClasses.insert(pc);
  }
  return next;
}

ChordFinderState ChordFinderState::toggleBass(int pitchClass) const {
  const int pc = chordpro::pitchClassMod(pitchClass);
  if (!pickedPitchClasses.contains(pc)) return *this;
  ChordFinderState next = *this;
  next.bassPitchClass = bassPitchClass == pc ? std::nullopt : std::optional<int>(pc);
  return next;
}

ChordFinderState ChordFinderState::cleared() const {
  return {draft.clear(), {}, std::nullopt};
}

FinderNotes chordFinderNotes(const ChordFinderState& state) {
  if (state.draft.instrument == ChordInstrument::piano) {
    // The set iterates in ascending order, so the notes do not follow the order of the taps.
    return {std::vector<int>(state.pickedPitchClasses.begin(), state.pickedPitchClasses.end()), state.bassPitchClass};
  }
  const chordpro::TuningPreset tuning = chordpro::findTuning(state.draft.tuningId);
  FinderNotes out;
  std::vector<int> frets;
  for (std::size_t i = 0; i < state.draft.frets.size(); ++i) {
    const std::optional<int>& fret = state.draft.frets[i];
    // Unset and muted strings both become -1. The entry is added before the skip below so that
    // frets keeps one element per string and its indexes still match the tuning's open notes.
    frets.push_back(fret && *fret >= 0 ? *fret : -1);
    if (frets.back() < 0 || i >= tuning.openNotes.size()) continue;
    out.notes.push_back(stringPitchClass(state.draft.baseFret, 0, tuning.openNotes[i], frets.back()));
  }
  const std::vector<int> octaves = tuning.stringOctaveShifts.value_or(std::vector<int>{});
  // The bass goes by sounding pitch, with the tuning's octave shifts taken into account, and not
  // simply by the first string that sounds. With no sounding string the bass stays empty.
  if (const auto lowest = lowestSoundingString(state.draft.baseFret, tuning.openNotes, frets, octaves)) {
    const auto i = static_cast<std::size_t>(*lowest);
    out.bass = stringPitchClass(state.draft.baseFret, 0, tuning.openNotes[i], frets[i]);
  }
  return out;
}

}  // namespace qzv::chords
