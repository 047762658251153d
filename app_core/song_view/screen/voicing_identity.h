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
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chordpro/records/display_settings.h"
#include "chords/chord_records.h"
#include "chords/chords_dao.h"
#include "core/task.h"
#include "song_view/screen/chord_strip.h"
#include "styles/fingering_keys.h"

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

}  // namespace qzv::song_view
