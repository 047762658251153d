// The fingering being edited in the chord diagram editor and the chord finder: one immutable
// record, replaced as a whole by every interaction.
#include "chords/diagram_draft.h"

#include <algorithm>
#include <span>

#include "chords/fretboard_math.h"
#include "chords/instrument_presets.h"

namespace qzv::chords {

// Creates chord diagram drafts, applies the editor's taps to them and turns them into voicings.
// Each operation works on a copy and returns it; input it refuses gives back an equal draft.
// String frets are rows counted from baseFret, while barreFret is absolute, so stepBaseFret,
// layBarre and barreRowOfDraft convert between the two. The fingers list runs parallel to frets,
// and the taps refit it with fitListLength before indexing into it.
std::vector<int> fitListLength(const std::vector<int>& values, std::size_t length) {
  // Copies no more than the source holds, then pads: {0, 0, 2} fitted to 6 becomes {0, 0, 2, 0, 0,
  // 0}.
  std::vector<int> out(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(std::min(values.size(), length)));
  out.resize(length, 0);
  return out;
}

ChordDiagramDraft ChordDiagramDraft::blank(std::string chordId, std::string chordName, ChordInstrument instrument,
                                           std::string tuningId) {
  ChordDiagramDraft d;
  d.chordId = std::move(chordId);
  d.chordName = std::move(chordName);
  d.instrument = instrument;
  d.tuningId = std::move(tuningId);
  const auto n = static_cast<std::size_t>(instrumentStringCount(instrument));
  d.frets.assign(n, std::nullopt);
  d.fingers.assign(n, 0);
  return d;
}

ChordDiagramDraft ChordDiagramDraft::fromVoicing(std::string chordName, const ChordVoicing& voicing,
                                                 ChordEditMode mode) {
  ChordDiagramDraft d;
  d.mode = mode;
  d.chordId = voicing.chordId;
  d.chordName = std::move(chordName);
  d.instrument = voicing.instrument;
  d.tuningId = voicing.tuningId;
  // Every stored fret becomes a set value, muted -1 included, so a draft opened from a voicing has
  // no unset strings.
  d.frets.assign(voicing.frets.begin(), voicing.frets.end());
  d.fingers = fitListLength(voicing.fingers, voicing.frets.size());
  d.baseFret = voicing.baseFret;
  d.barreStrings = voicing.barreStrings;
  d.barreFret = voicing.barreFret;
  d.sourceVoicingId = voicing.id;
  return d;
}

bool ChordDiagramDraft::hasAnyString() const {
  // Muted (-1) and open (0) strings count as set; only an empty optional does not.
  return std::any_of(frets.begin(), frets.end(), [](const auto& f) { return f.has_value(); });
}

// The base fret and the selected finger are kept.
ChordDiagramDraft ChordDiagramDraft::clear() const {
  if (!hasAnyString() && !barreStrings && !barreFret) return *this;
  ChordDiagramDraft d = withoutBarre();
  d.frets.assign(frets.size(), std::nullopt);
  d.fingers.assign(fingers.size(), 0);
  return d;
}

ChordDiagramDraft ChordDiagramDraft::selectFinger(std::optional<int> finger) const {
  if (finger && (*finger < 1 || *finger > 4)) return *this;
  if (finger == selectedFinger) return *this;
  ChordDiagramDraft d = *this;
  d.selectedFinger = finger;
  return d;
}

ChordDiagramDraft ChordDiagramDraft::stepBaseFret(int delta) const {
  // Clamping comes before the comparison, so a step beyond 1 or 20 that moves nothing returns the
  // draft unchanged.
  const int next = std::clamp(baseFret + delta, 1, 20);
  if (next == baseFret) return *this;
  ChordDiagramDraft d = *this;
  if (barreFret) {
    // The barre keeps its row while the window moves: barre 3 at base 3 is row 1, and at base 4
    // that row is fret 4. A barre fret of 0 or less is not shifted.
    const int relative = *barreFret > 0 ? *barreFret - baseFret + 1 : *barreFret;
    d.barreFret = relative > 0 ? relative + next - 1 : relative;
  }
  d.baseFret = next;
  return d;
}

// Strings and fret are reset together, since other functions here test one or the other to tell
// whether there is a barre.
ChordDiagramDraft ChordDiagramDraft::withoutBarre() const {
  ChordDiagramDraft d = *this;
  d.barreStrings.reset();
  d.barreFret.reset();
  return d;
}

ChordVoicing ChordDiagramDraft::toVoicing(std::string id) const {
  ChordVoicing v;
  v.id = std::move(id);
  v.chordId = chordId;
  v.instrument = instrument;
  v.tuningId = tuningId;
  v.frets.reserve(frets.size());
  // Unset and open strings become the same here, so a draft reopened from this voicing shows unset
  // strings as open. Muted strings stay -1.
  for (const auto& f : frets) v.frets.push_back(f.value_or(0));
  v.fingers = fingers;
  v.baseFret = baseFret;
  v.barreStrings = barreStrings;
  v.barreFret = barreFret;
  v.isUserCreated = true;
  v.sortOrder = 999;
  return v;
}

// Fingers {0, 1, 2, 0, 3, 0} give 4, and {1, 0, 3} give 2.
int firstFreeFinger(const std::vector<int>& fingers) {
  for (int finger = 1; finger <= 4; ++finger) {
    if (std::find(fingers.begin(), fingers.end(), finger) == fingers.end()) return finger;
  }
  return 4;
}

std::optional<int> barreRowOfDraft(const ChordDiagramDraft& draft) {
  if (!draft.barreFret) return std::nullopt;
  const int fret = *draft.barreFret;
  // The shared conversion works on lists, so the single fret is passed as a span of one. Fret 4 at
  // base fret 3 is row 2.
  return relativeFretRows(std::span<const int>(&fret, 1), draft.baseFret).front();
}

namespace {

bool validString(const ChordDiagramDraft& draft, int string) {
  return string >= 0 && static_cast<std::size_t>(string) < draft.frets.size();
}

bool isBarreString(const ChordDiagramDraft& draft, int string) {
  return draft.barreStrings &&
         std::find(draft.barreStrings->begin(), draft.barreStrings->end(), string) != draft.barreStrings->end();
}

// Checks the range again because selectedFinger is a public field that can be set without
// selectFinger.
int chosenFinger(const ChordDiagramDraft& draft, int fallback) {
  return draft.selectedFinger && *draft.selectedFinger >= 1 && *draft.selectedFinger <= 4 ? *draft.selectedFinger
                                                                                         : fallback;
}

}  // namespace

ChordDiagramDraft setStringFret(const ChordDiagramDraft& draft, int string, int row) {
  if (!validString(draft, string)) return draft;
  row = std::clamp(row, 1, 5);
  ChordDiagramDraft d = draft;
  d.fingers = fitListLength(d.fingers, d.frets.size());
  const auto i = static_cast<std::size_t>(string);
  // An unset string never equals a row, so only a second tap on the same cell clears it.
  if (d.frets[i] == row) {
    d.frets[i].reset();
    d.fingers[i] = 0;
  } else {
    d.frets[i] = row;
    d.fingers[i] = chosenFinger(draft, firstFreeFinger(d.fingers));
  }
  // With a barre at row 2, tapping one of its strings at row 4 ends the barre, and so does tapping
  // it at row 2, which unsets the string.
  if (isBarreString(draft, string) && d.frets[i] != barreRowOfDraft(draft)) return d.withoutBarre();
  return d;
}

ChordDiagramDraft toggleOpenMuted(const ChordDiagramDraft& draft, int string) {
  if (!validString(draft, string)) return draft;
  ChordDiagramDraft d = draft;
  d.fingers = fitListLength(d.fingers, d.frets.size());
  const auto i = static_cast<std::size_t>(string);
  // Unset and open go to muted; muted and fretted go to open. An unset string therefore needs two
  // taps to become open.
  d.frets[i] = !d.frets[i] || *d.frets[i] == 0 ? -1 : 0;
  d.fingers[i] = 0;
  // Neither open nor muted is a barre row, so no comparison of rows is needed here.
  if (isBarreString(draft, string)) return d.withoutBarre();
  return d;
}

ChordDiagramDraft layBarre(const ChordDiagramDraft& draft, std::vector<int> strings, int row) {
  if (strings.size() < 2) return draft;
  std::sort(strings.begin(), strings.end());
  // All strings are checked before the copy is changed, so one bad index refuses the whole barre.
  for (const int s : strings) {
    if (!validString(draft, s)) return draft;
  }
  row = std::clamp(row, 1, 5);
  const int finger = chosenFinger(draft, 1);
  ChordDiagramDraft d = draft;
  d.fingers = fitListLength(d.fingers, d.frets.size());
  for (const int s : strings) {
    const auto i = static_cast<std::size_t>(s);
    // Muted (-1) and open (0) are below any row, so they are barred like unset strings. With row
    // 2, a string at row 3 keeps its fret and finger but still belongs to barreStrings.
    if (!d.frets[i] || *d.frets[i] <= row) {
      d.frets[i] = row;
      d.fingers[i] = finger;
    }
  }
  // Moved only after the loop, which still reads the list.
  d.barreStrings = std::move(strings);
  // Row 2 at base fret 3 is stored as absolute fret 4.
  d.barreFret = row + d.baseFret - 1;
  return d;
}

}  // namespace qzv::chords
