// Which chord occurrences of the shown song share a voicing.
#include "song_view/screen/voicing_identity.h"

#include "chordpro/music/print_voicings.h"
#include "chords/symbol_voicings.h"
#include "core/report.h"

namespace qzv::song_view {

std::set<std::string> assignedFingeringIds(const std::vector<StripOccurrence>& occurrences,
                                           const styles::FingeringMap& assignments) {
  std::set<std::string> ids;
  if (assignments.empty()) return ids;
  for (const auto& o : occurrences) {
    if (auto id = styles::fingeringForChordOccurrence(assignments, o.chord, o.occurrence); id && !id->empty()) {
      ids.insert(std::move(*id));
    }
  }
  return ids;
}

OccurrenceSignatures voicingSignatureByOccurrence(
    const std::vector<StripOccurrence>& occurrences, const styles::FingeringMap& assignments,
    const std::optional<std::map<std::string, chords::ChordVoicing>>& voicingsById,
    const std::function<std::string(const std::string& chord)>& defaultSignature) {
  OccurrenceSignatures out;
  const bool anyAssigned = !assignedFingeringIds(occurrences, assignments).empty();
  std::map<std::string, std::string> defaults;  // one look-up per name
  for (const auto& o : occurrences) {
    std::string& signature = out[occurrenceVoicingKey(o.chord, o.occurrence)];
    if (!anyAssigned || !voicingsById) {
      signature = "default";
      continue;
    }
    const auto id = styles::fingeringForChordOccurrence(assignments, o.chord, o.occurrence);
    if (id && !id->empty()) {
      const auto it = voicingsById->find(*id);
      signature = it == voicingsById->end() ? "id:" + *id : chordpro::voicingSignature(it->second);
      continue;
    }
    auto found = defaults.find(o.chord);
    if (found == defaults.end()) found = defaults.emplace(o.chord, defaultSignature(o.chord)).first;
    signature = found->second;
  }
  return out;
}

core::Task<std::map<std::string, chords::ChordVoicing>> loadVoicingsById(chords::ChordsDao dao,
                                                                         std::set<std::string> ids) {
  std::map<std::string, chords::ChordVoicing> out;
  for (const std::string& id : ids) {
    const auto row = co_await dao.loadChordFingering(id);
    if (!row) continue;
    try {
      out.emplace(id, chords::voicingFromFingeringRow(*row));
    } catch (const std::exception&) {
      // A synced row this build cannot read: the occurrence counts as a voicing of its own.
      core::ignoreFailure("chord", "unreadable assigned fingering");
    }
  }
  co_return out;
}

core::Task<SongVoicingIdentity> songVoicingSignatures(database::LibraryDatabase& database,
                                                      VoicingIdentityInputs inputs) {
  std::vector<StripOccurrence> occurrences = stripOccurrences(inputs.text);
  const auto assignments = styles::scopedFingeringAssignments(inputs.settings, inputs.transposition);
  std::set<std::string> ids = assignedFingeringIds(occurrences, assignments);
  if (ids.empty()) co_return SongVoicingIdentity{voicingSignatureByOccurrence(occurrences, assignments, std::nullopt, {}), {}};
  chords::ChordsDao dao(database);
  std::optional<std::map<std::string, chords::ChordVoicing>> voicings;
  try {
    voicings = co_await loadVoicingsById(dao, std::move(ids));
  } catch (const std::exception&) {
    core::ignoreFailure("chord", "load assigned fingerings");
  }
  if (!voicings) co_return SongVoicingIdentity{voicingSignatureByOccurrence(occurrences, assignments, std::nullopt, {}), {}};
  // The default voicing of each unassigned name, looked up before the pure pass.
  std::map<std::string, std::string> defaults;
  for (const auto& o : occurrences) {
    const auto id = styles::fingeringForChordOccurrence(assignments, o.chord, o.occurrence);
    if ((id && !id->empty()) || defaults.contains(o.chord)) continue;
    std::string signature = "default:" + o.chord;
    try {
      const auto list = co_await chords::voicingsForChordSymbol(
          dao, {inputs.capo, o.chord, inputs.settings.instrument, inputs.settings.tuningId}, inputs.writtenShape,
          inputs.favourites);
      if (!list.empty()) signature = chordpro::voicingSignature(list.front());
    } catch (const std::exception&) {
      core::ignoreFailure("chord", "default voicing of a song chord");
    }
    defaults.emplace(o.chord, std::move(signature));
  }
  OccurrenceSignatures signatures = voicingSignatureByOccurrence(
      occurrences, assignments, voicings, [&](const std::string& chord) { return defaults.at(chord); });
  co_return SongVoicingIdentity{std::move(signatures), std::move(*voicings)};
}

}  // namespace qzv::song_view
