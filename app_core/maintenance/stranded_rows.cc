// Rows that exist only on this device.
#include "maintenance/stranded_rows.h"

#include <algorithm>
#include <map>

#include "cloud/push/foreign_rows.h"

namespace qzv::maintenance {

std::vector<StrandedRowLabel> strandedRowLabels(const std::vector<cloud::ReconcileRow>& rows) {
  std::vector<StrandedRowLabel> out;
  out.reserve(rows.size());
  for (const auto& row : rows)
    out.push_back({row.table, row.rowId, row.label, row.context, row.labelIsCiphertext, row.hasReadableLabel});
  return out;
}

std::vector<cloud::ReconcileRow> reconcileRowsOf(const std::vector<StrandedRowLabel>& rows) {
  std::vector<cloud::ReconcileRow> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back({row.table, row.id, row.label, row.encrypted, row.named, row.context});
  return out;
}

std::string strandedRowsCategory(std::string_view table) {
  if (table == "display_layouts") return "layouts";
  if (table == "chord_fingerings") return "fingerings";
  return std::string(table);
}

std::vector<StrandedRowsGroup> groupStrandedRows(const std::vector<StrandedRowLabel>& rows) {
  std::vector<StrandedRowsGroup> groups;
  std::map<std::string, std::size_t> at;
  for (const auto& row : rows) {
    const auto category = strandedRowsCategory(row.table);
    auto [it, fresh] = at.emplace(category, groups.size());
    if (fresh) groups.push_back({category, {}});
    groups[it->second].rows.push_back(row);
  }
  return groups;
}

}  // namespace qzv::maintenance
