// Tests of the song list column's rules: the window start, the page size, the keys and the
// selection mode's keys, shift ranges, and the row's subtitle.
#include "library/song_list_state.h"

#include <gtest/gtest.h>

namespace qzv::library {
namespace {

TEST(SongListWindow, StartRowAndPageSize) {
  struct Case {
    std::optional<std::size_t> selected;
    std::size_t rows;
    int start;
  } cases[] = {
      {500, 1000, 500}, {990, 1000, 960}, {39, 1000, 0}, {40, 1000, 40}, {40, 79, 39},
      {30, 35, 0},      {std::nullopt, 1000, 0},
  };
  for (const Case& c : cases) {
    std::optional<int> start;
    EXPECT_EQ(songListWindowStart(start, c.selected, c.rows), c.start) << c.selected.value_or(-1) << "/" << c.rows;
  }
  // Computed once: a later selection does not move it; a shorter list clamps it.
  std::optional<int> start;
  songListWindowStart(start, 500, 1000);
  EXPECT_EQ(songListWindowStart(start, 10, 1000), 500);
  EXPECT_EQ(songListWindowStart(start, 10, 100), 60);

  EXPECT_EQ(songListPageSize(std::nullopt), 8);  // before layout
  EXPECT_EQ(songListPageSize(500.0), 8);
  EXPECT_EQ(songListPageSize(560.0), 10);
  EXPECT_EQ(songListPageSize(20.0), 1);
}

TEST(SongListKeys, MoveTheSelectedSong) {
  const std::vector<std::string> ids{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  SongListModes modes;
  struct Case {
    SongListKey key;
    std::optional<std::string> selected;
    bool control;
    bool handled;
    std::optional<std::string> select;
  } cases[] = {
      {SongListKey::arrowDown, std::nullopt, false, true, "a"},
      {SongListKey::arrowUp, std::nullopt, false, true, "j"},
      {SongListKey::arrowDown, "c", false, true, "d"},
      {SongListKey::arrowDown, "j", false, true, std::nullopt},  // at the end: handled, no change
      {SongListKey::arrowUp, "a", false, true, std::nullopt},
      {SongListKey::pageDown, "b", false, true, "f"},  // page of 4
      {SongListKey::pageDown, "h", false, true, "j"},
      {SongListKey::pageUp, "c", false, true, "a"},
      {SongListKey::pageUp, std::nullopt, false, true, "j"},
      {SongListKey::home, "e", false, true, "a"},
      {SongListKey::end, "e", false, true, "j"},
      {SongListKey::arrowDown, "c", true, false, std::nullopt},  // Control: other shortcuts
      {SongListKey::letterA, "c", true, false, std::nullopt},   // not in selection mode
      {SongListKey::other, "c", false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SongListKeyContext ctx{.visibleIds = &ids, .selectedId = c.selected, .pageSize = 4};
    const auto r = handleSongListKey({.key = c.key, .control = c.control}, ctx, modes);
    EXPECT_EQ(r.handled, c.handled) << static_cast<int>(c.key) << " from " << c.selected.value_or("-");
    EXPECT_EQ(r.select, c.select) << static_cast<int>(c.key) << " from " << c.selected.value_or("-");
  }
  SongListKeyContext ctx{.visibleIds = &ids, .selectedId = "c", .pageSize = 4};
  // A held arrow moves once: its repeats are swallowed; releases and theater mode are ignored.
  EXPECT_EQ(handleSongListKey({.key = SongListKey::arrowDown, .repeat = true}, ctx, modes).select, std::nullopt);
  EXPECT_TRUE(handleSongListKey({.key = SongListKey::arrowDown, .repeat = true}, ctx, modes).handled);
  EXPECT_FALSE(handleSongListKey({.key = SongListKey::arrowDown, .down = false}, ctx, modes).handled);
  ctx.theaterMode = true;
  EXPECT_FALSE(handleSongListKey({.key = SongListKey::arrowDown}, ctx, modes).handled);
  ctx.theaterMode = false;
  ctx.footswitchClaims = true;
  EXPECT_FALSE(handleSongListKey({.key = SongListKey::arrowDown}, ctx, modes).handled);
  const std::vector<std::string> none;
  EXPECT_FALSE(handleSongListKey({.key = SongListKey::arrowDown}, {.visibleIds = &none}, modes).handled);
}

TEST(SongListKeys, SelectionModeSelectAllAndEscape) {
  const std::vector<std::string> ids{"a", "band-copy", "c"};
  const std::set<std::string> library{"a", "c"};
  SongListModes modes;
  modes.selectionMode.set(true);
  SongListKeyContext ctx{.visibleIds = &ids, .selectedId = "a", .libraryIds = &library};
  const SongListKeyEvent controlA{.key = SongListKey::letterA, .control = true};
  EXPECT_TRUE(handleSongListKey(controlA, ctx, modes).handled);
  EXPECT_EQ(modes.selection.state().ids, library);  // band copies without a row are never selected
  handleSongListKey(controlA, ctx, modes);
  EXPECT_TRUE(modes.selection.state().ids.empty());

  modes.selection.toggle("a");
  handleSongListKey({.key = SongListKey::escape}, ctx, modes);
  EXPECT_TRUE(modes.selection.state().ids.empty());
  EXPECT_TRUE(modes.selectionMode.state());
  handleSongListKey({.key = SongListKey::escape}, ctx, modes);
  EXPECT_FALSE(modes.selectionMode.state());
  // Arrows still move the selected song in selection mode.
  modes.selectionMode.set(true);
  EXPECT_EQ(handleSongListKey({.key = SongListKey::arrowDown}, ctx, modes).select, "band-copy");

  // The selection-mode button: turning the mode off empties the selection, turning it on keeps it.
  modes.selection.toggle("c");
  toggleSelectionMode(modes.selectionMode, modes.selection);
  EXPECT_FALSE(modes.selectionMode.state());
  EXPECT_TRUE(modes.selection.state().ids.empty());
  EXPECT_FALSE(modes.selection.state().anchor);
  modes.selection.toggle("a");
  toggleSelectionMode(modes.selectionMode, modes.selection);
  EXPECT_TRUE(modes.selectionMode.state());
  EXPECT_EQ(modes.selection.state().ids, std::set<std::string>{"a"});
}

TEST(SongListRows, ShiftRangeSignatureAndSubtitle) {
  const std::vector<std::string> ids{"a", "b", "x", "d", "e", "f", "g"};
  const std::set<std::string> library{"a", "b", "d", "e", "f", "g"};
  EXPECT_EQ(songRangeFromAnchor(ids, "a", "f", library), (std::vector<std::string>{"a", "b", "d", "e", "f"}));
  EXPECT_EQ(songRangeFromAnchor(ids, "g", "d", library), (std::vector<std::string>{"d", "e", "f", "g"}));
  EXPECT_EQ(songRangeFromAnchor(ids, std::nullopt, "d", library), std::nullopt);
  EXPECT_EQ(songRangeFromAnchor(ids, "gone", "d", library), std::nullopt);
  // A checked row drags the whole selection as the list shows it (hidden selected songs stay);
  // an unchecked row drags itself alone.
  EXPECT_EQ(songDragIds(ids, {"f", "a", "hidden"}, "f", true), (std::vector<std::string>{"a", "f"}));
  EXPECT_EQ(songDragIds(ids, {"f", "a"}, "b", false), std::vector<std::string>{"b"});
  SongIdSelection selection;
  selection.addRange({"d", "e", "f", "g"});
  EXPECT_EQ(selection.state().anchor, "g");

  Song song;
  song.id = "s";
  song.title = "T";
  song.artist = "Band";
  song.album = "";
  song.chordproText = "[Am]la [G]la [F]la [E]la";
  Song same = song;
  same.chordproText = "other";
  EXPECT_EQ(songRowSignature(song), songRowSignature(same));
  same.rating = 3;
  EXPECT_NE(songRowSignature(song), songRowSignature(same));
  EXPECT_EQ(songListFingerprint({"a", "b"}), songListFingerprint({"a", "b"}));
  EXPECT_NE(songListFingerprint({"a", "b"}), songListFingerprint({"b", "a"}));
  EXPECT_NE(songListFingerprint({"ab"}), songListFingerprint({"a", "b"}));

  song.songKey = "G";
  song.transposeSteps = 2;
  song.album = "Best";
  EXPECT_EQ(songRowSubtitleParts(song), (std::vector<std::string>{"Band", "A", "Best"}));
  song.songKey.reset();
  song.transposeSteps = 0;
  song.artist = "";
  song.album.reset();
  EXPECT_EQ(songRowSubtitleParts(song), (std::vector<std::string>{"Am"}));  // detected from the text
}

TEST(SongListRows, HoverActions) {
  using A = SongRowAction;
  struct Case {
    SongRowFacts row;
    std::vector<A> actions;
  } cases[] = {
      {{}, {}},                                                              // a song outside edit mode
      {{.sheet = true}, {A::rename}},                                        // sheet songs are renamed in place
      {{.editMode = true}, {A::archive, A::moveToTrash}},
      {{.editMode = true, .archived = true}, {A::unarchive, A::moveToTrash}},
      {{.editMode = true, .inLibrary = false, .bandSong = true}, {A::addToLibrary}},  // a locked band copy
      {{.trashView = true, .editMode = true}, {A::restore, A::deleteForever}},
      {{.selectionMode = true, .editMode = true, .sheet = true}, {}},
      {{.sheet = true, .editsBlocked = true}, {}},
      // Unsaved edits and sharing come after the rename, before the library actions.
      {{.editMode = true, .sheet = true, .pendingEdits = true, .canShare = true},
       {A::rename, A::savePendingEdits, A::share, A::archive, A::moveToTrash}},
      {{.archived = true, .canShare = true}, {}},  // an archived song is not shared
      {{.inLibrary = false, .bandSong = true, .pendingEdits = true, .canShare = true}, {A::savePendingEdits, A::addToLibrary}},
      {{.trashView = true, .pendingEdits = true}, {A::restore, A::deleteForever}},
  };
  for (const Case& c : cases) EXPECT_EQ(songRowActions(c.row), c.actions);
}

TEST(SongListHeader, SetlistMenuAndChip) {
  auto setlist = [](std::string id, std::string title, bool archived, bool deleted = false) {
    database::Setlist s;
    s.id = std::move(id);
    s.title = std::move(title);
    if (archived) s.archivedAt = database::DateTime::fromUnixSeconds(5);
    if (deleted) s.deletedAt = database::DateTime::fromUnixSeconds(6);
    return s;
  };
  const std::vector<database::Setlist> lists = {setlist("a", "Gig", false), setlist("b", "Old", true),
                                                setlist("c", "Gone", false, true)};
  using V = SetlistMenuVisibility;
  EXPECT_EQ(cycleSetlistMenuVisibility(cycleSetlistMenuVisibility(cycleSetlistMenuVisibility(V::current))), V::current);
  EXPECT_EQ(setlistMenu(lists, V::current, std::nullopt, false), (SetlistMenu{true, {{"a", "Gig", false}}}));
  EXPECT_EQ(setlistMenu(lists, V::archived, std::string("b"), false), (SetlistMenu{false, {{"b", "Old", true}}}));
  EXPECT_EQ(setlistMenu(lists, V::all, std::nullopt, true), (SetlistMenu{false, {{"a", "Gig", false}, {"b", "Old", false}}}));
  EXPECT_TRUE(setlistMenu({setlist("b", "Old", true)}, V::current, std::nullopt, false).setlists.empty());
  EXPECT_EQ(setlistChipText("Setlist", std::nullopt, lists), "Setlist");
  EXPECT_EQ(setlistChipText("Setlist", std::string("a"), lists), "Setlist: Gig");
  EXPECT_EQ(setlistChipText("Setlist", std::string("zz"), lists), "Setlist: ");  // an id no set list has
}

TEST(SongListRows, TitleLineMarks) {
  struct Case {
    SongRowFacts row;
    SongRowMarks marks;
  } cases[] = {
      {{}, {}},
      {{.colourMarks = true}, {.colourMark = true}},
      {{.editMode = true, .colourMarks = true}, {.colourMark = true, .colourMarkTappable = true}},
      {{.selectionMode = true, .editMode = true, .colourMarks = true}, {.colourMark = true}},
      // A band copy without a row of its own: no mark; locked unless the user runs the band.
      {{.inLibrary = false, .bandSong = true, .managesBand = false, .colourMarks = true}, {.lock = true, .bandTint = true}},
      {{.inLibrary = false, .bandSong = true, .managesBand = true}, {.bandTint = true}},
      {{.bandSong = true, .managesBand = false}, {.bandTint = true}},  // the own row of a band song
      {{.pendingEdits = true}, {.unsavedDot = true}},
  };
  for (const Case& c : cases) EXPECT_EQ(songRowMarks(c.row), c.marks);
}

}  // namespace
}  // namespace qzv::library
