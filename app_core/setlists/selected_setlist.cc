// The selected set list and its shown entry.
#include "setlists/selected_setlist.h"

#include "core/app_state.h"
#include "core/container.h"
#include "database/table_names.h"
#include "library/song_selection.h"
#include "setlists/setlist_dao.h"

namespace qzv::setlists {

// Keeps two live queries for the selected set list, its row and its entries, and answers from
// their latest results without waiting. A change of selection replaces both queries together,
// while the active entry and selected song are read afresh on each call.
std::shared_ptr<SelectedSetlist> SelectedSetlist::create(core::Container& container) {
  return std::make_shared<SelectedSetlist>(container.get<database::LibraryDatabase>(), container.get<SetlistEntries>(),
                                           container.get<core::SelectedSetlistId>(),
                                           container.get<core::ActiveSetlistEntryId>(),
                                           container.get<library::SongSelection>());
}

SelectedSetlist::SelectedSetlist(database::LibraryDatabase& database, SetlistEntries& entries,
                                 core::Notifier<std::optional<std::string>>& selectedSetlistId,
                                 core::Notifier<std::optional<std::string>>& activeEntryId,
                                 library::SongSelection& songs)
    : database_(database), entries_(entries), activeEntryId_(activeEntryId), songs_(songs) {
  selection_ = selectedSetlistId.watch([this](const std::optional<std::string>& id) { follow(id); });
  // The watch reports later changes; this call takes up the selection that already exists at
  // construction.
  follow(selectedSetlistId.state());
}

// The watch's callback holds this object's bare pointer, so it must end with the object.
SelectedSetlist::~SelectedSetlist() { selection_.disconnect(); }

void SelectedSetlist::follow(const std::optional<std::string>& setlistId) {
  // A repeated id keeps the running queries and their results. An id without a row query is
  // followed again, even if it was noted before.
  if (setlistId == followed_ && (row_ || !setlistId)) return;
  followed_ = setlistId;
  row_.reset();
  shown_.reset();
  if (!setlistId) return;
  namespace t = database::tables;
  row_ = database_.watch<std::optional<database::Setlist>>(
      {t::setlists::kTable}, [id = *setlistId](database::Connection& db) { return getSetlistOn(db, id); });
  shown_ = entries_.of(*setlistId);
}

std::optional<database::Setlist> SelectedSetlist::row() const {
  if (!row_) return std::nullopt;
  // Two kinds of absence become one none: nothing read yet (no current result) and a result that
  // holds no row.
  const auto current = row_->current();
  return current ? *current : std::nullopt;
}

std::optional<ResolvedSetlistEntry> SelectedSetlist::activeEntry() const {
  const auto entries = shown_ ? shown_->current() : nullptr;
  if (!entries) return std::nullopt;
  // A negative index means that neither the active entry nor the selected song leads to an entry.
  const int i = indexOfSetlistEntry(activeEntryId_.state(), *entries, songs_.selectedId());
  if (i < 0) return std::nullopt;
  return (*entries)[static_cast<std::size_t>(i)];
}

std::optional<std::string> SelectedSetlist::bandShowing(const std::string& songId) const {
  // A band is given only for the song of the shown entry; other songs of the same set list get
  // none.
  const auto entry = activeEntry();
  if (!entry || entry->entry.songId != songId) return std::nullopt;
  const auto list = row();
  if (!list || !list->bandId || list->bandId->empty()) return std::nullopt;
  return list->bandId;
}

}  // namespace qzv::setlists
