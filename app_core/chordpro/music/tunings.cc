// Instrument tunings: the built-in tunings, the piano and the user's own tunings, found by id.
#include "chordpro/music/tunings.h"

#include <mutex>

namespace qzv::chordpro {

namespace {

using I = ChordInstrument;

// Built on the first call and never freed, so references and spans into the list stay valid until
// the process ends. Pitch classes count up from C as 0: "guitar_drop_d" is D A D G B E, hence 2,
// 9, 2, 7, 11, 4.
const std::vector<TuningPreset>& builtIns() {
  // The first entry must stay the standard guitar, because findTuning falls back to the front of
  // this list. Pitch classes carry no octave, so ukulele_standard and ukulele_low_g share 7, 0, 4,
  // 9 and differ only in the shift that lifts the first string by one octave.
  static const auto* tunings = new std::vector<TuningPreset>{
      {"guitar_standard", "Standard (EADGBE)", I::guitar, {4, 9, 2, 7, 11, 4}, 0, std::nullopt},
      {"guitar_drop_d", "Drop D (DADGBE)", I::guitar, {2, 9, 2, 7, 11, 4}, 0, std::nullopt},
      {"guitar_drop_c", "Standard Low C (CADGBE)", I::guitar, {0, 9, 2, 7, 11, 4}, 0, std::nullopt},
      {"guitar_double_drop_d", "Double Drop D (DADGBD)", I::guitar, {2, 9, 2, 7, 11, 2}, 0, std::nullopt},
      {"guitar_half_step_down", "Half Step Down (Eb Ab Db Gb Bb Eb)", I::guitar, {3, 8, 1, 6, 10, 3}, 0, std::nullopt},
      {"guitar_full_step_down", "Whole Step Down (DGCFAD)", I::guitar, {2, 7, 0, 5, 9, 2}, 0, std::nullopt},
      {"guitar_open_g", "Open G (DGDGBD)", I::guitar, {2, 7, 2, 7, 11, 2}, 0, std::nullopt},
      {"guitar_open_d", "Open D (DADF#AD)", I::guitar, {2, 9, 2, 6, 9, 2}, 0, std::nullopt},
      {"guitar_open_e", "Open E (EBEG#BE)", I::guitar, {4, 11, 4, 8, 11, 4}, 0, std::nullopt},
      {"guitar_open_a", "Open A (EAEAC#E)", I::guitar, {4, 9, 4, 9, 1, 4}, 0, std::nullopt},
      {"guitar_open_c", "Open C (CGCGCE)", I::guitar, {0, 7, 0, 7, 0, 4}, 0, std::nullopt},
      {"guitar_dadgad", "DADGAD", I::guitar, {2, 9, 2, 7, 9, 2}, 0, std::nullopt},
      {"guitar_nashville", "Nashville (High-strung)", I::guitar, {4, 9, 2, 7, 11, 4}, 0, std::nullopt},
      {"guitar_drop_b", "Drop B (BF#BEG#C#)", I::guitar, {11, 6, 11, 4, 8, 1}, 0, std::nullopt},
      {"guitar_open_b", "Open B (BF#BF#BD#)", I::guitar, {11, 6, 11, 6, 11, 3}, 0, std::nullopt},
      {"ukulele_standard", "Standard (GCEA)", I::ukulele, {7, 0, 4, 9}, 0, std::vector<int>{1, 0, 0, 0}},
      {"ukulele_low_g", "Low G", I::ukulele, {7, 0, 4, 9}, 0, std::nullopt},
      {"ukulele_baritone", "Baritone (DGBE)", I::ukulele, {2, 7, 11, 4}, 0, std::nullopt},
      {"ukulele_d_tuning", "D Tuning", I::ukulele, {9, 2, 6, 11}, 0, std::vector<int>{1, 0, 0, 0}},
      {"ukulele_open_c", "Open C", I::ukulele, {7, 0, 4, 7}, 0, std::vector<int>{1, 0, 0, 0}},
      {"mandolin_standard", "Standard (GDAE)", I::mandolin, {7, 2, 9, 4}, 1, std::nullopt},
      {"mandolin_mandola", "Mandola (CGDA)", I::mandolin, {0, 7, 2, 9}, 1, std::nullopt},
      {"mandolin_octave", "Octave Mandolin (GDAE)", I::mandolin, {7, 2, 9, 4}, 0, std::nullopt},
      {"banjo_open_g", "Open G (gDGBD)", I::banjo, {7, 2, 7, 11, 2}, 0, std::vector<int>{2, 0, 0, 0, 0}},
      {"banjo_double_c", "Double C (gCGCD)", I::banjo, {7, 0, 7, 0, 2}, 0, std::vector<int>{2, 0, 0, 0, 0}},
      {"banjo_c", "C Tuning (gCGBD)", I::banjo, {7, 0, 7, 11, 2}, 0, std::vector<int>{2, 0, 0, 0, 0}},
      {"banjo_sawmill", "Sawmill (gDGCD)", I::banjo, {7, 2, 7, 0, 2}, 0, std::vector<int>{2, 0, 0, 0, 0}},
      {"banjo_d", "Open D (aDF#AD)", I::banjo, {9, 2, 6, 9, 2}, 0, std::vector<int>{2, 0, 0, 0, 0}},
  };
  return *tunings;
}

// The mutex guards the pointer alone. The list behind it is const and gets replaced, not edited,
// so readers walk it without the lock.
struct Registry {
  std::mutex mutex;
  // Starts as an empty list and not as null, so findTuning can dereference it before any tunings
  // have been set.
  std::shared_ptr<const std::vector<TuningPreset>> tunings = std::make_shared<const std::vector<TuningPreset>>();
};

Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

}  // namespace

std::string_view chordInstrumentName(ChordInstrument instrument) {
  switch (instrument) {
    case I::guitar: return "guitar";
    case I::ukulele: return "ukulele";
    case I::mandolin: return "mandolin";
    case I::banjo: return "banjo";
    case I::piano: return "piano";
  }
  // Reached only by a value outside the enum, such as a cast integer.
  return "guitar";
}

// Searches through chordInstrumentName, so both directions share one set of spellings. The match
// is exact: "Banjo" gives none.
std::optional<ChordInstrument> chordInstrumentFromName(std::string_view name) {
  // A new instrument has to be added here as well as to the switch, or its name would not be
  // found.
  for (const I i : {I::guitar, I::ukulele, I::mandolin, I::banjo, I::piano}) {
    if (chordInstrumentName(i) == name) return i;
  }
  return std::nullopt;
}

std::span<const TuningPreset> builtInTunings() { return builtIns(); }

// Kept apart from builtInTunings(), so code that lists those does not get the piano. Its openNotes
// are empty, which callers must allow for.
const TuningPreset& pianoTuning() {
  static const auto* piano = new TuningPreset{"piano", "Piano", I::piano, {}, 0, std::nullopt};
  return *piano;
}

void setCustomTuningsRegistry(std::vector<TuningPreset> tunings) {
  // The list is allocated before the lock is taken, which keeps the locked part short.
  auto published = std::make_shared<const std::vector<TuningPreset>>(std::move(tunings));
  std::lock_guard lock(registry().mutex);
  registry().tunings = std::move(published);
}

// Hands out a snapshot: a later setCustomTuningsRegistry does not change it, and the caller's
// pointer keeps it alive.
std::shared_ptr<const std::vector<TuningPreset>> customTuningsRegistry() {
  std::lock_guard lock(registry().mutex);
  return registry().tunings;
}

// Returns a copy, since a reference into the user's list could dangle once that list is replaced.
TuningPreset findTuning(std::string_view id) {
  for (const TuningPreset& t : builtIns()) {
    if (t.id == id) return t;
  }
  if (id == "piano") return pianoTuning();
  // This local pointer owns the list during the loop, even if another thread replaces the registry
  // meanwhile.
  const auto custom = customTuningsRegistry();
  for (const TuningPreset& t : *custom) {
    if (t.id == id) return t;
  }
  return builtIns().front();
}

}  // namespace qzv::chordpro
