// Piano voicings of a chord, computed on demand: root position, a shell voicing (bass, third and
// seventh) and a drop-2 voicing.
#include "chords/piano_voicings.h"

#include <algorithm>

#include "chordpro/music/chord_name.h"
#include "chordpro/music/chord_theory.h"
#include "chordpro/music/notes.h"

namespace qzv::chords {

using chordpro::pitchClassMod;

// Turns a chord's note names into up to three sets of MIDI notes. Names become pitch classes,
// these become intervals above the root, and the intervals are stacked from 60 plus the root over
// a bass in the octave from 48. The shell picks two tones from the pitch classes instead, and
// drop-2 chooses its own lower bass. The wrapper at the end stores the notes in the `frets` of a
// piano `ChordVoicing`, which is how they reach the code shared with fretted instruments.
std::vector<int> chordIntervalsFromNotes(std::string_view quality, int rootPitchClass,
                                         std::span<const int> pitchClasses) {
  const std::set<int> set(pitchClasses.begin(), pitchClasses.end());
  // Equal counts plus every interval being present make the match exact. A full C maj9 keeps its
  // ninth as 14, while C, E and D alone fail the count and fall through to 0, 2, 4.
  if (const auto* q = chordpro::findChordQuality(quality); q && q->intervals.size() == set.size()) {
    const bool matches = std::all_of(q->intervals.begin(), q->intervals.end(),
                                     [&](int i) { return set.count(pitchClassMod(i + rootPitchClass)) > 0; });
    if (matches) return std::vector<int>(q->intervals.begin(), q->intervals.end());
  }
  std::set<int> intervals;
  for (const int pc : set) intervals.insert(pitchClassMod(pc - rootPitchClass));
  return std::vector<int>(intervals.begin(), intervals.end());
}

// Both tones are found by trying intervals in order of preference and taking the first that the
// chord contains.
std::optional<std::pair<int, int>> shellTones(std::string_view quality, int rootPitchClass,
                                              const std::set<int>& pitchClassSet) {
  auto firstIn = [&](std::initializer_list<int> tries) -> std::optional<int> {
    for (const int i : tries) {
      const int pc = pitchClassMod(rootPitchClass + i);
      if (pitchClassSet.count(pc)) return pc;
    }
    return std::nullopt;
  };
  // Nine semitones count as a seventh only for dim7; in other qualities that tone is not accepted,
  // so no shell results from it.
  const auto seventh = quality == "dim7" ? firstIn({9}) : firstIn({10, 11});
  if (!seventh) return std::nullopt;
  // A suspended fourth or second stands in when there is no major or minor third.
  const auto third = firstIn({4, 3, 5, 2});
  if (!third) return std::nullopt;
  return std::pair{*third, *seventh};
}

// Reduces the chord to four upper tones, lowers the second highest by an octave and puts a bass
// beneath. For C major, 60, 64, 67 gain 72, then 67 drops to 55, and the bass lands on 36: 36, 55,
// 60, 64, 72.
std::vector<int> dropTwoVoicing(std::span<const int> intervals, int rootPitchClass, int bassPitchClass) {
  std::vector<int> tones(intervals.begin(), intervals.end());
  std::vector<int> leaveOut;
  // The root may go first only when the bass already plays it; under another bass it would
  // otherwise vanish from the chord.
  if (bassPitchClass == rootPitchClass) leaveOut.push_back(0);
  for (const int i : {7, 17, 14}) leaveOut.push_back(i);
  for (const int candidate : leaveOut) {
    // Tones are dropped one at a time and only while more than four remain. Five tones 0, 4, 7,
    // 11, 14 over their own root lose just the 0.
    if (tones.size() <= 4) break;
    if (const auto it = std::find(tones.begin(), tones.end(), candidate); it != tones.end()) tones.erase(it);
  }
  while (tones.size() > 4) tones.erase(tones.begin() + 1);
  std::vector<int> notes;
  // Extensions are folded into the root's octave here, so 14 becomes 2 and the lowering step works
  // on a close-position chord.
  for (const int t : tones) notes.push_back(60 + rootPitchClass + pitchClassMod(t));
  if (notes.size() < 4) notes.push_back(72 + rootPitchClass);
  std::sort(notes.begin(), notes.end());
  if (notes.size() >= 3) {
    notes[notes.size() - 2] -= 12;
    std::sort(notes.begin(), notes.end());
  }
  const int top = notes.front() - 12;
  // Finds the nearest bass note at least an octave below the lowest tone: from 55, top is 43, and
  // a C bass takes off 7 to reach 36.
  const int bass = top - pitchClassMod(top - bassPitchClass);
  notes.insert(notes.begin(), bass);
  return notes;
}

std::vector<PianoVoicing> pianoChordVoicings(const ChordRecord& chord, const std::optional<std::string>& bassNote) {
  const int root = chordpro::pitchClassOfNoteName(chord.root);
  std::vector<int> pcs;
  for (const auto& name : chord.noteNames) {
    if (const int pc = chordpro::pitchClassOfNoteName(name); pc >= 0) pcs.push_back(pc);
  }
  if (pcs.empty()) return {};
  // A chord whose root has no pitch class is placed from its first readable tone.
  const int rootPc = root >= 0 ? root : pcs.front();
  int bass = rootPc;
  if (bassNote && !bassNote->empty()) {
    if (const int pc = chordpro::pitchClassOfNoteName(*bassNote); pc >= 0) bass = pc;
  }
  const int bassMidi = bass + 48;
  const auto intervals = chordIntervalsFromNotes(chord.quality, rootPc, pcs);

  std::vector<PianoVoicing> out;
  std::vector<int> rootPosition{bassMidi};
  for (const int i : intervals) rootPosition.push_back(60 + rootPc + i);
  out.push_back({std::move(rootPosition), pcs, PianoVoicingKind::root});
  // The shell's values are pitch classes, not intervals, so each is placed from 60 on its own. In
  // F7 the third is 69 and the seventh 63, below it.
  if (const auto shell = shellTones(chord.quality, rootPc, std::set<int>(pcs.begin(), pcs.end()))) {
    out.push_back({{bassMidi, 60 + shell->first, 60 + shell->second}, pcs, PianoVoicingKind::shell});
  }
  out.push_back({dropTwoVoicing(intervals, rootPc, bass), pcs, PianoVoicingKind::drop2});
  return out;
}

ChordVoicing pianoVoicingRecord(const PianoVoicing& voicing, std::string_view chordSymbol, std::string_view root,
                                std::string_view quality) {
  // The kind's number goes into both the id and the sort order, so reordering the enum would
  // change the ids.
  const int kind = static_cast<int>(voicing.kind);
  ChordVoicing v;
  v.id = "piano_" + std::string(chordSymbol) + "_" + std::to_string(kind);
  v.chordId = std::string(root) + "_" + std::string(quality);
  v.instrument = ChordInstrument::piano;
  v.tuningId = "piano";
  v.frets = voicing.notes;
  v.baseFret = 0;
  v.sortOrder = kind;
  return v;
}

}  // namespace qzv::chords
