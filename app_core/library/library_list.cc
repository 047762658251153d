// The song lists' filters, the search index of the library and the filtered list of a scope.
#include "library/library_list.h"

#include <malloc.h>

#include <algorithm>
#include <utility>

#include "core/app_state.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/worker.h"
#include "diagnostics/log.h"
#include "engine/loaded_library.h"
#include "engine/startup_trace.h"
#include "database/table_names.h"
#include "settings/persisted_flag.h"

namespace qzv::library {

using database::Connection;
using database::SetlistSong;
using database::SongTag;
using database::Where;
namespace tables = database::tables;

// --- Sort --------------------------------------------------------------------------------------

SongSortNotifier::SongSortNotifier(SongListScope scope) : scope_(scope), controller_(scope) {
  controller_.restore(SongSortField::title, true, {});
}

void SongSortNotifier::chooseField(SongSortField field) {
  controller_.chooseField(field);
  publishAndStore();
}

void SongSortNotifier::switchTo(SongSortField field) {
  if (controller_.field() == field) return;
  controller_.set(field);
  publishAndStore();
}

void SongSortNotifier::toggleDirection() {
  controller_.toggleDirection();
  publishAndStore();
}

void SongSortNotifier::publishAndStore() {
  set(SongSortState{controller_.field(), controller_.ascending()});
  lifetime_.spawn(controller_.persist(), "store the song list sort", "prefs");
}

core::Task<void> SongSortNotifier::load() {
  auto store = co_await core::PreferenceStore::obtain();
  auto restored = restoredSongSort(*store, scope_, controller_.field(), controller_.ascending());
  controller_.restore(restored.field, restored.ascending, std::move(restored.remembered));
  set(SongSortState{controller_.field(), controller_.ascending()});
}

void SetlistFilter::select(std::optional<std::string> setlistId) {
  const bool hadFilter = filter_.state().has_value();
  filter_.set(setlistId);
  if (!setlistId || hadFilter) return;
  remembered_ = sort_.state().field;
  sort_.switchTo(SongSortField::setlistOrder);
}

void SetlistFilter::clear() {
  if (filter_.state() && sort_.state().field == SongSortField::setlistOrder)
    sort_.switchTo(remembered_.value_or(SongSortField::title));
  remembered_.reset();
  filter_.set(std::nullopt);
}

// --- Filters -----------------------------------------------------------------------------------

std::shared_ptr<LibraryFilters> LibraryFilters::create(core::Container& container) {
  auto& flag = container.get<settings::PersistedFlags>().flag(settings::flagkeys::kSeparateFiltersPerTab);
  auto filters = std::make_shared<LibraryFilters>(&flag, container.get<core::SongListSetlistFilter>());
  core::spawn(filters->librarySort_.load(), "load the song list sort", "prefs");
  core::spawn(filters->pickerSort_.load(), "load the song picker sort", "prefs");
  return filters;
}

LibraryFilters::LibraryFilters(settings::PersistedFlag* separatePerTab,
                               core::Notifier<std::optional<std::string>>& setlistFilter)
    : separatePerTab_(separatePerTab), setlistFilter_(setlistFilter) {
}

LibraryFilters::~LibraryFilters() {
}

void LibraryFilters::watch(core::Connections& into, const sigc::slot<void()>& slot) {
  const auto told = sigc::hide(slot);
  for (SongListFilters* f : {&library_, &picker_}) {
    into += f->searchText.watch(told);
    into += f->minRating.watch(told);
    into += f->workflowStatus.watch(told);
    into += f->archivedView.watch(told);
    into += f->tagFilter.watch(told);
  }
  into += librarySort_.watch(told);
  into += pickerSort_.watch(told);
  into += trashView_.watch(told);
  into += bandFilter_.watch(told);
  into += setlistFilter_.watch(told);
  if (separatePerTab_) into += separatePerTab_->watch(told);
}

SongListScope LibraryFilters::effectiveScope(SongListScope scope) const {
  return separatePerTab_ && separatePerTab_->value() ? scope : SongListScope::library;
}

void LibraryFilters::setTrashView(bool on) {
  if (on) library_.archivedView.set(false);
  trashView_.set(on);
}

void LibraryFilters::setArchivedView(bool on) {
  if (on) trashView_.set(false);
  library_.archivedView.set(on);
}

// --- Search index ------------------------------------------------------------------------------

std::shared_ptr<LibrarySearchIndex> LibrarySearchIndex::create(core::Container& container) {
  return std::make_shared<LibrarySearchIndex>(container.get<SongWatchers>());
}

LibrarySearchIndex::LibrarySearchIndex(SongWatchers& watchers) : watchers_(watchers) {
  watch_ = watchers.libraryWithBandCopies().watch([this](const SongList& songs) { follow(songs); });
  follow(watchers.libraryWithBandCopies().state());
}

void LibrarySearchIndex::follow(const SongList& songs) {
  if (!songs) return;
  if (building_) {
    wanted_ = songs == building_ ? nullptr : songs;
    return;
  }
  wanted_ = nullptr;
  const std::shared_ptr<const SongSearchIndex> previous = index_.state();
  if (previous && previous->shared() == songs) return;
  // How the list follows the one the index was built from, when the watchers know it.
  const SongWatchers::SongListChange& change = watchers_.lastChange();
  const std::shared_ptr<const SongListEdit> edit =
      previous && change.after == songs && change.before == previous->shared() ? change.edit : nullptr;
  if (previous && edit && edit->insertedAt.size() <= kSongsFollowedInPlace) {
    index_.set(std::make_shared<const SongSearchIndex>(songs, previous.get(), edit.get()));
    return;
  }
  building_ = songs;
  lifetime_.spawn(buildOnWorker(songs, previous, edit), "build the song search index", "library");
}

core::Task<void> LibrarySearchIndex::buildOnWorker(SongList songs, std::shared_ptr<const SongSearchIndex> previous,
                                                   std::shared_ptr<const SongListEdit> edit) {
  std::shared_ptr<const SongSearchIndex> built;
  try {
    // The index before is searched on the main loop meanwhile: the new one adds its words to
    // copies of the dictionaries, and reads nothing else that a search writes.
    built = co_await core::onWorker([songs, previous, edit, first = !firstBuilt_]() -> std::shared_ptr<const SongSearchIndex> {
      auto index = std::make_shared<const SongSearchIndex>(songs, previous.get(), edit.get(),
                                                           SongSearchIndex::Dictionaries::copied);
      // The build's scratch (lowered texts, postings before they are packed) was freed into this
      // thread's heap, which keeps it resident otherwise.
      malloc_trim(0);
      // The build's code, and the start's, which the work after the first frame may have run
      // again meanwhile, are not touched again until the next search or build.
      if (first) engine::dropReadOnlyPages();
      return index;
    });
  } catch (...) {
    diagnostics::logToChannel("library", "the song search index could not be built", std::current_exception());
  }
  building_ = nullptr;
  if (built) {
    index_.set(built);
    if (!firstBuilt_) {
      firstBuilt_ = true;
      engine::markStartup("song search index built");
    }
  }
  // The songs that came meanwhile; after a failure, the latest songs are tried once more only
  // when they changed again.
  if (SongList next = std::exchange(wanted_, nullptr)) follow(next);
}

LibrarySearchIndex::~LibrarySearchIndex() { watch_.disconnect(); }

// --- The list ----------------------------------------------------------------------------------

bool sameListedSongs(const FilteredSongs& a, const FilteredSongs& b) {
  // The stored key column, never a key read from the text: a text edit keeps the list.
  return sameSongsInOrder(a, b, [](const Song& x, const Song& y) {
    return x.id == y.id && x.title == y.title && x.artist == y.artist && x.songKey == y.songKey &&
           x.transposeSteps == y.transposeSteps && x.album == y.album && x.rating == y.rating &&
           x.workflowStatus == y.workflowStatus && x.archivedAt == y.archivedAt &&
           x.contentModifiedAt == y.contentModifiedAt && x.songContentKind == y.songContentKind;
  });
}

std::vector<Song> trashedSongs(Connection& db) {
  return database::select<Song>(db, Where{"deleted_at IS NOT NULL", {}}, "\"deleted_at\" DESC");
}

LibraryList::LibraryList(SongListScope scope, LibraryFilters& filters, SongWatchers& watchers,
                         LibrarySearchIndex& index, database::LibraryDatabase& database)
    : scope_(scope), filters_(filters), watchers_(watchers), index_(index), database_(database) {
  filters_.watch(watches_, sigc::mem_fun(*this, &LibraryList::rebuild));
  watches_.push_back(index_.index().watch([this](const auto&) { rebuild(); }));
  watches_.push_back(watchers_.songBandIds().watch([this](const auto&) { rebuild(); }));
  watches_.push_back(watchers_.liveSongs().failure().watch([this](const auto&) { rebuild(); }));
  rebuild();
}

template <class Q>
LibraryList::QueryWatch LibraryList::watchQuery(Q& query) {
  return {query.notifier().watch([this](const auto&) { rebuild(); }),
          query.failure().watch([this](const auto&) { rebuild(); })};
}

std::exception_ptr LibraryList::sourceFailure() const {
  if (trash_) return trash_->failure().state();  // the trash view's one source
  if (auto e = watchers_.liveSongs().failure().state()) return e;
  if (setlist_)
    if (auto e = setlist_->failure().state()) return e;
  if (tagLinks_)
    if (auto e = tagLinks_->failure().state()) return e;
  return nullptr;
}

LibraryListState LibraryList::dataState(std::shared_ptr<const FilteredSongs> songs) {
  return LibraryListState{LibraryListState::Status::data, std::move(songs), nullptr};
}

void LibraryList::setState(LibraryListState next) {
  if (auto error = sourceFailure()) next = LibraryListState{LibraryListState::Status::failed, std::move(next.songs), error};
  state_.set(std::move(next));
}

LibraryList::~LibraryList() {
  trashWatch_.disconnect();
  setlistWatch_.disconnect();
  tagWatch_.disconnect();
}

void LibraryList::watchTrash(bool on) {
  if (on == static_cast<bool>(trash_)) return;
  trashWatch_.disconnect();
  trash_.reset();
  trashSongs_.reset();
  trashIndex_.reset();
  if (!on) return;
  trash_ = database_.watch<std::vector<Song>>({std::string(tables::songs::kTable)}, &trashedSongs);
  trashWatch_ = watchQuery(*trash_);
}

void LibraryList::watchSetlist(const std::optional<std::string>& setlistId) {
  if (setlistId == setlistId_) return;
  setlistId_ = setlistId;
  setlistWatch_.disconnect();
  setlist_.reset();
  if (!setlistId) return;
  const std::string id = *setlistId;
  setlist_ = database_.watch<std::vector<SetlistSong>>(
      {std::string(tables::setlist_songs::kTable)}, [id](Connection& db) {
        return database::select<SetlistSong>(db, Where{"setlist_id = ? AND deleted_at IS NULL", {database::SqlValue(id)}},
                                             "\"position\" ASC");
      });
  setlistWatch_ = watchQuery(*setlist_);
}

void LibraryList::watchTagLinks(const TagFilter& filter) {
  std::vector<std::string> keys;
  for (const auto& [key, mode] : filter)
    if (key != audioPseudoTag && key != sheetPseudoTag) keys.push_back(key);
  if (keys == tagKeys_ && (tagLinks_ || keys.empty())) return;
  tagKeys_ = keys;
  tagWatch_.disconnect();
  tagLinks_.reset();
  if (keys.empty()) return;
  tagLinks_ = database_.watch<std::vector<SongTag>>({std::string(tables::song_tags::kTable)}, [keys](Connection& db) {
    std::string sql = "deleted_at IS NULL AND tag_id IN (";
    std::vector<database::SqlValue> args;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      sql += i ? ", ?" : "?";
      args.emplace_back(keys[i]);
    }
    sql += ")";
    return database::select<SongTag>(db, Where{sql, std::move(args)});
  });
  tagWatch_ = watchQuery(*tagLinks_);
}

