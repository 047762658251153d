// The set-list list's rows: the live or the trashed set lists, kept by the archive view, the band
// filter and the search text, in the list's sort order; and the screens' shared state of the list
// (its views, its edit switch, the set list being renamed in place).
#pragma once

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

// The list's state shared by its toolbar and rows; lives for the whole run, never stored.
class SetlistListState {
 public:
  static std::shared_ptr<SetlistListState> create(core::Container&) { return std::make_shared<SetlistListState>(); }
  core::Notifier<bool> editMode{false};
  core::Notifier<std::optional<std::string>> renamingSetlistId{std::nullopt};
  core::Notifier<bool> showArchived{false};
  core::Notifier<bool> showDeleted{false};
  core::Notifier<std::string> searchText{std::string()};
};

}  // namespace qzv::setlists
