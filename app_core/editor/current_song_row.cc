// The stored row of the selected song.
#include "editor/current_song_row.h"

#include "database/table_names.h"
#include "library/song_selection.h"

namespace qzv::editor {

CurrentSongRow::CurrentSongRow(database::LibraryDatabase& database, library::SongSelection& selection,
                               Listener listener)
    : database_(database), listener_(std::move(listener)) {
  selectionWatch_ = selection.watch([this](const std::optional<std::string>& id) { follow(id); });
  follow(selection.selectedId());
}

CurrentSongRow::~CurrentSongRow() {
  selectionWatch_.disconnect();
  queryWatch_.disconnect();
}

void CurrentSongRow::follow(const std::optional<std::string>& songId) {
  queryWatch_.disconnect();
  query_.reset();
  if (!songId) {
    listener_(std::nullopt);
    return;
  }
  const std::string id = *songId;
  query_ = database_.watch<std::optional<database::Song>>(
      {std::string(database::tables::songs::kTable)},
      [id](database::Connection& db) -> std::optional<database::Song> {
        auto rows = database::select<database::Song>(
            db, database::Where::equals(database::tables::songs::kId, id) && database::Where{"deleted_at IS NULL", {}},
            {}, 1);
        if (rows.empty()) return std::nullopt;
        return std::move(rows.front());
      });
  queryWatch_ = query_->notifier().watch([this](const auto& snapshot) {
    if (snapshot) listener_(*snapshot);
  });
  if (auto current = query_->current()) listener_(*current);
}

}  // namespace qzv::editor
