// Tests of the sticky-note rules and of the dialog's patches, copies and text saves.
#include "song_view/sticky_notes/sticky_note.h"

#include <gtest/gtest.h>

#include "song_view/sticky_notes/note_actions.h"

namespace qzv::song_view {
namespace {

// Checks the layer's rules and the dialog's patches as plain data, with no widgets and no
// database. The rule tests feed small tables or single notes to the functions of sticky_note.h and
// compare whole results, so an added field takes part in the comparison. The dialog tests follow a
// style or a copied note into its patch, and record the text writes through a stand-alone change
// function that can be told to fail.
StickyNote note(double dx, double dy, double w, double h) {
  StickyNote n;
  n.posDx = dx;
  n.posDy = dy;
  n.widthFrac = w;
  n.heightFrac = h;
  return n;
}

TEST(StickyNoteRules, WhenTheLayerShowsNotesAndWhose) {
  struct Case {
    const char* name;
    NoteVisibilityInputs in;
    std::optional<NoteOwners> expected;
  };
  const NoteOwners both{"song", "list", "entry"};
  const NoteVisibilityInputs base{.selectedSongId = "song", .setlistId = "list", .entryId = "entry"};
  // Each case starts from a fresh copy of base, so it differs only in the fields its change sets.
  auto with = [&](auto change) {
    NoteVisibilityInputs in = base;
    change(in);
    return in;
  };
  // The inputs' defaults are the songs tab with the feature on, both panels closed and the
  // preference off, so the untouched base already shows notes.
  const Case cases[] = {
      {"songs tab, panels closed", base, both},
      {"songs tab, sidebar open", with([](auto& i) { i.sidebarOpen = true; }), std::nullopt},
      {"songs tab, editing, preference on",
       with([](auto& i) { i.editMode = i.showOutsideTheater = true; }), both},
      {"set lists tab without the preference", with([](auto& i) { i.tab = NoteTab::setlists; }), std::nullopt},
      {"set lists tab with the preference: the set list's own notes",
       with([](auto& i) { i.tab = NoteTab::setlists, i.showOutsideTheater = true; }),
       NoteOwners{std::nullopt, "list", "entry"}},
      {"another tab", with([](auto& i) { i.tab = NoteTab::other; i.showOutsideTheater = true; }), std::nullopt},
      {"theater mode on another tab", with([](auto& i) { i.tab = NoteTab::other; i.theaterMode = i.sidebarOpen = true; }),
       both},
      {"theater mode, hidden by the user", with([](auto& i) { i.theaterMode = i.hiddenByUser = true; }), std::nullopt},
      {"feature off", with([](auto& i) { i.enabled = false; }), std::nullopt},
      {"no song and no set list",
       with([](auto& i) { i.selectedSongId.reset(), i.setlistId.reset(); }), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(visibleNoteOwners(c.in), c.expected) << c.name;

  // A note without an entry belongs to the whole set list and needs no song. A note with one needs
  // both a shown song and the same entry, hence the two refusals.
  EXPECT_TRUE(setlistNoteShown(std::nullopt, NoteOwners{std::nullopt, "list", "entry"}));
  EXPECT_FALSE(setlistNoteShown("entry", NoteOwners{std::nullopt, "list", "entry"}));
  EXPECT_TRUE(setlistNoteShown("entry", both));
  EXPECT_FALSE(setlistNoteShown("other", both));
}

TEST(StickyNoteRules, ScreenPlacementKeepsAGrabMarginAndTheMinimumSize) {
  struct Case {
    StickyNote n;
    double w, h;
    NoteBox expected;
  };
  // First case: 0.98 of 1000 is 980, cut to 960 to leave the 40 pixel margin. Last case, on 50 x
  // 30: left 25 is cut to 10, the upper bound for top is -10 so the lower bound 0 wins, and the
  // size stays at 80 x 60 although it is larger than the area.
  const Case cases[] = {
      {note(0.98, 0.5, 0.3, 0.2), 1000, 500, {960, 250, 300, 100}},
      {note(0.1, 0.1, 0.05, 0.05), 1000, 500, {100, 50, 80, 60}},
      {note(1.0, 1.0, 2.0, 2.0), 1000, 500, {960, 460, 1000, 500}},
      {note(0.5, 0.5, 0.3, 0.2), 50, 30, {10, 0, 80, 60}},  // an area smaller than a note
  };
  for (const Case& c : cases) EXPECT_EQ(placeStickyNote(c.n, c.w, c.h, std::nullopt), c.expected);
  // With a rectangle only the minimum size applies: width 30 becomes 80, while top -20 stays,
  // since a pinned note may be partly scrolled away.
  const StickyNoteRect rect{.left = 5, .top = -20, .width = 30, .height = 200};
  EXPECT_EQ(placeStickyNote(note(0, 0, 0, 0), 1000, 500, rect), (NoteBox{5, -20, 80, 200}));
}

TEST(StickyNoteRules, SheetPinnedNotesFollowTheScrollAndLeaveTheViewport) {
  // Sheet 800 x 600 at (100, 50); content 600 + 1400 = 2000 pixels high.
  const ViewportGeometry sheet{.offset = 300, .viewportHeight = 600, .maxExtent = 1400, .left = 100, .top = 50,
                               .width = 800, .height = 600};
  // Top is 0.2 * 2000 - 300 = 100, but the height is 0.1 of the visible 600, so 60: position and
  // size use different references vertically.
  const auto r = layoutStickyNote(note(0.5, 0.2, 0.25, 0.1), sheet);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (StickyNoteRect{400, 100, 200, 60, 800, 2000, 800, 600}));
  EXPECT_TRUE(layoutStickyNote(note(0, 0.12, 0.2, 0.1), sheet));       // top at -60, 60 high: cut at the edge
  // Top is 0.1 * 2000 - 300 = -100 and the note is 30 high, so its bottom lies at -70.
  EXPECT_FALSE(layoutStickyNote(note(0, 0.1, 0.2, 0.05), sheet));      // ends above the viewport
  // Top is 0.5 * 2000 - 300 = 700, past the viewport height of 600.
  EXPECT_FALSE(layoutStickyNote(note(0, 0.5, 0.2, 0.1), sheet));       // starts below it
  EXPECT_FALSE(layoutStickyNote(note(0, 0, 0.2, 0.1), ViewportGeometry{.width = 10, .height = 10}));
  EXPECT_FALSE(layoutStickyNote(note(0, 0, 0.2, 0.1), ViewportGeometry{.viewportHeight = 10, .width = 0, .height = 10}));
}

TEST(StickyNoteRules, MovesAndResizesAreFractionsOfTheirReferences) {
  // Across, 0.5 + 2000 / 1000 = 2.5 is cut to 1; down, 0.5 - 100 / 500 = 0.3. The size fields stay
  // ungiven, so a move cannot change the size.
  const auto move = movePatch({0.5, 0.5}, 2000, -100, 1000, 500, std::nullopt);
  ASSERT_TRUE(move);
  EXPECT_EQ(move->posDx, 1.0);
  EXPECT_DOUBLE_EQ(*move->posDy, 0.3);
  EXPECT_FALSE(move->widthFrac);
  EXPECT_FALSE(movePatch({0.5, 0.5}, 10, 10, 0, 500, std::nullopt));
  const StickyNoteRect rect{.moveWidth = 800, .moveHeight = 2000, .resizeWidth = 800, .resizeHeight = 600};
  // The rectangle's references replace the area: 0.1 + 200 / 2000 = 0.2, where the area's height
  // of 500 would have given 0.5.
  EXPECT_DOUBLE_EQ(*movePatch({0.1, 0.1}, 80, 200, 1000, 500, rect)->posDy, 0.2);

  // Narrowest 80 pixels; in screen mode no wider than what is left right of the note.
  const auto narrow = resizePatch(note(0.2, 0.2, 0.05, 0.2), {0.05, 0.2}, -500, 0, 1000, 500, std::nullopt);
  EXPECT_DOUBLE_EQ(*narrow->widthFrac, 0.08);
  // Asked for are 0.3 + 0.9 = 1.2 across and 0.2 + 1.8 = 2 down; the room right of and below the
  // note allows 1 - 0.6 = 0.4 and 1 - 0.2 = 0.8.
  const auto wide = resizePatch(note(0.6, 0.2, 0.3, 0.2), {0.3, 0.2}, 900, 900, 1000, 500, std::nullopt);
  EXPECT_DOUBLE_EQ(*wide->widthFrac, 0.4);
  EXPECT_DOUBLE_EQ(*wide->heightFrac, 0.8);
  // The same drag on a pinned note asks for 0.3 + 900 / 800 = 1.425 and stops at the full width,
  // whatever posDx is.
  const auto pinned = resizePatch(note(0.6, 0.2, 0.3, 0.2), {0.3, 0.2}, 900, 900, 1000, 500, rect);
  EXPECT_EQ(*pinned->widthFrac, 1.0);
  EXPECT_FALSE(pinned->posDx);
}

TEST(StickyNoteRules, RowsBecomeRecordsAndPatchesBecomeValueSets) {
  database::SetlistStickyNote row;
  row.id = "n";
  row.content = "Intro x2";
  row.fontColor = 0xFF112233;
  row.paperColor = 0xFFFFF59D;
  row.locked = true;
  const StickyNote n = stickyNoteOf(row);
  EXPECT_EQ(n.id, "n");
  EXPECT_EQ(n.fontColor, 0xFF112233u);
  EXPECT_TRUE(n.locked);
  EXPECT_EQ(songNoteKey("n"), "song-note-n");
  EXPECT_EQ(setlistNoteKey("n"), "setlist-note-n");

  StickyNotePatch p;
  // The outer optional is given and the inner one is empty, which must write a null. The title's
  // family below is not given at all and must stay out of the value set.
  p.fontFamily = std::optional<std::string>();
  p.paperColor = 0xFFFFFFFF;
  const auto v = patchValues<database::SongStickyNotesCompanion>(p);
  EXPECT_TRUE(v.fontFamily.isNull());
  // The colour is widened from unsigned 32 bits, so opaque white is 4294967295 in the value set
  // and not -1.
  EXPECT_EQ(v.paperColor.value(), 0xFFFFFFFFll);
  EXPECT_FALSE(v.titleFontFamily.present());
  EXPECT_FALSE(v.id.present());
}

TEST(StickyNoteDialogRules, StylesCopiesAndPastesBecomePatches) {
  chordpro::SongTextStyle style;
  style.fontFamily = std::nullopt;
  style.fontSize = 22;
  style.bold = true;
  const auto title = titleStylePatch(style);
  EXPECT_EQ(title.titleFontFamily, std::optional<std::optional<std::string>>(std::in_place, std::nullopt));  // given, as none
  EXPECT_EQ(title.titleFontColor, 0xFF000000u);  // a style without colour stores opaque black
  EXPECT_EQ(title.titleBold, true);
  EXPECT_FALSE(title.fontSize);

  StickyNote opened = note(0.4, 0.4, 0.5, 0.25);
  opened.fontColor = 0xFF0000FF;
  // The styles go through the same conversions as the dialog's buttons, so a colour lost on the
  // way would show up in copied.fontColor.
  const auto copied = copyStickyNote("typed title", "typed text", noteTitleStyle(opened), noteContentStyle(opened),
                                     0xFF90CAF9, opened);
  EXPECT_EQ(copied.title, "typed title");
  EXPECT_EQ(copied.fontColor, 0xFF0000FFu);
  EXPECT_EQ(std::make_pair(copied.widthFrac, copied.heightFrac), std::make_pair(0.5, 0.25));
  const auto paste = pastePatch(copied);
  EXPECT_EQ(paste.paperColor, 0xFF90CAF9u);
  EXPECT_EQ(paste.content, "typed text");
  // A paste must leave the target where it is and keep its lock and visibility.
  EXPECT_FALSE(paste.posDx || paste.posDy || paste.locked || paste.hidden);
  EXPECT_EQ(kStickyNotePaperPalette[0], 0xFFFFF59Du);
}

TEST(StickyNoteDialogRules, TextsAreSavedTitleFirstOnlyWhenChangedAndStopAtAFailure) {
  StickyNote opened;
  opened.title = "T";
  opened.content = "C";
  std::vector<StickyNotePatch> sent;
  // Captured by reference, so setting it to false later makes the same change function fail.
  bool storeWorks = true;
  auto change = [&](StickyNotePatch p) -> core::Task<bool> {
    sent.push_back(p);
    co_return storeWorks;
  };
  // Texts equal to the opened note send nothing and still count as saved.
  EXPECT_TRUE(core::runUntilComplete(saveStickyNoteTexts(opened, "T", "C", change)));
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(core::runUntilComplete(saveStickyNoteTexts(opened, "T2", "C2", change)));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].title, "T2");
  EXPECT_EQ(sent[1].content, "C2");
  sent.clear();
  storeWorks = false;
  EXPECT_FALSE(core::runUntilComplete(saveStickyNoteTexts(opened, "T3", "C3", change)));
  // Only the title was tried: its failure ends the save before the content is sent.
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
}  // namespace qzv::song_view
