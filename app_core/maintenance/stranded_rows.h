// Library rows that exist only on this device (the reconcile's stranded rows: marked synced,
// nothing unsent, missing on the server), as the check's prompt lists them: a readable label
// each, grouped by category.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace qzv::cloud {
struct ReconcileRow;
}

namespace qzv::maintenance {

struct StrandedRowLabel {
  std::string table;
  std::string id;
  std::string label;
  std::optional<std::string> context;  // the set list of an entry, the song of a tag link
  bool encrypted = false;              // the label is sealed and cannot be shown
  bool named = false;                  // a readable label was found
  bool operator==(const StrandedRowLabel&) const = default;
};

enum class StrandedRowsChoice { push, leave, deleteRows };

// The reconcile's rows as the prompt shows them, and back.
std::vector<StrandedRowLabel> strandedRowLabels(const std::vector<cloud::ReconcileRow>& rows);
std::vector<cloud::ReconcileRow> reconcileRowsOf(const std::vector<StrandedRowLabel>& rows);

// "layouts" for display_layouts, "fingerings" for chord_fingerings, else the table's name.
std::string strandedRowsCategory(std::string_view table);
struct StrandedRowsGroup {
  std::string category;
  std::vector<StrandedRowLabel> rows;
  bool operator==(const StrandedRowsGroup&) const = default;
};
// Groups in the order of their first row; rows keep the scan's order.
std::vector<StrandedRowsGroup> groupStrandedRows(const std::vector<StrandedRowLabel>& rows);

}  // namespace qzv::maintenance
