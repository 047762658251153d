// Which chord occurrences of the shown song share a voicing: a signature per occurrence (the
// shape's frets, base fret, barre and bass note), from which the chord strip keeps one diagram per
// distinct voicing of a name and the sheet numbers a name's second, third ... voicing.
//
//   an assigned voicing that exists      its shape's signature
//   an assigned id whose row is missing  "id:" + the id
//   an occurrence without a choice       the signature of the chord's default (first) voicing,
//                                        "default:" + the name when it has none
//   no choice anywhere in the song       "default" for every occurrence (nothing is read)
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chordpro/records/display_settings.h"
#include "chords/chord_records.h"
#include "chords/chords_dao.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"
#include "database/library_database.h"
#include "song_view/screen/chord_strip.h"
#include "styles/fingering_keys.h"

namespace qzv::core {
class Container;
}

namespace qzv::song_view {

using OccurrenceSignatures = std::map<std::string, std::string>;  // by `occurrenceVoicingKey`

// The fingering ids the occurrences use (their own choice, else their chord's).
std::set<std::string> assignedFingeringIds(const std::vector<StripOccurrence>& occurrences,
                                           const styles::FingeringMap& assignments);

// The signatures from the loaded voicings (none: the load failed, so every occurrence is "default")
// and the default signature of a chord name.
OccurrenceSignatures voicingSignatureByOccurrence(
    const std::vector<StripOccurrence>& occurrences, const styles::FingeringMap& assignments,
    const std::optional<std::map<std::string, chords::ChordVoicing>>& voicingsById,
    const std::function<std::string(const std::string& chord)>& defaultSignature);

// The stored voicings of these ids (deleted ones too); an id without a readable row is left out.
// An empty set reads nothing.
core::Task<std::map<std::string, chords::ChordVoicing>> loadVoicingsById(chords::ChordsDao dao,
                                                                         std::set<std::string> ids);

// What the signatures of a shown song depend on.
struct VoicingIdentityInputs {
  std::string text;  // as shown (transposed)
  chordpro::DisplaySettings settings;
  int transposition = 0;
  int capo = 0;
  bool writtenShape = false;
  chords::FavouriteSet favourites;
};

// The signatures of the song's occurrences and the chosen voicings that were read; a failed read
// of the chosen voicings gives "default" for every occurrence, a failed default list
// "default:" + the name.
struct SongVoicingIdentity {
  OccurrenceSignatures signatures;
  std::map<std::string, chords::ChordVoicing> voicingsById;
};
core::Task<SongVoicingIdentity> songVoicingSignatures(database::LibraryDatabase& database,
                                                      VoicingIdentityInputs inputs);

// What the song's chord diagrams and names read of its voicings, for one shown text: the
// signatures and the chosen voicings that were read, `voicingSubscriptNumbers` (occurrence key →
// its voicing's number, 2 or more; empty while subscripts are off) and `distinctChordOccurrences`
// (the chord strip's occurrences: one per chord name and voicing).
struct ShownSongVoicingsState {
  std::string text;  // the shown (transposed) text
  OccurrenceSignatures signatures;
  std::map<std::string, chords::ChordVoicing> voicingsById;
  std::map<std::string, int> voicingSubscriptNumbers;
  std::vector<StripOccurrence> distinctChordOccurrences;
};
ShownSongVoicingsState shownSongVoicingsOf(std::string text, SongVoicingIdentity identity, bool subscripts);
// The voicings of a text none of whose occurrences has a fingering choice: the default voicing
// throughout, known without reading anything. None when some occurrence has a choice.
std::shared_ptr<const ShownSongVoicingsState> voicingsWithoutChoices(const std::string& text,
                                                                     const styles::FingeringMap& assignments,
                                                                     bool subscripts);

// The voicings of the song on screen (`shownSongTransposedText`), the one source of the sheet's
// voicing numbers and of the chord strip. Recomputed when the shown text, the song's display
// settings or transposition, the subscript or written-shape preference, or (once the song has a
// fingering choice) the favourite fingerings change. None without a song, and while the chosen
// voicings of a new input are read.
class ShownSongVoicings : public core::Notifier<std::shared_ptr<const ShownSongVoicingsState>> {
 public:
  static std::shared_ptr<ShownSongVoicings> create(core::Container& container);
  explicit ShownSongVoicings(core::Container& container);
  ~ShownSongVoicings() override;

 private:
  void refresh();

  core::Container& container_;
  std::string key_;  // what the current state (or the read under way) was computed from
  std::shared_ptr<database::WatchedQuery<chords::FavouriteSet>> favourites_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::song_view
