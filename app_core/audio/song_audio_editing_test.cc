// The song-audio dialog's working link: region placement, speed and pitch steps, tempo analyses
// (only the newest counts; a run for a missing value never replaces a tempo), the imports without
// a selected song, removal awaiting its write, the recent links, and the metronome and linked
// audio following the song on screen with the metronome's writes into it.
#include "audio/song_audio_editing.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include <map>
#include <set>

#include "audio/audio_import.h"
#include "audio/linked_audio_player.h"
#include "audio/metronome_controller.h"
#include "audio/playback_transport.h"
#include "audio/song_follow.h"
#include "audio/testing/recording_audio_engine.h"
#include "core/completer.h"
#include "core/container.h"
#include "core/fake_clock.h"
#include "core/task.h"
#include "database/test_library.h"
#include "library/current_song.h"
#include "library/external_edits.h"
#include "library/song_actions.h"
#include "library/song_selection.h"
#include "library/testing/song_action_fakes.h"

namespace qzv::audio {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

// Only the identifier is set, so a test that needs a duration, a marker or a tempo adds it to the
// link itself.
chordpro::MediaLink linkTo(std::string path) {
  chordpro::MediaLink link;
  link.identifier = std::move(path);
  return link;
}

// Fixture for the working link alone: a real transport with the song's services faked over plain
// members. A test steers the answers through `song`, `files` and `failWrites`, and reads back what
// happened from `analyses` and `stored`.
class SongAudioEditingTest : public ::testing::Test {
 protected:
  // The link goes into the transport before the editing is made, because the constructor takes its
  // working link from there. The player, the imports and the other services not set here stay at
  // their defaults.
  std::shared_ptr<SongAudioEditing> open(std::optional<chordpro::MediaLink> link) {
    auto settings = transport.state().settings;
    settings.mediaLink = std::move(link);
    transport.setTiming(settings);
    SongAudioEditingServices s;
    s.transport = &transport;
    s.selectedSongId = [this] { return song; };
    // The set is looked up at the moment of the call, so a test can make a file appear later by
    // inserting its path.
    s.fileExists = [this](const std::string& path) { return files.count(path) != 0; };
    // An analysis does not finish by itself: it waits until the test completes its entry in
    // `analyses`. The entries stand in the order the runs were started, which lets a test finish a
    // newer run before an older one. The future is taken first because the completer is moved into
    // the list.
    s.analyze = [this](std::filesystem::path path) -> core::Task<TempoAnalysisResult> {
      core::Completer<TempoAnalysisResult> answer;
      auto future = answer.future();
      analyses.push_back({path.string(), std::move(answer)});
      co_return co_await std::move(future);
    };
    // The settings are recorded before the failure is raised, so an entry in `stored` shows that a
    // write was asked for, not that it succeeded.
    s.storeSettings = [this](std::string id, chordpro::PlaybackSettings settings) -> core::Task<void> {
      stored[id] = settings;
      if (failWrites) throw std::runtime_error("disk full");
      co_return;
    };
    return std::make_shared<SongAudioEditing>(std::move(s));
  }
  // An empty argument leaves its field empty, which stands for an analysis that did not find that
  // value.
  TempoAnalysisResult result(std::optional<microseconds> duration, std::optional<double> bpm) {
    TempoAnalysisResult r;
    r.duration = duration;
    if (bpm) r.estimate = TempoEstimate{*bpm, 0.5};
    return r;
  }

