// The one-time rewrite of a song's fingering keys on load.
#include "editor/fingering_key_migration.h"

#include "styles/fingering_keys.h"

namespace qzv::editor {

namespace {

// Rewrites the keys in two passes, first from segments to occurrences and then with the
// transposition in front. Both entry points share this helper, whose empty result means either
// that nothing changes or that the occurrences are still unknown; `wait` tells the two apart. The
// free function drops that difference, while run needs it to decide whether the song counts as
// done.
std::optional<chordpro::DisplaySettings> converted(const chordpro::DisplaySettings& settings,
                                                   const std::vector<ChordOccurrence>& occurrences, int steps,
                                                   bool& wait) {
  wait = false;
  chordpro::DisplaySettings p = settings;
  if (styles::hasLegacySegmentKeys(settings)) {
    if (occurrences.empty()) {
      wait = true;
      return std::nullopt;
    }
    auto lookup = [&](int serial) -> std::optional<std::string> {
      for (const ChordOccurrence& o : occurrences) {
        if (o.serial == serial) return styles::chordOccurrenceKey(o.chord, o.occurrence);
      }
      // A serial that no chord has gives none. In the test, seg:99 has no match and its entry is
      // gone from the result.
      return std::nullopt;
    };
    if (auto c = styles::convertLegacySegmentKeys(settings, lookup)) p = *c;
  }
  // Works on the result of the first pass, so fresh occurrence keys get the prefix too: seg:4
  // becomes occ:G:0 and then t3::occ:G:0, while t1::C keeps its own.
  if (auto g = styles::prefixUnqualifiedKeys(p, steps)) p = *g;
  if (p.chordFingeringAssignments == settings.chordFingeringAssignments &&
      p.chordFingeringAssignmentsScoped == settings.chordFingeringAssignmentsScoped) {
    return std::nullopt;
  }
  return p;
}

}  // namespace

std::optional<chordpro::DisplaySettings> migratedFingeringSettings(const chordpro::DisplaySettings& settings,
                                                                   const std::vector<ChordOccurrence>& occurrences,
                                                                   int storedTransposeSteps) {
  bool wait = false;
  return converted(settings, occurrences, storedTransposeSteps, wait);
}

FingeringKeyMigration::Outcome FingeringKeyMigration::run(const std::string& songId,
                                                          const std::optional<std::string>& ownerId,
                                                          const std::optional<std::string>& signedInAccount,
                                                          const chordpro::DisplaySettings& shown,
                                                          const std::vector<ChordOccurrence>& occurrences,
                                                          int storedTransposeSteps) {
  if (migrated_.count(songId)) return {};
  // A song with an owner is also skipped when nobody is signed in, since a set owner never equals
  // an empty optional. It is not marked, so a later load under the right account can still convert
  // it.
  if (ownerId && !ownerId->empty() && ownerId != signedInAccount) return {};
  bool wait = false;
  auto result = converted(shown, occurrences, storedTransposeSteps, wait);
  if (wait) return {};
  // Marked even when the result is empty: settings already in the current form are not looked at
  // again in this run.
  migrated_.insert(songId);
  return Outcome{true, std::move(result)};
}

}  // namespace qzv::editor
