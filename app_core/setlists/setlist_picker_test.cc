// Tests of the song picker's rules: Shift ranges from the anchor, the songs a drag carries, the
// selection bar's state and the add-to-set-list menu.
#include "setlists/setlist_picker.h"

#include <gtest/gtest.h>

namespace qzv::setlists {
namespace {

using Ids = std::vector<std::string>;

// Runs the picker's rules on small literal lists and compares whole results, so order and dividers
// count as well as contents. The tap cases go through a SongIdSelection that is given a set and an
// anchor, tapped once and read back. The other rules take plain values and need no such setup.
TEST(SetlistPicker, TapsSelectAndShiftAddsTheRangeFromTheAnchor) {
  const Ids listed = {"a", "b", "c", "d", "e"};
  struct Case {
    const char* name;
    std::set<std::string> before;
    std::optional<std::string> anchor;
    std::string tapped;
    bool shift;
    std::set<std::string> after;
    std::optional<std::string> anchorAfter;
  };
  // Anchor b with a tap on d and anchor d with a tap on b cover the same range, and the anchor
  // ends at d both times because the last song in list order takes it. In the fourth case the
  // anchor c is not selected itself, yet the range still starts there and selects it.
  const Case cases[] = {
      {"shift without an anchor toggles", {}, std::nullopt, "c", true, {"c"}, "c"},
      {"shift below the anchor: range, anchor moves down", {"b"}, "b", "d", true, {"b", "c", "d"}, "d"},
      {"shift above the anchor: range, anchor stays its last song", {"d"}, "d", "b", true, {"b", "c", "d"}, "d"},
      {"a range only adds", {"a", "e"}, "c", "d", true, {"a", "c", "d", "e"}, "d"},
      {"an anchor filtered away: shift toggles", {"x"}, "x", "b", true, {"x", "b"}, "b"},
      {"without shift a selected song is deselected", {"b", "c"}, "c", "b", false, {"c"}, "b"},
  };
  for (const auto& c : cases) {
    // A new selection for each case keeps one case's anchor from reaching the next.
    library::SongIdSelection selection;
    selection.set({c.before, c.anchor});
    selectPanelSong(selection, c.tapped, listed, c.shift);
    EXPECT_EQ(selection.state().ids, c.after) << c.name;
    EXPECT_EQ(selection.state().anchor, c.anchorAfter) << c.name;
  }
}

TEST(SetlistPicker, DragsCarryTheListedSelectionInListOrder) {
  const Ids listed = {"a", "b", "c", "d"};
  const std::set<std::string> selected = {"d", "b", "hidden"};
  EXPECT_EQ(pickerDragIds("d", listed, selected, true), (Ids{"b", "d"}));  // a hidden song is not dragged
  // An unselected row drags alone even in selection mode, and outside that mode the selection is
  // ignored although d is in it.
  EXPECT_EQ(pickerDragIds("a", listed, selected, true), (Ids{"a"}));
  EXPECT_EQ(pickerDragIds("d", listed, selected, false), (Ids{"d"}));

  EXPECT_EQ(pickerSelectionBarState(listed, {}), (PickerSelectionBarState{0, false}));
  EXPECT_EQ(pickerSelectionBarState(listed, {"a", "b", "c", "d"}), (PickerSelectionBarState{4, true}));
  EXPECT_EQ(pickerSelectionBarState({}, {}), (PickerSelectionBarState{0, false}));
  // One listed song, e, is left out, which is enough to make the flag false.
  EXPECT_FALSE(pickerSelectionBarState({"a", "b", "c", "d", "e"}, {"a", "b", "c", "d"}).allSelected);

  database::SetlistSong one, two;
  one.songId = "a";
  two.songId = "a";
  EXPECT_EQ(memberSongIds({one, two}), (std::set<std::string>{"a"}));  // twice in the set list, marked once
}

TEST(SetlistPicker, AddMenuOffersTheShownAndTheCurrentSetlists) {
  auto setlist = [](std::string id, std::string title, bool archived) {
    database::Setlist s;
    s.id = std::move(id);
    s.title = std::move(title);
    // The menu looks only at whether an archive time is present, so its value does not matter
    // here.
    if (archived) s.archivedAt = database::DateTime::fromUnixSeconds(1);
    return s;
  };
  using K = AddToSetlistItem::Kind;
  // Set list 3 is archived and last in the input, yet it leads the menu when shown; 1 is archived
  // and not shown, so it drops out.
  const std::vector<database::Setlist> lists = {setlist("1", "Old", true), setlist("2", "Gig", false),
                                                setlist("3", "Shown", true)};
  EXPECT_EQ(addToSetlistMenu(lists, std::string("3")),
            (std::vector<AddToSetlistItem>{{K::shown, "3", "Shown"},
                                           {K::divider, "", ""},
                                           {K::other, "2", "Gig"},
                                           {K::divider, "", ""},
                                           {K::newSetlist, "__new__", ""}}));
  // With nothing shown and no others to offer, the divider before the new-set-list item remains
  // and opens the menu.
  EXPECT_EQ(addToSetlistMenu({setlist("1", "Old", true)}, std::nullopt),
            (std::vector<AddToSetlistItem>{{K::divider, "", ""}, {K::newSetlist, "__new__", ""}}));

  // Zero and seven lie on either side of the accepted values 1 to 3.
  EXPECT_EQ(workflowStatusFromMenuValue(0), std::nullopt);
  EXPECT_EQ(workflowStatusFromMenuValue(2), database::WorkflowStatus::yellow);
  EXPECT_EQ(workflowStatusFromMenuValue(7), std::nullopt);
}

}  // namespace
}  // namespace qzv::setlists
