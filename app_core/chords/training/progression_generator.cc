// Generated progressions and suggested chords.
#include "chords/training/progression_generator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <set>
#include <utility>

#include "chordpro/music/chord_name.h"
#include "chordpro/music/chord_theory.h"
#include "chordpro/music/harmony.h"
#include "chordpro/music/key_detection.h"
#include "chordpro/music/notes.h"

namespace qzv::chords {

namespace {

using G = ProgressionGenre;

// A step written as its degree, a leading "b" for an offset of -1, ":role" unless automatic and
// "/beats" unless 4 ("b7:major", "1:dom7/8").
ProgressionStep parseStep(std::string_view text) {
  ProgressionStep step;
  if (text.starts_with('b')) {
    step.offset = -1;
    text.remove_prefix(1);
  }
  // One digit is read, so there must be at least one character left here. generateSectionChords
  // uses the degree less one as an index into the scale, which calls for 1 to 7.
  step.degree = text.front() - '0';
  text.remove_prefix(1);
  // The beats are cut off before the role is compared, because the role tests match the whole
  // rest. "1:dom7/8" has ":dom7/8" left here, which gives 8 beats and then ":dom7".
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    step.beats = std::atoi(std::string(text.substr(slash + 1)).c_str());
    text = text.substr(0, slash);
  }
  // Text that matches none of the three leaves the role as the step was created with; a misspelt
  // role is not reported.
  if (text == ":dom7") step.role = ProgressionRole::dom7;
  if (text == ":major") step.role = ProgressionRole::major;
  if (text == ":minor") step.role = ProgressionRole::minor;
  return step;
}

ProgressionTemplate makeTemplate(G genre, bool isMinor, double weight, std::string_view steps) {
  ProgressionTemplate t{genre, isMinor, weight, {}};
  std::size_t i = 0;
  while (i < steps.size()) {
    // After the last step find() returns npos, which min() turns into the end of the text. Steps
    // must be parted by exactly one blank, as a second one would pass an empty step to parseStep.
    const std::size_t end = std::min(steps.find(' ', i), steps.size());
    t.steps.push_back(parseStep(steps.substr(i, end - i)));
    i = end + 1;
  }
  return t;
}

const std::vector<ProgressionTemplate>& templates() {
  // Built once, on the first call, and not deleted, so references and spans into the table hold
  // until the program ends. A weight counts only against the other templates of the same candidate
  // list.
  static const auto* all = new std::vector<ProgressionTemplate>{
      makeTemplate(G::pop, false, 5, "1 5 6 4"),
      makeTemplate(G::pop, false, 3, "6 4 1 5"),
      makeTemplate(G::pop, false, 2, "1 6 4 5"),
      makeTemplate(G::pop, false, 1, "1 4 5 4"),
      makeTemplate(G::pop, true, 3, "1 6 3 7"),
      makeTemplate(G::pop, true, 2, "1 7 6 7"),
      makeTemplate(G::rock, false, 4, "1 b7:major 4 1"),
      makeTemplate(G::rock, false, 2, "1 4 5"),
      makeTemplate(G::rock, false, 1, "1 5 6 4"),
      makeTemplate(G::rock, true, 3, "1 6 7 1"),
      makeTemplate(G::rock, true, 2, "1 7 6 5:dom7"),
      makeTemplate(G::blues, false, 5,
                   "1:dom7 1:dom7 1:dom7 1:dom7 4:dom7 4:dom7 1:dom7 1:dom7 5:dom7 4:dom7 1:dom7 5:dom7"),
      makeTemplate(G::blues, false, 3, "1:dom7 4:dom7 1:dom7 5:dom7"),
      makeTemplate(G::blues, true, 4, "1 4 1 5:dom7"),
      makeTemplate(G::jazz, false, 5, "2 5 1/8"),
      makeTemplate(G::jazz, false, 3, "2 5 1 6"),
      makeTemplate(G::jazz, false, 2, "3 6:dom7 2 5"),
      makeTemplate(G::jazz, true, 3, "2 5:dom7 1/8"),
      makeTemplate(G::folk, false, 4, "1 4 1 5"),
      makeTemplate(G::folk, false, 3, "1 5 4 1"),
      makeTemplate(G::folk, false, 2, "6 4 1 5"),
      makeTemplate(G::folk, true, 3, "1 7 6 7"),
      makeTemplate(G::folk, true, 2, "1 4 1 5:dom7"),
      makeTemplate(G::funk, false, 3, "1:dom7/8 1:dom7/8"),
      makeTemplate(G::funk, false, 2, "2 5"),
      makeTemplate(G::funk, true, 3, "1/8 1/8"),
      makeTemplate(G::funk, true, 2, "1 4"),
      makeTemplate(G::country, false, 4, "1 4 5 1"),
      makeTemplate(G::country, false, 2, "1 5 6 4"),
      makeTemplate(G::country, true, 2, "1 6 7 1"),
      makeTemplate(G::country, true, 2, "1 4 5:dom7 1"),
  };
  return *all;
}

bool hasInterval(const chordpro::ChordIntervals& iv, int semitones) {
  return std::find(iv.begin(), iv.end(), semitones) != iv.end();
}

bool moodIsDark(ProgressionMood mood) {
  return mood == ProgressionMood::sad || mood == ProgressionMood::dreamy || mood == ProgressionMood::dark;
}

}  // namespace

