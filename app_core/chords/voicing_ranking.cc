// How the voicing list of a chord is narrowed and ordered.
#include "chords/voicing_ranking.h"

#include <algorithm>

#include "chordpro/music/chord_theory.h"
#include "chordpro/music/notes.h"
#include "chords/fretboard_math.h"
#include "chords/fretted_voicings.h"

namespace qzv::chords {

using chordpro::pitchClassMod;

namespace {

// Frets are stored relative to baseFret, where 1 is baseFret itself: 3 with baseFret 3 is pressed
// at 5. Open and muted strings both give 0, so callers must rule out muted ones first.
int pressedFret(const ChordVoicing& v, std::size_t i) { return v.frets[i] > 0 ? v.frets[i] + v.baseFret - 1 : 0; }

// Takes the first string by index that is not muted, whatever its pitch, and adds no capo.
std::optional<int> lowestStringPitchClass(const ChordVoicing& v, std::span<const int> tuning) {
  const std::size_t n = std::min(v.frets.size(), tuning.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (v.frets[i] >= 0) return pitchClassMod(tuning[i] + pressedFret(v, i));
  }
  return std::nullopt;
}

}  // namespace

// A shape with every string muted passes, and strings beyond the shorter of frets and tuning are
// not looked at.
bool soundsOnlyChordTones(const ChordVoicing& v, std::span<const int> tuning, const std::set<int>& chordSet) {
  const std::size_t n = std::min(v.frets.size(), tuning.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (v.frets[i] < 0) continue;
    if (!chordSet.count(pitchClassMod(tuning[i] + pressedFret(v, i)))) return false;
  }
  return true;
}

// Unlike rankVoicings, this takes no account of the root in the bass. Each test decides only when
// those before it tie.
int compareChordVoicings(const ChordVoicing& a, const ChordVoicing& b, std::span<const int> tuning,
                         const std::set<int>& chordSet) {
  if (a.isFavorite != b.isFavorite) return a.isFavorite ? -1 : 1;
  const bool aTones = soundsOnlyChordTones(a, tuning, chordSet);
  if (aTones != soundsOnlyChordTones(b, tuning, chordSet)) return aTones ? -1 : 1;
  // A stored shape's place among its chord's shapes (the seed's standard shape first, or where the
  // user moved one) goes before the score: the stored places are what the chord library keeps.
  if (a.sortOrder != b.sortOrder) return a.sortOrder < b.sortOrder ? -1 : 1;
  const int byScore = playabilityScore(a) - playabilityScore(b);
  return byScore < 0 ? -1 : byScore > 0 ? 1 : 0;
}

// An open string of 40 fretted at 3 with capo 2 sounds 45, pitch class 9.
std::optional<int> soundingBassPitchClass(const ChordVoicing& voicing, std::span<const int> tuning, int capo) {
  const auto string = lowestSoundingString(voicing.baseFret, tuning, voicing.frets);
  if (!string) return std::nullopt;
  const auto i = static_cast<std::size_t>(*string);
  return pitchClassMod(tuning[i] + pressedFret(voicing, i) + capo);
}

std::vector<ChordVoicing> diagramVoicingsForChord(std::vector<ChordVoicing> voicings, int capo,
                                                  std::string_view shapeRoot, ChordInstrument instrument,
                                                  std::string_view quality, const std::optional<std::string>& bass,
                                                  const TuningPreset& tuning, int limit) {
  if (!bass || bass->empty()) return voicings;
  const int bassClass = chordpro::pitchClassOfNoteName(*bass);
  if (bassClass < 0) return voicings;
  auto keepBass = [&](const std::vector<ChordVoicing>& list) {
    std::vector<ChordVoicing> kept;
    for (const auto& v : list) {
      // A shape with no sounding bass gives none, which never equals bassClass, so it is dropped.
      if (soundingBassPitchClass(v, tuning.openNotes, capo) == bassClass) kept.push_back(v);
    }
    return kept;
  };
  auto kept = keepBass(voicings);
  if (kept.empty()) {
    // The generator is given no capo, so the bass is shifted by it before it joins the allowed
    // notes of the shape's chord.
    const std::string shifted = chordpro::shiftRootNote(*bass, capo);
    std::set<int> allowedSet;
    for (const int pc : chordpro::chordPitchClasses(shapeRoot, quality)) allowedSet.insert(pc);
    if (const int pc = chordpro::pitchClassOfNoteName(shifted); pc >= 0) allowedSet.insert(pc);
    const std::vector<int> allowed(allowedSet.begin(), allowedSet.end());
    // Filtered again because an allowed bass need not be the lowest note; limit applies before
    // this, so fewer shapes may remain.
    kept = keepBass(generateFrettedVoicings(std::string(shapeRoot) + "_" + std::string(quality), allowed, instrument,
                                            shapeRoot, tuning, limit));
  }
  return kept.empty() ? voicings : kept;
}

std::vector<ChordVoicing> markFavouriteVoicings(std::vector<ChordVoicing> voicings,
                                                const std::set<std::string, std::less<>>& favourites) {
  if (favourites.empty()) return voicings;
  for (auto& v : voicings) {
    // A mark already set stays, even when the id is not in the set. The ranking reads this mark,
    // so it has to be set before sorting to count.
    if (!v.isFavorite && favourites.count(v.id)) v.isFavorite = true;
  }
  return voicings;
}

// For frets -1 3 2 0 1 0 at baseFret 1 the cost is 8 for the muted string, -40 for the open
// position, 10 for the span of 2 and 3 for baseFret, so -19. Open strings do not widen the span.
int playabilityScore(const ChordVoicing& v) {
  int muted = 0, fretted = 0, lo = 0, hi = 0;
  bool open = false;
  for (const int f : v.frets) {
    if (f == -1) ++muted;
    if (f == 0) open = true;
    if (f > 0) {
      lo = fretted ? std::min(lo, f) : f;
      hi = fretted ? std::max(hi, f) : f;
      ++fretted;
    }
  }
  int cost = 8 * muted;
  if (v.baseFret == 1 && open) cost -= 40;
  if (fretted) cost += 5 * (hi - lo);
  cost += 3 * v.baseFret;
  if (v.barreStrings && v.barreStrings->size() > 1) cost += v.baseFret > 7 ? 20 : 10;
  return cost;
}

void rankVoicings(std::vector<ChordVoicing>& voicings, ChordInstrument instrument, std::span<const int> tuning,
                  const std::set<int>& chordSet, int rootClass) {
  // The default comparison goes through the fields in their declared order, so moving a field
  // changes the ranking. The flags are negated because false sorts before true.
  struct Rank {
    bool notFavourite, foreignTone, rootNotInBass;
    int sortOrder;  // a stored shape's place among its chord's shapes (the seed's standard shape first)
    int cost;
    auto operator<=>(const Rank&) const = default;
  };
  // When the rule is off, rootNotInBass is false for each shape and decides nothing.
  const bool bassRule = instrument != ChordInstrument::ukulele && rootClass >= 0;
  std::vector<std::pair<Rank, std::size_t>> ranks;
  ranks.reserve(voicings.size());
  for (std::size_t i = 0; i < voicings.size(); ++i) {
    const auto& v = voicings[i];
    ranks.push_back({{!v.isFavorite, !soundsOnlyChordTones(v, tuning, chordSet),
                      bassRule && lowestStringPitchClass(v, tuning) != rootClass, v.sortOrder, playabilityScore(v)},
                     i});
  }
  // Stable, so shapes with equal ranks keep the order they came in. Only ranks and indices are
  // sorted; each voicing is then moved once.
  std::stable_sort(ranks.begin(), ranks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ChordVoicing> sorted;
  sorted.reserve(voicings.size());
  for (const auto& [rank, i] : ranks) sorted.push_back(std::move(voicings[i]));
  voicings = std::move(sorted);
}

}  // namespace qzv::chords
