// The song screen's pop-up menu of directive snippets: where it opens and the items it shows for
// the entries the snippet list gives.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/setlist_quick_menu.h"

namespace qzv::library {

// One entry as the snippet list gives it; an entry without an action is a group header.
struct SnippetEntry {
  std::string label = {};
  std::optional<std::string> shortcut = {};
  std::function<void()> action = {};
  bool enabled = true;
  std::optional<std::string> hint = {};
};

struct SnippetMenuItem {
  enum class Kind { pin, divider, header, entry };
  Kind kind = Kind::divider;
  std::string text = {};                 // entry: `menuRowLabel`
  std::optional<std::string> hint = {};  // entry: the smaller second line
  bool enabled = true;
  int entryIndex = -1;              // entry: its index among the given entries
};

// At the pointer (a 1 x 1 rectangle) when a position is given that is not (0, 0) and is finite;
// otherwise 120 from the overlay's top and left and 80 from its right and bottom. The overlay's
// origin (ox, oy) and the pointer are in global coordinates.
MenuAnchor snippetMenuAnchor(std::optional<std::pair<double, double>> pointer, double ox, double oy, double w,
                             double h);

// An entry's text: the label, then a blank, an em space and the shortcut when it has one.
std::string menuRowLabel(const SnippetEntry& row);

// The pin entry and its divider first when offered; each header after the first item is preceded
// by a divider.
std::vector<SnippetMenuItem> snippetMenuItems(const std::vector<SnippetEntry>& entries, bool offerPin);

}  // namespace qzv::library
