// The rules of the song picker beside a set list, without a display: the panel's selection mode
// and selection, a tap's selection (Shift adds the range from the anchor), the songs a row's drag
// carries, the songs already in the set list, the selection bar's state, and the menus of the
// selection bar (add to a set list, workflow status).
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/notifier.h"
#include "database/conditions.h"
#include "database/rows.h"
#include "library/song_list_state.h"

namespace qzv::core {
class Container;
}

namespace qzv::setlists {

// The picker's selection mode and its selected songs (apart from the song list's own).
struct SetlistPanelSelection {
  static std::shared_ptr<SetlistPanelSelection> create(core::Container&) {
    return std::make_shared<SetlistPanelSelection>();
  }
  core::Notifier<bool> selectionMode{false};
  library::SongIdSelection selection;
  void leaveSelectionMode() {
    selectionMode.set(false);
    selection.clear();
  }
};

// A tap on a listed song in selection mode: with Shift held and the anchor listed, the songs from
// the anchor to it (both included, in list order) are added and the last of them becomes the
// anchor; otherwise the song is toggled and becomes the anchor.
void selectPanelSong(library::SongIdSelection& selection, const std::string& songId,
                     const std::vector<std::string>& listedIds, bool shift);

// The songs a drag of the row carries: in selection mode, for a selected song, every selected song
// of the list in list order; otherwise the row's song alone.
std::vector<std::string> pickerDragIds(const std::string& songId, const std::vector<std::string>& listedIds,
                                       const std::set<std::string>& selected, bool selectionMode);

// The listed songs that are selected, in list order.
std::vector<std::string> selectedInListOrder(const std::vector<std::string>& listedIds,
                                             const std::set<std::string>& selected);

// The songs of a set list's live entries (each once).
std::set<std::string> memberSongIds(const std::vector<database::SetlistSong>& rows);

// The selection bar: the count, and whether every listed song is selected (never for an empty list).
struct PickerSelectionBarState {
  int count = 0;
  bool allSelected = false;
  bool operator==(const PickerSelectionBarState&) const = default;
};
PickerSelectionBarState pickerSelectionBarState(const std::vector<std::string>& listedIds,
                                                const std::set<std::string>& selected);

// The add-to-set-list menu: the shown set list (even when archived), after a divider the other set
// lists without an archive time in the list's order, a divider and the new-set-list item.
struct AddToSetlistItem {
  enum class Kind { shown, other, divider, newSetlist };
  Kind kind = Kind::divider;
  std::string value;  // set-list id, or "__new__"
  std::string title;
  bool operator==(const AddToSetlistItem&) const = default;
};
inline constexpr const char* kNewSetlistValue = "__new__";
std::vector<AddToSetlistItem> addToSetlistMenu(const std::vector<database::Setlist>& setlists,
                                               const std::optional<std::string>& shownSetlistId);

// The workflow status of the status menu's value: 1 red, 2 yellow, 3 green, anything else none.
std::optional<database::WorkflowStatus> workflowStatusFromMenuValue(int value);

}  // namespace qzv::setlists
