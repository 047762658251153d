// The set list being performed as the rest of the program reads it: the selected set list's row
// (`selectedSetlistProvider`) and the entry of it that is being shown (`activeSetlistEntryProvider`:
// the active entry, else the first entry of the selected song). Both follow the selection and the
// library; they answer at once from what was last read.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <sigc++/connection.h>

#include "core/notifier.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "setlists/setlist_run.h"

namespace qzv::core {
class Container;
}
namespace qzv::library {
class SongSelection;
}

namespace qzv::setlists {

class SelectedSetlist {
 public:
  static std::shared_ptr<SelectedSetlist> create(core::Container& container);
  SelectedSetlist(database::LibraryDatabase& database, SetlistEntries& entries,
                  core::Notifier<std::optional<std::string>>& selectedSetlistId,
                  core::Notifier<std::optional<std::string>>& activeEntryId, library::SongSelection& songs);
  ~SelectedSetlist();
  SelectedSetlist(const SelectedSetlist&) = delete;
  SelectedSetlist& operator=(const SelectedSetlist&) = delete;

  // `selectedSetlistProvider`: none while no set list is selected, it is gone or not read yet.
  std::optional<database::Setlist> row() const;
  // `activeSetlistEntryProvider`: none while no set list is selected or no entry shows the song.
  std::optional<ResolvedSetlistEntry> activeEntry() const;
  // The band of the selected set list when its shown entry is the song's; else none.
  std::optional<std::string> bandShowing(const std::string& songId) const;

 private:
  void follow(const std::optional<std::string>& setlistId);

  database::LibraryDatabase& database_;
  SetlistEntries& entries_;
  core::Notifier<std::optional<std::string>>& activeEntryId_;
  library::SongSelection& songs_;
  std::optional<std::string> followed_;
  std::shared_ptr<database::WatchedQuery<std::optional<database::Setlist>>> row_;
  std::shared_ptr<EntriesQuery> shown_;
  sigc::connection selection_;
};

}  // namespace qzv::setlists
