// Tunings per instrument and their names in the user's language.
#include "chords/instrument_presets.h"

#include <array>
#include <cctype>
#include <vector>

#include "chordpro/music/chord_theory.h"
#include "chordpro/music/harmony.h"
#include "core/regex.h"
#include "l10n/messages/chord_library.h"
#include "l10n/messages/tunings.h"
#include "settings/custom_tunings.h"

namespace qzv::chords {

namespace {

// Builds the list of tunings offered for an instrument and turns tuning, instrument and bass names
// into display text. Built-in tunings are grouped by instrument once and then shared, and a list
// is copied only when the user has tunings of their own for that instrument. A built-in label is
// cut into pieces, and each piece is looked up first as a whole phrase and then against anchored
// name patterns; a piece that matches neither stays as written. The phrase messages are read from
// the catalog on every call, while the compiled patterns do not depend on the language and live
// for the whole run.
constexpr std::array<const char*, 12> kSharpNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                     "F#", "G",  "G#", "A",  "A#", "B"};

// A whole run of decimal digits.
std::optional<std::int64_t> countOf(std::string_view s) {
  // Nine digits give at most 999999999, so the sum below cannot overflow; longer runs are refused,
  // not cut short.
  if (s.empty() || s.size() > 9) return std::nullopt;
  std::int64_t n = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The name patterns of built-in tunings, tried in this order after the whole phrases; each gives
// its message from the captured note (as written) and count, or none when a count is too long to
// be one. Compiled once.
struct NamePattern {
  core::Regex regex;
  // A plain function pointer, so the lambdas stored here must not capture anything; the catalog's
  // messages and the match arrive as arguments.
  std::optional<std::string> (*format)(const l10n::TuningsMessages& t, const core::RegexMatch& m);
};

const std::vector<NamePattern>& namePatterns() {
  using M = const core::RegexMatch&;
  using T = const l10n::TuningsMessages&;
  // Built on the first call; the static lives until the program ends, so the returned reference
  // stays valid.
  static const std::vector<NamePattern> patterns = [] {
    std::vector<NamePattern> out;
    const auto add = [&out](const char* pattern, auto format) { out.push_back({core::Regex(pattern), format}); };
    add("^Double Drop ([A-G][#b]?)$", [](T t, M m) -> std::optional<std::string> { return t.tuningDoubleDrop(m.text(1)); });
    add("^Drop ([A-G][#b]?)$", [](T t, M m) -> std::optional<std::string> { return t.tuningDrop(m.text(1)); });
    add("^Open ([A-G][#b]?)$", [](T t, M m) -> std::optional<std::string> { return t.tuningOpen(m.text(1)); });
    add("^Double ([A-G][#b]?)$", [](T t, M m) -> std::optional<std::string> { return t.tuningDouble(m.text(1)); });
    add("^Standard High ([A-G][#b]?)$",
        [](T t, M m) -> std::optional<std::string> { return t.tuningStandardHigh(m.text(1)); });
    add("^Standard Low ([A-G][#b]?)$",
        [](T t, M m) -> std::optional<std::string> { return t.tuningStandardLow(m.text(1)); });
    add("^([A-G][#b]?) Standard$", [](T t, M m) -> std::optional<std::string> { return t.tuningNoteStandard(m.text(1)); });
    add("^([A-G][#b]?) Tuning$", [](T t, M m) -> std::optional<std::string> { return t.tuningNoteTuning(m.text(1)); });
    add("^Low ([A-G][#b]?)$", [](T t, M m) -> std::optional<std::string> { return t.tuningLow(m.text(1)); });
    add("^High ([A-G][#b]?)$", [](T t, M m) -> std::optional<std::string> { return t.tuningHigh(m.text(1)); });
    add("^([A-G][#b]?) Modal$", [](T t, M m) -> std::optional<std::string> { return t.tuningModal(m.text(1)); });
    // Here group 1 is the count and group 2 the note: "5-Course G" passes 5 and "G".
    add("^(\\d+)-Course ([A-G][#b]?)$", [](T t, M m) -> std::optional<std::string> {
      if (const auto count = countOf(m.text(1))) return t.tuningCourses(*count, m.text(2));
      return std::nullopt;
    });
    add("^Mala (\\d+)-string$", [](T t, M m) -> std::optional<std::string> {
      if (const auto count = countOf(m.text(1))) return t.tuningMalaDomra(*count);
      return std::nullopt;
    });
    add("^course (\\d+) octave$", [](T t, M m) -> std::optional<std::string> {
      if (const auto count = countOf(m.text(1))) return t.tuningCourseInOctaves(*count);
      return std::nullopt;
    });
    return out;
  }();
  return patterns;
}

// Translates each piece between separators and puts the same separators back. An empty text goes
// through the loop once as one empty piece. The separator must not be empty, or the search would
// never move forward.
std::string joinTranslated(const l10n::AppLocalizations& catalog, std::string_view text, std::string_view separator) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    const std::string_view piece = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    // A piece without a translation is kept letter for letter, so note names and proper names
    // survive inside a translated label.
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
    // Lists are addressed by the enumerator's numeric value, so the values must run from 0 without
    // gaps up to the number of entries in kChordInstruments.
    std::vector<std::vector<TuningPreset>> lists(std::size(kChordInstruments));
    for (const ChordInstrument i : kChordInstruments) {
      auto& list = lists[static_cast<std::size_t>(i)];
      if (i == ChordInstrument::piano) {
        // The piano gets this single tuning and skips the scan of the built-in table.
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
  // Only a view of the static list above, which outlives every caller.
  const TuningPresetList shared{std::span<const TuningPreset>(own)};
  const auto custom = chordpro::customTuningsRegistry();
  if (instrument == ChordInstrument::piano || !custom) return shared;
  std::vector<TuningPreset> out;
  for (const TuningPreset& t : *custom) {
    if (t.instrument != instrument) continue;
    // The built-in tunings are copied at the first matching custom one, which keeps them in front.
    // The push that follows makes the list non-empty, so the copy happens once.
    if (out.empty()) out = own;
    out.push_back(t);
  }
  // With no custom tuning for this instrument the shared view is returned; otherwise the vector
  // moves into the result, whose copies share ownership of it.
  return out.empty() ? shared : TuningPresetList(std::move(out));
}

// Returns a copy because the list is a temporary that may own its tunings. Built-in tunings come
// first, so a custom one is not picked as long as the instrument has a built-in entry; front()
// needs a non-empty list.
TuningPreset defaultTuningFor(ChordInstrument instrument) { return tuningPresetsFor(instrument).front(); }

int instrumentStringCount(ChordInstrument instrument) {
  switch (instrument) {
    case ChordInstrument::guitar: return 6;
    case ChordInstrument::ukulele:
    case ChordInstrument::mandolin: return 4;
    case ChordInstrument::banjo: return 5;
    case ChordInstrument::piano: return 3;
  }
  // Reached only for a value outside the enumerators; it is then counted like a guitar, and
  // instrumentKindLabel falls back the same way.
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

// Comparison is exact, including case and the en dash in the interval phrases. Whole phrases go
// first, so "Tenor Standard" has its own message instead of being put together from "Tenor" and
// "Standard".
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
  const std::string text(piece);
  for (const NamePattern& p : namePatterns()) {
    if (const auto m = p.regex.matchWhole(text)) {
      // A pattern may match and still give nothing when its count has more than nine digits; the
      // search then goes on, and "1234567890-Course G" ends up untranslated.
      if (auto translated = p.format(t, *m)) return translated;
    }
  }
  return std::nullopt;
}

std::string formatTuningLabel(const l10n::AppLocalizations& catalog, std::string_view label) {
  // The first group is lazy, so the main name ends at the first " (" when the label closes with
  // ")". "Open G / Irish (Tenor, DADGAD)" gives the pieces "Open G", "Irish", "Tenor" and
  // "DADGAD", the last one kept as written.
  static const core::Regex withDetail("^(.*?) \\((.*)\\)$");
  const auto m = withDetail.firstMatch(label);
  // Without a closing parenthesis the whole label counts as the main name, and commas in it do not
  // split it.
  if (!m) return joinTranslated(catalog, label, " / ");
  return joinTranslated(catalog, m->text(1), " / ") + " (" + joinTranslated(catalog, m->text(2), ", ") + ")";
}

std::string tuningDisplayLabel(const l10n::AppLocalizations& catalog, const TuningPreset& tuning) {
  // Decided by the id, not the text: a user's tuning named "Drop D" would otherwise match a
  // pattern and be translated.
  if (settings::isCustomTuningId(tuning.id)) return tuning.name;
  return formatTuningLabel(catalog, tuning.name);
}

std::string bassChoiceLabel(const l10n::AppLocalizations& catalog, std::string_view entry,
                            chordpro::ChordNotation notation) {
  if (entry.empty()) return std::string(l10n::ChordLibraryMessages(catalog).chordNoBass());
  return chordpro::chordNameInNotation(entry, notation);
}

std::string sharpNoteName(int pitchClass) {
  // The reduction must come before the cast, since a negative number would turn into a huge index.
  // For example -1 becomes 11, "B", and 14 becomes 2, "D".
  return kSharpNames[static_cast<std::size_t>(chordpro::pitchClassMod(pitchClass))];
}

CustomTuningStart customTuningInitialState(ChordInstrument instrument, const std::optional<TuningPreset>& editing) {
  CustomTuningStart start;
  start.name = editing ? editing->name : std::string();
  start.notes = editing ? editing->openNotes : defaultTuningFor(instrument).openNotes;
  // The length follows the instrument argument, even when the edited tuning holds another number
  // of notes: four notes opened for a banjo gain a fifth of 0, which is C, and seven opened for a
  // guitar lose the last.
  start.notes.resize(static_cast<std::size_t>(instrumentStringCount(instrument)), 0);
  return start;
}

}  // namespace qzv::chords
