// The set-list quick menu's items and place.
#include "library/setlist_quick_menu.h"

#include <algorithm>

#include "chordpro/text_util.h"

namespace qzv::library {

std::vector<QuickMenuItem> setlistQuickMenuItems(const std::vector<QuickMenuEntry>& entries,
                                                 const std::optional<std::string>& activeEntryId,
                                                 const std::vector<database::Setlist>& setlists,
                                                 const std::optional<std::string>& activeSetlistId,
                                                 const std::optional<std::string>& liveSessionBandId) {
  using Kind = QuickMenuItem::Kind;
  std::vector<QuickMenuItem> items;
  items.push_back({Kind::currentHeading});
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    QuickMenuItem item{Kind::entry};
    item.number = std::to_string(i + 1) + ".";
    item.title = e.songTitle ? *e.songTitle : "\u2014";
    item.active = activeEntryId && *activeEntryId == e.entryId;
    item.id = e.entryId;
    items.push_back(std::move(item));
  }
  if (entries.empty()) items.push_back({Kind::noEntries});
  items.push_back({Kind::divider});
  items.push_back({Kind::switchHeading});

  std::vector<const database::Setlist*> others;
  for (const auto& s : setlists) {
    if (activeSetlistId && s.id == *activeSetlistId) continue;
    if (s.archivedAt || s.deletedAt) continue;
    if (liveSessionBandId && s.bandId != liveSessionBandId) continue;
    others.push_back(&s);
  }
  std::stable_sort(others.begin(), others.end(), [](const auto* a, const auto* b) {
    const auto la = chordpro::toLowerCase(a->title), lb = chordpro::toLowerCase(b->title);
    return la != lb ? la < lb : a->id < b->id;
  });
  for (const auto* s : others) {
    QuickMenuItem item{Kind::setlist};
    item.title = s->title;
    item.bandSetlist = s->bandId.has_value();
    item.id = s->id;
    items.push_back(std::move(item));
  }
  if (others.empty()) items.push_back({Kind::noOtherSetlists});
  return items;
}

MenuAnchor setlistQuickMenuAnchor(double x, double y, double w, double h) {
  return {x, y - 8, w - x - 280, h - y + 8};
}

}  // namespace qzv::library
