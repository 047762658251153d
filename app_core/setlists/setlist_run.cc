// The stage run of a set list.
#include "setlists/setlist_run.h"

#include <algorithm>

#include <sigc++/connection.h>

#include "core/app_state.h"
#include "core/completer.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "database/table_names.h"
#include "database/writes.h"
#include "diagnostics/log.h"
#include "library/library_list.h"
#include "library/song_list_state.h"
#include "library/song_selection.h"
#include "library/song_watchers.h"
#include "settings/navigation_state.h"
#include "settings/preferences_notifier.h"
#include "setlists/setlist_seams.h"

namespace qzv::setlists {

using database::Connection;
using database::SetlistSong;
using database::Song;
using database::SqlValue;

// Runs a set list on stage: it resolves the entries with their songs, keeps track of the current
// one and moves between playable ones. The run's state lives in shared notifiers for the selected
// set list, the active entry and the song list's filter, beside the song selection. Starting a set
// list fills them, stepping and jumping read them to find the current index and then move the
// active entry and song together, and clearing empties the three notifiers. Entries come from a
// watched query that the run holds for as long as its set list is selected.
std::vector<ResolvedSetlistEntry> resolveSetlistEntriesOn(Connection& db, const std::string& setlistId) {
  std::vector<ResolvedSetlistEntry> out;
  for (auto& joined : library::setlistEntriesWithSongsOn(db, setlistId))
    out.push_back({std::move(joined.entry), std::move(joined.song), std::move(joined.trashedSong)});
  return out;
}

// Finds the current entry, trusting the entry id only while it agrees with the selected song. For
// entries e1 with song a, e2 with b and e3 with a, the id e3 and song a give 2, which the song
// alone could not, as it would give 0. If the user has since picked b, the id e3 is stale and the
// result is 1. Without a song the id decides alone, and -1 means neither was found.
int indexOfSetlistEntry(const std::optional<std::string>& entryId, const std::vector<ResolvedSetlistEntry>& entries,
                        const std::optional<std::string>& songId) {
  if (entryId) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].entry.id != *entryId) continue;
      if (!songId || entries[i].entry.songId == *songId) return static_cast<int>(i);
      // The named entry holds another song, so the search by song takes over.
      break;
    }
  }
  if (songId) {
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].entry.songId == *songId) return static_cast<int>(i);
  }
  return -1;
}

std::optional<SetlistRunPosition> setlistRunPosition(const std::vector<ResolvedSetlistEntry>& entries,
                                                     const std::optional<std::string>& activeEntryId,
                                                     const std::optional<std::string>& selectedSongId) {
  if (entries.empty()) return std::nullopt;
  const int i = indexOfSetlistEntry(activeEntryId, entries, selectedSongId);
  if (i < 0) return std::nullopt;
  // Positions count from 1 for display, while the indexes elsewhere count from 0.
  return SetlistRunPosition{i + 1, static_cast<int>(entries.size())};
}

// Gives the index of the playable entry that a step reaches, or none. The step first moves by
// delta, then goes on one entry at a time in the same direction past unplayable ones. With four
// entries, the third unplayable and current 1, a delta of 1 tries 2 and lands on 3.
std::optional<int> stepTarget(const std::vector<ResolvedSetlistEntry>& entries, int current, int delta, bool loop) {
  const int n = static_cast<int>(entries.size());
  if (n == 0) return std::nullopt;
  auto inRange = [&](int c) -> std::optional<int> {
    // The remainder of a negative number is negative in C++, so n is added before the second
    // remainder: for n = 4, -1 becomes 3, and 4 becomes 0.
    if (loop) return ((c % n) + n) % n;
    if (c < 0 || c >= n) return std::nullopt;
    return c;
  };
  // Without a current entry the search starts at the first one, whatever the direction.
  std::optional<int> candidate = inRange(current < 0 ? 0 : current + delta);
  const int u = delta < 0 ? -1 : 1;
  for (int probes = 0; candidate; ++probes) {
    if (entries[*candidate].playable()) return candidate;
    // Stops a looping search through a list in which nothing is playable, which would otherwise go
    // round for ever.
    if (probes >= n) return std::nullopt;
    candidate = inRange(*candidate + u);
  }
  return std::nullopt;
}

