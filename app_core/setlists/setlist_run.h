// Performing a set list: its entries as screens and the stage run see them, the start (the set list
// becomes the selected one, the song list follows it, the first playable entry becomes active and
// its song is shown), steps to the next or previous playable entry (wrapping or stopping at the
// ends), jumps to the first or last one, and the end of a run.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/notifier.h"
#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "library/setlist_quick_menu.h"

namespace qzv::core {
class Container;
}
namespace qzv::library {
class SongSelection;
}
namespace qzv::settings {
class PreferencesNotifier;
enum class TabType;
}  // namespace qzv::settings

namespace qzv::setlists {

// One entry as shown and performed: the entry, its song (none when missing or in the trash), and
// the song row when the song is in the trash.
struct ResolvedSetlistEntry {
  database::SetlistSong entry;
  std::optional<database::Song> song;
  std::optional<database::Song> trashedSong;
  bool playable() const { return !trashedSong; }
  bool operator==(const ResolvedSetlistEntry&) const = default;
};

// The watched entries of one set list, as the screens and the run read them: the latest list (null
// before the first one) and why the latest resolution failed (null after one that succeeded; the
// list stays the last good one).
class EntriesQuery {
 public:
  using Snapshot = std::shared_ptr<const std::vector<ResolvedSetlistEntry>>;
  virtual ~EntriesQuery() = default;
  core::Notifier<Snapshot>& notifier() { return notifier_; }
  Snapshot current() const { return notifier_.state(); }
  core::Notifier<std::exception_ptr>& failure() { return failure_; }
  // The first list (at once when there is one).
  core::Task<Snapshot> first();

 protected:
  core::Notifier<Snapshot> notifier_{nullptr};
  core::Notifier<std::exception_ptr> failure_{nullptr};
};

// Where the watched entries of a set list come from: the library's own songs (the default), or the
// band room's resolution, which adds the songs of band copies and the member's band preferences.
using EntriesSource = std::function<std::shared_ptr<EntriesQuery>(const std::string& setlistId)>;
// The program's source, filled by the composition root before the entries are first asked for.
struct SetlistEntriesSourceSlot {
  EntriesSource source;
};

// The live entries of a set list in position order, each with its song.
std::vector<ResolvedSetlistEntry> resolveSetlistEntriesOn(database::Connection& db, const std::string& setlistId);

// The entries as the set-list quick menu lists them (the song's title; none when the song is
// missing or in the trash).
std::vector<library::QuickMenuEntry> quickMenuEntriesOf(const std::vector<ResolvedSetlistEntry>& entries);

// The entry with that id (when it also has the song id, if one is given); else the first entry of
// the song; else -1.
int indexOfSetlistEntry(const std::optional<std::string>& entryId, const std::vector<ResolvedSetlistEntry>& entries,
                        const std::optional<std::string>& songId);

// Where a run stands among the entries, as every stepper shows it and the steps go on from it: the
// current entry (the active one when it holds the selected song, else the first entry of the
// selected song, as indexOfSetlistEntry finds it) numbered from 1, and the number of entries. None when
// the set list is empty or no current entry is found, which reads "—".
struct SetlistRunPosition {
  int number = 0;
  int count = 0;
  bool operator==(const SetlistRunPosition&) const = default;
};
std::optional<SetlistRunPosition> setlistRunPosition(const std::vector<ResolvedSetlistEntry>& entries,
                                                     const std::optional<std::string>& activeEntryId,
                                                     const std::optional<std::string>& selectedSongId);

// The index a step of `delta` from `current` (-1: no active entry) ends on among the entries,
// skipping entries that are not playable: wraps around with `loop`, else stops at the ends. None
// when no playable entry is reached.
std::optional<int> stepTarget(const std::vector<ResolvedSetlistEntry>& entries, int current, int delta, bool loop);

// Where the metronome card of theater mode opens for a button at (left, top) of that size: 320 wide,
// centred on the button and kept 8 inside the window, 272 above the button, or 12 below it when
// that would leave less than 8 above.
struct PopupPlace {
  double left = 0;
  double top = 0;
  bool below = false;
  bool operator==(const PopupPlace&) const = default;
};
PopupPlace theaterMetronomePopupPlace(double buttonLeft, double buttonTop, double buttonWidth, double buttonHeight,
                                      double windowWidth);
// The format sidebar's tab, kept within 0..2.
int clampedFormatTab(int index);

// The watched entries of each set list, shared per set-list id while someone holds them.
class SetlistEntries {
 public:
  // Over the container's library, with the source its `SetlistEntriesSourceSlot` holds.
  static std::shared_ptr<SetlistEntries> create(core::Container& container);
  explicit SetlistEntries(database::LibraryDatabase& database, EntriesSource source = {})
      : database_(database), source_(std::move(source)) {}
  std::shared_ptr<EntriesQuery> of(const std::string& setlistId);

