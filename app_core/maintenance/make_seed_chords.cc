// Writes the chord library's seed (assets/chords/seed_chords.json) to standard output: for every
// root in its preferred spelling and every quality of the table, the best generated shapes on
// standard guitar and standard ukulele. Built on demand (target make_seed_chords); the asset in
// the repository is its output.
#include <iostream>

#include <nlohmann/json.hpp>

#include "chordpro/music/chord_name.h"
#include "chordpro/music/chord_theory.h"
#include "chordpro/music/notes.h"
#include "chords/fretted_voicings.h"

int main() {
  using namespace qzv;
  nlohmann::ordered_json seed = nlohmann::ordered_json::array();
  const struct {
    const char* tuning;
    int shapes;
  } instruments[] = {{"guitar_standard", 3}, {"ukulele_standard", 2}};
  for (const char* root : {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"}) {
    for (const auto& quality : chordpro::chordQualitySuffixes()) {
      const std::string chordId = std::string(root) + "_" + std::string(quality.id);
      for (const auto& [tuningId, shapes] : instruments) {
        const auto tuning = chordpro::findTuning(tuningId);
        const auto pcs = chordpro::chordPitchClasses(root, quality.id);
        auto voicings = chords::generateFrettedVoicings(chordId, pcs, tuning.instrument, root, tuning, shapes);
        if (voicings.empty() && quality.id == "5" && tuning.instrument == chordpro::ChordInstrument::guitar) {
          // Power chords sound two pitch classes, fewer than generated shapes need: root, fifth
          // and octave on the lowest three strings.
          const int fret = chordpro::pitchClassMod(chordpro::pitchClassOfNoteName(root) - tuning.openNotes[0]);
          voicings.push_back(fret == 0 ? chords::ChordVoicing::fromShape(1, chordId, tuning.instrument,
                                                                          {0, 2, 2, -1, -1, -1}, tuning)
                                       : chords::ChordVoicing::fromShape(fret, chordId, tuning.instrument,
                                                                          {1, 3, 3, -1, -1, -1}, tuning));
        }
        for (const auto& v : voicings) {
          nlohmann::ordered_json entry{{"chordId", chordId},
                                       {"positions", v.frets},
                                       {"fingers", v.fingers},
                                       {"baseFret", v.baseFret}};
          if (v.barreStrings) entry["barre"] = {{"strings", *v.barreStrings}, {"fret", v.barreFret.value_or(0)}};
          entry["instrument"] = chordpro::chordInstrumentName(v.instrument);
          entry["tuningId"] = tuningId;
          seed.push_back(std::move(entry));
        }
      }
    }
  }
  std::cout << "[\n";
  for (std::size_t i = 0; i < seed.size(); ++i) std::cout << seed[i].dump() << (i + 1 < seed.size() ? ",\n" : "\n");
  std::cout << "]\n";
}