  PlaybackTransport transport{core::clock()};
  std::optional<std::string> song = std::string("s1");
  std::set<std::string> files{"/a.mp3", "/b.mp3"};
  std::vector<std::pair<std::string, core::Completer<TempoAnalysisResult>>> analyses;
  std::map<std::string, chordpro::PlaybackSettings> stored;
  bool failWrites = false;
};

// Four placements: with no region the start marker counts (20 to 25 s); after a region the new one
// begins at its end (25 to 30 s); after a region that ends at the file's end the start is pulled
// back so that 5 s still fit (195 to 200 s); and a file of 3 s gives one shortened region (0 to 3
// s).
TEST_F(SongAudioEditingTest, RegionsFollowTheLastOneAndStayInsideTheFile) {
  auto link = linkTo("/a.mp3");
  link.sourceDuration = 200s;
  link.startMarker = 20s;
  struct Case {
    std::vector<std::pair<int, int>> regions;  // existing, in seconds
    std::optional<int> source;
    std::pair<int, int> added;
  };
  const Case cases[] = {{{}, 200, {20, 25}},
                        {{{20, 25}}, 200, {25, 30}},
                        {{{190, 200}}, 200, {195, 200}},
                        {{}, 3, {0, 3}}};
  for (const auto& c : cases) {
    auto l = link;
    l.sourceDuration = c.source ? std::optional<microseconds>(std::chrono::seconds(*c.source)) : std::nullopt;
    // The shared link's start marker at 20 s would lie beyond a file of 3 s, so this case goes
    // without it.
    if (c.source == 3) l.startMarker.reset();
    for (const auto& [a, b] : c.regions) {
      chordpro::MediaRegion r;
      r.start = std::chrono::seconds(a);
      r.end = std::chrono::seconds(b);
      l.regions.push_back(r);
    }
    // The time passed in becomes the region's id: 42 gives "r42".
    const auto added = nextLinkRegion(l, 42);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->id, "r42");
    EXPECT_EQ(added->start, std::chrono::seconds(c.added.first));
    EXPECT_EQ(added->end, std::chrono::seconds(c.added.second));
  }
  // A known duration of zero leaves no room, which is different from a duration that is not known.
  auto none = linkTo("/a.mp3");
  none.sourceDuration = 0s;
  EXPECT_FALSE(nextLinkRegion(none, 1));
}

// The rounding and the limits are seen in the numbers: pitch 4.6 becomes 5, speed 1.234 becomes
// 1.23, speed 9 becomes 2.0 and 40 clicks become 16. An empty follow switch reads as on.
TEST_F(SongAudioEditingTest, EditsClampAndRoundTheWorkingLinkOnly) {
  auto editing = open(linkTo("/a.mp3"));
  editing->setLinkPitch(4.6);
  editing->setLinkSpeed(1.234);
  editing->setCountInClicks(40);
  editing->setFollowSongState(std::nullopt);
  // This reference points into the present state. The checks after the next edit ask for the state
  // again, since an edit may put another one in its place.
  const auto& l = *editing->state().workingLink;
  EXPECT_EQ(l.pitchSemitones, 5);
  EXPECT_DOUBLE_EQ(l.speed, 1.23);
  EXPECT_EQ(l.countInClicks, 16);
  EXPECT_TRUE(l.followSongState);
  editing->setLinkSpeed(9);
  EXPECT_DOUBLE_EQ(editing->state().workingLink->speed, 2.0);
  EXPECT_EQ(transport.state().settings.mediaLink->speed, 1.0);  // nothing applied yet
  // The link has neither a duration nor a start marker, so the regions are 0 to 5 s and 5 to 10 s.
  // Removing the first by its id must leave just the second, so two regions added right after each
  // other need different ids.
  editing->addLinkRegion();
  editing->addLinkRegion();
  ASSERT_EQ(editing->state().workingLink->regions.size(), 2u);
  editing->removeLinkRegion(editing->state().workingLink->regions[0].id);
  EXPECT_EQ(editing->state().workingLink->regions.size(), 1u);
  EXPECT_EQ(editing->state().workingLink->regions[0].start, 5s);
}