PopupPlace theaterMetronomePopupPlace(double buttonLeft, double buttonTop, double buttonWidth, double buttonHeight,
                                      double windowWidth) {
  PopupPlace place;
  // The inner max keeps the upper bound from falling below 8 in a narrow window, as std::clamp
  // needs ordered bounds. A button at 100 with width 40 gives 120 - 160 = -40, which becomes 8.
  place.left = std::clamp(buttonLeft + buttonWidth / 2 - 160, 8.0, std::max(8.0, windowWidth - 328));
  place.top = buttonTop - 272;
  // Too little room above moves the popup under the button: a button at 200 with height 40 gives
  // -72 above, so the top becomes 252.
  if (place.top < 8) {
    place.top = buttonTop + buttonHeight + 12;
    place.below = true;
  }
  return place;
}

// Brings an index outside 0 to 2 to the nearest end, so -1 gives 0 and 7 gives 2.
int clampedFormatTab(int index) { return std::clamp(index, 0, 2); }

std::shared_ptr<SetlistEntries> SetlistEntries::create(core::Container& container) {
  return std::make_shared<SetlistEntries>(container.get<database::LibraryDatabase>(),
                                          container.get<SetlistEntriesSourceSlot>().source);
}

// Gives the entries at once if they are loaded, otherwise suspends until the notifier delivers the
// first non-null snapshot.
core::Task<EntriesQuery::Snapshot> EntriesQuery::first() {
  if (auto s = current()) co_return s;
  core::Completer<Snapshot> got;
  // The watcher can run again before the coroutine resumes and disconnects it, so only the first
  // snapshot completes the wait.
  auto connection = notifier_.watch([got](const Snapshot& s) mutable {
    if (s && !got.isCompleted()) got.complete(s);
  });
  Snapshot s = co_await got.future();
  connection.disconnect();
  co_return s;
}

namespace {

// The entries with the library's own songs, re-read after every write of the entries or the songs.
class LocalEntries final : public EntriesQuery {
 public:
  LocalEntries(database::LibraryDatabase& database, const std::string& setlistId) {
    namespace t = database::tables;
    query_ = database.watch<std::vector<ResolvedSetlistEntry>>(
        {t::setlist_songs::kTable, t::songs::kTable},
        [setlistId](Connection& db) { return resolveSetlistEntriesOn(db, setlistId); });
    watches_.push_back(query_->notifier().watch([this](const Snapshot& s) { notifier_.set(s); }));
    watches_.push_back(query_->failure().watch([this](const std::exception_ptr& e) { failure_.set(e); }));
  }
  // The watchers capture this, so they must be gone before the object is.
  ~LocalEntries() override {
    for (auto& w : watches_) w.disconnect();
  }

 private:
  std::shared_ptr<database::WatchedQuery<std::vector<ResolvedSetlistEntry>>> query_;
  std::vector<sigc::connection> watches_;
};

}  // namespace

// Shares one query per set list among its current users. The map holds weak pointers only, so a
// caller must keep the result to keep the query alive; once the last user lets go, the next call
// makes a new one. A configured source takes the place of the local database query.
std::shared_ptr<EntriesQuery> SetlistEntries::of(const std::string& setlistId) {
  if (auto it = queries_.find(setlistId); it != queries_.end())
    if (auto held = it->second.lock()) return held;
  std::shared_ptr<EntriesQuery> query = source_ ? source_(setlistId) : std::make_shared<LocalEntries>(database_, setlistId);
  queries_[setlistId] = query;
  return query;
}

// The links keep a plain pointer to the container, so it must outlive the run.
std::shared_ptr<SetlistRun> SetlistRun::create(core::Container& container) {
  SetlistRunLinks links;
  core::Container* c = &container;
  links.selectMainSection = [c](settings::TabType tab) { c->get<settings::MainTabHolder>().selectTab(tab); };
  links.enableSetlistOrderFilter = [c]() -> core::Task<void> {
    c->get<library::SongListModes>().setlistOrderFilterOn.set(true);
    // The song list shows the set list's songs in its order (the sort control says so): the song
    // list's steps and "Next song" then walk the set list.
    auto& sort = c->get<library::LibraryFilters>().sort(library::SongListScope::library);
    if (sort.state().field != library::SongSortField::setlistOrder) sort.chooseField(library::SongSortField::setlistOrder);
    auto store = co_await core::PreferenceStore::obtain();
    // Stored last, so the filter and the sort already apply while the preference store is being
    // obtained.
    co_await store->setBool("song_list_setlist_order_filter", true);
  };
  links.showAllEntries = [c] {
    auto& filters = c->get<library::LibraryFilters>().filters(library::SongListScope::library);
    // Each filter is touched only if it is set, so those already empty are not written again.
    if (!filters.searchText.state().empty()) filters.searchText.set(std::string());
    if (filters.minRating.state() != 0) filters.minRating.set(0);
    if (filters.workflowStatus.state() != 0) filters.workflowStatus.set(0);
    if (!filters.tagFilter.state().empty()) filters.tagFilter.clear();
  };
  return std::make_shared<SetlistRun>(container.get<SetlistEntries>(), container.get<core::SelectedSetlistId>(),
                                      container.get<core::ActiveSetlistEntryId>(),
                                      container.get<core::SongListSetlistFilter>(),
                                      container.get<library::SongSelection>(),
                                      container.get<settings::PreferencesNotifier>(),
                                      container.get<core::TheaterMode>(), std::move(links));
}

