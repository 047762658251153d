// The stored row of the selected song, followed through every write: the source of the song
// screen's row listener. A new selection reports its row once the library has answered, so that
// a song is never taken for gone while its row is still being read.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sigc++/sigc++.h>

#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::library {
class SongSelection;
}

namespace qzv::editor {

class CurrentSongRow {
 public:
  using Listener = std::function<void(std::optional<database::Song>)>;
  CurrentSongRow(database::LibraryDatabase& database, library::SongSelection& selection, Listener listener);
  ~CurrentSongRow();
  CurrentSongRow(const CurrentSongRow&) = delete;
  CurrentSongRow& operator=(const CurrentSongRow&) = delete;

 private:
  void follow(const std::optional<std::string>& songId);

  database::LibraryDatabase& database_;
  Listener listener_;
  sigc::connection selectionWatch_;
  std::shared_ptr<database::WatchedQuery<std::optional<database::Song>>> query_;
  sigc::connection queryWatch_;
};

}  // namespace qzv::editor