std::span<const ProgressionTemplate> progressionTemplates() { return templates(); }

std::vector<ProgressionTemplate> templatesForGenre(ProgressionGenre genre, bool isMinor) {
  std::vector<ProgressionTemplate> ofGenre, matching;
  for (const ProgressionTemplate& t : templates()) {
    if (t.genre != genre) continue;
    ofGenre.push_back(t);
    if (t.isMinor == isMinor) matching.push_back(t);
  }
  // The other mode is better than an empty list, which pickWeightedTemplate cannot handle. At
  // present every genre has templates in both modes, so this matters once a genre is entered with
  // only one.
  return matching.empty() ? ofGenre : matching;
}

double moodTemplateFactor(const ProgressionTemplate& tmpl, ProgressionMood mood) {
  // Darker moods favour templates that start away from the first degree; the others favour those
  // with a fifth degree in them. The factor shifts the odds but rules no template out.
  if (moodIsDark(mood)) return !tmpl.steps.empty() && tmpl.steps.front().degree == 1 ? 1.0 : 1.3;
  const bool hasFive = std::any_of(tmpl.steps.begin(), tmpl.steps.end(), [](const auto& s) { return s.degree == 5; });
  return hasFive ? 1.4 : 1.0;
}

// The candidates must not be empty. The result refers into that vector, so it lives no longer than
// the vector does.
const ProgressionTemplate& pickWeightedTemplate(const std::vector<ProgressionTemplate>& candidates,
                                                ProgressionMood mood, ProgressionRandom& random) {
  std::vector<double> weights;
  double total = 0;
  for (const auto& t : candidates) {
    weights.push_back(t.weight * moodTemplateFactor(t, mood));
    total += weights.back();
  }
  if (total <= 0) return candidates.front();
  // Walks through the weights until the drawn share is used up. For major rock in a happy mood
  // they are 4, 2 * 1.4 = 2.8 and 1 * 1.4 = 1.4, together 8.2; a draw of 0.6 gives 4.92, leaves
  // 0.92 after the first template and so picks the second.
  double x = random.nextDouble() * total;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    x -= weights[i];
    if (x <= 0) return candidates[i];
  }
  // Rounding in the subtractions can leave x just above zero after the last weight.
  return candidates.back();
}

