// The entries of a set list prepared for its song book: each entry's song moved to the key it is
// played in (by the entry's steps, else its key override, else the song's own steps), with the key
// the chords are in and the key they came from, the display settings with the song's capo and the
// chord voicings of its diagrams. Entries whose song is missing or in the trash are left out; an
// entry that cannot be prepared is left out and counted.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/connections.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "printing/setlist/setlist_print_entry.h"

namespace qzv::printing {

// The text and keys of one entry.
struct EntryKeys {
  std::string text;
  std::optional<std::string> currentKey;       // the key the chords are in
  std::optional<std::string> untransposedKey;  // the song's key, when the printed key differs from it
  int steps = 0;                               // how far the text moved
  bool operator==(const EntryKeys&) const = default;
};
EntryKeys entryKeysFor(const std::string& text, const std::optional<std::string>& songKey,
                       const std::optional<std::string>& keyOverride, std::optional<std::int64_t> entrySteps,
                       std::int64_t songSteps);

struct SetlistPrintEntries {
  std::vector<SetlistPrintEntry> entries;
  int failed = 0;   // entries left out because their song could not be prepared
  int missing = 0;  // entries whose song is not in the library
  int trashed = 0;  // entries whose song is in the trash
  bool operator==(const SetlistPrintEntries& o) const;
};

// The page images of a sheet song's stored file: an image is its one page as stored; a PDF gives
// one PNG per page at 150 dpi. Blocking (call it on a worker); fails when the file cannot be read
// or the PDF rasterised.
std::vector<std::string> sheetPageImages(const std::filesystem::path& file, bool pdf);

// Every live entry row in order, as print entries. A sheet song whose file is on this device gets
// its pages; one without a readable pointer or file gets none.
core::Task<SetlistPrintEntries> buildSetlistPrintEntries(database::LibraryDatabase& database,
                                                         std::vector<database::SetlistSong> rows,
                                                         bool capoChartsUseWrittenShape);

struct SetlistPrintEntriesState {
  bool loading = true;
  std::optional<std::string> error;
  std::shared_ptr<const SetlistPrintEntries> value;
  int generation = 0;
  bool operator==(const SetlistPrintEntriesState&) const = default;
};

// The print entries of one set list, computed again when its entry rows or the preferences change,
// and on `invalidate` (a song's text was edited).
class SetlistPrintEntriesProvider : public core::Notifier<SetlistPrintEntriesState> {
 public:
  SetlistPrintEntriesProvider(database::LibraryDatabase& database, std::string setlistId);
  ~SetlistPrintEntriesProvider() override;
  void invalidate();

 private:
  core::Task<void> compute();
  database::LibraryDatabase& database_;
  std::string setlistId_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::SetlistSong>>> rows_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::printing
