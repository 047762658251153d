// The one-time repairs of the library started with the home screen: the artist heal sweep fills
// the artist column of songs whose text names an artist, and the flatten sweep burns the
// annotations of stored PDF sheets into their files. Each is done once its app_meta marker is "1";
// a failure is logged on its channel and leaves the marker for the next start.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/task.h"

namespace qzv::database {
class LibraryDatabase;
}

namespace qzv::shell {

inline constexpr const char* kArtistHealMarker = "artist_directive_heal_sweep_v2";
inline constexpr const char* kFlattenSweepMarker = "sheet_annotation_flatten_sweep_v2";

// The signed-in account as the sweep sees it: none when the session was not resolved in time;
// otherwise the account's id (none when signed out).
// A PDF with its annotations burnt in: the new bytes, or none when nothing changed.
using SheetFlattener = std::function<std::optional<std::string>(const std::string& pdf)>;

struct SweepUser {
  std::optional<std::string> id;
};
using SweepUserLookup = std::function<core::Task<std::optional<SweepUser>>()>;
// Waits at most 10 s for the session to be resolved.
core::Task<std::optional<SweepUser>> signedInUserForSweep();

struct HealCounts {
  int rewritten = 0;
  int left = 0;
  bool operator==(const HealCounts&) const = default;
};
// Writes the save plan of every live song without an artist whose text names one ("artist", "a",
// "composer" or "author"); a song owned by another account, or by anyone while the session is
// unresolved, is left.
core::Task<HealCounts> healArtistDirectives(database::LibraryDatabase& database, bool stripFieldDirectives,
                                            SweepUserLookup user);
core::Task<void> runArtistDirectiveHealSweep(database::LibraryDatabase& database, SweepUserLookup user);

// Rewrites each stored PDF sheet whose annotations the flattener burns in (atomically), and its
// pointer (new digest and size, no remote copy) as a pending change without new times. Gives the
// number of sheets rewritten.
core::Task<int> flattenStoredSheetAnnotations(database::LibraryDatabase& database, SheetFlattener flatten);
core::Task<void> runSheetAnnotationFlattenSweep(database::LibraryDatabase& database, SheetFlattener flatten);

// The rows seeded for the manual's screenshots (ids beginning "manual-shot-") go, with the outbox
// and dead-letter entries of them, in one transaction; a database failure reaches the caller and
// leaves every table as it was.
core::Task<void> removeManualShotRows(database::LibraryDatabase& database);
// Once per run: the clean-up, its failure logged on "seed" ("seed residue cleanup failed").
void removeManualShotRowsOnce(database::LibraryDatabase& database);

}  // namespace qzv::shell
