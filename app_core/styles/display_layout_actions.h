// The operations on display layouts that the format sidebar, its layouts panel and the layout
// manager call: saving a song's look as the default layout or as a named layout, renaming,
// deleting and reordering the named layouts, and which layout a look matches. Each operation sets
// the notifier busy, then idle or failed with the error. A save-as, a rename and a reorder each read,
// check and write in one transaction, so two of them cannot interleave between the check and the
// write.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chordpro/records/display_settings.h"
#include "core/notifier.h"
#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::core {
class Container;
}

namespace qzv::styles {

enum class LayoutActionPhase { idle, busy, failed };

struct DisplayLayoutActionsState {
  LayoutActionPhase phase = LayoutActionPhase::idle;
  std::string error;
  bool operator==(const DisplayLayoutActionsState&) const = default;
};

// Layout names are at most 30 characters long.
inline constexpr int kDisplayLayoutNameMax = 30;
// The name trimmed and cut to its first 30 characters (characters, not bytes).
std::string cleanDisplayLayoutName(const std::string& name);
// Names compare without regard to letter case.
bool sameDisplayLayoutName(const std::string& a, const std::string& b);

// The name of the first layout whose layout form equals the record's (each compared with the
// layout's own include-musical flag); none when no layout matches.
std::optional<std::string> matchedDisplayLayoutName(const chordpro::DisplaySettings& current,
                                                    const std::vector<database::DisplayLayout>& layouts);
// Whether the record's layout form (without musical keys) equals the default layout's.
bool matchesDefaultDisplayLayout(const chordpro::DisplaySettings& current, const chordpro::DisplaySettings& defaults);

class DisplayLayoutActions : public core::Notifier<DisplayLayoutActionsState> {
 public:
  explicit DisplayLayoutActions(database::LibraryDatabase& database) : database_(database) {}
  static std::shared_ptr<DisplayLayoutActions> create(core::Container& container);

  // The layout form of the record as "__default__" ("Default").
  core::Task<void> saveDisplaySettingsAsDefault(chordpro::DisplaySettings settings);
  // Saves under the cleaned name: a live layout of the same name in any letter case is overwritten
  // (its id and creation time kept, the name as now typed), else a new layout. An empty name saves
  // nothing.
  core::Task<void> saveDisplaySettingsAsLayout(std::string name, chordpro::DisplaySettings settings,
                                               bool includeInstrument);
  // Gives the layouts (ids in their new order) the existing creation times in ascending order,
  // writing only the rows whose time changes. Fewer than two ids write nothing.
  core::Task<void> reorderDisplayLayouts(std::vector<std::string> ids);
  // Renames unless the cleaned name is empty, equal to the current one, or another live layout's
  // in any letter case; true when written.
  core::Task<bool> renameDisplayLayout(std::string id, std::string name);
  // Marks the layout deleted (synced as a deletion).
  core::Task<void> deleteDisplayLayout(std::string id);

 private:
  template <class F>
  core::Task<void> run(F operation);
  database::LibraryDatabase& database_;
};

}  // namespace qzv::styles