SetlistRun::SetlistRun(SetlistEntries& entries, core::Notifier<std::optional<std::string>>& selectedSetlistId,
                       core::Notifier<std::optional<std::string>>& activeEntryId,
                       core::Notifier<std::optional<std::string>>& songListFilter, library::SongSelection& songs,
                       settings::PreferencesNotifier& preferences, core::Notifier<bool>& theaterMode,
                       SetlistRunLinks links)
    : entries_(entries),
      selectedSetlistId_(selectedSetlistId),
      activeEntryId_(activeEntryId),
      songListFilter_(songListFilter),
      songs_(songs),
      preferences_(preferences),
      theaterMode_(theaterMode),
      links_(std::move(links)) {}

std::shared_ptr<EntriesQuery> SetlistRun::selectedEntries() {
  const auto& id = selectedSetlistId_.state();
  if (!id) {
    selected_.reset();
    return nullptr;
  }
  // Held as a member because SetlistEntries keeps no strong reference. The previous query is
  // released only after the lookup, so asking again for the same set list gives the same query.
  selected_ = entries_.of(*id);
  return selected_;
}

core::Task<std::shared_ptr<const std::vector<ResolvedSetlistEntry>>> SetlistRun::loadedEntries() {
  auto query = selectedEntries();
  if (!query) co_return nullptr;
  co_return co_await query->first();
}

// The entry is set before the song, so whoever reacts to the song change already finds the
// matching entry. An entry without a library song becomes active but leaves the song selection as
// it was.
void SetlistRun::selectSongFromList(const ResolvedSetlistEntry& entry) {
  activeEntryId_.set(entry.entry.id);
  if (entry.song) songs_.setSelectedSong(entry.song->id);
}

// Ends the run and lets go of its query; the selected song and theater mode stay as they are.
void SetlistRun::clearSetlistRun() {
  selectedSetlistId_.set(std::nullopt);
  activeEntryId_.set(std::nullopt);
  songListFilter_.set(std::nullopt);
  selected_.reset();
}

core::Task<std::optional<std::string>> SetlistRun::startSetlistFromView(std::string setlistId) {
  auto song = co_await startSetlist(setlistId);
  // Announced only when a song was found to start with; startSetlist itself announces nothing.
  if (song) core::seams().get<SetlistStartAnnouncement>().announceSetlistStart(setlistId, *song);
  co_return song;
}

core::Task<std::optional<std::string>> SetlistRun::startSetlist(std::string setlistId) {
  selectedSetlistId_.set(setlistId);
  // The old entry id may belong to another set list, so it is dropped before the wait below.
  activeEntryId_.set(std::nullopt);
  if (links_.enableSetlistOrderFilter) co_await links_.enableSetlistOrderFilter();
  // A start before the entries have loaded waits for them.
  auto rows = co_await loadedEntries();
  auto showSongs = [&] {
    // The running list always shows all its entries, whatever was searched before.
    if (links_.showAllEntries) links_.showAllEntries();
    // stepShownEntry works only while this filter equals the running set list.
    songListFilter_.set(setlistId);
    if (links_.selectMainSection) links_.selectMainSection(settings::TabType::songs);
  };
  if (!rows || rows->empty()) {
    songs_.setSelectedSong(std::nullopt);
    showSongs();
    diagnostics::logAdvanced("setlist", "start_setlist", {{"entries", 0}});
    co_return std::nullopt;
  }
  // These pointers refer into the snapshot that rows keeps alive until the coroutine ends.
  std::vector<const ResolvedSetlistEntry*> live;
  for (const auto& r : *rows)
    if (r.playable()) live.push_back(&r);
  const auto count = static_cast<std::int64_t>(rows->size());
  if (live.empty()) {
    songs_.setSelectedSong(std::nullopt);
    showSongs();
    diagnostics::logAdvanced("setlist", "start_setlist", {{"entries", count}, {"live", 0}});
    co_return std::nullopt;
  }
  std::string song = live.front()->entry.songId;
  const ResolvedSetlistEntry* activate = live.front();
  // A selected song that is in the set list is where the run starts: with a, b and c playable and
  // b selected it starts at b, with any other song selected at a. A song entered twice starts at
  // its first playable entry.
  if (auto selected = songs_.selectedId()) {
    for (const auto* r : live) {
      if (r->entry.songId != *selected) continue;
      song = *selected;
      activate = r;
      break;
    }
  }
  songs_.setSelectedSong(song);
  showSongs();
  activeEntryId_.set(activate->entry.id);
  const bool theater = preferences_.state().startSetlistEntersTheater;
  diagnostics::logAdvanced("setlist", "start_setlist",
                           {{"entries", count}, {"live", static_cast<std::int64_t>(live.size())}, {"theater", theater}});
  // The preference only switches theater mode on; a start without it leaves the mode alone.
  if (theater) theaterMode_.set(true);
  co_return song;
}

