// The built-in tunings of the tuner.
#include "audio/tuner/tuner_catalog.h"

#include <cctype>
#include <sstream>

#include "chordpro/music/tunings.h"

namespace qzv::audio {
namespace {

// Holds the built-in tunings as text rows, parses them once into TunerTuning objects and answers
// lookups by instrument or id. build splits each row and numbers its strings through
// midiForNoteName; allTunerTunings keeps the result for the life of the program, and the lookups
// return pointers or references into it. Row order carries meaning: an instrument's first row is
// its default, and searches take the earliest match. tunerTargetForChordTuning builds on these
// lookups to turn a song's chord-diagram tuning into a tuner instrument and tuning id.
struct Row {
  Instrument instrument;
  const char* id;
  const char* name;
  const char* strings;  // note names separated by ", "
};

using I = Instrument;

// Re-entrant tunings list their strings in playing position. The saz's low A course is written
// A2 (MIDI 45) by the naming rule; octave folding matches either octave onto it.
constexpr Row kRows[] = {
    {I::allNotes, "chromatic", "Chromatic", ""},
    {I::guitar, "guitar_standard", "Standard (EADGBE)", "E2, A2, D3, G3, B3, E4"},
    {I::guitar, "guitar_drop_d", "Drop D (DADGBE)", "D2, A2, D3, G3, B3, E4"},
    {I::guitar, "guitar_double_drop_d", "Double Drop D (DADGBD)", "D2, A2, D3, G3, B3, D4"},
    {I::guitar, "guitar_drop_c", "Drop C (CGCFAD)", "C2, G2, C3, F3, A3, D4"},
    {I::guitar, "guitar_standard_low_c", "Standard Low C (CADGBE)", "C2, A2, D3, G3, B3, E4"},
    {I::guitar, "guitar_drop_b", "Drop B (B F# B E G# C#)", "B1, F#2, B2, E3, G#3, C#4"},
    {I::guitar, "guitar_half_step_down", "Half Step Down (Eb Ab Db Gb Bb Eb)", "Eb2, Ab2, Db3, Gb3, Bb3, Eb4"},
    {I::guitar, "guitar_whole_step_down", "Whole Step Down / D Standard (DGCFAD)", "D2, G2, C3, F3, A3, D4"},
    {I::guitar, "guitar_dadgad", "DADGAD", "D2, A2, D3, G3, A3, D4"},
    {I::guitar, "guitar_open_d", "Open D (DADF#AD)", "D2, A2, D3, F#3, A3, D4"},
    {I::guitar, "guitar_open_e", "Open E (EBEG#BE)", "E2, B2, E3, G#3, B3, E4"},
    {I::guitar, "guitar_open_g", "Open G (DGDGBD)", "D2, G2, D3, G3, B3, D4"},
    {I::guitar, "guitar_open_a", "Open A (EAC#EAE)", "E2, A2, C#3, E3, A3, E4"},
    {I::guitar, "guitar_open_c", "Open C (CGCGCE)", "C2, G2, C3, G3, C4, E4"},
    {I::guitar, "guitar_new_standard", "New Standard / NST (CGDAEG)", "C2, G2, D3, A3, E4, G4"},
    {I::baritoneGuitar, "baritone_guitar_b_standard", "B Standard (BEADF#B, \u20134th)", "B1, E2, A2, D3, F#3, B3"},
    {I::baritoneGuitar, "baritone_guitar_drop_a", "Drop A (AEADF#B)", "A1, E2, A2, D3, F#3, B3"},
    {I::baritoneGuitar, "baritone_guitar_a_standard", "A Standard (ADGCEA, \u20135th)", "A1, D2, G2, C3, E3, A3"},
    {I::baritoneGuitar, "baritone_guitar_c_standard", "C Standard (CFBbEbGC, \u2013M3)", "C2, F2, Bb2, Eb3, G3, C4"},
    {I::bass4, "bass4_standard", "Standard (EADG)", "E1, A1, D2, G2"},
    {I::bass4, "bass4_drop_d", "Drop D (DADG)", "D1, A1, D2, G2"},
    {I::bass4, "bass4_half_step_down", "Half Step Down (Eb Ab Db Gb)", "Eb1, Ab1, Db2, Gb2"},
    {I::bass4, "bass4_whole_step_down", "Whole Step Down (DGCF)", "D1, G1, C2, F2"},
    {I::bass4, "bass4_tenor", "Tenor (ADGC)", "A1, D2, G2, C3"},
    {I::bass5, "bass5_standard", "Standard Low B (BEADG)", "B0, E1, A1, D2, G2"},
    {I::bass5, "bass5_high_c", "High C (EADGC)", "E1, A1, D2, G2, C3"},
    {I::bass5, "bass5_drop_a", "Drop A (AEADG)", "A0, E1, A1, D2, G2"},
    {I::bass6, "bass6_standard", "Standard (BEADGC)", "B0, E1, A1, D2, G2, C3"},
    {I::bass6, "bass6_drop_a", "Drop A (AEADGC)", "A0, E1, A1, D2, G2, C3"},
    {I::ukulele, "ukulele_standard", "Standard High G (GCEA)", "G4, C4, E4, A4"},
    {I::ukulele, "ukulele_low_g", "Low G (gCEA)", "G3, C4, E4, A4"},
    {I::ukulele, "ukulele_baritone", "Baritone (DGBE)", "D3, G3, B3, E4"},
    {I::ukulele, "ukulele_d6", "D Tuning (ADF#B)", "A4, D4, F#4, B4"},
    {I::ukulele, "ukulele_slack_key_c", "Slack-Key C (gCEG)", "G3, C4, E4, G4"},
    {I::banjo5, "banjo5_open_g", "Open G / Bluegrass (gDGBD)", "D3, G3, B3, D4, G4 (5th)"},
    {I::banjo5, "banjo5_double_c", "Double C (gCGCD)", "C3, G3, C4, D4, G4 (5th)"},
    {I::banjo5, "banjo5_sawmill", "Sawmill / G Modal (gDGCD)", "D3, G3, C4, D4, G4 (5th)"},
    {I::banjo5, "banjo5_open_d", "Open D (f#DF#AD)", "D3, F#3, A3, D4, F#4 (5th)"},
    {I::banjo4, "banjo4_tenor", "Tenor Standard (CGDA)", "C3, G3, D4, A4"},
    {I::banjo4, "banjo4_irish", "Irish Tenor (GDAE)", "G2, D3, A3, E4"},
    {I::banjo4, "banjo4_plectrum", "Plectrum (CGBD)", "C3, G3, B3, D4"},
    {I::mandolin, "mandolin_standard", "Standard (GDAE)", "G3, D4, A4, E5"},
    {I::mandolin, "mandolin_cross_gdad", "Cross-Tuning (GDAD)", "G3, D4, A4, D5"},
    {I::violin, "violin_standard", "Standard (GDAE)", "G3, D4, A4, E5"},
    {I::violin, "violin_cross_a", "Cross-A / Sawmill (AEAE)", "A3, E4, A4, E5"},
    {I::violin, "violin_high_bass", "High Bass (ADAE)", "A3, D4, A4, E5"},
    {I::viola, "viola_standard", "Standard (CGDA)", "C3, G3, D4, A4"},
    {I::cello, "cello_standard", "Standard (CGDA)", "C2, G2, D3, A3"},
    {I::doubleBass, "double_bass_standard", "Orchestral (EADG)", "E1, A1, D2, G2"},
    {I::doubleBass, "double_bass_solo", "Solo (F#BEA, +1 step)", "F#1, B1, E2, A2"},
    {I::dulcimer, "dulcimer_dad", "DAD (Mixolydian)", "D3, A3, D4"},
    {I::dulcimer, "dulcimer_daa", "DAA (Ionian)", "D3, A3, A4"},
    {I::dulcimer, "dulcimer_dac", "DAC (Aeolian)", "D3, A3, C4"},
    {I::lute, "lute_renaissance_g", "6-Course G (GCFADG)", "G2, C3, F3, A3, D4, G4"},
    {I::lute, "lute_renaissance_e", "6-Course E (EADF#BE)", "E2, A2, D3, F#3, B3, E4"},
    {I::bouzouki, "bouzouki_greek", "Greek Tetrachordo (CFAD)", "C3, F3, A3, D4"},
    {I::bouzouki, "bouzouki_greek_trichordo", "Greek Trichordo (DAD)", "D3, A3, D4"},
    {I::bouzouki, "bouzouki_irish_gdae", "Irish (GDAE)", "G2, D3, A3, E4"},
    {I::bouzouki, "bouzouki_irish_gdad", "Irish (GDAD)", "G2, D3, A3, D4"},
    {I::cavaquinho, "cavaquinho_brazilian", "Brazilian (DGBD)", "D4, G4, B4, D5"},
    {I::cavaquinho, "cavaquinho_portuguese", "Portuguese (CGAD)", "C4, G4, A4, D5"},
    {I::cuatro, "cuatro_venezuelan", "Venezuelan (ADF#B)", "A4, D4, F#4, B4"},
    {I::cuatro, "cuatro_puerto_rican", "Puerto Rican (BEADG)", "B2, E3, A3, D4, G4"},
    {I::tres, "tres_cuban", "Standard (GCE)", "G3, C4, E4"},
    {I::oud, "oud_arabic", "Arabic (CFADGC)", "C2, F2, A2, D3, G3, C4"},
    {I::oud, "oud_turkish", "Turkish (CEADGC)", "C2, E2, A2, D3, G3, C4"},
    {I::charango, "charango_standard", "Standard (GCEAE, course 3 octave)", "G4, C5, E4, A4, E5"},
    {I::saz, "saz_baglama_duzeni", "Ba\u011flama D\u00fczeni (ADG)", "A2, D3, G3"},
    {I::saz, "saz_bozuk_duzeni", "Bozuk D\u00fczeni (DGA)", "D3, G3, A3"},
    {I::saz, "saz_misket_duzeni", "Misket D\u00fczeni (ADA)", "A2, D3, A3"},
    {I::balalaika, "balalaika_prima", "Prima (EEA)", "E4, E4, A4"},
    {I::balalaika, "balalaika_sekunda", "Sekunda (AAD)", "A3, A3, D4"},
    {I::balalaika, "balalaika_bass", "Bass (EAD)", "E2, A2, D3"},
    {I::domra, "domra_mala3", "Mala 3-string (EAD)", "E4, A4, D5"},
    {I::domra, "domra_mala4", "Mala 4-string (GDAE)", "G3, D4, A4, E5"},
    {I::domra, "domra_alto", "Alto (EAD)", "E3, A3, D4"},
    {I::shamisen, "shamisen_honchoshi", "Honchoshi (DGD)", "D3, G3, D4"},
    {I::shamisen, "shamisen_niagari", "Niagari (DAD)", "D3, A3, D4"},
    {I::shamisen, "shamisen_sansagari", "Sansagari (DGC)", "D3, G3, C4"},
};

// Each name in kRows has to be one that midiForNoteName can read, since a -1 would be stored as
// the string's pitch without complaint.
std::vector<TunerTuning> build() {
  std::vector<TunerTuning> out;
  for (const auto& row : kRows) {
    TunerTuning t{row.id, row.name, row.instrument, {}};
    std::string all = row.strings;
    std::size_t start = 0;
    // The chromatic row has no text, so the loop is skipped and its strings stay empty;
    // nextTunerReading does not match strings for allNotes.
    while (start < all.size()) {
      // Splits on comma plus space, not on a space alone, so "G4 (5th)" stays one name.
      auto end = all.find(", ", start);
      if (end == std::string::npos) end = all.size();
      std::string name = all.substr(start, end - start);
      t.strings.push_back(TunerNote{name, midiForNoteName(name)});
      // After the last name this steps past the end of the text, which ends the loop. For "E2, A2"
      // start runs 0, 4, 8 against a size of 6.
      start = end + 2;
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

// Reads a capital letter, at most one accidental and a single octave digit. Whatever follows the
// digit is ignored, which lets "G4 (5th)" through; a second accidental or a negative octave gives
// -1. The lowest number a readable name can produce is 11 (Cb0), so -1 is unambiguous.
int midiForNoteName(std::string_view name) {
  static constexpr int kLetters[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  if (name.empty() || name[0] < 'A' || name[0] > 'G') return -1;
  // pc may leave 0 to 11 after the accidental and must not be wrapped: Cb4 gives 60 - 1 = 59, the
  // same key as B3, while wrapping to 11 would land an octave too high.
  int pc = kLetters[name[0] - 'A'];
  std::size_t i = 1;
  if (i < name.size() && name[i] == '#') {
    ++pc;
    ++i;
  } else if (i < name.size() && name[i] == 'b') {
    --pc;
    ++i;
  }
  // The cast matters because std::isdigit is undefined for negative char values, which non-ASCII
  // bytes can be.
  if (i >= name.size() || !std::isdigit(static_cast<unsigned char>(name[i]))) return -1;
  const int octave = name[i] - '0';
  return 12 * (octave + 1) + pc;
}

std::span<const TunerTuning> allTunerTunings() {
  // Built on first use, with initialisation that C++ makes thread-safe, and never changed
  // afterwards. Callers hold pointers into this vector, so adding to it later could leave them
  // dangling.
  static const std::vector<TunerTuning> all = build();
  return all;
}

std::vector<const TunerTuning*> tuningsForInstrument(Instrument instrument) {
  std::vector<const TunerTuning*> out;
  for (const auto& t : allTunerTunings()) {
    if (t.instrument == instrument) out.push_back(&t);
  }
  return out;
}

// Depends on catalogue order: moving another row ahead of an instrument's first one changes its
// default.
const TunerTuning& defaultTuningFor(Instrument instrument) {
  for (const auto& t : allTunerTunings()) {
    if (t.instrument == instrument) return t;
  }
  // Reached only for a value without rows. Index 1 is the standard guitar tuning as long as that
  // row stays second in kRows.
  return allTunerTunings()[1];
}

const TunerTuning* findTunerTuning(std::string_view id) {
  for (const auto& t : allTunerTunings()) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

std::string canonicalTuningId(std::string_view chordTuningId) {
  // The tuner has a "guitar_drop_c" of its own, tuned CGCFAD, so without the first entry a chord
  // id of that name would find the wrong strings instead of none.
  static constexpr std::pair<std::string_view, std::string_view> kRenamed[] = {
      {"guitar_drop_c", "guitar_standard_low_c"}, {"banjo_open_g", "banjo5_open_g"},
      {"banjo_double_c", "banjo5_double_c"},      {"banjo_sawmill", "banjo5_sawmill"},
      {"banjo_d", "banjo5_open_d"}};
  for (const auto& [from, to] : kRenamed) {
    if (from == chordTuningId) return std::string(to);
  }
  return std::string(chordTuningId);
}

namespace {

// The open pitch classes string by string, a re-entrant short fifth string ("G4 (5th)") first as
// chord diagrams list it.
std::vector<int> openPitchClasses(const TunerTuning& tuning) {
  // Octaves are dropped, so the high-G and low-G ukulele tunings both give 7, 0, 4, 9 and cannot
  // be told apart here.
  std::vector<int> out;
  for (const TunerNote& n : tuning.strings) {
    const int pc = ((n.midi % 12) + 12) % 12;
    // Open G on the banjo is stored as D3, G3, B3, D4, G4 (5th) and comes out as 7, 2, 7, 11, 2.
    // Without the move to the front the order would not match a chord diagram's list.
    if (n.name.find("(5th)") != std::string::npos) out.insert(out.begin(), pc);
    else out.push_back(pc);
  }
  return out;
}

}  // namespace

// Tries the tuning with the matching id first, then one with the same open strings, then the
// instrument's default. The result always names a tuning from the catalogue.
TunerTarget tunerTargetForChordTuning(std::string_view chordInstrument, std::string_view chordTuningId) {
  Instrument instrument = Instrument::allNotes;
  if (chordInstrument == "guitar") instrument = Instrument::guitar;
  else if (chordInstrument == "ukulele") instrument = Instrument::ukulele;
  else if (chordInstrument == "mandolin") instrument = Instrument::mandolin;
  else if (chordInstrument == "banjo") instrument = Instrument::banjo5;
  const std::string requested = canonicalTuningId(chordTuningId);
  const auto tunings = tuningsForInstrument(instrument);
  const TunerTuning* mapped = nullptr;
  // Looks only among the chosen instrument's tunings, so an id that belongs to another instrument
  // counts as unknown.
  for (const TunerTuning* t : tunings) {
    if (t->id == requested) mapped = t;
  }
  // An unknown id goes straight to the default; the song's strings are not compared in this case.
  // Unlisted chord instruments usually end here with "chromatic".
  if (!mapped) return {instrument, defaultTuningFor(instrument).id};
  // Looked up by the chord-diagram id, not the renamed one, because this is the chord side's own
  // catalogue.
  const std::vector<int>& song = chordpro::findTuning(chordTuningId).openNotes;
  // If findTuning returns a tuning with another id, its strings are not those of the requested
  // tuning, so the match by id stands without comparison. Otherwise the lists must agree in
  // length, order and pitch class.
  if (chordpro::findTuning(chordTuningId).id != chordTuningId || openPitchClasses(*mapped) == song) {
    return {instrument, mapped->id};
  }
  // The first match in catalogue order wins, so a ukulele song with 7, 0, 4, 9 gets the high-G
  // tuning ahead of the low-G one.
  for (const TunerTuning* t : tunings) {
    if (openPitchClasses(*t) == song) return {instrument, t->id};
  }
  return {instrument, defaultTuningFor(instrument).id};
}

}  // namespace qzv::audio
