// The song picker's rules.
#include "setlists/setlist_picker.h"

#include <algorithm>

namespace qzv::setlists {

// Turns the listed song ids and a set of selected ids into what the panel selects, drags and
// shows. The first function changes the selection passed to it; the others only compute a value
// from their arguments. The selected set may hold ids that are not listed, so a drag walks the
// list, which also gives it the list's order. A Shift range needs both ends listed: with a to e
// listed and anchor d, a tap on b adds b, c and d.
void selectPanelSong(library::SongIdSelection& selection, const std::string& songId,
                     const std::vector<std::string>& listedIds, bool shift) {
  const auto& anchor = selection.state().anchor;
  if (shift && anchor) {
    const auto a = std::find(listedIds.begin(), listedIds.end(), *anchor);
    const auto b = std::find(listedIds.begin(), listedIds.end(), songId);
    if (a != listedIds.end() && b != listedIds.end()) {
      // The tap may lie above the anchor, so the ends are ordered first. A Shift tap on the anchor
      // itself gives a range of one and does not toggle it.
      const auto [from, to] = std::minmax(a, b);
      selection.addRange(std::vector<std::string>(from, to + 1));
      return;
    }
  }
  selection.toggle(songId);
}

std::vector<std::string> selectedInListOrder(const std::vector<std::string>& listedIds,
                                             const std::set<std::string>& selected) {
  std::vector<std::string> out;
  for (const auto& id : listedIds)
    if (selected.count(id)) out.push_back(id);
  return out;
}

std::vector<std::string> pickerDragIds(const std::string& songId, const std::vector<std::string>& listedIds,
                                       const std::set<std::string>& selected, bool selectionMode) {
  if (selectionMode && selected.count(songId)) return selectedInListOrder(listedIds, selected);
  return {songId};
}

std::set<std::string> memberSongIds(const std::vector<database::SetlistSong>& rows) {
  std::set<std::string> out;
  for (const auto& r : rows) out.insert(r.songId);
  return out;
}

PickerSelectionBarState pickerSelectionBarState(const std::vector<std::string>& listedIds,
                                                const std::set<std::string>& selected) {
  PickerSelectionBarState s;
  // Counts selected ids that are not listed too, so it can exceed what a drag carries.
  s.count = static_cast<int>(selected.size());
  // all_of is true for an empty list, hence the separate test.
  s.allSelected = !listedIds.empty() &&
                  std::all_of(listedIds.begin(), listedIds.end(), [&](const auto& id) { return selected.count(id) > 0; });
  return s;
}

std::vector<AddToSetlistItem> addToSetlistMenu(const std::vector<database::Setlist>& setlists,
                                               const std::optional<std::string>& shownSetlistId) {
  using Kind = AddToSetlistItem::Kind;
  std::vector<AddToSetlistItem> out;
  // Held back until the loop ends, so the shown set list leads the menu wherever it stands in the
  // input.
  std::vector<AddToSetlistItem> others;
  for (const auto& s : setlists) {
    if (shownSetlistId && s.id == *shownSetlistId) {
      out.push_back({Kind::shown, s.id, s.title});
    } else if (!s.archivedAt) {
      others.push_back({Kind::other, s.id, s.title});
    }
  }
  if (!others.empty()) {
    out.push_back({Kind::divider, "", ""});
    out.insert(out.end(), others.begin(), others.end());
  }
  out.push_back({Kind::divider, "", ""});
  out.push_back({Kind::newSetlist, kNewSetlistValue, ""});
  return out;
}

std::optional<database::WorkflowStatus> workflowStatusFromMenuValue(int value) {
  switch (value) {
    case 1: return database::WorkflowStatus::red;
    case 2: return database::WorkflowStatus::yellow;
    case 3: return database::WorkflowStatus::green;
    default: return std::nullopt;
  }
}

}  // namespace qzv::setlists
