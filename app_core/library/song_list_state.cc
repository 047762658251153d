// The song list column's rules without a display.
#include "library/song_list_state.h"

#include <algorithm>
#include <cmath>

#include "chordpro/music/transpose.h"
#include "library/song_row_text.h"

namespace qzv::library {

void SongIdSelection::toggle(const std::string& id) {
  auto next = state();
  if (!next.ids.erase(id)) next.ids.insert(id);
  next.anchor = id;
  set(std::move(next));
}

void SongIdSelection::addRange(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  auto next = state();
  next.ids.insert(ids.begin(), ids.end());
  next.anchor = ids.back();
  set(std::move(next));
}

void SongIdSelection::selectExactly(const std::vector<std::string>& ids) {
  auto next = state();
  next.ids = std::set<std::string>(ids.begin(), ids.end());
  set(std::move(next));
}

void toggleSelectionMode(core::Notifier<bool>& mode, SongIdSelection& selection) {
  const bool on = !mode.state();
  mode.set(on);
  if (!on) selection.clear();
}

int songListWindowStart(std::optional<int>& windowStart, std::optional<std::size_t> selectedIndex, std::size_t rows) {
  const int n = static_cast<int>(rows);
  if (!windowStart && selectedIndex) {
    const int i = static_cast<int>(*selectedIndex);
    windowStart = i <= kSongListWindowRows - 1 ? 0 : std::max(0, std::min(i, n - kSongListWindowRows));
  }
  return std::max(0, std::min(windowStart.value_or(0), n - kSongListWindowRows));
}

int songListPageSize(std::optional<double> viewportHeight) {
  if (!viewportHeight) return 8;
  return std::max(1, static_cast<int>(std::floor(*viewportHeight / kSongRowExtent)));
}

SongListKeyResult handleSelectionModeKey(const SongListKeyEvent& event, const SongListKeyContext& context,
                                         SongListModes& modes) {
  if (event.key == SongListKey::letterA && event.control) {
    std::vector<std::string> collected;
    if (context.visibleIds) {
      for (const auto& id : *context.visibleIds)
        if (!context.libraryIds || context.libraryIds->contains(id)) collected.push_back(id);
    }
    if (collected.empty()) return {true, std::nullopt};
    const auto& selected = modes.selection.state().ids;
    const bool all = std::all_of(collected.begin(), collected.end(), [&](const auto& id) { return selected.contains(id); });
    if (all) {
      modes.selection.clear();
    } else {
      modes.selection.selectExactly(collected);
    }
    return {true, std::nullopt};
  }
  if (event.key == SongListKey::escape) {
    if (!modes.selection.state().ids.empty()) {
      modes.selection.clear();
    } else {
      modes.leaveSelectionMode();
    }
    return {true, std::nullopt};
  }
  return {};
}

SongListKeyResult handleSongListKey(const SongListKeyEvent& event, const SongListKeyContext& context,
                                    SongListModes& modes) {
  if (context.theaterMode || context.footswitchClaims) return {};
  if (event.repeat && event.down) return {true, std::nullopt};  // a held key moves once
  if (!event.down) return {};
  if (modes.selectionMode.state()) {
    auto r = handleSelectionModeKey(event, context, modes);
    if (r.handled) return r;
  }
  if (!context.visibleIds || context.visibleIds->empty()) return {};
  if ((event.key == SongListKey::arrowDown || event.key == SongListKey::arrowUp) && event.control) return {};
  const auto& ids = *context.visibleIds;
  const int n = static_cast<int>(ids.size());
  int i = -1;
  if (context.selectedId) {
    const auto it = std::find(ids.begin(), ids.end(), *context.selectedId);
    if (it != ids.end()) i = static_cast<int>(it - ids.begin());
  }
  const bool found = i >= 0;
  const int page = context.pageSize;
  int next;
  switch (event.key) {
    case SongListKey::arrowDown: next = found ? i + 1 : 0; break;
    case SongListKey::arrowUp: next = found ? i - 1 : n - 1; break;
    case SongListKey::pageDown: next = found ? i + page : 0; break;
    case SongListKey::pageUp: next = found ? i - page : n - 1; break;
    case SongListKey::home: next = 0; break;
    case SongListKey::end: next = n - 1; break;
    default: return {};
  }
  next = std::clamp(next, 0, n - 1);
  if (next == i) return {true, std::nullopt};
  return {true, ids[static_cast<std::size_t>(next)]};
}

std::optional<std::vector<std::string>> songRangeFromAnchor(const std::vector<std::string>& visibleIds,
                                                            const std::optional<std::string>& anchor,
                                                            const std::string& id,
                                                            const std::set<std::string>& libraryIds) {
  if (!anchor) return std::nullopt;
  const auto a = std::find(visibleIds.begin(), visibleIds.end(), *anchor);
  const auto b = std::find(visibleIds.begin(), visibleIds.end(), id);
  if (a == visibleIds.end() || b == visibleIds.end()) return std::nullopt;
  std::vector<std::string> out;
  for (auto it = std::min(a, b); it <= std::max(a, b); ++it)
    if (libraryIds.contains(*it)) out.push_back(*it);
  return out;
}

std::vector<SongRowAction> songRowActions(const SongRowFacts& row) {
  std::vector<SongRowAction> actions;
  if (row.selectionMode) return actions;
  if (row.trashView) return {SongRowAction::restore, SongRowAction::deleteForever};
  if (row.sheet && row.inLibrary && !row.editsBlocked) actions.push_back(SongRowAction::rename);
  if (row.pendingEdits) actions.push_back(SongRowAction::savePendingEdits);
  if (row.canShare && row.inLibrary && !row.archived) actions.push_back(SongRowAction::share);
  if (row.bandSong && !row.inLibrary) actions.push_back(SongRowAction::addToLibrary);
  if (row.inLibrary && row.editMode) {
    actions.push_back(row.archived ? SongRowAction::unarchive : SongRowAction::archive);
    actions.push_back(SongRowAction::moveToTrash);
  }
  return actions;
}

SetlistMenuVisibility cycleSetlistMenuVisibility(SetlistMenuVisibility visibility) {
  switch (visibility) {
    case SetlistMenuVisibility::current: return SetlistMenuVisibility::archived;
    case SetlistMenuVisibility::archived: return SetlistMenuVisibility::all;
    case SetlistMenuVisibility::all: return SetlistMenuVisibility::current;
  }
  return SetlistMenuVisibility::current;
}

SetlistMenu setlistMenu(const std::vector<database::Setlist>& setlists, SetlistMenuVisibility visibility,
                        const std::optional<std::string>& filterId, bool setlistRunning) {
  SetlistMenu menu;
  menu.clearChecked = !filterId && !setlistRunning;
  for (const auto& setlist : setlists) {
    if (setlist.deletedAt) continue;
    const bool archived = setlist.archivedAt.has_value();
    if ((visibility == SetlistMenuVisibility::current && archived) ||
        (visibility == SetlistMenuVisibility::archived && !archived))
      continue;
    menu.setlists.push_back({setlist.id, setlist.title, filterId == setlist.id});
  }
  return menu;
}

std::string setlistChipText(std::string_view label, const std::optional<std::string>& filterId,
                            const std::vector<database::Setlist>& setlists) {
  std::string text(label);
  if (!filterId) return text;
  text += ": ";
  for (const auto& setlist : setlists)
    if (setlist.id == *filterId) return text + setlist.title;
  return text;
}

SongRowMarks songRowMarks(const SongRowFacts& row) {
  SongRowMarks marks;
  marks.colourMark = row.colourMarks && row.inLibrary;
  marks.colourMarkTappable = marks.colourMark && row.editMode && !row.selectionMode && !row.trashView;
  marks.lock = row.bandSong && !row.inLibrary && !row.managesBand;
  marks.unsavedDot = row.pendingEdits;
  marks.bandTint = row.bandSong;
  return marks;
}

core::Argb colourMarkColor(database::WorkflowStatus status) { return database::workflowStatusColor(status); }

std::vector<std::string> songDragIds(const std::vector<std::string>& visibleIds, const std::set<std::string>& selected,
                                     const std::string& rowId, bool rowChecked) {
  if (!rowChecked) return {rowId};
  std::vector<std::string> ids;
  for (const auto& id : visibleIds)
    if (selected.contains(id)) ids.push_back(id);
  return ids;
}

std::string songRowSignature(const Song& song) {
  std::string s = song.id;
  for (const std::string& part :
       {song.title, song.artist, song.album.value_or(""), std::to_string(song.rating.value_or(0)),
        std::string(song.archivedAt ? "1" : "0"), song.songContentKind}) {
    s.push_back('\0');
    s += part;
  }
  return s;
}

namespace {
// FNV-1a over the ids, each closed by a NUL.
template <class Ids>
std::uint64_t fingerprintOf(std::size_t count, Ids idAt) {
  std::uint64_t h = 1469598103934665603ULL;
  for (std::size_t i = 0; i < count; ++i) {
    for (unsigned char c : idAt(i)) h = (h ^ c) * 1099511628211ULL;
    h = (h ^ 0) * 1099511628211ULL;
  }
  return h;
}
}  // namespace

std::uint64_t songListFingerprint(const std::vector<std::string>& ids) {
  return fingerprintOf(ids.size(), [&](std::size_t i) -> const std::string& { return ids[i]; });
}

std::uint64_t songListFingerprint(const FilteredSongs& songs) {
  return fingerprintOf(songs.size(), [&](std::size_t i) -> const std::string& { return songs[i].id; });
}

std::vector<std::string> songRowSubtitleParts(const Song& song) {
  std::vector<std::string> parts;
  if (!song.artist.empty()) parts.push_back(song.artist);
  if (const auto key = songDisplayKey(song); key && !key->empty()) {
    std::string shown = song.transposeSteps ? chordpro::transposeChordText(*key, static_cast<int>(song.transposeSteps), *key) : *key;
    parts.push_back(shown.empty() ? *key : shown);
  }
  if (song.album && !song.album->empty()) parts.push_back(*song.album);
  return parts;
}

}  // namespace qzv::library
