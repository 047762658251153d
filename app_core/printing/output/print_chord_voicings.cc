// Collecting the voicings of a printed song's diagrams from its fingering choices and the chord library.
#include "printing/output/print_chord_voicings.h"

#include <algorithm>
#include <map>

#include "chordpro/parser.h"
#include "chords/chord_records.h"
#include "chords/symbol_voicings.h"
#include "core/report.h"
#include "styles/fingering_keys.h"

namespace qzv::printing {

// Chooses the chord shape to print for a song's chords, by name and by segment. The text is walked
// once for its occurrences, the library is asked once per distinct name, and the resulting list
// goes to the picker with any assigned fingering id. The two result maps rank assignments
// differently: a name looks at its own before those of its occurrences, an occurrence at its own
// before the name's. A name whose list is empty, or failed to load, is skipped in both.
std::vector<ChordOccurrence> listChordOccurrencesForPrint(std::string_view text) {
  std::vector<ChordOccurrence> out;
  try {
    const auto song = chordpro::parseChordProCached(text, false);
    std::map<std::string, int, std::less<>> seen;
    for (const auto& section : song->sections) {
      if (const auto& d = section.chordDefinition; d && !d->name.empty() && !d->frets && !d->keys) {
        // A definition does not advance the counter, so it shares occurrence 0, and thereby the
        // assignment key, with the first segment of the same name.
        out.push_back({d->name, 0, -1});
      }
      for (const auto& line : section.lines) {
        for (const auto& segment : line.segments) {
          if (!segment.chord || segment.chord->empty()) continue;
          std::string name(*segment.chord);
          // The count runs per name: G, C, G gives occurrences 0, 0 and 1.
          out.push_back({name, seen[name]++, segment.id});
        }
      }
    }
  } catch (const std::exception&) {
    // Chords gathered before the exception are dropped as well, so a caller never gets half a
    // song.
    return {};
  }
  return out;
}

core::Task<chords::ChordVoicing> pickVoicingForFingering(chords::ChordsDao& dao, const std::vector<chords::ChordVoicing>& voicings,
                                                         const std::optional<std::string>& fingeringId,
                                                         const chordpro::DisplaySettings& display) {
  if (!fingeringId) co_return voicings.front();
  for (const auto& v : voicings) {
    if (v.id == *fingeringId) co_return v;
  }
  // The database is asked only when the list lacks the id.
  const auto row = co_await dao.loadChordFingering(*fingeringId);
  if (row) {
    const chords::ChordVoicing stored = chords::voicingFromFingeringRow(*row);
    // A fingering stored for another instrument or tuning would draw a shape that does not fit the
    // diagram, so it gives way to the first voicing.
    if (chordpro::chordInstrumentName(stored.instrument) == display.instrument && stored.tuningId == display.tuningId) {
      co_return stored;
    }
  }
  co_return voicings.front();
}

core::Task<PrintChordVoicings> collectPrintChordVoicings(database::LibraryDatabase& database, std::string text, int steps,
                                                         int capo, const chordpro::DisplaySettings& display,
                                                         bool writtenShape, chords::FavouriteSet favourites) {
  PrintChordVoicings out;
  const styles::FingeringMap assignments = styles::scopedFingeringAssignments(display, steps);
  const auto occurrences = listChordOccurrencesForPrint(text);
  std::vector<std::string> names;
  for (const auto& o : occurrences) {
    if (std::find(names.begin(), names.end(), o.name) == names.end()) names.push_back(o.name);
  }
  chords::PrintChordVoicings library(database, capo, display.instrument, display.tuningId, writtenShape,
                                     std::move(favourites));
  std::map<std::string, std::vector<chords::ChordVoicing>, std::less<>> lists;
  for (const auto& name : names) {
    // The try sits inside the loop so that one failing chord is reported and left without a
    // diagram while the others still load.
    try {
      lists[name] = co_await library.printChordVoicings(name);
    } catch (...) {
      core::ignoreFailure("pdf_export", "chord voicings of a printed chord");
      lists[name] = {};
    }
  }
  auto assigned = [&](const std::string& key) -> std::optional<std::string> {
    auto it = assignments.find(key);
    // An empty id counts as no assignment, so the search moves on to the next key.
    if (it == assignments.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
  chords::ChordsDao dao(database);
  for (const auto& name : names) {
    const auto& list = lists[name];
    if (list.empty()) continue;
    std::optional<std::string> id = assigned(name);
    // Without an assignment for the name, the first occurrence in reading order that has one
    // supplies it: if just the second G is assigned, the G shape by name is that one.
    for (const auto& o : occurrences) {
      if (id) break;
      if (o.name == name) id = assigned(styles::chordOccurrenceKey(o.name, o.occurrence));
    }
    out.byName[name] = co_await pickVoicingForFingering(dao, list, id, display);
  }
  for (const auto& o : occurrences) {
    const auto& list = lists[o.name];
    // The picker falls back to the front of the list, so an empty list must not reach it.
    if (list.empty()) continue;
    std::optional<std::string> id = assigned(styles::chordOccurrenceKey(o.name, o.occurrence));
    if (!id) id = assigned(o.name);
    out.byOccurrence[o.id] = co_await pickVoicingForFingering(dao, list, id, display);
  }
  co_return out;
}

}  // namespace qzv::printing
