// The set-list list's filter and sort.
#include "setlists/setlist_list_filter.h"

#include <algorithm>

#include "chordpro/text_util.h"

namespace qzv::setlists {

using database::Setlist;
using settings::SetlistSortField;

// Turns set-list rows and the view settings into the rows to show, and handles the band filter and
// the state behind those settings. filteredSetlists drops rows by archive mark, band and title,
// sorts pointers to the rest, and copies the rows last. The band filter makes a round trip: the
// menu offers values, bandFilterFromChoice turns the chosen one into a filter, and the menu and
// chip read that filter back to show it.
std::vector<Setlist> filteredSetlists(const std::vector<Setlist>& source, const SetlistListView& view) {
  const std::string search = chordpro::toLowerCase(chordpro::trim(view.search));
  // The pointers refer into source, so sorting moves no whole rows, and each title is lower-cased
  // only once for both search and sort.
  std::vector<std::pair<std::string, const Setlist*>> kept;  // lower-cased title, row
  for (const auto& s : source) {
    // The comparison works both ways: the current view drops archived rows and the archived view
    // drops the others.
    if (!view.showDeleted && s.archivedAt.has_value() != view.showArchived) continue;
    if (view.bandFilter) {
      const bool personal = !s.bandId || s.bandId->empty();
      // A row without a band id never equals a named band, while the personal filter accepts both
      // a missing and an empty id.
      if (view.bandFilter->empty() ? !personal : s.bandId != *view.bandFilter) continue;
    }
    std::string title = chordpro::toLowerCase(s.title);
    if (!search.empty() && title.find(search) == std::string::npos) continue;
    kept.emplace_back(std::move(title), &s);
  }
  const auto& sort = view.sort;
  std::stable_sort(kept.begin(), kept.end(), [&](const auto& a, const auto& b) {
    int c = 0;
    switch (sort.field) {
      case SetlistSortField::title:
        c = a.first.compare(b.first);
        break;
      case SetlistSortField::eventDate: {
        const auto& da = a.second->eventDate;
        const auto& db = b.second->eventDate;
        // These two returns skip the sign flip below, which is what keeps undated rows last when
        // descending.
        if (!da && db) return false;  // undated after dated, in either direction
        if (da && !db) return true;
        if (da && db) {
          const auto ma = da->microsSinceEpoch(), mb = db->microsSinceEpoch();
          c = ma < mb ? -1 : (ma == mb ? 0 : 1);
        }
        break;
      }
      case SetlistSortField::lastModified: {
        const auto ta = a.second->updatedAt.microsSinceEpoch(), tb = b.second->updatedAt.microsSinceEpoch();
        c = ta < tb ? -1 : (ta == tb ? 0 : 1);
        break;
      }
    }
    // Only the chosen field is reversed. The tie-breaks come after the flip, so rows with equal
    // dates still run by ascending title and then id.
    if (!sort.ascending) c = -c;
    if (c == 0) c = a.first.compare(b.first);
    if (c == 0) c = a.second->id.compare(b.second->id);
    return c < 0;
  });
  std::vector<Setlist> out;
  out.reserve(kept.size());
  for (const auto& [title, s] : kept) out.push_back(*s);
  return out;
}

std::vector<database::Band> activeBandsOf(const std::vector<database::Band>& bands) {
  std::vector<database::Band> out;
  for (const auto& b : bands)
    if (!b.deletedAt) out.push_back(b);
  return out;
}

std::map<std::string, std::string> bandNamesById(const std::vector<database::Band>& bands) {
  std::map<std::string, std::string> out;
  for (const auto& b : bands) out[b.id] = b.name;
  return out;
}

std::vector<BandFilterMenuEntry> setlistBandFilterMenu(const std::vector<database::Band>& activeBands,
                                                       const std::optional<std::string>& filter,
                                                       const std::string& allLabel, const std::string& personalLabel) {
  std::vector<BandFilterMenuEntry> out;
  out.push_back({false, allLabel, !filter, kAllBandsValue});
  out.push_back({false, personalLabel, filter && filter->empty(), ""});
  if (!activeBands.empty()) out.push_back({true, "", false, ""});
  // With no filter the comparison is false for every band. A filter naming a band that is not
  // active leaves the whole menu without a tick.
  for (const auto& b : activeBands) out.push_back({false, b.name, filter == b.id, b.id});
  return out;
}

std::optional<std::string> bandFilterFromChoice(const std::string& value) {
  if (value == kAllBandsValue) return std::nullopt;
  return value;
}

std::string setlistBandChipLabel(const std::optional<std::string>& filter,
                                 const std::vector<database::Band>& activeBands, const std::string& allLabel,
                                 const std::string& personalLabel) {
  if (!filter) return allLabel;
  if (filter->empty()) return personalLabel;
  for (const auto& b : activeBands)
    if (b.id == *filter) return b.name;
  return allLabel;
}

void SetlistListState::cycleView() {
  // The deleted view is tested first, so if both switches were on, a press would turn only that
  // one off.
  if (showDeleted.state()) {
    showDeleted.set(false);
  } else if (showArchived.state()) {
    // The archived view goes off before the deleted one goes on, so the two are not both on in
    // between.
    showArchived.set(false);
    showDeleted.set(true);
  } else {
    showDeleted.set(false);
    showArchived.set(true);
  }
}

void SetlistListState::resetFilters() {
  // The edit switch and the rename in progress are not filters and keep their values.
  searchText.set(std::string());
  showArchived.set(false);
  showDeleted.set(false);
  bandFilter.set(std::nullopt);
}

}  // namespace qzv::setlists
