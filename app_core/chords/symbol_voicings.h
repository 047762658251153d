// The voicings of a chord named in a song: a one-shot list for a chord symbol (stored shapes of
// the chord, else generated ones; piano voicings for the piano), the per-layout cache of the
// printed song, and the shape a {chord} definition carries itself.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chordpro/parsed_song.h"
#include "chords/chord_records.h"
#include "chords/chords_dao.h"
#include "core/task.h"
#include "settings/chord_selection.h"

namespace qzv::chords {

struct ChordVoicingRequest {
  int capo = 0;
  std::string chordSymbol;
  std::string instrumentName;
  std::string tuningId;
  bool operator==(const ChordVoicingRequest&) const = default;
  auto operator<=>(const ChordVoicingRequest&) const = default;
};

// The piano voicings of a chord symbol ("piano_<symbol>_<kind>"); empty when it is not a chord.
std::vector<ChordVoicing> pianoVoicingsForSymbol(std::string_view chordSymbol);

// The keys a piano tile marks: the voicing's notes, or, when it has none, those of the first piano
// voicing of the chord name (none when the name is no chord); the root key is the name's root, else
// the first note's pitch class.
struct PianoTileKeys {
  std::vector<int> notes;
  int rootPitchClass = 0;
};
PianoTileKeys pianoTileKeys(const ChordVoicing& voicing, std::string_view chordName);

// Slash-bass narrowing, then the ranking order, for the chord `shapeRoot` `quality` played with
// the capo.
std::vector<ChordVoicing> rankedVoicings(std::vector<ChordVoicing> voicings, int capo, std::string_view shapeRoot,
                                         ChordInstrument instrument, std::string_view quality,
                                         const std::optional<std::string>& bass, const TuningPreset& tuning);

// A fretted chord symbol as the voicing lists look it up: the shape root under the capo (no capo
// for the written shape), quality, bass and tuning; none for a symbol that is not a chord.
struct FrettedSymbolPlan {
  ChordInstrument instrument = ChordInstrument::guitar;
  int capo = 0;
  std::string shapeRoot;
  std::string quality;
  std::optional<std::string> bass;
  TuningPreset tuning;
};
std::optional<FrettedSymbolPlan> frettedSymbolPlan(const ChordVoicingRequest& request, bool writtenShape);
// The stored shapes, else generated ones marked with the favourites; narrowed and ranked. Takes
// milliseconds: run it on a worker.
std::vector<ChordVoicing> storedOrGeneratedVoicings(std::vector<ChordVoicing> stored, const FrettedSymbolPlan& plan,
                                                    const FavouriteSet& favourites);

// Stored shapes of the chord (the capo's shape root, unless `writtenShape`), else generated ones
// marked with the favourites; ranked. Empty for a symbol that is not a chord.
core::Task<std::vector<ChordVoicing>> voicingsForChordSymbol(ChordsDao& dao, ChordVoicingRequest request,
                                                             bool writtenShape, FavouriteSet favourites = {});

// What one diagram of a song draws for a chord: its voicing list and the voicing chosen from it:
// the assigned fingering when the list has it, else the stored fingering of that id when it was
// made for the list's instrument and tuning, else the list's first (none for an empty list).
// A failed list lookup throws; a failed lookup of the stored fingering counts as none. Generated
// shapes whose ids are in `favourites` are marked as favourites.
struct DiagramVoicingChoice {
  std::vector<ChordVoicing> voicings;
  std::optional<ChordVoicing> chosen;
};
core::Task<DiagramVoicingChoice> chooseDiagramVoicing(ChordsDao& dao, ChordVoicingRequest request, bool writtenShape,
                                                      std::optional<std::string> assignedId,
                                                      FavouriteSet favourites = {});

// The voicings of each chord symbol of one printed song, looked up once per symbol. A failed
// lookup is logged and kept as an empty list (that chord then prints without a diagram).
class PrintChordVoicings {
 public:
  // `favourites` mark the generated shapes that are favourite fingerings (a book's songs give them).
  PrintChordVoicings(database::LibraryDatabase& database, int capo, std::string instrumentName, std::string tuningId,
                     bool writtenShape, FavouriteSet favourites = {});
  core::Task<std::vector<ChordVoicing>> printChordVoicings(std::string chordSymbol);

 private:
  database::LibraryDatabase& database_;
  int capo_;
  std::string instrumentName_;
  std::string tuningId_;
  bool writtenShape_;
  FavouriteSet favourites_;
  std::map<std::string, std::vector<ChordVoicing>, std::less<>> cache_;
};

// The chord the chords tab shows: its root, quality, instrument, tuning and optional bass.
using ChordTabSelection = settings::ChordSelection;

// The chords tab's piano voicings ("piano_<root>_<quality>_<index>"), and the shape root under the capo.
std::vector<ChordVoicing> chordTabPianoVoicings(const ChordTabSelection& selection);
std::string chordTabShapeRoot(const ChordTabSelection& selection, int capo);
// The chords tab's fretted list: the stored shapes, narrowed and ranked, then generated shapes not
// among them, narrowed and ranked, up to the count; cut to the count. Takes milliseconds: run it on
// a worker.
std::vector<ChordVoicing> chordTabList(std::vector<ChordVoicing> stored, const ChordTabSelection& selection, int capo,
                                       int chordCount);

// The chords tab's list: piano voicings for the piano (no capo, no cut); else the stored shapes
// of the capo's shape root (generated ones, `chordCount` of them, when none are stored), narrowed
// to the bass, ranked, cut to `chordCount` while keeping every later shape the user created.
core::Task<std::vector<ChordVoicing>> chordTabVoicings(ChordsDao& dao, ChordTabSelection selection, int capo,
                                                       int chordCount);

// The shape a {chord} definition gives itself: keys make a piano voicing (MIDI notes upward from
// middle C plus the root), frets a ukulele (four strings) or guitar voicing in standard tuning;
// none when it gives neither.
std::optional<ChordVoicing> chordDefinitionVoicing(const chordpro::ChordDefinition& definition);

}  // namespace qzv::chords
