// The bottom bar's groups and strip parts, time texts, width rule, page marks, set-list position
// and key stepper rules.
#include "song_view/bottom_bar/playback_strip_rules.h"

#include <gtest/gtest.h>

namespace qzv::song_view {
namespace {

using namespace std::chrono_literals;

// One state is changed step by step, so each expectation also depends on the fields set before it.
TEST(PlaybackStrip, TimesReadAsPaddedMinutesAndTheLeadInAsSecondsOrBeats) {
  EXPECT_EQ(formatPaddedMinutesSeconds(185s), "03:05");
  EXPECT_EQ(formatPaddedMinutesSeconds(75min), "75:00");
  EXPECT_EQ(formatPaddedMinutesSeconds(0s), "00:00");
  audio::PlaybackTransportState s;
  s.position = 0.5;
  // Half of the state's default duration is 90 seconds, so that default is three minutes.
  EXPECT_EQ(playbackTimeText(s), "01:30");
  s.phase = audio::PlaybackPhase::leadIn;
  s.leadInRemainingSeconds = 3;
  EXPECT_EQ(playbackTimeText(s), "-3s");
  // The seconds left are still 3, but a count-in takes precedence over them. The index is not set
  // yet, so the total of 4 shows.
  s.countInClicks = 4;
  EXPECT_EQ(playbackTimeText(s), "4");
  s.countInIndex = 2;
  EXPECT_EQ(playbackTimeText(s), "2");
}

TEST(PlaybackStrip, ThePlayButtonWidensOnlyWhenTheSliderKeeps96) {
  // 600 - (400 + 52) leaves 148, enough for the slider, so the button takes its wide size.
  EXPECT_EQ(stripWidths(600.0, 400, 30, 1).playPause, 52);
  EXPECT_EQ(stripWidths(600.0, 400, 30, 1).slider, 148);
  // The wide button would leave only 48, so it stays at 30. The remaining 70 is still under 96, so
  // the slider is held at 96 and the row has to scroll.
  const auto narrow = stripWidths(500.0, 400, 30, 1);
  EXPECT_EQ(narrow.playPause, 30);
  EXPECT_EQ(narrow.slider, 96);
  EXPECT_TRUE(narrow.scrolls);
  EXPECT_EQ(stripWidths(std::nullopt, 400, 30, 1).slider, 96);
  // Four pages have three boundaries, 200 / 4 = 50 apart.
  EXPECT_EQ(pageMarkOffsets(4, 200), (std::vector<double>{50, 100, 150}));
  EXPECT_TRUE(pageMarkOffsets(1, 200).empty());
}

TEST(KeyStepper, OffsetsLimitsAndChordRoots) {
  EXPECT_EQ(transposeOffsetText(0), "0");
  EXPECT_EQ(transposeOffsetText(-3), "-3");
  EXPECT_EQ(transposeOffsetText(5), "+5");
  // At the lower end only flat is disabled; reset and sharp lead back. The upper end mirrors this.
  EXPECT_EQ(songStepperEnabled(true, -11), (StepperEnabled{false, true, true}));
  EXPECT_EQ(songStepperEnabled(true, 11), (StepperEnabled{true, true, false}));
  EXPECT_EQ(songStepperEnabled(true, 0), (StepperEnabled{true, false, true}));
  // Without text the offset of 3 does not matter: even reset is disabled.
  EXPECT_EQ(songStepperEnabled(false, 3), StepperEnabled{});
  EXPECT_EQ(stepChordRoot("B", 1), "C");
  EXPECT_EQ(stepChordRoot("C", -1), "B");
  // Flat names are accepted as input, but the result always comes from the sharp list.
  EXPECT_EQ(stepChordRoot("Db", 1), "D");
  // Cb is pitch class 11, the same as B, so one step down is 10, "A#".
  EXPECT_EQ(stepChordRoot("Cb", -1), "A#");
  EXPECT_EQ(stepChordRoot("H?", 1), std::nullopt);
  EXPECT_EQ(chordRootOffset("A"), 9);
  EXPECT_EQ(chordRootOffset("C"), 0);
}

TEST(StatusBarGroups, TheLeftGroupFollowsTheSectionTheSongAndTheSetList) {
  using settings::TabType;
  struct Case {
    TabType section;
    bool content, setlist, following;
    StatusBarLeft left;
  };
  // Each row sets every input. The two set-list rows differ only in following a leader, which
  // takes the stepper away.
  const Case cases[] = {
      {TabType::chords, true, true, false, StatusBarLeft::chordTools},
      {TabType::songs, true, true, false, StatusBarLeft::songStrip},
      {TabType::songs, false, false, false, StatusBarLeft::nothing},
      {TabType::songs, false, true, false, StatusBarLeft::setlistStepper},
      {TabType::setlists, true, true, false, StatusBarLeft::setlistStepper},
      {TabType::setlists, true, true, true, StatusBarLeft::nothing},
      {TabType::bands, false, false, false, StatusBarLeft::nothing},
  };
  for (const auto& c : cases) {
    // The inputs are streamed into the message because all rows share this one expectation, and
    // the line number alone would not tell which row failed.
    EXPECT_EQ(statusBarLeftGroup(c.section, c.content, c.setlist, c.following), c.left)
        << static_cast<int>(c.section) << c.content << c.setlist << c.following;
  }
}

TEST(StatusBarGroups, TheStripHidesWhatAFollowerOrASheetSongCannotUse) {
  StripInputs in;
  in.setlistActive = true;
  in.canUndo = true;
  // Parts not named in the initialiser are false, so the comparison also proves that nothing else
  // shows.
  EXPECT_EQ(stripParts(in), (StripParts{.setlistStepper = true, .transportButtons = true, .keyPicker = true, .undoRedo = true}));
  // A follower: no stepper, no transport; the sync button only once detached.
  in.followingLeader = true;
  // The set list is still active and canUndo still set, so the stepper goes because of following
  // alone, while undo stays.
  EXPECT_EQ(stripParts(in), (StripParts{.keyPicker = true, .undoRedo = true}));
  in.detachedFromLeader = true;
  EXPECT_TRUE(stripParts(in).syncToLeader);
  // Running playback hides undo and redo; a sheet song shows neither them nor the key picker.
  in = {};
  // Redo alone is enough to ask for the pair, so the checks below show that running playback, and
  // then the sheet song, hide it.
  in.canRedo = true;
  in.running = true;
  EXPECT_FALSE(stripParts(in).undoRedo);
  in.running = false;
  in.sheetSong = true;
  EXPECT_FALSE(stripParts(in).undoRedo);
  EXPECT_FALSE(stripParts(in).keyPicker);
  // The sticky-note switch: theater mode with the feature on.
  in = {};
  in.stickyNotesFeature = true;
  EXPECT_FALSE(stripParts(in).stickyNotesSwitch);
  in.theater = true;
  EXPECT_TRUE(stripParts(in).stickyNotesSwitch);
}

TEST(StatusBarGroups, TheSetlistPositionCountsFromOneAndReadsNoneWhenNotFound) {
  // Without a title the entry's song stays empty, which stands for an entry whose song could not
  // be resolved.
  auto entry = [](std::string id, std::string song, std::optional<std::string> title) {
    setlists::ResolvedSetlistEntry e;
    e.entry.id = std::move(id);
    e.entry.songId = std::move(song);
    if (title) {
      e.song = database::Song{};
      e.song->title = *title;
    }
    return e;
  };
  // Song s1 appears twice, so its id alone cannot tell the first entry from the third.
  const std::vector entries{entry("e1", "s1", "One"), entry("e2", "s2", std::nullopt), entry("e3", "s1", "One")};
  // The active entry's id decides: s1 alone would give position 1.
  EXPECT_EQ(setlists::setlistRunPosition(entries, "e3", "s1"), (setlists::SetlistRunPosition{3, 3}));
  // With no active entry the first one holding the song counts.
  EXPECT_EQ(setlists::setlistRunPosition(entries, std::nullopt, "s1"), (setlists::SetlistRunPosition{1, 3}));
  // The active entry no longer holds the selected song (a song chosen in the list): the song's entry.
  EXPECT_EQ(setlists::setlistRunPosition(entries, "e1", std::optional<std::string>("s2")), (setlists::SetlistRunPosition{2, 3}));
  // Neither the entry nor the song is in the list, so there is no position.
  EXPECT_EQ(setlists::setlistRunPosition(entries, "e9", "s9"), std::nullopt);
  EXPECT_EQ(setlists::setlistRunPosition({}, "e1", "s1"), std::nullopt);
  const auto menu = setlists::quickMenuEntriesOf(entries);
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].songTitle, std::optional<std::string>("One"));
  // An entry without a resolved song keeps its place in the menu, just without a title.
  EXPECT_EQ(menu[1].songTitle, std::nullopt);
  EXPECT_EQ(menu[1].entryId, "e2");
}