std::string colourChordQuality(const std::string& q, const ProgressionStep& step, const ProgressionRequest& request,
                               ProgressionRandom& random) {
  const auto& iv = chordpro::qualityIntervals(q);
  // Qualities are judged by their intervals in semitones and not by their names: 4 is the major
  // third, 3 the minor third, 10 the minor seventh, and 6 without 7 a diminished fifth.
  const bool majorThird = hasInterval(iv, 4);
  const bool minorThird = hasInterval(iv, 3);
  const bool dominant = majorThird && hasInterval(iv, 10);
  const bool diminishedFifth = hasInterval(iv, 6) && !hasInterval(iv, 7);
  // Simple requests and chords with a diminished fifth keep their quality, whatever the mood, and
  // use up no random draw.
  if (request.complexity == ProgressionComplexity::simple || diminishedFifth) return q;
  // Complex jazz is settled here, before the mood is looked at, so the mood only affects its
  // choice of template.
  if (request.complexity == ProgressionComplexity::complex && request.genre == ProgressionGenre::jazz) {
    // A dominant chord has a major third too, so it has to be tested first, or it would become
    // maj9 and lose its minor seventh.
    if (dominant) return random.coinFlip() ? "13" : "9";
    if (majorThird) return "maj9";
    if (minorThird) return "min9";
    return q;
  }
  switch (request.mood) {
    case ProgressionMood::happy:
      if (!dominant && majorThird) return random.coinFlip() ? "6" : "add9";
      return q;
    case ProgressionMood::sad:
      if (minorThird) return random.coinFlip() ? "min9" : "min7";
      return q;
    case ProgressionMood::powerful:
      // Both results have no third, so major and minor chords on the first and fourth degree come
      // out alike. Dominants are left as they are.
      if ((step.degree == 1 || step.degree == 4) && !dominant) return random.coinFlip() ? "5" : "sus4";
      return q;
    case ProgressionMood::dreamy:
      if (dominant) return "9";
      if (majorThird) return random.coinFlip() ? "maj9" : "add9";
      if (minorThird) return "min9";
      return q;
    case ProgressionMood::dark:
      if (minorThird) return "min7";
      return q;
    case ProgressionMood::uplifting:
      // Returning early keeps the dominant's minor seventh, which maj7 or add9 below would take
      // away.
      if (dominant) return q;
      if (majorThird) return random.coinFlip() ? "add9" : "maj7";
      if (minorThird) return "min7";
      return q;
  }
  return q;
}

std::vector<ProgressionChord> applyComplexSubstitutions(std::vector<ProgressionChord> chords,
                                                        ProgressionRandom& random) {
  // A chord can only be inserted before a chord that has a predecessor; the check also keeps the
  // bound of the draw below above zero.
  if (chords.size() < 2) return chords;
  if (random.nextDouble() < 0.6) {
    const int k = random.nextInt(static_cast<int>(chords.size()) - 1);
    // A copy, because the insertion shifts the elements and may reallocate the vector. The index k
    // + 1 stays in range since k ends at the size less two.
    const ProgressionChord target = chords[static_cast<std::size_t>(k) + 1];
    for (const auto& s : chordpro::chordSubstitutions(target.root, target.quality)) {
      if (s.reason != chordpro::SubstitutionReason::secondaryDominant) continue;
      ProgressionChord inserted = newProgressionChord(s.root, s.quality);
      // The new chord adds time and takes none from its neighbours: four chords of 4 beats grow
      // from 16 to 20 beats. In C G the dominant of G goes between the two.
      inserted.beats = target.beats;
      chords.insert(chords.begin() + k + 1, std::move(inserted));
      break;
    }
  }
  // Drawn separately and after the insertion, so the chord just put in can be the one replaced
  // here.
  if (random.nextDouble() < 0.4) {
    for (ProgressionChord& c : chords) {
      const chordpro::ChordQuality* quality = chordpro::findChordQuality(c.quality);
      // Only chords with both a major third and a minor seventh qualify; a quality that is not
      // found is passed over.
      if (!quality || !hasInterval(quality->intervals, 4) || !hasInterval(quality->intervals, 10)) continue;
      const auto subs = chordpro::chordSubstitutions(c.root, c.quality);
      const auto tritone = std::find_if(subs.begin(), subs.end(), [](const auto& s) {
        return s.reason == chordpro::SubstitutionReason::tritoneSub;
      });
      if (tritone == subs.end()) continue;
      // The id and the length stay, so the chord keeps its place in time; the bass is dropped.
      // Section and octave shift get defaults here, and the callers fill them in later. For G7 the
      // tritone substitute is Db7.
      c = ProgressionChord{c.id, tritone->root, tritone->quality, std::nullopt, ProgressionSection::verse, c.beats, 0};
      // At most one chord is replaced, the first that qualifies.
      break;
    }
  }
  return chords;
}

