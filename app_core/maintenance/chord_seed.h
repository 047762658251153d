// The built-in chord library: chords and fingerings read from the seed asset we ship
// ("assets/chords/seed_chords.json") and inserted into the library with insert-or-ignore, so that
// seeding again changes nothing and the user's edits of seeded rows survive. Seeded fingerings get
// ids from their content (`seededRowId`): the same shape has the same id on every device.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/notifier.h"
#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::core {
class Container;
class StartupSteps;
}

namespace qzv::maintenance {

// The seed version a library reaches once seeded, stored under "chord_seed_version".
inline constexpr int kChordSeedVersion = 6;
inline constexpr std::string_view kChordSeedVersionKey = "chord_seed_version";
// The asset, relative to the program's data folder.
inline constexpr std::string_view kChordSeedAsset = "assets/chords/seed_chords.json";
// Fingerings are written in slices of this many rows, with a turn of the main loop between them.
inline constexpr std::size_t kSeedSliceRows = 400;

// A seed file that cannot be read or is not in the seed format.
class ChordSeedError : public core::Exception {
 public:
  using core::Exception::Exception;
};

struct ChordSeedRows {
  std::vector<database::ChordsTableCompanion> chords;  // one per distinct chord id, first seen first
  std::vector<database::ChordFingeringsTableCompanion> fingerings;
};

// The rows of a seed file's text; throws `ChordSeedError` for anything but a list of seed entries.
ChordSeedRows parseSeedChords(std::string_view json);

// The stored seed version; a library without one counts 1 when it holds chords and fingerings
// (seeded by a build that wrote none), else 0.
core::Task<int> storedChordSeedVersion(database::LibraryDatabase& database);
// Whether the library holds at least one live chord and one live fingering.
core::Task<bool> isChordLibrarySeeded(database::LibraryDatabase& database);

// Reads the asset and inserts its rows (fingerings in slices). A missing or unreadable asset fails:
// the library is then not counted as seeded.
core::Task<void> insertSeedChords(database::LibraryDatabase& database, std::filesystem::path asset);

// The display settings JSON text with every chord-fingering assignment that names an old id
// pointing to its new id; none when nothing changed or the text is no object (left as stored).
// Assignments whose key or value is no text are dropped from a rewritten map.
std::optional<std::string> remapFingeringAssignments(const std::optional<std::string>& displaySettings,
                                                     const std::map<std::string, std::string, std::less<>>& newIds);

// Built-in fingerings stored under ids of a seed before version 3 move to their content ids, in
// one transaction together with their favourite marks and the assignments of songs and band song
// preferences that point to them (those rows are written with their outbox entries).
core::Task<void> remapSeedFingeringIds(database::LibraryDatabase& database);

// Start-up (`recordVersion`): seeds a library below the current version and records the version.
// After the maintenance wipe (no version): seeds an empty library. Failures reach the caller.
core::Task<void> seedChordLibrary(database::LibraryDatabase& database, std::filesystem::path asset,
                                  bool recordVersion = true);

// Where the start-up's seeding of the chord library stands; the root screen shows the chord
// library as loading until it is `ready`.
enum class ChordSeedPhase { checking, seeding, ready };

class ChordSeedPhaseNotifier : public core::Notifier<ChordSeedPhase> {
 public:
  ChordSeedPhaseNotifier() : core::Notifier<ChordSeedPhase>(ChordSeedPhase::checking) {}
  static std::shared_ptr<ChordSeedPhaseNotifier> create(core::Container&) {
    return std::make_shared<ChordSeedPhaseNotifier>();
  }
};

// Writes "chords_seeded" = "1".
core::Task<void> markChordsSeeded(database::LibraryDatabase& database);

// The start-up's seeding: when the stored seed version is missing, unreadable or old, the phase is
// `seeding` while `seedChordLibrary` runs and the library is marked seeded; then `ready`. A failure
// is logged ("Chord seed failed") and leaves the version as it was, so the next start tries again.
core::Task<void> seedChordLibraryIfNeeded(database::LibraryDatabase& database, std::filesystem::path asset,
                                          ChordSeedPhaseNotifier& phase);

// Starts the seeding flow ("initial chord seed flow") once the root screen shows; the start-up
// does not wait for it. `assetsPath` is the program's data folder.
void registerStartupSteps(core::StartupSteps& startup, std::filesystem::path assetsPath);

}  // namespace qzv::maintenance
