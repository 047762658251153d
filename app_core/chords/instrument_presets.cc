// Tunings per instrument and their names in the user's language.
#include "chords/instrument_presets.h"

#include <array>
#include <cctype>

#include "chordpro/music/chord_theory.h"
#include "chordpro/music/harmony.h"
#include "l10n/messages/chord_library.h"
#include "l10n/messages/tunings.h"
#include "settings/custom_tunings.h"

namespace qzv::chords {

namespace {

constexpr std::array<const char*, 12> kSharpNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                     "F#", "G",  "G#", "A",  "A#", "B"};

// A whole note name "[A-G][#b]?".
bool isNote(std::string_view s) {
  return (s.size() == 1 || (s.size() == 2 && (s[1] == '#' || s[1] == 'b'))) && s[0] >= 'A' && s[0] <= 'G';
}

// A whole run of decimal digits.
std::optional<std::int64_t> countOf(std::string_view s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  std::int64_t n = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The text between `prefix` and `suffix` when the piece is made of them and it.
std::optional<std::string_view> between(std::string_view piece, std::string_view prefix, std::string_view suffix) {
  if (piece.size() < prefix.size() + suffix.size() || !piece.starts_with(prefix) || !piece.ends_with(suffix)) {
    return std::nullopt;
  }
  return piece.substr(prefix.size(), piece.size() - prefix.size() - suffix.size());
}

std::optional<std::string_view> noteBetween(std::string_view piece, std::string_view prefix, std::string_view suffix) {
  const auto inner = between(piece, prefix, suffix);
  return inner && isNote(*inner) ? inner : std::nullopt;
}

std::string joinTranslated(const l10n::AppLocalizations& catalog, std::string_view text, std::string_view separator) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    const std::string_view piece = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    out += localizeTuningName(catalog, piece).value_or(std::string(piece));
    if (at == std::string_view::npos) break;
    out += separator;
    start = at + separator.size();
  }
  return out;
}

}  // namespace

TuningPresetList tuningPresetsFor(ChordInstrument instrument) {
  // The built-in lists, one per instrument in the order of `ChordInstrument`, made once.
  static const std::vector<std::vector<TuningPreset>> builtIn = [] {
    std::vector<std::vector<TuningPreset>> lists(std::size(kChordInstruments));
    for (const ChordInstrument i : kChordInstruments) {
      auto& list = lists[static_cast<std::size_t>(i)];
      if (i == ChordInstrument::piano) {
        list.push_back(chordpro::pianoTuning());
        continue;
      }
      for (const TuningPreset& t : chordpro::builtInTunings()) {
        if (t.instrument == i) list.push_back(t);
      }
    }
    return lists;
  }();
  const std::vector<TuningPreset>& own = builtIn.at(static_cast<std::size_t>(instrument));
  const TuningPresetList shared{std::span<const TuningPreset>(own)};
  const auto custom = chordpro::customTuningsRegistry();
  if (instrument == ChordInstrument::piano || !custom) return shared;
  std::vector<TuningPreset> out;
  for (const TuningPreset& t : *custom) {
    if (t.instrument != instrument) continue;
    if (out.empty()) out = own;
    out.push_back(t);
  }
  return out.empty() ? shared : TuningPresetList(std::move(out));
}

TuningPreset defaultTuningFor(ChordInstrument instrument) { return tuningPresetsFor(instrument).front(); }

int instrumentStringCount(ChordInstrument instrument) {
  switch (instrument) {
    case ChordInstrument::guitar: return 6;
    case ChordInstrument::ukulele:
    case ChordInstrument::mandolin: return 4;
    case ChordInstrument::banjo: return 5;
    case ChordInstrument::piano: return 3;
  }
  return 6;
}

std::string instrumentKindLabel(const l10n::AppLocalizations& catalog, ChordInstrument instrument) {
  const l10n::TuningsMessages t(catalog);
  switch (instrument) {
    case ChordInstrument::guitar: return std::string(t.instrumentGuitar());
    case ChordInstrument::ukulele: return std::string(t.instrumentUkulele());
    case ChordInstrument::mandolin: return std::string(t.instrumentMandolin());
    case ChordInstrument::banjo: return std::string(t.instrumentBanjo());
    case ChordInstrument::piano: return std::string(t.instrumentPiano());
  }
  return std::string(t.instrumentGuitar());
}