std::shared_ptr<const FilteredSongs> LibraryList::kept(std::shared_ptr<const FilteredSongs> list) {
  if (cache_ && sameListedSongs(*cache_, *list)) return cache_;
  cache_ = list;
  return list;
}

void LibraryList::rebuild() {
  const bool isLibrary = scope_ == SongListScope::library;
  SongListFilters& f = filters_.filters(scope_);
  SongFilterInput input;
  input.query = f.searchText.state();  // the search normalises it (trimmed, lower-cased)
  input.minRating = f.minRating.state();
  input.workflowStatus = f.workflowStatus.state();
  input.showArchived = f.archivedView.state();
  input.sortState = filters_.sort(scope_).state();

  const bool trash = isLibrary && filters_.trashView().state();
  watchTrash(trash);
  if (trash) {
    watchSetlist(std::nullopt);
    watchTagLinks({});
    const auto rows = trash_->current();
    if (!rows) {
      setState(LibraryListState{});
      return;
    }
    if (rows != trashSongs_) {
      trashSongs_ = rows;
      trashIndex_ = std::make_unique<SongSearchIndex>(rows);
    }
    input.showArchived = false;
    input.ignoreArchiveState = true;
    auto list = std::make_shared<FilteredSongs>(filterAndSortSongs(*trashIndex_, input));
    setState(dataState(std::move(list)));
    return;
  }

  const auto index = index_.index().state();
  if (isLibrary) input.bandFilter = filters_.bandFilter().state();
  input.bandOfSong = watchers_.songBandIds().state();
  input.tagFilter = f.tagFilter.state();
  watchTagLinks(input.tagFilter);

  const auto setlistId = isLibrary ? filters_.setlistFilter().state() : std::nullopt;
  watchSetlist(setlistId);
  if (setlistId) {
    const auto entries = setlist_->current();
    if (!entries) {
      // The entries are still loading: the earlier list stays.
      if (cache_) {
        setState(dataState(cache_));
      } else if (index) {
        auto all = std::make_shared<FilteredSongs>();
        all->library = index->shared();
        for (const Song& s : index->songs()) all->songs.push_back(&s);
        setState(dataState(std::move(all)));
      } else {
        setState(dataState(std::make_shared<FilteredSongs>()));
      }
      return;
    }
    input.setlistEntries = *entries;
  }

  if (!index) {
    // While the library reloads, the earlier data stays.
    if (state_.state().status != LibraryListState::Status::data) setState(LibraryListState{});
    return;
  }

  bool indexReady = true;
  if (!input.tagFilter.empty()) {
    if (index->shared() != setsOf_) {
      setsOf_ = index->shared();
      audioIds_.reset();
      sheetIds_.reset();
    }
    const bool wantsAudio = input.tagFilter.contains(std::string(audioPseudoTag));
    const bool wantsSheet = input.tagFilter.contains(std::string(sheetPseudoTag));
    if (wantsAudio && !audioIds_) audioIds_ = audioSongIds(index->songs());
    if (wantsSheet && !sheetIds_) sheetIds_ = sheetSongIds(index->songs());
    static const std::vector<SongTag> noLinks;
    static const std::set<std::string> none;
    const auto links = tagLinks_ ? tagLinks_->current() : nullptr;
    if (tagLinks_ && !links) {
      indexReady = false;
    } else {
      // Resolved again only when the filter, its links or the library changed, not per keystroke.
      if (!tagIndex_ || tagIndexFilter_ != input.tagFilter || tagIndexLinks_ != links || tagIndexSongs_ != setsOf_) {
        tagIndex_ = tagFilterIndex(input.tagFilter, links ? *links : noLinks, wantsAudio ? *audioIds_ : none,
                                   wantsSheet ? *sheetIds_ : none);
        tagIndexFilter_ = input.tagFilter;
        tagIndexLinks_ = links;
        tagIndexSongs_ = setsOf_;
      }
      input.tagIndexRef = &*tagIndex_;
    }
  }
  if (!indexReady) {
    // The tag index is on its way: the cached list, else the list an include entry empties.
    if (cache_) {
      setState(dataState(cache_));
      return;
    }
    setState(dataState(std::make_shared<FilteredSongs>(filterAndSortSongs(*index, input))));
    return;
  }
  setState(dataState(kept(std::make_shared<FilteredSongs>(filterAndSortSongs(*index, input)))));
}

LibraryList& LibraryLists::list(SongListScope scope) {
  auto& slot = scope == SongListScope::library ? library_ : picker_;
  if (!slot) {
    slot = std::make_unique<LibraryList>(scope, container_.get<LibraryFilters>(), container_.get<SongWatchers>(),
                                         container_.get<LibrarySearchIndex>(), container_.get<database::LibraryDatabase>());
  }
  return *slot;
}

}  // namespace qzv::library