 private:
  database::LibraryDatabase& database_;
  EntriesSource source_;
  std::map<std::string, std::weak_ptr<EntriesQuery>> queries_;
};

// What the run needs of the home screen: showing a main section and the song list's set-list order.
struct SetlistRunLinks {
  std::function<void(settings::TabType)> selectMainSection;
  // Switches the song list's set-list order on and stores it.
  std::function<core::Task<void>()> enableSetlistOrderFilter;
  // Clears the song list's filters that would hide entries of the set list it is about to show
  // (search, rating, workflow status, tags: the song picker's too while the lists share them).
  std::function<void()> showAllEntries;
};

class SetlistRun {
 public:
  static std::shared_ptr<SetlistRun> create(core::Container& container);
  SetlistRun(SetlistEntries& entries, core::Notifier<std::optional<std::string>>& selectedSetlistId,
             core::Notifier<std::optional<std::string>>& activeEntryId,
             core::Notifier<std::optional<std::string>>& songListFilter, library::SongSelection& songs,
             settings::PreferencesNotifier& preferences, core::Notifier<bool>& theaterMode, SetlistRunLinks links);

  // Gives the id of the song now selected, or none. Waits for the entries to load.
  core::Task<std::optional<std::string>> startSetlist(std::string setlistId);
  // The start command of the set-list view: the start, then, when a song was made current, its
  // announcement to the live session this device leads (SetlistStartAnnouncement).
  core::Task<std::optional<std::string>> startSetlistFromView(std::string setlistId);
  // Gives the entry now active, or none when nothing changed.
  core::Task<std::optional<ResolvedSetlistEntry>> stepSetlistEntry(int delta);
  core::Task<std::optional<ResolvedSetlistEntry>> jumpToFirstSetlistEntry() { return jump(true); }
  core::Task<std::optional<ResolvedSetlistEntry>> jumpToLastSetlistEntry() { return jump(false); }
  // While the set list runs and the song list shows it (its filter), the song list's step of the
  // shown songs: to the neighbouring playable entry, stopping at the first and the last (where the
  // entry stays selected). False, and nothing changes, when no set list is shown so or its entries
  // have not loaded.
  bool stepShownEntry(int delta);
  // The entry becomes the active one and its song, when it has one, the selected song.
  void selectSongFromList(const ResolvedSetlistEntry& entry);
  // No selected set list, no active entry, no set-list filter of the song list.
  void clearSetlistRun();
  void toggleTheaterMode() { theaterMode_.set(!theaterMode_.state()); }
  // The entries of the selected set list (kept while it is selected).
  std::shared_ptr<EntriesQuery> selectedEntries();

 private:
  core::Task<std::optional<ResolvedSetlistEntry>> jump(bool first);
  core::Task<std::shared_ptr<const std::vector<ResolvedSetlistEntry>>> loadedEntries();

  SetlistEntries& entries_;
  core::Notifier<std::optional<std::string>>& selectedSetlistId_;
  core::Notifier<std::optional<std::string>>& activeEntryId_;
  core::Notifier<std::optional<std::string>>& songListFilter_;
  library::SongSelection& songs_;
  settings::PreferencesNotifier& preferences_;
  core::Notifier<bool>& theaterMode_;
  SetlistRunLinks links_;
  std::shared_ptr<EntriesQuery> selected_;
};

}  // namespace qzv::setlists
