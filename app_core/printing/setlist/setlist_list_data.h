// What the set-list list print reads of a set list: its header, one row per entry whose song is
// here (numbered from 1, with the key it is played in, its playtime, the entry's note and the notes
// pinned to it), the board notes, the band name, and the counts of entries whose song is missing or
// in the trash. Read in one pass over the library; watched while a dialog shows it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/lifetime.h"
#include "core/notifier.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "printing/engine/setlist_list_pdf.h"
#include "printing/setlist/setlist_print_entry.h"

namespace qzv::printing {

// The key an entry is printed in: its key override when it has no steps of its own, else the song's
// key (stored, else found in its text) moved by the entry's steps or the song's own.
std::optional<std::string> printKeyForEntry(const database::Song& song, const std::optional<std::string>& keyOverride,
                                            std::optional<std::int64_t> entrySteps);
// The whole seconds of "playbackDuration" in a playback settings text; none unless above 0.
std::optional<int> playbackDurationSeconds(const std::optional<std::string>& json);

struct SetlistListData {
  std::optional<SetlistPrintHeader> header;  // none: no live set list with the id
  std::optional<LocalDate> eventDate;
  std::optional<std::string> bandName;
  std::vector<SetlistListRow> rows;
  std::vector<SetlistNote> boardNotes;
  int missing = 0;
  int trashed = 0;
};

// The member's newest band song preference of a song among `prefs` (the latest update wins; the
// first one met wins a tie); none when the song has none.
const database::BandSongPref* newestBandSongPref(const std::vector<database::BandSongPref>& prefs,
                                                 const std::string& songId);

// Reads everything in one database job. The playtime of a song comes from the member's newest band
// preference, else the song's own playback settings, else its playtime column.
SetlistListData readSetlistListData(database::Connection& db, const std::string& setlistId);

struct SetlistListDataState {
  bool loading = true;
  std::optional<std::string> error;
  std::shared_ptr<const SetlistListData> value;
};

// The data of one set list, read again whenever a table it reads changes.
class SetlistListDataProvider : public core::Notifier<SetlistListDataState> {
 public:
  SetlistListDataProvider(database::LibraryDatabase& database, std::string setlistId);
  ~SetlistListDataProvider() override;

 private:
  std::shared_ptr<database::WatchedQuery<std::shared_ptr<const SetlistListData>>> query_;
  sigc::connection watch_;
};

}  // namespace qzv::printing
