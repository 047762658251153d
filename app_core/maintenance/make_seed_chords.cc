// Writes the chord library's seed (assets/chords/seed_chords.json) to standard output: for every
// root in its preferred spelling and every quality of the table, the best generated shapes on
// standard guitar and standard ukulele. On guitar the major, minor, 7, minor 7 and major 7 chords
// lead with the shapes players learn first: the open chord where there is one, then the barre
// chords moved up from the open E shape (root on the sixth string) and the open A shape (root on
// the fifth string). Built on demand (target make_seed_chords); the asset in
// the repository is its output.
#include <algorithm>
#include <iostream>
#include <map>

#include <nlohmann/json.hpp>

#include "chordpro/music/chord_name.h"
#include "chordpro/music/chord_theory.h"
#include "chordpro/music/notes.h"
#include "chords/chord_records.h"
#include "chords/fretted_voicings.h"

namespace {

using Frets = std::vector<int>;

// Root-position open chords, absolute frets from the lowest string, -1 muted.
const std::map<std::string, Frets>& openChords() {
  static const std::map<std::string, Frets> chords{
      {"C_major", {-1, 3, 2, 0, 1, 0}},  {"D_major", {-1, -1, 0, 2, 3, 2}}, {"E_major", {0, 2, 2, 1, 0, 0}},
      {"F_major", {-1, -1, 3, 2, 1, 1}}, {"G_major", {3, 2, 0, 0, 0, 3}},   {"A_major", {-1, 0, 2, 2, 2, 0}},
      {"D_minor", {-1, -1, 0, 2, 3, 1}}, {"E_minor", {0, 2, 2, 0, 0, 0}},   {"A_minor", {-1, 0, 2, 2, 1, 0}},
      {"C_7", {-1, 3, 2, 3, 1, 0}},      {"D_7", {-1, -1, 0, 2, 1, 2}},     {"E_7", {0, 2, 0, 1, 0, 0}},
      {"G_7", {3, 2, 0, 0, 0, 1}},       {"A_7", {-1, 0, 2, 0, 2, 0}},      {"B_7", {-1, 2, 1, 2, 0, 2}},
      {"D_min7", {-1, -1, 0, 2, 1, 1}},  {"E_min7", {0, 2, 0, 0, 0, 0}},    {"A_min7", {-1, 0, 2, 0, 1, 0}},
      {"C_maj7", {-1, 3, 2, 0, 0, 0}},   {"D_maj7", {-1, -1, 0, 2, 2, 2}},  {"E_maj7", {0, 2, 1, 1, 0, 0}},
      {"F_maj7", {-1, -1, 3, 2, 1, 0}},  {"G_maj7", {3, 2, 0, 0, 0, 2}},    {"A_maj7", {-1, 0, 2, 1, 2, 0}},
  };
  return chords;
}

// The open E and A shapes of a quality (as offsets a barre moves up the neck): the open strings
// become the barre.
const std::map<std::string, std::pair<Frets, Frets>>& movableShapes() {
  static const std::map<std::string, std::pair<Frets, Frets>> shapes{
      {"major", {{0, 2, 2, 1, 0, 0}, {-1, 0, 2, 2, 2, 0}}}, {"minor", {{0, 2, 2, 0, 0, 0}, {-1, 0, 2, 2, 1, 0}}},
      {"7", {{0, 2, 0, 1, 0, 0}, {-1, 0, 2, 0, 2, 0}}},     {"min7", {{0, 2, 0, 0, 0, 0}, {-1, 0, 2, 0, 1, 0}}},
      {"maj7", {{0, -1, 1, 1, 0, -1}, {-1, 0, 2, 1, 2, 0}}},
  };
  return shapes;
}

// The learnt shapes of a chord on standard guitar, absolute frets, the lower barre first.
std::vector<Frets> learntShapes(const std::string& root, const std::string& quality) {
  std::vector<Frets> out;
  if (const auto it = openChords().find(root + "_" + quality); it != openChords().end()) out.push_back(it->second);
  const auto moved = movableShapes().find(quality);
  if (moved == movableShapes().end()) return out;
  const int pc = qzv::chordpro::pitchClassOfNoteName(root);
  std::vector<std::pair<int, Frets>> barres;
  for (const auto& [shape, openPc] : {std::pair{&moved->second.first, 4}, std::pair{&moved->second.second, 9}}) {
    const int fret = qzv::chordpro::pitchClassMod(pc - openPc);
    if (fret == 0) continue;  // the open shape itself
    Frets frets;
    for (const int o : *shape) frets.push_back(o < 0 ? -1 : o + fret);
    barres.emplace_back(fret, std::move(frets));
  }
  std::stable_sort(barres.begin(), barres.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [fret, frets] : barres) out.push_back(std::move(frets));
  return out;
}

// A shape in absolute frets as a voicing: an open chord drawn from the nut, a barre chord from its
// lowest pressed fret.
qzv::chords::ChordVoicing learntVoicing(const std::string& chordId, const Frets& absolute,
                                        const qzv::chordpro::TuningPreset& tuning) {
  int base = 0;
  for (const int f : absolute) {
    if (f > 0 && (base == 0 || f < base)) base = f;
  }
  if (std::find(absolute.begin(), absolute.end(), 0) != absolute.end()) base = 1;
  base = std::max(base, 1);
  Frets relative;
  for (const int f : absolute) relative.push_back(f > 0 ? f - base + 1 : f);
  auto voicing = qzv::chords::generatedShape(base, chordId, tuning.instrument, std::move(relative), tuning);
  // An open chord is fingered a finger per fretted string, from the lowest fret and string up, as
  // it is taught (A is 1 2 3, not a barre); a barre only where there are more strings than fingers.
  const auto fretted = std::count_if(voicing.frets.begin(), voicing.frets.end(), [](int f) { return f > 0; });
  if (base == 1 && fretted <= 4 && std::find(absolute.begin(), absolute.end(), 0) != absolute.end()) {
    std::vector<std::pair<int, std::size_t>> order;
    for (std::size_t i = 0; i < voicing.frets.size(); ++i) {
      if (voicing.frets[i] > 0) order.emplace_back(voicing.frets[i], i);
    }
    std::sort(order.begin(), order.end());
    voicing.fingers.assign(voicing.frets.size(), 0);
    for (std::size_t k = 0; k < order.size(); ++k) voicing.fingers[order[k].second] = static_cast<int>(k) + 1;
    voicing.barreStrings.reset();
    voicing.barreFret.reset();
    voicing.id = qzv::chords::seededRowId(chordId, "guitar", tuning.id, voicing.frets, voicing.fingers, base,
                                          std::nullopt, std::nullopt, std::nullopt);
  }
  return voicing;
}

// The pressed fret of every string: one shape, however its frets are counted.
Frets pressedFrets(const qzv::chords::ChordVoicing& v) {
  Frets out;
  for (const int f : v.frets) out.push_back(f > 0 ? f + v.baseFret - 1 : f);
  return out;
}

}  // namespace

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
        std::vector<chords::ChordVoicing> voicings;
        if (tuning.instrument == chordpro::ChordInstrument::guitar) {
          for (const auto& frets : learntShapes(root, std::string(quality.id))) {
            voicings.push_back(learntVoicing(chordId, frets, tuning));
          }
        }
        for (auto& v : chords::generateFrettedVoicings(chordId, pcs, tuning.instrument, root, tuning, shapes + 3)) {
          if (static_cast<int>(voicings.size()) >= shapes) break;
          const bool known = std::any_of(voicings.begin(), voicings.end(), [&](const chords::ChordVoicing& o) {
            return pressedFrets(o) == pressedFrets(v);
          });
          if (!known) voicings.push_back(std::move(v));
        }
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