TEST_F(SongAudioEditingTest, OnlyTheNewestAnalysisCountsAndAMissingValueNeverReplacesATempo) {
  auto link = linkTo("/a.mp3");
  link.detectedBpm = 97;  // typed earlier; the duration is missing
  auto editing = open(link);
  // Spawned and drained rather than run to its end: the analysis inside waits for the test to
  // complete it, so waiting for `opened` here would not return.
  core::spawn(editing->opened(), "opened", "test");
  core::drainMainLoop();
  ASSERT_EQ(analyses.size(), 1u);
  EXPECT_TRUE(editing->state().analysing);
  // The run was made for the missing duration: 180 s is filled in, while the 120 it found does not
  // replace the 97.
  analyses[0].second.complete(result(180s, 120.0));
  core::drainMainLoop();
  EXPECT_FALSE(editing->state().analysing);
  EXPECT_EQ(editing->state().workingLink->sourceDuration, 180s);
  EXPECT_EQ(editing->state().workingLink->detectedBpm, 97);

  // A run made for a newly attached file replaces both, and clears what it lacks ...
  core::spawn(editing->startTempoAnalysis(TempoAnalysisReason::attached), "first", "test");
  // The second run starts before the first has answered, so entry 1 is now outdated and entry 2 is
  // the one that counts.
  core::spawn(editing->startTempoAnalysis(TempoAnalysisReason::attached), "second", "test");
  core::drainMainLoop();
  ASSERT_EQ(analyses.size(), 3u);
  // The newest run answers first and has no duration, so the 180 s from before must go rather than
  // stay beside the new tempo.
  analyses[2].second.complete(result(std::nullopt, 88.0));
  core::drainMainLoop();
  EXPECT_EQ(editing->state().workingLink->detectedBpm, 88);
  EXPECT_EQ(editing->state().workingLink->sourceDuration, std::nullopt);
  // ... and a late older run changes nothing.
  analyses[1].second.complete(result(10s, 150.0));
  core::drainMainLoop();
  EXPECT_EQ(editing->state().workingLink->detectedBpm, 88);

  // A tempo the user typed while a run goes on stays; a result for another file is dropped.
  core::spawn(editing->startTempoAnalysis(TempoAnalysisReason::attached), "third", "test");
  core::drainMainLoop();
  // The result below carries no tempo, which in a run for an attached file would clear the old
  // one. The typed 133 has to survive that, while the duration of 60 s is still taken over.
  editing->setCountInBpm(133);
  analyses[3].second.complete(result(60s, std::nullopt));
  core::drainMainLoop();
  EXPECT_EQ(editing->state().workingLink->detectedBpm, 133);
  EXPECT_EQ(editing->state().workingLink->sourceDuration, 60s);
  // The path differs from the working link's, and that alone is enough to drop the result, even
  // with the reason that otherwise replaces values.
  editing->applyTempoAnalysis(result(1s, 1.0), "/other.mp3", TempoAnalysisReason::attached);
  EXPECT_EQ(editing->state().workingLink->sourceDuration, 60s);
}

// The path is not in `files`, so `opened` starts no analysis and can be run to its end here.
// Without a selected song both imports return with the working link as it was.
TEST_F(SongAudioEditingTest, AMissingFileIsNotAnalysedAndImportsNeedASong) {
  auto editing = open(linkTo("/gone.mp3"));
  EXPECT_TRUE(editing->state().fileMissing);
  core::runUntilComplete(editing->opened());
  EXPECT_TRUE(analyses.empty());
  song.reset();
  core::runUntilComplete(editing->importAudioFromLink("https://example.invalid/x.mp3"));
  core::runUntilComplete(editing->adoptPickedFile("/b.mp3"));
  EXPECT_EQ(editing->state().workingLink->identifier, "/gone.mp3");
}

