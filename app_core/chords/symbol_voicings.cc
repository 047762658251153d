// The voicings of a chord named in a song.
#include "chords/symbol_voicings.h"

#include <algorithm>
#include <set>

#include "chordpro/music/chord_name.h"
#include "chordpro/music/chord_theory.h"
#include "chordpro/music/notes.h"
#include "chords/chord_screen_rules.h"
#include "chords/fretted_voicings.h"
#include "chords/piano_voicings.h"
#include "chords/voicing_ranking.h"
#include "core/worker.h"
#include "diagnostics/log.h"

namespace qzv::chords {

// Finds the shapes for a chord given by symbol, by a chord tab selection or by a definition in the
// song. Piano chords are computed directly from their notes, ignoring capo and storage. Fretted
// chords are parsed into a plan, looked up in storage under the capo-shifted root, generated when
// storage falls short, then narrowed and ranked on a worker. Callers take the ranked list itself,
// one voicing chosen from it, or a list cached for printing. A symbol that cannot be parsed gives
// an empty list.
std::vector<ChordVoicing> pianoVoicingsForSymbol(std::string_view chordSymbol) {
  const auto chord = chordpro::normalizeChordQuality(chordSymbol);
  if (!chord) return {};
  const ChordRecord record{chord->root + "_" + chord->quality, chord->root, chord->quality,
                           chordpro::chordNoteNames(chord->root, chord->quality)};
  std::vector<ChordVoicing> out;
  for (const auto& voicing : pianoChordVoicings(record, chord->bass)) {
    out.push_back(pianoVoicingRecord(voicing, chordSymbol, chord->root, chord->quality));
  }
  return out;
}

// Picks the notes and root for a keyboard tile, deriving the notes from the name when the voicing
// has none.
PianoTileKeys pianoTileKeys(const ChordVoicing& voicing, std::string_view chordName) {
  PianoTileKeys keys{voicing.frets, 0};
  if (keys.notes.empty()) {
    // The first derived voicing is the root position, because `pianoChordVoicings` puts that one
    // in first.
    if (auto derived = pianoVoicingsForSymbol(chordName); !derived.empty()) keys.notes = std::move(derived.front().frets);
  }
  const std::optional<int> root = chordRootPitchClass(chordName);
  // The root comes from the name where possible, else from the first note, else 0 when there are
  // no notes at all.
  keys.rootPitchClass = root ? *root : keys.notes.empty() ? 0 : chordpro::pitchClassMod(keys.notes.front());
  return keys;
}

// Narrows the list before ranking it, so the ranking sees only shapes that passed for this capo,
// bass and tuning.
std::vector<ChordVoicing> rankedVoicings(std::vector<ChordVoicing> voicings, int capo, std::string_view shapeRoot,
                                         ChordInstrument instrument, std::string_view quality,
                                         const std::optional<std::string>& bass, const TuningPreset& tuning) {
  auto list = diagramVoicingsForChord(std::move(voicings), capo, shapeRoot, instrument, quality, bass, tuning);
  const auto pcs = chordpro::chordPitchClasses(shapeRoot, quality);
  rankVoicings(list, instrument, tuning.openNotes, std::set<int>(pcs.begin(), pcs.end()),
               chordpro::pitchClassOfNoteName(shapeRoot));
  return list;
}

// Gathers what the lookup, the generator and the ranking need in one value, so they all agree on
// root, capo and tuning and the worker can hold its own copy.
std::optional<FrettedSymbolPlan> frettedSymbolPlan(const ChordVoicingRequest& request, bool writtenShape) {
  const auto chord = chordpro::normalizeChordQuality(request.chordSymbol);
  if (!chord) return std::nullopt;
  FrettedSymbolPlan plan;
  plan.instrument = instrumentFromStoredName(request.instrumentName);
  // A chord already written as its shape must not be moved again, so its capo counts as 0 and the
  // root is shifted by nothing.
  plan.capo = writtenShape ? 0 : request.capo;
  plan.shapeRoot = chordpro::shiftRootNote(chord->root, plan.capo);
  plan.quality = chord->quality;
  plan.bass = chord->bass;
  plan.tuning = chordpro::findTuning(request.tuningId);
  return plan;
}

std::vector<ChordVoicing> storedOrGeneratedVoicings(std::vector<ChordVoicing> stored, const FrettedSymbolPlan& plan,
                                                    const FavouriteSet& favourites) {
  if (stored.empty()) {
    // Going through a set leaves the pitch classes sorted and without duplicates before they reach
    // the generator.
    std::set<int> chordSet;
    for (const int pc : chordpro::chordPitchClasses(plan.shapeRoot, plan.quality)) chordSet.insert(pc);
    const std::vector<int> allowed(chordSet.begin(), chordSet.end());
    // Favourites are marked here on generated shapes only, and before ranking; stored shapes pass
    // through with the marks they came with.
    stored = markFavouriteVoicings(generateFrettedVoicings(plan.shapeRoot + "_" + plan.quality, allowed,
                                                           plan.instrument, plan.shapeRoot, plan.tuning),
                                   favourites);
  }
  return rankedVoicings(std::move(stored), plan.capo, plan.shapeRoot, plan.instrument, plan.quality, plan.bass,
                        plan.tuning);
}

// Parameters are taken by value because the coroutine outlives the call expression; `dao` is a
// reference and must stay alive until the task ends.
core::Task<std::vector<ChordVoicing>> voicingsForChordSymbol(ChordsDao& dao, ChordVoicingRequest request,
                                                             bool writtenShape, FavouriteSet favourites) {
  // Piano returns before any database access, so it needs neither a stored chord nor a worker.
  if (instrumentFromStoredName(request.instrumentName) == ChordInstrument::piano) {
    co_return pianoVoicingsForSymbol(request.chordSymbol);
  }
  const auto plan = frettedSymbolPlan(request, writtenShape);
  if (!plan) co_return std::vector<ChordVoicing>{};
  std::vector<ChordVoicing> stored;
  // No row simply leaves the list empty, which makes the worker generate shapes.
  if (const auto row = co_await dao.findChordRow(plan->shapeRoot, plan->quality)) {
    stored = voicingsFromFingeringRows(co_await dao.storedVoicingRows(row->id, plan->instrument, request.tuningId));
  }
  // Generation and the slash-bass search take milliseconds: they run on a worker, off the main loop.
  co_return co_await core::onWorker([stored = std::move(stored), plan = *plan,
                                     favourites = std::move(favourites)]() mutable {
    return storedOrGeneratedVoicings(std::move(stored), plan, favourites);
  });
}

core::Task<DiagramVoicingChoice> chooseDiagramVoicing(ChordsDao& dao, ChordVoicingRequest request, bool writtenShape,
                                                      std::optional<std::string> assignedId, FavouriteSet favourites) {
  DiagramVoicingChoice choice;
  // The request is copied rather than moved, as its tuning is needed again below.
  choice.voicings = co_await voicingsForChordSymbol(dao, request, writtenShape, std::move(favourites));
  if (choice.voicings.empty()) co_return choice;
  const auto& list = choice.voicings;
  if (assignedId) {
    // An assigned voicing that is in the list is taken from there, which avoids a second query.
    // The returned `chosen` is a copy, independent of the list.
    const auto listed = std::find_if(list.begin(), list.end(), [&](const ChordVoicing& v) { return v.id == *assignedId; });
    if (listed != list.end()) {
      choice.chosen = *listed;
      co_return choice;
    }
    try {
      if (const auto row = co_await dao.loadChordFingering(*assignedId)) {
        ChordVoicing stored = voicingFromFingeringRow(*row);
        // A shape outside the list is accepted only for the same instrument and, unless it is a
        // piano, the requested tuning, since its frets would sound other notes on other strings.
        if (stored.instrument == list.front().instrument &&
            (stored.instrument == ChordInstrument::piano || stored.tuningId == request.tuningId)) {
          choice.chosen = std::move(stored);
        }
      }
    } catch (const std::exception&) {
      diagnostics::logWarning("chord", "assigned fingering lookup failed", std::current_exception());
    }
  }
  // Reached with nothing chosen when no id was assigned, its row is absent or does not fit, or the
  // lookup threw. So `chosen` is empty only when the list is.
  if (!choice.chosen) choice.chosen = list.front();
  co_return choice;
}

PrintChordVoicings::PrintChordVoicings(database::LibraryDatabase& database, int capo, std::string instrumentName,
                                       std::string tuningId, bool writtenShape, FavouriteSet favourites)
    : database_(database),
      capo_(capo),
      instrumentName_(std::move(instrumentName)),
      tuningId_(std::move(tuningId)),
      writtenShape_(writtenShape),
      favourites_(std::move(favourites)) {}

// The symbol alone serves as the cache key because this class passes the same capo, instrument,
// tuning and favourites with each lookup.
core::Task<std::vector<ChordVoicing>> PrintChordVoicings::printChordVoicings(std::string chordSymbol) {
  if (const auto it = cache_.find(chordSymbol); it != cache_.end()) co_return it->second;
  std::vector<ChordVoicing> voicings;
  try {
    ChordsDao dao(database_);
    voicings = co_await voicingsForChordSymbol(dao, {capo_, chordSymbol, instrumentName_, tuningId_}, writtenShape_,
                                               favourites_);
  } catch (const std::exception&) {
    diagnostics::logWarning("chord", "print chord voicings failed", std::current_exception());
    voicings.clear();
  }
  // A failure is cached as an empty list too, so a chord repeated through a song is looked up and
  // logged once, and printing goes on without its diagram.
  cache_[chordSymbol] = voicings;
  co_return voicings;
}

// Uses the selection's key as the symbol, so the ids are built from that key rather than from a
// name written in a song.
std::vector<ChordVoicing> chordTabPianoVoicings(const ChordTabSelection& selection) {
  const ChordRecord record{selection.chordKey(), selection.root, selection.quality,
                           chordpro::chordNoteNames(selection.root, selection.quality)};
  std::vector<ChordVoicing> out;
  for (const auto& voicing : pianoChordVoicings(record, selection.bassNote)) {
    out.push_back(pianoVoicingRecord(voicing, selection.chordKey(), selection.root, selection.quality));
  }
  return out;
}

std::string chordTabShapeRoot(const ChordTabSelection& selection, int capo) {
  return chordpro::shiftRootNote(selection.root, capo);
}

// Builds the list in two ranked blocks, stored shapes and then generated ones, and trims it to the
// count at the end.
std::vector<ChordVoicing> chordTabList(std::vector<ChordVoicing> voicings, const ChordTabSelection& selection, int capo,
                                       int chordCount) {
  const std::string shapeRoot = chordTabShapeRoot(selection, capo);
  const TuningPreset tuning = chordpro::findTuning(selection.tuningId);
  const auto pcs = chordpro::chordPitchClasses(shapeRoot, selection.quality);
  const std::set<int> chordSet(pcs.begin(), pcs.end());
  // Narrowing keeps more candidates than will be shown, within bounds: a count of 10 gives 64, 20
  // gives 80 and 60 gives 200.
  const int limit = std::clamp(4 * chordCount, 64, 200);
  auto narrowAndRank = [&](std::vector<ChordVoicing> list) {
    list = diagramVoicingsForChord(std::move(list), capo, shapeRoot, selection.instrument, selection.quality,
                                   selection.bassNote, tuning, limit);
    // The sort is stable, so shapes that compare equal keep the order the narrowing gave them.
    std::stable_sort(list.begin(), list.end(), [&](const ChordVoicing& a, const ChordVoicing& b) {
      return compareChordVoicings(a, b, tuning.openNotes, chordSet) < 0;
    });
    return list;
  };
  // The stored shapes lead; generated ones the library does not hold follow them up to the count,
  // so that a larger selection shows more than the few shapes the library ships.
  if (!voicings.empty()) voicings = narrowAndRank(std::move(voicings));
  if (static_cast<int>(voicings.size()) < chordCount) {
    auto generated = generateFrettedVoicings(shapeRoot + "_" + selection.quality, pcs, selection.instrument, shapeRoot,
                                             tuning, chordCount);
    // One shape, however its frets are counted.
    auto pressed = [](const ChordVoicing& v) {
      std::vector<int> out;
      // Frets above 0 count from the base fret: 3 at base 5 is fret 7. Open (0) and negative
      // entries do not depend on it and stay as they are. Thus 1, 3, 3 at base 5 equals 5, 7, 7 at
      // base 1.
      for (const int f : v.frets) out.push_back(f > 0 ? f + v.baseFret - 1 : f);
      return out;
    };
    // Duplicates are removed before the generated shapes are narrowed and appended, so the stored
    // version of a shape is the one that stays.
    std::erase_if(generated, [&](const ChordVoicing& g) {
      return std::any_of(voicings.begin(), voicings.end(), [&](const ChordVoicing& v) { return pressed(v) == pressed(g); });
    });
    // Ranked on their own and then appended, so a generated shape cannot move ahead of a stored
    // one however well it compares.
    for (auto& g : narrowAndRank(std::move(generated))) voicings.push_back(std::move(g));
  }
  std::vector<ChordVoicing> out;
  for (std::size_t i = 0; i < voicings.size(); ++i) {
    // Shapes made by the user stay even beyond the count, so the result can be longer than
    // `chordCount`.
    if (static_cast<int>(i) < chordCount || voicings[i].isUserCreated) out.push_back(std::move(voicings[i]));
  }
  return out;
}

// Reads the stored shapes first and hands the rest to a worker, which owns its copies of the rows
// and the selection.
core::Task<std::vector<ChordVoicing>> chordTabVoicings(ChordsDao& dao, ChordTabSelection selection, int capo,
                                                       int chordCount) {
  if (selection.instrument == ChordInstrument::piano) co_return chordTabPianoVoicings(selection);
  const std::string shapeRoot = chordTabShapeRoot(selection, capo);
  std::vector<ChordVoicing> voicings;
  if (const auto row = co_await dao.findChordRow(shapeRoot, selection.quality)) {
    voicings = voicingsFromFingeringRows(co_await dao.storedVoicingRows(row->id, selection.instrument, selection.tuningId));
  }
  co_return co_await core::onWorker([voicings = std::move(voicings), selection = std::move(selection), capo,
                                     chordCount]() mutable {
    return chordTabList(std::move(voicings), selection, capo, chordCount);
  });
}

// Keys take precedence over frets when a definition gives both; with neither, or only empty lists,
// there is no voicing.
std::optional<ChordVoicing> chordDefinitionVoicing(const chordpro::ChordDefinition& definition) {
  ChordVoicing v;
  if (definition.keys && !definition.keys->empty()) {
    int root = 0;
    if (const auto name = chordpro::keyOfChordName(definition.name)) {
      // An unreadable root comes back negative and is raised to 0, so the keys then count from C.
      root = std::max(0, chordpro::pitchClassOfNoteName(*name));
    }
    v.id = "chord_directive_keys_" + definition.name;
    v.chordId = definition.name;
    v.instrument = ChordInstrument::piano;
    v.tuningId = "piano";
    // Keys are offsets from the root: with root 2, keys 0, 4 and 7 become 62, 66 and 69.
    for (const int key : *definition.keys) v.frets.push_back(60 + root + key);
    v.baseFret = 0;
    return v;
  }
  if (definition.frets && !definition.frets->empty()) {
    const auto& frets = *definition.frets;
    // The number of frets decides the instrument: four means ukulele and any other number guitar,
    // each in its standard tuning.
    const bool ukulele = frets.size() == 4;
    v.id = "chord_directive_" + definition.name;
    v.chordId = definition.name;
    v.instrument = ukulele ? ChordInstrument::ukulele : ChordInstrument::guitar;
    v.tuningId = chordpro::findTuning(ukulele ? "ukulele_standard" : "guitar_standard").id;
    v.frets = frets;
    // Fingers are used only when there is one per string; otherwise zeros fill in, so `fingers`
    // and `frets` have the same length.
    v.fingers = definition.fingers && definition.fingers->size() == frets.size() ? *definition.fingers
                                                                                 : std::vector<int>(frets.size(), 0);
    v.baseFret = definition.baseFret;
    return v;
  }
  return std::nullopt;
}

}  // namespace qzv::chords