std::vector<int> voiceLeadingOctaveShifts(const std::vector<ProgressionChord>& chords) {
  std::vector<int> shifts;
  std::optional<double> previous;
  for (const ProgressionChord& c : chords) {
    // Called without an octave shift, so a shift the chord already carries does not count. The
    // result has one entry per chord, which the callers rely on when they index it.
    const auto notes = chordpro::chordMidiNotes(c.root, c.quality, c.bass);
    // A chord without notes gets 0 and leaves the reference mean as it was, so the next chord is
    // compared with the last one that had notes.
    if (notes.empty()) {
      shifts.push_back(0);
      continue;
    }
    const double mean = std::accumulate(notes.begin(), notes.end(), 0.0) / static_cast<double>(notes.size());
    if (!previous) {
      shifts.push_back(0);
      previous = mean;
      continue;
    }
    // Picks the octave whose mean pitch lies closest to the previous chord as shifted. After a
    // mean of 64, a chord of mean 71 would lie 5 away at -12, 7 at 0 and 19 at +12, so it gets -12
    // and 59 becomes the new reference. On a tie the lower octave stays, because the comparison is
    // strict.
    int best = -12;
    for (const int offset : {0, 12}) {
      if (std::abs(mean + offset - *previous) < std::abs(mean + best - *previous)) best = offset;
    }
    shifts.push_back(best);
    previous = mean + best;
  }
  return shifts;
}

std::vector<ProgressionChord> generateSectionChords(const ProgressionRequest& request) {
  // This one generator makes all random choices for the section, in a fixed order: template,
  // colours, substitutions. An extra draw anywhere shifts the ones after it.
  ProgressionRandom random(static_cast<std::uint64_t>(request.seed));
  const auto& scale = chordpro::scaleSpec(request.isMinor ? chordpro::KeyMode::minor : chordpro::KeyMode::major);
  // A negative result for the key name counts as pitch class 0, which is C.
  const int tonic = std::max(0, chordpro::pitchClassOfNoteName(request.key));
  // Has to be a copy: the chosen reference points into the temporary candidate list, which is gone
  // after this statement.
  const ProgressionTemplate tmpl =
      pickWeightedTemplate(templatesForGenre(request.genre, request.isMinor), request.mood, random);
  // Blues, jazz and funk have sevenths even when simple, as the seventh is part of their basic
  // sound here.
  const bool sevenths = request.complexity != ProgressionComplexity::simple || request.genre == G::blues ||
                        request.genre == G::jazz || request.genre == G::funk;
  std::vector<ProgressionChord> chords;
  for (const ProgressionStep& step : tmpl.steps) {
    const auto d = static_cast<std::size_t>(step.degree - 1);
    // The "b7" step in C major is 0 + 11 - 1 = 10, or Bb; in D it is 2 + 10 = 12, which wraps
    // round to 0, or C.
    const int pc = chordpro::pitchClassMod(tonic + scale.steps[d] + step.offset);
    std::string quality;
    // Only an automatic role looks at the scale and the sevenths setting; a role written in the
    // template fixes the quality. Either way the colouring below still applies.
    switch (step.role) {
      case ProgressionRole::automatic: quality = sevenths ? scale.sevenths[d] : scale.triads[d]; break;
      case ProgressionRole::dom7: quality = "7"; break;
      case ProgressionRole::major: quality = "major"; break;
      case ProgressionRole::minor: quality = "minor"; break;
    }
    quality = colourChordQuality(quality, step, request, random);
    ProgressionChord chord =
        newProgressionChord(std::string(chordpro::noteNameInKeySpelling(pc, request.key)), std::move(quality));
    chord.beats = step.beats;
    chords.push_back(std::move(chord));
  }
  // Needs the finished list, since it works on neighbouring chords. It must also come before the
  // octave shifts, as it can add a chord and change roots.
  if (request.complexity == ProgressionComplexity::complex) chords = applyComplexSubstitutions(std::move(chords), random);
  const auto shifts = voiceLeadingOctaveShifts(chords);
  for (std::size_t i = 0; i < chords.size(); ++i) chords[i].octaveShift = shifts[i];
  return chords;
}