// The dialog fetched the song's missing take (from a link or another device): the song's player,
// whose button said the file was missing, loads it again.
TEST_F(SongAudioEditingTest, AFileThatArrivedReachesTheSongsPlayerToo) {
  // The process id in the name keeps test processes that run side by side from sharing the file.
  const std::filesystem::path take = std::filesystem::temp_directory_path() / ("arrived-" + std::to_string(::getpid()) + ".wav");
  std::filesystem::remove(take);
  auto& player = linkedAudioPlayer();
  player.setCurrentSong(std::string("s1"), linkTo(take.string()));
  core::drainMainLoop();
  // Loading goes on over the main loop. The rounds are limited so that a load that does not end
  // fails the check below instead of hanging the test.
  for (int i = 0; i < 100 && player.state().phase == MediaPlaybackPhase::loading; ++i) core::drainMainLoop();
  ASSERT_TRUE(player.state().fileMissing);
  auto editing = open(linkTo(take.string()));
  EXPECT_TRUE(editing->state().fileMissing);
  // Four bytes are no playable recording, but the test only asks whether the file is still
  // reported as missing.
  std::ofstream(take, std::ios::binary) << "RIFF";
  files.insert(take.string());
  SongAudioEditingServices s;
  s.transport = &transport;
  s.player = &player;
  s.selectedSongId = [this] { return song; };
  s.fileExists = [](const std::string& path) { return std::filesystem::exists(path); };
  // A second editing over the same transport picks up the link that `open` put there; unlike the
  // first, it knows the player and looks at the real disk.
  auto withPlayer = std::make_shared<SongAudioEditing>(std::move(s));
  core::runUntilComplete(withPlayer->ensureAudioFileAvailable());
  EXPECT_FALSE(player.state().fileMissing);
  // The player is shared through the container, so the song is taken out again and its file let go
  // before the file is deleted.
  player.setCurrentSong(std::nullopt, std::nullopt);
  core::drainMainLoop();
  std::filesystem::remove(take);
}

// Playback goes on while the link disappears from both the transport and the stored settings. The
// second removal shows that a failed write reaches whoever awaits it.
TEST_F(SongAudioEditingTest, RemovalTakesTheLinkAwayAndAwaitsTheSongsWrite) {
  auto editing = open(linkTo("/a.mp3"));
  transport.play(true);
  core::runUntilComplete(editing->removeLinkedAudio());
  EXPECT_EQ(transport.state().phase, PlaybackPhase::playing);
  EXPECT_FALSE(transport.state().settings.mediaLink);
  // Checked before the lookup below, because `stored["s1"]` would create an empty entry for a
  // missing key and the check for no link would then pass without any write.
  ASSERT_TRUE(stored.count("s1"));
  EXPECT_FALSE(stored["s1"].mediaLink);
  failWrites = true;
  EXPECT_THROW(core::runUntilComplete(editing->removeLinkedAudio()), std::runtime_error);
}

// A known link moves to the front instead of appearing twice, and is compared without its
// surrounding blanks. The sixth link, "f", pushes out the oldest, "a". A blank text leaves the
// list as it is.
TEST(RecentAudioUrlsTest, NewestFirstWithoutRepeatsAtMostFive) {
  std::vector<std::string> list;
  for (const auto* link : {"a", "b", "c", "d", "e"}) list = withRecentAudioUrl(list, link);
  EXPECT_EQ(list, (std::vector<std::string>{"e", "d", "c", "b", "a"}));
  list = withRecentAudioUrl(list, " c ");
  EXPECT_EQ(list, (std::vector<std::string>{"c", "e", "d", "b", "a"}));
  list = withRecentAudioUrl(list, "f");
  EXPECT_EQ(list, (std::vector<std::string>{"f", "c", "e", "d", "b"}));
  EXPECT_EQ(withRecentAudioUrl(list, "  "), list);
}