TEST(LibraryStatus, FilesLeftShowOnlyWhileSomeRemain) {
  EXPECT_EQ(importFilesLeft(12, 5), std::optional<int>(7));
  EXPECT_EQ(importFilesLeft(12, 12), std::nullopt);
  // An import of no files shows nothing, not a zero.
  EXPECT_EQ(importFilesLeft(0, 0), std::nullopt);
}

TEST(ReceiveOnlyChip, ShowsWhileChangesWaitOrTheirDiscardIsDeferred) {
  EXPECT_FALSE(receiveOnlyChipShown(true, 0, false));
  // No change is waiting, yet the deferred discard alone keeps the chip up.
  EXPECT_TRUE(receiveOnlyChipShown(true, 0, true));
  EXPECT_TRUE(receiveOnlyChipShown(true, 3, false));
  // Both reasons hold here, but neither counts while receive-only is not in effect.
  EXPECT_FALSE(receiveOnlyChipShown(false, 3, true));
  EXPECT_FALSE(syncIntervalAutomatic(settings::SyncInterval::off));
  EXPECT_FALSE(syncIntervalAutomatic(settings::SyncInterval::offNeverAsk));
  EXPECT_TRUE(syncIntervalAutomatic(settings::SyncInterval::hour1));
}

}  // namespace
}  // namespace qzv::song_view