int genreDefaultBpm(ProgressionGenre genre) {
  switch (genre) {
    case G::pop: return 110;
    case G::rock: return 120;
    case G::blues: return 80;
    case G::jazz: return 130;
    case G::folk: return 100;
    case G::funk: return 104;
    case G::country: return 110;
  }
  return 100;
}

std::vector<ProgressionChord> suggestNextChords(const std::vector<ProgressionChord>& sectionChords,
                                                const std::string& key, bool isMinor, bool sevenths) {
  // The builder's key and mode serve only when no key can be detected from the section's own
  // chords.
  std::string tonic = key;
  bool minor = isMinor;
  if (const auto detected = chordpro::detectKeyFromChords(progressionChordNames(sectionChords));
      detected && !detected->empty()) {
    // A minor key is recognised by its ending: "Am" gives minor with the tonic A.
    minor = detected->ends_with('m');
    tonic = minor ? detected->substr(0, detected->size() - 1) : *detected;
  }
  std::set<int> used;
  // Compared by pitch class, so C# and Db count as the same root.
  for (const ProgressionChord& c : sectionChords) used.insert(chordpro::pitchClassOfNoteName(c.root));
  std::vector<ProgressionChord> taken;
  const auto mode = minor ? chordpro::KeyMode::minor : chordpro::KeyMode::major;
  for (const auto& candidate : chordpro::diatonicChords(tonic, mode, sevenths)) {
    if (taken.size() == 2) break;
    const int pc = chordpro::pitchClassOfNoteName(candidate.root);
    // The insertion fails for a root already in the section, whatever its quality, and also for
    // one suggested a moment ago.
    if (!used.insert(pc).second) continue;
    taken.push_back(newProgressionChord(candidate.root, candidate.quality));
  }
  if (!taken.empty()) return taken;
  // Reached when every candidate's root is in use. Now root and quality count together, so a
  // dominant on a root that is present with another quality can still be offered.
  std::set<std::pair<int, std::string>> present;
  for (const ProgressionChord& c : sectionChords) present.emplace(chordpro::pitchClassOfNoteName(c.root), c.quality);
  for (const ProgressionChord& c : sectionChords) {
    for (const auto& s : chordpro::chordSubstitutions(c.root, c.quality)) {
      if (s.reason != chordpro::SubstitutionReason::secondaryDominant) continue;
      if (present.contains({chordpro::pitchClassOfNoteName(s.root), s.quality})) continue;
      // One chord is enough here: the first secondary dominant not yet in the section, in the
      // order of its chords.
      return {newProgressionChord(s.root, s.quality)};
    }
  }
  // suggestChords takes an empty result as nothing to add and leaves the state as it is.
  return {};
}

}  // namespace qzv::chords