// Fixture with a real temporary library holding one song, so that the metronome's writes can be
// read back from the database row.
class SongFollowTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    TempLibraryTest::SetUp();
    core::installFakeClock();
    core::Container::global().override<AudioEngine>(std::make_shared<testing::RecordingEngine>());
    core::Container::global().override<LinkedAudioService>(
        std::make_shared<LinkedAudioService>(home_->root() / "lib", "null"));
    // The tempo stands both in the column and in the song's text, since a saved tempo has to
    // change the two together.
    exec(R"(INSERT INTO songs (id, title, tempo, chordpro_text, playback_settings) VALUES ('s', 'S', 96,
         '{title: S}
{tempo: 96}
[C]x', '{"mediaLink":{"kind":"localFile","identifier":"/a.mp3"}}');)");
    actions = std::make_unique<library::SongActionsController>(*db_, selection, journal, [] { return false; });
  }
  // The follower goes first because its writer refers to `actions`, and `actions` goes before the
  // base class takes down the database it works on.
  void TearDown() override {
    follower.reset();
    actions.reset();
    TempLibraryTest::TearDown();
  }
  void exec(std::string sql) {
    core::runUntilComplete(db_->run([sql](database::Connection& c) { c.exec(sql); }));
  }
  // Reads from the database each time, so a check sees what was really written and not the list
  // last published in `songs`.
  database::Song row() { return *core::runUntilComplete(library::SongsDao(*db_).loadById("s")); }
  // Publishes the row as it is now and lets the main loop run, so that whatever watches the list
  // has reacted when this returns.
  void publishRows() {
    songs.set(std::make_shared<const std::vector<database::Song>>(std::vector<database::Song>{row()}));
    core::drainMainLoop();
  }
  library::SongSelection selection;
  library::ExternalEditJournal journal;
  core::Notifier<library::SongList> songs{nullptr};
  std::unique_ptr<library::SongActionsController> actions;
  std::unique_ptr<SongAudioFollower> follower;
};

TEST_F(SongFollowTest, TheMetronomeAndTheLinkedAudioFollowTheSongAndTheTempoIsSavedIntoIt) {
  library::fakes::SongActionFakes fakes;
  library::CurrentSong current(selection, songs);
  auto& metronome = metronomeController();
  auto& player = linkedAudioPlayer();
  follower = std::make_unique<SongAudioFollower>(current, metronome, player, *actions);
  publishRows();
  selection.setSelectedSong(std::string("s"));
  core::drainMainLoop();
  ASSERT_TRUE(metronome.currentSong());
  EXPECT_EQ(metronome.currentSong()->tempo, 96);
  EXPECT_EQ(metronome.state().bpm, 96);
  ASSERT_TRUE(player.currentMediaLink());
  EXPECT_EQ(player.currentMediaLink()->identifier, "/a.mp3");

  // 132 against the song's 96: the panel's tempo is only a difference until it is saved, after
  // which both the column and the directive carry it.
  metronome.setPanelBpm(132);
  EXPECT_TRUE(metronome.songTempoDiffers());
  core::runUntilComplete(metronome.saveTempoToSong("s"));
  EXPECT_EQ(row().tempo, 132);
  EXPECT_NE(row().chordproText->find("{tempo: 132}"), std::string::npos);

  // A write that cannot be made is told, and the song keeps its tempo.
  int failures = 0;
  sigc::connection watch = metronome.songWriteFailed().connect([&] { ++failures; });
  // With this answer from the drafts the timing write is not made: the failure signal comes once
  // and the row stays at 132, not 140.
  fakes.drafts->flush = [](std::string) -> core::Task<bool> { co_return true; };
  metronome.setPanelBpm(140);
  core::runUntilComplete(metronome.saveTempoToSong("s"));
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(row().tempo, 132);
  // The handler counts into a local variable, while the metronome outlives this test, so the
  // connection has to end here.
  watch.disconnect();

  selection.setSelectedSong(std::nullopt);
  core::drainMainLoop();
  EXPECT_FALSE(metronome.currentSong());
  EXPECT_FALSE(player.currentMediaLink());
  // The follower watches `current`, a local of this test, so it is let go before that goes out of
  // scope instead of in TearDown.
  follower.reset();
}

}  // namespace
}  // namespace qzv::audio
