// Which chord occurrences of the shown song share a voicing.
#include "song_view/screen/voicing_identity.h"

#include "chordpro/music/print_voicings.h"
#include "chords/symbol_voicings.h"
#include "chords/voicing_providers.h"
#include "core/container.h"
#include "core/report.h"
#include "editor/chord_occurrences.h"
#include "editor/song_screen_requests.h"
#include "library/current_song.h"
#include "library/transpose_offset_source.h"
#include "settings/preferences_notifier.h"
#include "song_view/screen/song_display_settings.h"

namespace qzv::song_view {

// Gives each chord occurrence a signature string; equal signatures of one name mean a shared
// voicing. The choices in force name fingering ids, whose rows come from the database, while
// unassigned names take the signature of their first default voicing. When no choice applies, one
// placeholder serves every occurrence and no database is read. ShownSongVoicings refreshes on its
// watches, publishes that simple case at once, and otherwise publishes null until a spawned load
// ends. Its key_ names the input in force, so an overtaken load is thrown away.
std::set<std::string> assignedFingeringIds(const std::vector<StripOccurrence>& occurrences,
                                           const styles::FingeringMap& assignments) {
  std::set<std::string> ids;
  if (assignments.empty()) return ids;
  for (const auto& o : occurrences) {
    // An empty id counts as no assignment. The two signature functions below test it the same way,
    // and the three tests must stay in step.
    if (auto id = styles::fingeringForChordOccurrence(assignments, o.chord, o.occurrence); id && !id->empty()) {
      ids.insert(std::move(*id));
    }
  }
  return ids;
}

// Pure pass without database access: the caller supplies the loaded voicings and the default
// look-up. A null voicingsById means they could not be loaded or were not needed, and then
// defaultSignature is never called and may be empty.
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
      // The same word for every name, so C and G both get "default"; it only tells that no
      // occurrence of a name differs from another.
      signature = "default";
      continue;
    }
    const auto id = styles::fingeringForChordOccurrence(assignments, o.chord, o.occurrence);
    if (id && !id->empty()) {
      const auto it = voicingsById->find(*id);
      // An id without a loaded voicing still gets a signature: two occurrences assigned the
      // missing id "a" both get "id:a" and stay together, apart from the others.
      signature = it == voicingsById->end() ? "id:" + *id : chordpro::voicingSignature(it->second);
      continue;
    }
    auto found = defaults.find(o.chord);
    if (found == defaults.end()) found = defaults.emplace(o.chord, defaultSignature(o.chord)).first;
    signature = found->second;
  }
  return out;
}

// The parameters are taken by value because a coroutine may outlive the caller's arguments while
// it is suspended. Missing or unreadable rows are left out of the map, but a failing query throws
// to the caller.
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
  // No assigned id means no occurrence can differ, so the database is not touched.
  if (ids.empty()) co_return SongVoicingIdentity{voicingSignatureByOccurrence(occurrences, assignments, std::nullopt, {}), {}};
  chords::ChordsDao dao(database);
  std::optional<std::map<std::string, chords::ChordVoicing>> voicings;
  try {
    voicings = co_await loadVoicingsById(dao, std::move(ids));
  } catch (const std::exception&) {
    core::ignoreFailure("chord", "load assigned fingerings");
  }
  // If the query failed, all occurrences fall back to "default" instead of mixing loaded and
  // unknown voicings.
  if (!voicings) co_return SongVoicingIdentity{voicingSignatureByOccurrence(occurrences, assignments, std::nullopt, {}), {}};
  // The default voicing of each unassigned name, looked up before the pure pass.
  std::map<std::string, std::string> defaults;
  for (const auto& o : occurrences) {
    const auto id = styles::fingeringForChordOccurrence(assignments, o.chord, o.occurrence);
    // With C assigned once and unassigned twice, the first unassigned C does the look-up and the
    // second finds it in defaults.
    if ((id && !id->empty()) || defaults.contains(o.chord)) continue;
    // Stays in place when the list is empty or the look-up throws, so unassigned occurrences of
    // that name still match each other.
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
  // at() cannot miss: the loop above stored an entry for each name that has an unassigned
  // occurrence, even after a failure.
  OccurrenceSignatures signatures = voicingSignatureByOccurrence(
      occurrences, assignments, voicings, [&](const std::string& chord) { return defaults.at(chord); });
  co_return SongVoicingIdentity{std::move(signatures), std::move(*voicings)};
}

ShownSongVoicingsState shownSongVoicingsOf(std::string text, SongVoicingIdentity identity, bool subscripts) {
  ShownSongVoicingsState out;
  const auto occurrences = stripOccurrences(text);
  if (subscripts) out.voicingSubscriptNumbers = songVoicingNumbers(occurrences, identity.signatures);
  out.distinctChordOccurrences = songChordDiagramEntries(occurrences, identity.signatures);
  // The moves come last because the calls above still read the signatures.
  out.text = std::move(text);
  out.signatures = std::move(identity.signatures);
  out.voicingsById = std::move(identity.voicingsById);
  return out;
}

