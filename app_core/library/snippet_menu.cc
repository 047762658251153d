// Placement and items of the directive snippet menu.
#include "library/snippet_menu.h"

#include <cmath>

namespace qzv::library {

MenuAnchor snippetMenuAnchor(std::optional<std::pair<double, double>> pointer, double ox, double oy, double w,
                             double h) {
  if (pointer && std::isfinite(pointer->first) && std::isfinite(pointer->second) &&
      !(pointer->first == 0 && pointer->second == 0)) {
    const auto [x, y] = *pointer;
    return {x - ox, y - oy, ox + w - (x + 1), oy + h - (y + 1)};
  }
  return {120, 120, w - 80, h - 80};
}

std::string menuRowLabel(const SnippetEntry& row) {
  if (!row.shortcut || row.shortcut->empty()) return row.label;
  return row.label + " \u2003" + *row.shortcut;
}

std::vector<SnippetMenuItem> snippetMenuItems(const std::vector<SnippetEntry>& entries, bool offerPin) {
  using Kind = SnippetMenuItem::Kind;
  std::vector<SnippetMenuItem> items;
  if (offerPin) {
    items.push_back({Kind::pin});
    items.push_back({Kind::divider});
  }
  bool seenHeader = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (!e.action) {
      if (seenHeader && !items.empty()) items.push_back({Kind::divider});
      seenHeader = true;
      items.push_back({Kind::header, e.label});
      continue;
    }
    SnippetMenuItem item{Kind::entry, menuRowLabel(e)};
    item.hint = e.hint;
    item.enabled = e.enabled;
    item.entryIndex = static_cast<int>(i);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace qzv::library
