// The quick menu of the bar that shows the set list being performed: the entries of the current
// set list (to jump to one) and the other set lists (to start one), and where the menu opens.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "database/rows.h"

namespace qzv::library {

// One entry of the current set list with its song's title (none when the song is gone).
struct QuickMenuEntry {
  std::string entryId = {};
  std::optional<std::string> songId = {};
  std::optional<std::string> songTitle = {};
};

struct QuickMenuItem {
  enum class Kind { currentHeading, entry, noEntries, divider, switchHeading, setlist, noOtherSetlists };
  Kind kind = Kind::divider;
  std::string number = {};  // entry: "1.", "2.", ...
  std::string title = {};   // entry: the song's title or "—"; setlist: its title
  bool active = false;     // entry: the entry being performed
  bool bandSetlist = false;  // setlist: it belongs to a band
  std::string id = {};      // entry id or set-list id
  bool selectable() const { return kind == Kind::entry || kind == Kind::setlist; }
};

// The items top to bottom. The other set lists leave out the active one and archived ones, keep
// only the live-session band's during a session the user takes part in, and are sorted by
// lower-cased title, then id.
std::vector<QuickMenuItem> setlistQuickMenuItems(const std::vector<QuickMenuEntry>& entries,
                                                 const std::optional<std::string>& activeEntryId,
                                                 const std::vector<database::Setlist>& setlists,
                                                 const std::optional<std::string>& activeSetlistId,
                                                 const std::optional<std::string>& liveSessionBandId);

// Where the menu opens: a 280-pixel-wide line 8 pixels above the pressed control, whose top-left
// corner is (x, y) in the overlay of size (w, h). Insets from the overlay's edges.
struct MenuAnchor {
  double left, top, right, bottom;
  bool operator==(const MenuAnchor&) const = default;
};
MenuAnchor setlistQuickMenuAnchor(double x, double y, double w, double h);

}  // namespace qzv::library
