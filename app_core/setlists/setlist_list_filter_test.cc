// Tests of the set-list list's filter and sort: the archive and trash views, the band filter, the
// search, the sort fields with undated set lists last in both directions, and the tie-break.
#include "setlists/setlist_list_filter.h"

#include <gtest/gtest.h>

namespace qzv::setlists {
namespace {

using database::DateTime;
using database::Setlist;
using settings::SetlistSortField;

// Checks the list's filtering and sorting, the band menu and chip, and the cycling of the views,
// using small rows built by hand. The builders fill only the fields the tests need, and ids
// reduces a result to its ids so that an expected order fits in a short list. The filter cases all
// run on the same rows, each with its own view. The state test instead takes one object through a
// series of steps, so its later checks depend on the earlier ones.
Setlist setlist(std::string id, std::string title, std::optional<std::int64_t> date = {}, std::int64_t updated = 0,
                std::optional<std::string> band = {}, bool archived = false) {
  Setlist s;
  s.id = std::move(id);
  s.title = std::move(title);
  if (date) s.eventDate = DateTime::fromUnixSeconds(*date);
  s.updatedAt = DateTime::fromUnixSeconds(updated);
  s.bandId = std::move(band);
  // The filter looks only at whether an archive time is present, so its value does not matter
  // here.
  if (archived) s.archivedAt = DateTime::fromUnixSeconds(1);
  return s;
}

std::vector<std::string> ids(const std::vector<Setlist>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

TEST(FilteredSetlists, KeepsAndSorts) {
  // Rows 1 and 5 agree in title, date and modification time, so only the id can order them. The
  // lower-case "autumn" would sort after "Winter" in a plain byte comparison. Row 4 is archived
  // and has an empty band id, so it tests both marks at once.
  const std::vector<Setlist> rows = {
      setlist("1", "Summer Gig", 300, 5),          setlist("2", "autumn", std::nullopt, 9, "band"),
      setlist("3", "Winter", 100, 7, "band"),      setlist("4", "summer rehearsal", std::nullopt, 1, "", true),
      setlist("5", "Summer Gig", 300, 5),
  };
  struct Case {
    const char* name;
    SetlistListView view;
    std::vector<std::string> expected;
  };
  // The default view is unarchived, so row 4 is missing from the search and personal results
  // although its title and band id match. By ascending date, row 3 (100) comes before rows 1 and 5
  // (300), with undated row 2 at the end; descending swaps the dated groups but leaves row 2
  // there.
  const Case cases[] = {
      {"title", {}, {"2", "1", "5", "3"}},
      {"title descending, equal titles by id", {.sort = {SetlistSortField::title, false}}, {"3", "1", "5", "2"}},
      {"archived view", {.showArchived = true}, {"4"}},
      {"the trash view keeps archived ones", {.showDeleted = true}, {"2", "1", "5", "4", "3"}},
      {"search", {.search = "  SUMMER "}, {"1", "5"}},
      {"personal only", {.bandFilter = std::string()}, {"1", "5"}},
      {"one band", {.bandFilter = std::string("band")}, {"2", "3"}},
      {"event date, undated last", {.sort = {SetlistSortField::eventDate, true}}, {"3", "1", "5", "2"}},
      {"event date descending, undated still last", {.sort = {SetlistSortField::eventDate, false}}, {"1", "5", "3", "2"}},
      {"last modified descending", {.sort = {SetlistSortField::lastModified, false}}, {"2", "3", "1", "5"}},
  };
  // The case name is added to the failure message, since every case fails on this same line.
  for (const auto& c : cases) EXPECT_EQ(ids(filteredSetlists(rows, c.view)), c.expected) << c.name;
}

database::Band band(std::string id, std::string name, bool deleted = false) {
  database::Band b;
  b.id = std::move(id);
  b.name = std::move(name);
  if (deleted) b.deletedAt = DateTime::fromUnixSeconds(1);
  return b;
}

TEST(SetlistBandFilter, MenuChoicesAndChipLabel) {
  // The deleted band sits between the two active ones, so the menu check below also shows that
  // removing it keeps the order of the others.
  const std::vector<database::Band> all = {band("b1", "Brass"), band("gone", "Gone", true), band("b2", "Strings")};
  const auto active = activeBandsOf(all);
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(bandNamesById(all).at("gone"), "Gone");  // a deleted band still names its songs

  using E = BandFilterMenuEntry;
  // No bands: the two fixed entries and no divider.
  EXPECT_EQ(setlistBandFilterMenu({}, std::nullopt, "All", "Personal"),
            (std::vector<E>{{false, "All", true, "__all__"}, {false, "Personal", false, ""}}));
  // The divider appears because there are active bands, and only the entry whose value equals the
  // filter is ticked.
  EXPECT_EQ(setlistBandFilterMenu(active, std::string("b2"), "All", "Personal"),
            (std::vector<E>{{false, "All", false, "__all__"},
                            {false, "Personal", false, ""},
                            {true, "", false, ""},
                            {false, "Brass", false, "b1"},
                            {false, "Strings", true, "b2"}}));
  // Personal is chosen again, not toggled; only "__all__" clears.
  EXPECT_EQ(bandFilterFromChoice(""), std::optional<std::string>(""));
  EXPECT_EQ(bandFilterFromChoice("b1"), std::optional<std::string>("b1"));
  EXPECT_EQ(bandFilterFromChoice("__all__"), std::nullopt);

  struct Case {
    std::optional<std::string> filter;
    std::string label;
  };
  // The band "gone" is not in the active list, so the chip falls back to the label for all.
  const Case cases[] = {{std::nullopt, "All"}, {"", "Personal"}, {"b1", "Brass"}, {"gone", "All"}};
  for (const auto& c : cases) EXPECT_EQ(setlistBandChipLabel(c.filter, active, "All", "Personal"), c.label);
}

TEST(SetlistListStateTest, TheViewCyclesCurrentArchivedDeletedAndTheResetClearsEveryFilter) {
  SetlistListState state;
  std::vector<std::pair<bool, bool>> seen;  // (archived, deleted) after each press
  // Three presses make a full round; the fourth leaves the archived view on, so the reset below
  // has a view to clear.
  for (int i = 0; i < 4; ++i) {
    state.cycleView();
    seen.emplace_back(state.showArchived.state(), state.showDeleted.state());
  }
  EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}, {false, false}, {true, false}}));
  state.searchText.set("gig");
  state.bandFilter.set(std::string("band1"));
  // The edit switch is turned on so that the last check can tell whether the reset left it alone.
  state.editMode.set(true);
  state.resetFilters();
  EXPECT_EQ(state.searchText.state(), "");
  EXPECT_FALSE(state.showArchived.state() || state.showDeleted.state());
  EXPECT_EQ(state.bandFilter.state(), std::nullopt);
  EXPECT_TRUE(state.editMode.state());  // not a filter
}

}  // namespace
}  // namespace qzv::setlists
