// Which transposition applies to the song on screen, and by how many steps: the song's own, the one
// of the active entry of the selected set list, or the band's preference for the song when the
// selected set list belongs to a band. Recomputed whenever the song, the selected set list, its active entry, or a row of
// set lists, their entries or the band song preferences changes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "core/connections.h"
#include "core/notifier.h"
#include "database/library_database.h"
#include "library/song_actions.h"
#include "library/song_rows.h"

namespace qzv::core {
class Container;
}

namespace qzv::library {

// What the library holds for the song on screen within the selected set list.
struct SetlistTransposeFacts {
  // The set list belongs to a band and that band's preference row for the song transposes: by
  // these steps.
  bool bandPrefTransposes = false;
  std::int64_t bandTransposeSteps = 0;
  // The set list's entry for the song (the active entry when it is one for the song, else the
  // first by position): its id, transposition and key override.
  bool hasEntry = false;
  std::optional<std::string> entryId;
  std::optional<std::int64_t> entryTransposeSteps;
  std::optional<std::string> entryKeyOverride;
  bool operator==(const SetlistTransposeFacts&) const = default;
};

SetlistTransposeFacts setlistTransposeFactsOn(database::Connection& db, const std::string& setlistId,
                                              const std::string& songId,
                                              const std::optional<std::string>& activeEntryId);

// The rule: no song, the song; a band preference that transposes wins over the entry; an entry
// that transposes, or one with a key override while the song has a key, is the entry's.
TransposeOffsetSource transposeOffsetSourceOf(const std::optional<Song>& song, bool setlistSelected,
                                              const SetlistTransposeFacts& facts);

// The transposition in effect (`EffectiveTranspose`): the band preference's steps, the entry's (the song's own when the entry has only a key
// override), else the song's own.
EffectiveTranspose effectiveTransposeOf(const std::optional<Song>& song, bool setlistSelected,
                                        const SetlistTransposeFacts& facts);

class TransposeOffsetSourceNotifier : public core::Notifier<TransposeOffsetSource> {
 public:
  static std::shared_ptr<TransposeOffsetSourceNotifier> create(core::Container& container);
  TransposeOffsetSourceNotifier(core::Notifier<std::optional<Song>>& song,
                                core::Notifier<std::optional<std::string>>& selectedSetlistId,
                                core::Notifier<std::optional<std::string>>& activeEntryId,
                                database::LibraryDatabase& database);
  ~TransposeOffsetSourceNotifier() override;

  // The transposition in effect, from the same facts (told when it changes).
  core::Notifier<EffectiveTranspose>& effective() { return effective_; }
  // The transposition in effect for the song the current-song state holds now, also while this
  // notifier has not yet been told of a change of it (the facts count only when they were read
  // for that song, set list and entry; else the song's own steps).
  EffectiveTranspose now() const;
  // The steps the user has just chosen for the song on screen, shown at once, before the write
  // that stores them reads back: held until another song comes on screen or what is read gives
  // these steps.
  void showSteps(int steps);

 private:
  EffectiveTranspose withShownSteps(EffectiveTranspose read) const;
  void follow();
  void refresh();

  core::Notifier<std::optional<Song>>& song_;
  core::Notifier<std::optional<std::string>>& setlistId_;
  core::Notifier<std::optional<std::string>>& activeEntryId_;
  database::LibraryDatabase& database_;
  // The inputs the running query was made for: set list, song, active entry.
  std::optional<std::vector<std::optional<std::string>>> queried_;
  std::shared_ptr<database::WatchedQuery<SetlistTransposeFacts>> query_;
  sigc::connection queryWatch_;
  core::Connections watches_;
  core::Notifier<EffectiveTranspose> effective_{EffectiveTranspose{}};
  // The song the published steps belong to.
  std::optional<std::string> effectiveSongId_;
  // The song and the steps `showSteps` holds for it.
  std::optional<std::pair<std::string, int>> shown_;
};

// The transposition source of the song on screen.
core::Notifier<TransposeOffsetSource>& transposeOffsetSource(core::Container& container);
// The transposition in effect for the song on screen, to watch.
core::Notifier<EffectiveTranspose>& effectiveTranspose(core::Container& container);
// The transposition in effect for the song on screen now (see `now`).
EffectiveTranspose effectiveTransposeNow(core::Container& container);

}  // namespace qzv::library
