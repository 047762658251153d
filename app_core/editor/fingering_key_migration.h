// The one-time rewrite of a song's fingering keys when the song screen loads it: older per-segment
// keys become per-occurrence keys, unscoped keys get the song's stored transposition. Runs at most
// once per song per run of the program, and never on another account's song.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chordpro/records/display_settings.h"
#include "core/container.h"
#include "editor/chord_occurrences.h"

namespace qzv::editor {

// The settings after the conversions, or none when they would not change. None also when the
// settings hold per-segment keys and the occurrences are not known yet (the next load tries again).
std::optional<chordpro::DisplaySettings> migratedFingeringSettings(const chordpro::DisplaySettings& settings,
                                                                   const std::vector<ChordOccurrence>& occurrences,
                                                                   int storedTransposeSteps);

// One per program: the songs already migrated in this run.
class FingeringKeyMigration {
 public:
  static std::shared_ptr<FingeringKeyMigration> create(core::Container&) {
    return std::make_shared<FingeringKeyMigration>();
  }
  struct Outcome {
    bool ran = false;  // the song is now marked as done
    std::optional<chordpro::DisplaySettings> toStore;  // set as the screen's override and stored
  };
  // `ownerId` is the row's owner (empty or none: nobody's); `signedInAccount` none when nobody is
  // signed in.
  Outcome run(const std::string& songId, const std::optional<std::string>& ownerId,
              const std::optional<std::string>& signedInAccount, const chordpro::DisplaySettings& shown,
              const std::vector<ChordOccurrence>& occurrences, int storedTransposeSteps);

 private:
  std::set<std::string> migrated_;
};

}  // namespace qzv::editor
