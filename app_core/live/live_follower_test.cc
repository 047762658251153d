// The follower on a fake clock without a backend: the leader's screen applied (tab, song, duration,
// set-list filter with its sort), nothing applied while the follow switch is off, the row's phase
// (a running phase starts playback a second later), scroll and lead-in, the lead moving to this
// device, the set-list cursor, sibling auto-follow, the 20 s lapse, and the derived participation.
#include <gtest/gtest.h>

#include "core/app_state.h"
#include "database/library_database.h"
#include "library/current_song.h"
#include "library/library_list.h"
#include "library/song_watchers.h"
#include "library/song_selection.h"
#include "live/live_follow_state.h"
#include "live/live_follow_watchers.h"
#include "live/participant_names.h"
#include "live/testing/follower_fixture.h"
#include "settings/navigation_state.h"
#include "setlists/setlist_list_filter.h"

namespace qzv::live {
namespace {

using namespace std::chrono_literals;
using testing::sessionRow;

class Follower : public testing::FollowerFixture {
 protected:
  core::Container& c() { return core::Container::global(); }
  settings::TabType tab() { return c().get<settings::MainTabHolder>().state().tab; }
  audio::PlaybackTransport& transport() { return audio::playbackTransport(); }
  static LiveUiState ui(std::string tab) {
    LiveUiState s;
    s.tab = std::move(tab);
    return s;
  }
  // Songs in this device's library, listed once the library's list has read them.
  void holdSongs(const std::vector<std::string>& ids) {
    core::runUntilComplete(c().get<database::LibraryDatabase>().run([ids](database::Connection& db) {
      for (const auto& id : ids)
        db.execute("INSERT INTO songs (id, title, chordpro_text) VALUES (?, ?, '{title: x}')",
                   {database::SqlValue(id), database::SqlValue(id)});
    }));
    auto& list = c().get<library::SongWatchers>().libraryWithBandCopies();
    for (int i = 0; i < 500 && !library::findListedSong(list.state(), ids.back()); ++i) {
      fake->advance(std::chrono::milliseconds(10));
      core::drainMainLoop();
      g_usleep(2000);
    }
    ASSERT_TRUE(library::findListedSong(list.state(), ids.back()));
  }
};

TEST_F(Follower, AppliesTheLeadersScreenOnlyWhileFollowing) {
  holdSongs({"song-1"});
  ASSERT_TRUE(follower->following());
  EXPECT_EQ(follower->sessionId(), "s1");
  auto& selection = c().get<library::SongSelection>();

  follower->onUiState(ui("chords"));
  EXPECT_EQ(tab(), settings::TabType::chords);
  follower->onUiState(ui("nowhere"));  // an unknown tab leaves the section alone
  EXPECT_EQ(tab(), settings::TabType::chords);
  auto onSetlists = ui("setlists");
  onSetlists.songId = "song-1";
  follower->onUiState(onSetlists);
  EXPECT_EQ(selection.selectedId(), std::nullopt);
  auto onSongs = ui("songs");
  onSongs.songId = "song-1";
  onSongs.playTimeSeconds = 212;
  follower->onUiState(onSongs);
  EXPECT_EQ(tab(), settings::TabType::songs);
  EXPECT_EQ(selection.selectedId(), "song-1");
  EXPECT_EQ(transport().state().durationSeconds(), 212);
  // 212 against 212.9 s: whole seconds compare equal, the duration stays.
  auto settings = transport().state().settings;
  settings.playbackDuration = std::chrono::milliseconds(212900);
  transport().setTiming(settings);
  follower->onUiState(onSongs);
  EXPECT_EQ(transport().state().settings.playbackDuration, std::chrono::milliseconds(212900));

  // Switch off: nothing is applied, the snapshot still records it.
  BandLiveActions(c()).setFollowing("b1", false);
  EXPECT_FALSE(follower->following());
  follower->onUiState(ui("bands"));
  EXPECT_EQ(tab(), settings::TabType::songs);
  ASSERT_TRUE(follower->snapshot() && follower->snapshot()->uiState);
  EXPECT_EQ(follower->snapshot()->uiState->tab, "bands");
}

TEST_F(Follower, TheSetlistFilterBringsSetlistOrderAndGivesTheSortBack) {
  auto& filters = c().get<library::LibraryFilters>();
  auto& sort = filters.sort(library::SongListScope::library);
  sort.chooseField(library::SongSortField::artist);
  auto a = ui("songs");
  a.setlistFilterActive = true;
  a.setlistFilterId = "A";
  follower->onUiState(a);
  EXPECT_EQ(filters.setlistFilter().state(), "A");
  EXPECT_EQ(c().get<core::SelectedSetlistId>().state(), "A");
  EXPECT_EQ(sort.state().field, library::SongSortField::setlistOrder);
  auto b = a;
  b.setlistFilterId = "B";
  follower->onUiState(b);
  EXPECT_EQ(filters.setlistSelection().rememberedSort(), library::SongSortField::artist);
  auto off = ui("songs");
  follower->onUiState(off);
  EXPECT_EQ(filters.setlistFilter().state(), std::nullopt);
  EXPECT_EQ(sort.state().field, library::SongSortField::artist);

  // The user chose another sort meanwhile: clearing leaves it.
  follower->onUiState(a);
  sort.chooseField(library::SongSortField::title);
  follower->onUiState(off);
  EXPECT_EQ(sort.state().field, library::SongSortField::title);
}

TEST_F(Follower, ARunningRowStartsPlaybackASecondLaterWithoutLeadIn) {
  auto running = sessionRow("s1", "lead", std::nullopt, BandLiveSessionPhase::running);
  row().applyRow(running);
  settle();
  EXPECT_TRUE(follower->phaseTimerPending());
  EXPECT_EQ(transport().state().phase, audio::PlaybackPhase::stopped);
  fake->advance(1s);
  settle();
  EXPECT_EQ(transport().state().phase, audio::PlaybackPhase::playing);

  // Paused, then running again but paused before the second is over: no start.
  row().applyRow(sessionRow("s1", "lead", std::nullopt, BandLiveSessionPhase::paused));
  settle();
  EXPECT_EQ(transport().state().phase, audio::PlaybackPhase::paused);
  transport().stop();
  row().applyRow(running);
  settle();
  row().applyRow(sessionRow("s1", "lead", std::nullopt, BandLiveSessionPhase::idle));
  settle();
  fake->advance(1s);
  settle();
  EXPECT_EQ(transport().state().phase, audio::PlaybackPhase::stopped);
}

TEST_F(Follower, ScrollMovesFivePercentOrMoreAndALeadInEndsWithTheLeaders) {
  transport().setProgress(0.40);
  follower->onScroll(0.44);
  EXPECT_DOUBLE_EQ(transport().state().position, 0.40);
  follower->onScroll(0.46);
  EXPECT_DOUBLE_EQ(transport().state().position, 0.46);
  EXPECT_DOUBLE_EQ(follower->snapshot()->position, 0.46);

  LivePhaseUpdate u;
  u.phase = BandLiveSessionPhase::running;
  u.elapsed = 0.1;
  u.leadInRemainingMs = 2600;
  u.sentAtServerMs = serverNow() - 100;
  u.sentAtMicros = cloud::utcNowMicros();
  follower->onPhase(u);
  EXPECT_EQ(transport().state().phase, audio::PlaybackPhase::leadIn);
  EXPECT_EQ(transport().state().leadInRemainingSeconds, 3);
  fake->advance(2499ms);
  EXPECT_EQ(transport().state().phase, audio::PlaybackPhase::leadIn);
  fake->advance(1ms);
  EXPECT_EQ(transport().state().phase, audio::PlaybackPhase::playing);

  // The transit: on the backend clock from its send time; else from sent_at, at most 250 ms.
  LivePhaseUpdate old;
  old.sentAtMicros = 1'000'000'000;
  EXPECT_EQ(leadInTransitMs(old, std::nullopt, 1'000'900'000), 250);
  EXPECT_EQ(leadInTransitMs(old, std::nullopt, 1'000'100'000), 100);
  EXPECT_EQ(leadInTransitMs(old, std::nullopt, 999'000'000), 0);
  old.sentAtServerMs = 5000;
  EXPECT_EQ(leadInTransitMs(old, 5900, 0), 900);
  EXPECT_EQ(leadInTransitMs(old, 4000, 0), 0);
}

TEST_F(Follower, TheRowsSetlistCursorIsSelectedAndALeadMovingHereEndsFollowing) {
  auto withEntry = sessionRow("s1");
  withEntry.currentSetlistId = "L";
  withEntry.currentSetlistSongId = "E";
  row().applyRow(withEntry);
  settle();
  EXPECT_EQ(c().get<core::SelectedSetlistId>().state(), "L");
  EXPECT_EQ(c().get<core::ActiveSetlistEntryId>().state(), "E");
  auto noEntry = withEntry;
  noEntry.currentSetlistSongId.reset();
  row().applyRow(noEntry);
  settle();
  EXPECT_EQ(c().get<core::ActiveSetlistEntryId>().state(), std::nullopt);

  // The row names this account on this device: the leader owns the device.
  row().applyRow(sessionRow("s1", "me", std::string("this-device")));
  settle();
  EXPECT_FALSE(follower->following());
  EXPECT_EQ(follower->sessionId(), std::nullopt);
}

TEST_F(Follower, SiblingAutoFollowJoinsOnlyAnotherDevicesLead) {
  auto& following = c().get<bands::LiveBandIds>().followingBandId;
  following.set(std::nullopt);
  LiveAutoFollowController auto_(c(), *fake);
  auto_.start();
  row().applyRow(sessionRow("s1", "me"));  // no leader device: nothing
  settle();
  EXPECT_EQ(following.state(), std::nullopt);
  row().applyRow(sessionRow("s1", "me", std::string("this-device")));  // this very device
  settle();
  EXPECT_EQ(following.state(), std::nullopt);
  row().applyRow(sessionRow("s1", "me", std::string("phone")));
  settle();
  EXPECT_EQ(following.state(), "b1");
  EXPECT_TRUE(c().get<LiveFollowSwitches>().following("b1"));
  fake->advance(2s);  // the join's second participant write
  settle();
  EXPECT_FALSE(auto_.joinScheduled());
}

TEST_F(Follower, ARowAbsentForTwentySecondsEndsFollowing) {
  LiveFollowLapseWatcher lapse(c(), *fake);
  lapse.start();
  auto& following = c().get<bands::LiveBandIds>().followingBandId;
  auto& other = c().get<LiveSessions>().session("b2");
  core::runUntilComplete(other.whenBuilt());
  // Band b2 is followed but has no session row: 20 s later it is followed no more.
  following.set(std::string("b2"));
  BandLiveActions(c()).setFollowing("b2", true);
  EXPECT_EQ(c().get<library::LibraryFilters>().bandFilter().state(), "b2");
  settle();
  EXPECT_EQ(lapse.lapseBand(), "b2");
  fake->advance(19s);
  auto back = sessionRow("s9");
  back.bandId = "b2";
  other.applyRow(back);  // in time: the lapse is off
  settle();
  EXPECT_EQ(lapse.lapseBand(), std::nullopt);
  fake->advance(5s);
  EXPECT_EQ(following.state(), "b2");

  c().get<LiveSessions>().session("b3");
  core::runUntilComplete(c().get<LiveSessions>().session("b3").whenBuilt());
  following.set(std::string("b3"));
  BandLiveActions(c()).setFollowing("b3", true);
  settle();
  fake->advance(20s);
  settle();
  EXPECT_EQ(following.state(), std::nullopt);
  EXPECT_FALSE(c().get<LiveFollowSwitches>().following("b3"));
  EXPECT_EQ(c().get<library::LibraryFilters>().bandFilter().state(), std::nullopt);
  EXPECT_EQ(c().get<setlists::SetlistListState>().bandFilter.state(), std::nullopt);
}

TEST(LiveEngagementRules, ParticipationEngagementAndPresence) {
  std::map<std::string, BandLiveSessionRow> rows;
  std::map<std::string, std::vector<LiveParticipant>> people;
  LiveEngagementInputs in;
  in.bandIds = {"a", "b", "c"};
  in.rowOf = [&](const std::string& b) -> std::optional<BandLiveSessionRow> {
    const auto it = rows.find(b);
    return it == rows.end() ? std::nullopt : std::optional(it->second);
  };
  in.participantsOf = [&](const std::string& b) { return people[b]; };
  in.userId = "me";
  in.deviceId = "d1";

  EXPECT_EQ(activeLiveEngagementOf(in, {}), std::nullopt);
  rows["b"] = sessionRow("sb", "lead");
  rows["c"] = sessionRow("sc", "me", std::string("d1"));
  // c is led here; b has a row but no part of this device.
  auto b = liveParticipationOf(in, "b");
  EXPECT_EQ(b.engagedBandId, "c");
  EXPECT_FALSE(b.engagedHere);
  EXPECT_TRUE(b.engagedElsewhere);
  auto cc = liveParticipationOf(in, "c");
  EXPECT_TRUE(cc.isLeader && cc.engagedHere);
  // Taking part in b (a participant row) makes b the first engaged band.
  people["b"] = {{"me", 0}};
  EXPECT_EQ(liveParticipationOf(in, "c").engagedBandId, "b");
  const auto active = activeLiveEngagementOf(in, [](const std::string&) { return false; });
  ASSERT_TRUE(active);
  EXPECT_EQ(active->bandId, "b");
  EXPECT_TRUE(active->engagedHere);
  EXPECT_FALSE(active->following);
  // A band without a row is never engaged, even when followed.
  in.followingBandId = "a";
  EXPECT_FALSE(liveParticipationOf(in, "a").engagedHere);

  const std::int64_t now = 100'000'000;
  EXPECT_EQ(livePresenceHealthOf(false, false, {{"x", now - 45'000'000}}, now), (LivePresenceHealth{true, true}));
  EXPECT_EQ(livePresenceHealthOf(false, false, {{"x", now - 45'000'001}}, now), (LivePresenceHealth{true, false}));
  EXPECT_EQ(livePresenceHealthOf(false, true, {}, now), (LivePresenceHealth{false, false}));
}

}  // namespace
}  // namespace qzv::live

namespace qzv::live {
namespace {

// A song id that this device does not hold (nobody's, or not pulled yet) leaves the song on screen.
TEST_F(Follower, ASongThisDeviceDoesNotHoldLeavesTheShownSong) {
  holdSongs({"song-1"});
  auto& selection = c().get<library::SongSelection>();
  auto shown = ui("songs");
  shown.songId = "song-1";
  follower->onUiState(shown);
  ASSERT_EQ(selection.selectedId(), "song-1");
  auto unknown = ui("songs");
  unknown.songId = "nobody-holds-this";
  follower->onUiState(unknown);
  EXPECT_EQ(selection.selectedId(), "song-1");
  EXPECT_TRUE(c().get<library::CurrentSong>().state().has_value());
  follower->onSetlistStart({"sl-1", "nobody-holds-this"});
  EXPECT_EQ(selection.selectedId(), "song-1");
}

// The band page the user opened (the badge does) stays while the leader's heartbeats name the songs
// section; a section the leader changes to, once the user has left the page, is followed again.
TEST_F(Follower, TheBandPageTheUserOpenedStaysUntilTheUserLeavesIt) {
  auto& tabs = c().get<settings::MainTabHolder>();
  follower->onUiState(ui("songs"));
  ASSERT_EQ(tab(), settings::TabType::songs);
  tabs.selectTab(settings::TabType::bands);  // the user's own choice
  for (int beat = 0; beat < 3; ++beat) {
    fake->advance(5s);
    follower->onUiState(ui("songs"));
    EXPECT_EQ(tab(), settings::TabType::bands) << beat;
  }
  tabs.selectTab(settings::TabType::chords);
  follower->onUiState(ui("songs"));
  EXPECT_EQ(tab(), settings::TabType::songs);
  // The leader itself on the band page, then back: the follower goes along both times.
  follower->onUiState(ui("bands"));
  EXPECT_EQ(tab(), settings::TabType::bands);
  follower->onUiState(ui("songs"));
  EXPECT_EQ(tab(), settings::TabType::songs);
}

// No stamped message of the leader for 15 s: the follower says it does not hear the leader; the
// next one takes that back.
TEST_F(Follower, ALeaderNotHeardForFifteenSecondsIsShown) {
  auto& unheard = c().get<LiveFollowSwitches>().unheardLeaderSession();
  follower->onUiState(ui("songs"));
  fake->advance(10s);
  settle();
  EXPECT_EQ(unheard.state(), std::nullopt);
  fake->advance(5s);
  settle();
  EXPECT_EQ(unheard.state(), "s1");
  follower->onUiState(ui("songs"));
  EXPECT_EQ(unheard.state(), std::nullopt);
  fake->advance(20s);
  settle();
  EXPECT_EQ(unheard.state(), "s1");
  // Following ends: nothing is told any more.
  c().get<bands::LiveBandIds>().followingBandId.set(std::nullopt);
  c().get<LiveEngagement>().setBands({});
  settle();
  EXPECT_EQ(unheard.state(), std::nullopt);
}

}  // namespace
}  // namespace qzv::live