// Answers without waiting when no assignment touches an occurrence. Null means that at least one
// does and the voicings must be loaded.
std::shared_ptr<const ShownSongVoicingsState> voicingsWithoutChoices(const std::string& text,
                                                                     const styles::FingeringMap& assignments,
                                                                     bool subscripts) {
  const auto occurrences = stripOccurrences(text);
  if (!assignedFingeringIds(occurrences, assignments).empty()) return nullptr;
  SongVoicingIdentity identity{voicingSignatureByOccurrence(occurrences, assignments, std::nullopt, {}), {}};
  return std::make_shared<const ShownSongVoicingsState>(shownSongVoicingsOf(text, std::move(identity), subscripts));
}

std::shared_ptr<ShownSongVoicings> ShownSongVoicings::create(core::Container& container) {
  return std::make_shared<ShownSongVoicings>(container);
}

ShownSongVoicings::ShownSongVoicings(core::Container& container)
    : core::Notifier<std::shared_ptr<const ShownSongVoicingsState>>(nullptr), container_(container) {
  watches_.push_back(container.get<library::CurrentSong>().watch([this](const auto&) { refresh(); }));
  watches_.push_back(container.get<editor::ShownSongText>().watch([this](const auto&) { refresh(); }));
  watches_.push_back(container.get<SongDisplaySettings>().watch([this](const auto&) { refresh(); }));
  watches_.push_back(container.get<settings::PreferencesNotifier>().watch(
      settings::preferenceFields(&settings::AppPreferences::capoChartsUseWrittenShape,
                                 &settings::AppPreferences::showVoicingSubscripts),
      [this](const auto&) { refresh(); }));
  watches_.push_back(library::effectiveTranspose(container).watch([this](const auto&) { refresh(); }));
  // Computes the first state; the watches only report later changes.
  refresh();
}

ShownSongVoicings::~ShownSongVoicings() {
}

void ShownSongVoicings::refresh() {
  const auto text = editor::shownSongTransposedText(container_);
  const auto& song = container_.get<library::CurrentSong>().state();
  const auto settings = container_.get<SongDisplaySettings>().state();
  if (!text || !song || !settings) {
    // A real key is never empty, as it holds separators, so a load still running finds a mismatch
    // and drops its result.
    key_.clear();
    set(nullptr);
    return;
  }
  const auto& prefs = container_.get<settings::PreferencesNotifier>().state();
  VoicingIdentityInputs in{*text, *settings, editor::shownSongTransposeSteps(container_), settings->capo,
                           prefs.capoChartsUseWrittenShape, {}};
  const bool subscripts = prefs.showVoicingSubscripts;
  // What the signatures read: the text, the choices in force, the instrument, tuning and capo.
  const auto assignments = styles::scopedFingeringAssignments(in.settings, in.transposition);
  // The separators keep neighbouring fields apart: instrument "ab" with tuning "c" must not read
  // like "a" with "bc". Capo 2 with written shapes on and subscripts off ends this part in "2w-".
  // The transposition enters through the text and the scoped assignments.
  std::string key = *text + '\x1f' + in.settings.instrument + '\x1f' + in.settings.tuningId + '\x1f' +
                    std::to_string(in.capo) + (in.writtenShape ? "w" : "-") + (subscripts ? "s" : "-");
  for (const auto& [target, id] : assignments) key += '\x1e' + target + '\x1d' + id;
  if (key == key_ && state()) return;
  if (auto plain = voicingsWithoutChoices(*text, assignments, subscripts)) {
    // Replacing the key also makes any load still running for the earlier input stale.
    key_ = std::move(key);
    set(std::move(plain));
    return;
  }
  // A chord's default voicing is its first favourite: the favourites are part of what is read.
  if (!favourites_) {
    // Fetched only once a song has a choice in force, and kept, so the watch is added a single
    // time.
    favourites_ = container_.get<chords::ChordLiveQueries>().favouriteFingeringIds();
    watches_.push_back(favourites_->notifier().watch([this](const auto&) { refresh(); }));
  }
  if (const auto favourites = favourites_->current()) in.favourites = *favourites;
  for (const auto& id : in.favourites) key += '\x1c' + id;
  // A match here means this input is already loaded or still loading, so no second load is
  // started.
  if (key == key_) return;
  // Copied, not moved, because the task carries its own key to compare with this one later.
  key_ = key;
  set(nullptr);
  // The lambda captures nothing and takes its values as parameters: those are kept in the
  // coroutine frame, whereas captures would vanish with the temporary lambda at the first
  // suspension.
  lifetime_.spawn(
      [](ShownSongVoicings* self, std::string key, VoicingIdentityInputs in, bool subscripts) -> core::Task<void> {
        SongVoicingIdentity identity;
        try {
          // Passes a copy of the inputs, since their text is needed again below.
          identity = co_await songVoicingSignatures(self->container_.get<database::LibraryDatabase>(), in);
        } catch (const std::exception&) {
          core::ignoreFailure("chord", "voicing signatures of the shown song");
          // After a failure the song still gets a state: every occurrence is "default" and the
          // voicing map stays empty.
          identity.signatures = voicingSignatureByOccurrence(stripOccurrences(in.text), {}, std::nullopt, {});
        }
        // A refresh during the wait may have moved on to another input; publishing now would
        // overwrite the newer state with an older song's voicings.
        if (key != self->key_) co_return;
        self->set(std::make_shared<const ShownSongVoicingsState>(
            shownSongVoicingsOf(std::move(in.text), std::move(identity), subscripts)));
      }(this, std::move(key), std::move(in), subscripts),
      "voicing signatures", "ui");
}

}  // namespace qzv::song_view