std::optional<std::string> localizeTuningName(const l10n::AppLocalizations& catalog, std::string_view piece) {
  const l10n::TuningsMessages t(catalog);
  const std::pair<std::string_view, std::string_view> phrases[] = {
      {"Standard", t.tuningStandard()},
      {"Chromatic", t.tuningChromatic()},
      {"Piano", t.instrumentPiano()},
      {"Half Step Down", t.tuningHalfStepDown()},
      {"Whole Step Down", t.tuningWholeStepDown()},
      {"Baritone", t.tuningBaritone()},
      {"Tenor", t.tuningTenor()},
      {"Tenor Standard", t.tuningTenorStandard()},
      {"Irish Tenor", t.tuningIrishTenor()},
      {"Irish", t.tuningIrish()},
      {"Plectrum", t.tuningPlectrum()},
      {"Alto", t.tuningAlto()},
      {"Bass", t.tuningBass()},
      {"Orchestral", t.tuningOrchestral()},
      {"Solo", t.tuningSolo()},
      {"Octave Mandolin", t.tuningOctaveMandolin()},
      {"Mandola", t.tuningMandola()},
      {"Cross-Tuning", t.tuningCrossTuning()},
      {"Brazilian", t.tuningBrazilian()},
      {"Portuguese", t.tuningPortuguese()},
      {"Venezuelan", t.tuningVenezuelan()},
      {"Puerto Rican", t.tuningPuertoRican()},
      {"Turkish", t.tuningTurkish()},
      {"Arabic", t.tuningArabic()},
      {"Greek Tetrachordo", t.tuningGreekTetrachordo()},
      {"Greek Trichordo", t.tuningGreekTrichordo()},
      {"Mixolydian", t.tuningMixolydian()},
      {"Ionian", t.tuningIonian()},
      {"Aeolian", t.tuningAeolian()},
      {"\u20134th", t.tuningFourthDown()},
      {"\u20135th", t.tuningFifthDown()},
      {"\u2013M3", t.tuningMajorThirdDown()},
      {"+1 step", t.tuningWholeStepUp()},
      {"Prima", t.tuningPrima()},
      {"Sekunda", t.tuningSekunda()},
      {"Honchoshi", t.tuningHonchoshi()},
      {"Niagari", t.tuningNiagari()},
      {"Sansagari", t.tuningSansagari()},
  };
  for (const auto& [phrase, message] : phrases) {
    if (piece == phrase) return std::string(message);
  }
  if (auto n = noteBetween(piece, "Double Drop ", "")) return t.tuningDoubleDrop(*n);
  if (auto n = noteBetween(piece, "Drop ", "")) return t.tuningDrop(*n);
  if (auto n = noteBetween(piece, "Open ", "")) return t.tuningOpen(*n);
  if (auto n = noteBetween(piece, "Double ", "")) return t.tuningDouble(*n);
  if (auto n = noteBetween(piece, "Standard High ", "")) return t.tuningStandardHigh(*n);
  if (auto n = noteBetween(piece, "Standard Low ", "")) return t.tuningStandardLow(*n);
  if (auto n = noteBetween(piece, "", " Standard")) return t.tuningNoteStandard(*n);
  if (auto n = noteBetween(piece, "", " Tuning")) return t.tuningNoteTuning(*n);
  if (auto n = noteBetween(piece, "Low ", "")) return t.tuningLow(*n);
  if (auto n = noteBetween(piece, "High ", "")) return t.tuningHigh(*n);
  if (auto n = noteBetween(piece, "", " Modal")) return t.tuningModal(*n);
  if (const std::size_t dash = piece.find("-Course "); dash != std::string_view::npos) {
    const auto count = countOf(piece.substr(0, dash));
    const std::string_view note = piece.substr(dash + 8);
    if (count && isNote(note)) return t.tuningCourses(*count, note);
  }
  if (auto inner = between(piece, "Mala ", "-string")) {
    if (auto count = countOf(*inner)) return t.tuningMalaDomra(*count);
  }
  if (auto inner = between(piece, "course ", " octave")) {
    if (auto count = countOf(*inner)) return t.tuningCourseInOctaves(*count);
  }
  return std::nullopt;
}

std::string formatTuningLabel(const l10n::AppLocalizations& catalog, std::string_view label) {
  // "^(.*?) \((.*)\)$": the first " (" and a closing parenthesis that ends the label.
  const std::size_t open = label.find(" (");
  if (open == std::string_view::npos || !label.ends_with(")")) return joinTranslated(catalog, label, " / ");
  const std::string_view main = label.substr(0, open);
  const std::string_view detail = label.substr(open + 2, label.size() - open - 3);
  return joinTranslated(catalog, main, " / ") + " (" + joinTranslated(catalog, detail, ", ") + ")";
}

std::string tuningDisplayLabel(const l10n::AppLocalizations& catalog, const TuningPreset& tuning) {
  if (settings::isCustomTuningId(tuning.id)) return tuning.name;
  return formatTuningLabel(catalog, tuning.name);
}

std::string bassChoiceLabel(const l10n::AppLocalizations& catalog, std::string_view entry,
                            chordpro::ChordNotation notation) {
  if (entry.empty()) return std::string(l10n::ChordLibraryMessages(catalog).chordNoBass());
  return chordpro::chordNameInNotation(entry, notation);
}

std::string sharpNoteName(int pitchClass) {
  return kSharpNames[static_cast<std::size_t>(chordpro::pitchClassMod(pitchClass))];
}

CustomTuningStart customTuningInitialState(ChordInstrument instrument, const std::optional<TuningPreset>& editing) {
  CustomTuningStart start;
  start.name = editing ? editing->name : std::string();
  start.notes = editing ? editing->openNotes : defaultTuningFor(instrument).openNotes;
  start.notes.resize(static_cast<std::size_t>(instrumentStringCount(instrument)), 0);
  return start;
}

}  // namespace qzv::chords