core::Task<std::optional<ResolvedSetlistEntry>> SetlistRun::stepSetlistEntry(int delta) {
  if (!selectedSetlistId_.state()) co_return std::nullopt;
  // Takes what is loaded now and does not wait, so a step before the first load does nothing.
  auto entries = selectedEntries()->current();
  if (!entries || entries->empty()) co_return std::nullopt;
  const int i = indexOfSetlistEntry(activeEntryId_.state(), *entries, songs_.selectedId());
  auto target = stepTarget(*entries, i, delta, preferences_.state().loopSetlist);
  if (!target) co_return std::nullopt;
  ResolvedSetlistEntry entry = (*entries)[*target];
  selectSongFromList(entry);
  if (links_.selectMainSection) links_.selectMainSection(settings::TabType::songs);
  diagnostics::logAdvanced("setlist", "step_entry",
                           {{"delta", delta}, {"idx", *target}, {"count", static_cast<std::int64_t>(entries->size())}});
  co_return entry;
}

// Tells whether the step was dealt with here. False means that no set list runs, the song list is
// not filtered to it, or its entries are absent or empty. True can also mean that nothing moved.
bool SetlistRun::stepShownEntry(int delta) {
  const auto& running = selectedSetlistId_.state();
  if (!running || songListFilter_.state() != running) return false;
  const auto entries = selectedEntries()->current();
  if (!entries || entries->empty()) return false;
  const int i = indexOfSetlistEntry(activeEntryId_.state(), *entries, songs_.selectedId());
  // No wrap at the ends: the last (or first) entry stays the one shown.
  const auto target = stepTarget(*entries, i, delta, false);
  // No current entry and nothing playable: there is nothing to select, yet the step counts as
  // handled.
  if (!target && i < 0) return true;
  // At an end the current entry is selected again: on the last of three, a step of 1 finds no
  // target and index 2 stays.
  selectSongFromList((*entries)[target ? *target : i]);
  return true;
}

core::Task<std::optional<ResolvedSetlistEntry>> SetlistRun::jump(bool first) {
  if (!selectedSetlistId_.state()) co_return std::nullopt;
  auto entries = selectedEntries()->current();
  if (!entries || entries->empty()) co_return std::nullopt;
  std::optional<ResolvedSetlistEntry> found;
  for (const auto& e : *entries) {
    if (!e.playable()) continue;
    // Overwritten by each later playable entry, so without the break the last one remains.
    found = e;
    if (first) break;
  }
  if (!found) co_return std::nullopt;
  selectSongFromList(*found);
  if (links_.selectMainSection) links_.selectMainSection(settings::TabType::songs);
  diagnostics::logAdvanced("setlist", first ? "jump_first" : "jump_last",
                           {{"count", static_cast<std::int64_t>(entries->size())}});
  co_return found;
}

// Keeps one item per entry in the same order, so indexes match the set list; an entry without a
// library song stays in, without a title.
std::vector<library::QuickMenuEntry> quickMenuEntriesOf(const std::vector<ResolvedSetlistEntry>& entries) {
  std::vector<library::QuickMenuEntry> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    library::QuickMenuEntry q{e.entry.id, e.entry.songId, std::nullopt};
    if (e.song) q.songTitle = e.song->title;
    out.push_back(std::move(q));
  }
  return out;
}

}  // namespace qzv::setlists
