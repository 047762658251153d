// The set-list list's rows: the live or the trashed set lists, kept by the archive view, the band
// filter and the search text, in the list's sort order; and the screens' shared state of the list
// (its views, its edit switch, the set list being renamed in place).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/notifier.h"
#include "database/rows.h"
#include "settings/navigation_state.h"

namespace qzv::core {
class Container;
}

namespace qzv::setlists {

struct SetlistListView {
  bool showDeleted = false;
  bool showArchived = false;
  std::string search;  // as typed
  // None: every set list; "": personal set lists only; else one band's.
  std::optional<std::string> bandFilter;
  settings::SetlistSortState sort;
  bool operator==(const SetlistListView&) const = default;
};

// `source` is the trashed set lists while the deleted view is on, else the live ones.
std::vector<database::Setlist> filteredSetlists(const std::vector<database::Setlist>& source,
                                                const SetlistListView& view);

// The band filter of the set-list list: all set lists (none), personal ones (""), or one band's.
// The bands it offers are the active ones (not deleted, in their given order); the band names by id
// keep deleted bands too.
std::vector<database::Band> activeBandsOf(const std::vector<database::Band>& bands);
std::map<std::string, std::string> bandNamesById(const std::vector<database::Band>& bands);

// One entry of the band filter menu: an item (label, tick, value) or a divider.
struct BandFilterMenuEntry {
  bool divider = false;
  std::string label;
  bool ticked = false;
  std::string value;
  bool operator==(const BandFilterMenuEntry&) const = default;
};
inline constexpr const char* kAllBandsValue = "__all__";
// All set lists, personal set lists, and (after a divider, when there is a band) each active band.
std::vector<BandFilterMenuEntry> setlistBandFilterMenu(const std::vector<database::Band>& activeBands,
                                                       const std::optional<std::string>& filter,
                                                       const std::string& allLabel, const std::string& personalLabel);
// The filter a chosen value gives: "__all__" clears it, any other value becomes it.
std::optional<std::string> bandFilterFromChoice(const std::string& value);
// The chip's label: the all-bands label when not filtered, or filtered by a band that is not
// active (it still filters); the band's name; the personal label for "".
std::string setlistBandChipLabel(const std::optional<std::string>& filter,
                                 const std::vector<database::Band>& activeBands, const std::string& allLabel,
                                 const std::string& personalLabel);

// The list's state shared by its toolbar and rows; lives for the whole run, never stored.
class SetlistListState {
 public:
  static std::shared_ptr<SetlistListState> create(core::Container&) { return std::make_shared<SetlistListState>(); }
  core::Notifier<bool> editMode{false};
  core::Notifier<std::optional<std::string>> renamingSetlistId{std::nullopt};
  core::Notifier<bool> showArchived{false};
  core::Notifier<bool> showDeleted{false};
  core::Notifier<std::string> searchText{std::string()};
  // None: every set list; "": personal set lists only; else one band's.
  core::Notifier<std::optional<std::string>> bandFilter{std::nullopt};

  // The header's view button: current, archived, deleted, current again (the two views exclude
  // each other).
  void cycleView();
  // The header's reset: the search, both views and the band filter.
  void resetFilters();
};

}  // namespace qzv::setlists
