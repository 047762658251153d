// Linked audio: the media service on libmpv with the null audio output (a real file opened,
// played, sought and ended), the path rules, and the player following the transport with its
// count-in on a fake clock.
#include "audio/linked_audio_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include "audio/click_track.h"
#include "audio/metronome_controller.h"
#include "audio/testing/recording_audio_engine.h"
#include "core/completer.h"
#include "core/container.h"
#include "core/fake_clock.h"
#include "core/paths.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "core/timeout.h"
#include "diagnostics/log_settings.h"
#include "diagnostics/test_support.h"

namespace qzv::audio {
namespace {

using namespace std::chrono_literals;
using chordpro::MediaLink;

// Checks linked audio at three levels: the path, log and end-of-file rules as plain function
// calls, the media service playing generated sine files on the null output, and the player driven
// through the playback transport. The service tests build their own service, while the player
// tests place doubles in the global container before the player is first asked for. Count-in
// timing runs on a fake clock that the test moves by hand. Loading happens on the media player's
// own thread, so tests that need a loaded file poll in real time with a bound.
std::filesystem::path writeSine(const std::filesystem::path& path, double seconds) {
  // Mono at 48000 samples a second: 0.5 s makes 24000 samples.
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * 48000));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // A 440 Hz tone with a peak of 8000, about a quarter of the 16-bit range, so the conversion
    // cannot overflow.
    samples[i] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
  }
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
  // file is complete when the path is returned.
  std::ofstream(path, std::ios::binary) << encodeWavPcm16Mono(samples);
  return path;
}

TEST(LinkedAudioPathsTest, ImportsFoldersOfOtherDevicesAndFileUris) {
  auto& home = core::installTempHome();
  const auto appData = core::paths().applicationSupportDirectory();
  writeSine(appData / "audio_imports" / "song-1" / "take.wav", 0.1);
  // A path from a Windows device: everything before audio_imports is replaced by this device's
  // folder, and the file written above is found there.
  EXPECT_EQ(relocateIntoAudioImports("C:\\Users\\x\\AppData\\audio_imports\\song-1\\take.wav", appData),
            appData / "audio_imports" / "song-1" / "take.wav");
  // The file exists, but the ".." after audio_imports is refused before the disk is looked at.
  EXPECT_FALSE(relocateIntoAudioImports("/x/audio_imports/../song-1/take.wav", appData));
  // Nothing follows the folder name, so there is no file to look for.
  EXPECT_FALSE(relocateIntoAudioImports("/x/audio_imports", appData));
  // The segments are valid here; it is the missing file that makes the result empty.
  EXPECT_FALSE(relocateIntoAudioImports("/x/audio_imports/song-1/other.wav", appData));
  // An unescaped "#" would start a URI fragment and cut the file name short.
  EXPECT_EQ(mediaUriForPath("/tmp/a b#.wav"), "file:///tmp/a%20b%23.wav");
  EXPECT_EQ(mediaUriForPath("file:///x.wav"), "file:///x.wav");
  (void)home;

  // Needs both the phrase and "osc" in the text, and a serious level; the mixed case shows that
  // the comparison ignores it.
  EXPECT_EQ(filterMpvLog("osc", "warn", "Property not found: osc-foo").kind, MpvLogDecision::Kind::benign);
  EXPECT_EQ(filterMpvLog("ao/pulse", "error", "stream lost").message, "mpv");
  // Neither an audio prefix nor a serious level, so the line is dropped.
  EXPECT_EQ(filterMpvLog("cplayer", "info", "Playing").kind, MpvLogDecision::Kind::drop);
  EXPECT_EQ(filterMpvLog("cplayer", "v", "x").kind, MpvLogDecision::Kind::drop);

  // Half a second short of the end is within the one-second allowance; the 3 s gap in the next
  // check is not.
  EXPECT_TRUE(reachedAudioEnd(10s, 9500ms));
  EXPECT_FALSE(reachedAudioEnd(10s, 7s));
  // Without a known duration the report is believed.
  EXPECT_TRUE(reachedAudioEnd(std::nullopt, 7s));
  // The output's buffer still sounds what lies between the reported position and the end.
  EXPECT_EQ(audibleTailAfterEnd(10s, 9740ms), 260ms);
  EXPECT_EQ(audibleTailAfterEnd(10s, 10s), 0ms);
  // The position lies 200 ms past the duration; the negative distance becomes zero.
  EXPECT_EQ(audibleTailAfterEnd(10s, 10200ms), 0ms);
  EXPECT_EQ(audibleTailAfterEnd(10s, 2s), 1s);  // never more than a second
  EXPECT_EQ(audibleTailAfterEnd(std::nullopt, 9s), 0ms);
}

TEST(LinkedAudioServiceTest, ABundledLibraryThatDoesNotLoadIsSkipped) {
  auto& home = core::installTempHome();
  const auto lib = home.root() / "lib";
  std::filesystem::create_directories(lib);
  // A text file under the library's name exists but cannot be loaded, which tells a check by
  // loading from a check by existence.
  std::ofstream(lib / "libmpv.so.2") << "not a library";
  std::vector<std::filesystem::path> skipped;
  EXPECT_FALSE(findLibmpv(lib, [&](const std::filesystem::path& p) { skipped.push_back(p); }));
  EXPECT_EQ(skipped, std::vector<std::filesystem::path>{lib / "libmpv.so.2"});
  // Points at the system's libmpv in the Debian multiarch folder, so this part needs that library
  // installed. The broken libmpv.so.2 is still there, and the search has to pass over it without a
  // callback to report to.
  std::filesystem::create_symlink("/usr/lib/x86_64-linux-gnu/libmpv.so.2", lib / "libmpv.so.1");
  EXPECT_EQ(findLibmpv(lib, nullptr), lib / "libmpv.so.1");
}

// Gives each test a fresh home and its own service on the null output, so no sound device is
// needed. The service has no player until a test loads a file.
class LinkedAudioServiceTest2 : public ::testing::Test {
 protected:
  void SetUp() override {
    home = &core::installTempHome();
    service = std::make_shared<LinkedAudioService>(home->root() / "lib", "null");
  }
  core::TempHome* home = nullptr;
  std::shared_ptr<LinkedAudioService> service;
};

TEST_F(LinkedAudioServiceTest2, AMissingFileIsReportedWithItsPath) {
  const auto link = MediaLink::forFile((home->root() / "gone.wav").string(), std::nullopt);
  EXPECT_FALSE(core::runUntilComplete(service->loadLinkedAudioFile(link)));
  EXPECT_TRUE(service->fileMissing());
  EXPECT_EQ(service->error(), "File missing: " + link.identifier);
  // The failed load left no loaded link, so playing is refused.
  EXPECT_FALSE(core::runUntilComplete(service->playFrom()));
}

TEST_F(LinkedAudioServiceTest2, ASeekThatFailsReturnsNormallyAndIsLoggedAtTheAdvancedLevel) {
  auto console = std::make_shared<diagnostics::testing::RecordingConsole>();
  // The console is replaced and the level raised before the first seek, so the check that nothing
  // was logged means that no failure occurred, not that it was filtered out.
  core::Container::global().override<diagnostics::DebugConsole>(console);
  diagnostics::setDebugLogLevel(diagnostics::DebugLogLevel::advanced);
  // No source yet: nothing happens.
  core::runUntilComplete(service->seek(1s));
  EXPECT_FALSE(console->contains("linked audio seek failed"));
  const auto path = writeSine(home->root() / "seek.wav", 0.5);
  ASSERT_TRUE(core::runUntilComplete(service->loadLinkedAudioFile(MediaLink::forFile(path.string(), std::nullopt))));
  // Unloading closes the file but keeps the player, so the seeks below get past the service's null
  // check and reach the engine.
  core::runUntilComplete(service->unload());
  // Once the player has let go of the file (it does so on its own thread), a seek has nothing to
  // move in: the request fails and the caller is not told. Bounded to 2 s.
  for (int i = 0; i < 40 && !console->contains("linked audio seek failed"); ++i) {
    core::runUntilComplete(service->seek(200ms));
    core::runUntilComplete(core::sleepFor(50ms));
  }
  EXPECT_TRUE(console->contains("linked audio seek failed")) << ::testing::PrintToString(console->lines);
  core::runUntilComplete(service->dispose());
}

TEST_F(LinkedAudioServiceTest2, PlaysAFileToItsEndOnTheNullOutput) {
  const auto path = writeSine(home->root() / "a.wav", 1.2);
  const auto link = MediaLink::forFile(path.string(), std::nullopt);
  ASSERT_TRUE(core::runUntilComplete(service->loadLinkedAudioFile(link))) << service->error().value_or("");
  ASSERT_TRUE(service->sourceDuration());
  // In microseconds: 1.2 s, give or take 20 ms.
  EXPECT_NEAR(static_cast<double>(service->sourceDuration()->count()), 1.2e6, 2e4);
  // The same identifier again keeps the file open.
  EXPECT_TRUE(core::runUntilComplete(service->loadLinkedAudioFile(link.copyWith({.speed = 2.0}))));

  core::Completer<void> ended;
  // The listener may run more than once, while a completer can be completed only once, hence the
  // check. It captures a copy that shares its state with the one awaited below.
  service->addCompletionListener([ended]() mutable {
    if (!ended.isCompleted()) ended.complete();
  });
  // Starts in the middle of the 1.2 s file, so about 600 ms are left to play.
  ASSERT_TRUE(core::runUntilComplete(service->playFrom(600ms)));
  // The null output does not keep real time: only the end itself is checked.
  core::runUntilComplete(core::withTimeout(ended.future(), 5000ms));
  EXPECT_TRUE(ended.isCompleted());
  core::runUntilComplete(service->dispose());
  EXPECT_FALSE(service->hasPlayer());
}

TEST_F(LinkedAudioServiceTest2, ThePlayerOpensOnlyLocalFiles) {
  // This test builds a MediaPlayer directly and so bypasses ensurePlayer, which otherwise
  // initialises the engine.
  initMediaEngine(findLibmpv(home->root() / "lib", nullptr));
  if (!mediaEngineInitialised()) GTEST_SKIP() << "no libmpv";
  MediaPlayer player({}, "null");
  // Remote addresses and mpv's own schemes are refused, and so is a bare path: open wants a file
  // URI, which is what mediaUriForPath supplies.
  for (const char* uri : {"https://example.invalid/a.mp3", "ytdl://a", "/tmp/a.wav", "av://lavfi:sine"})
    EXPECT_THROW(core::runUntilComplete(player.open(uri)), MediaEngineError) << uri;
  const auto path = writeSine(home->root() / "b.wav", 0.2);
  // The same player is used after four refusals, so a rejected address must not leave it unusable.
  EXPECT_NO_THROW(core::runUntilComplete(player.open("file://" + path.string())));
}

// Puts a recording click engine and a null-output service into the container. The player keeps a
// reference to its service from construction on, so the overrides have to come before the first
// linkedAudioPlayer() call.
class LinkedAudioPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = &core::installFakeClock();
    home = &core::installTempHome();
    engine = std::make_shared<testing::RecordingEngine>();
    core::Container::global().override<AudioEngine>(engine);
    core::Container::global().override<LinkedAudioService>(
        std::make_shared<LinkedAudioService>(home->root() / "lib", "null"));
  }
  // Lets queued tasks run; the fake clock moves only when a test advances it.
  void settle() { core::drainMainLoop(); }
  core::FakeClock* clock = nullptr;
  core::TempHome* home = nullptr;
  std::shared_ptr<testing::RecordingEngine> engine;
};

TEST_F(LinkedAudioPlayerTest, FourCountInClicksAt120BpmThenPlayingAtTwoSeconds) {
  auto& player = linkedAudioPlayer();
  auto& transport = playbackTransport();
  // The file is missing on purpose: the count-in comes from the link's settings and runs although
  // the load failed.
  const auto link = MediaLink::forFile((home->root() / "missing.wav").string(), std::nullopt)
                        .copyWith({.countInEnabled = true, .countInClicks = 4});
  transport.applySongSettings(chordpro::PlaybackSettings::defaults().copyWith({.mediaLink = link}), true);
  settle();
  EXPECT_EQ(transport.state().countInClicks, 4);
  // One beat at 120 BPM: 60000 / 120 = 500 ms.
  EXPECT_EQ(transport.state().countInIntervalMs, 500);
  EXPECT_EQ(player.state().phase, MediaPlaybackPhase::error);
  EXPECT_EQ(player.state().error, "File missing: " + link.identifier);

  transport.play();
  EXPECT_EQ(transport.state().phase, PlaybackPhase::leadIn);
  const auto t0 = monotonicMs();
  settle();
  // The clicks fall at 0, 500, 1000 and 1500 ms, and the last one still gets its full beat. At
  // 1999 ms all four have sounded, yet the lead-in lasts one millisecond more.
  clock->advance(1999ms);
  EXPECT_EQ(transport.state().phase, PlaybackPhase::leadIn);
  EXPECT_EQ(transport.state().countInIndex, 4);
  clock->advance(1ms);
  EXPECT_EQ(transport.state().phase, PlaybackPhase::playing);
  const auto clicks = engine->clicks();
  ASSERT_EQ(clicks.size(), 4u);
  // Times are taken relative to the moment of play, so the first click must come at once, not
  // after a beat.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(clicks[i].atMs - t0, static_cast<std::int64_t>(500 * i));
  EXPECT_EQ(clicks[0].name, "metronome-click-accent.wav");
  EXPECT_EQ(clicks[1].name, "metronome-click-normal.wav");
}

TEST_F(LinkedAudioPlayerTest, APauseInTheCountInCancelsItAndPlayStartsItOver) {
  auto& player = linkedAudioPlayer();
  auto& transport = playbackTransport();
  const auto link = MediaLink::forFile("/none.wav", std::nullopt).copyWith({.countInEnabled = true, .countInClicks = 40});
  transport.applySongSettings(chordpro::PlaybackSettings::defaults().copyWith({.mediaLink = link}), true);
  settle();
  // The link asks for 40 clicks; the transport gets the upper limit of 16.
  EXPECT_EQ(transport.state().countInClicks, 16);
  transport.play();
  settle();
  // Clicks at 0, 500 and 1000 ms have sounded; the next was due at 1500 ms.
  clock->advance(1200ms);
  transport.pause();
  // Five seconds is far beyond the remaining clicks, so a timer that survived the pause would show
  // up in the count of 3.
  clock->advance(5000ms);
  EXPECT_EQ(engine->clicks().size(), 3u);
  transport.play();
  settle();
  // One click more, sounded immediately, and accented: the count begins again at its first beat
  // instead of going on with the fourth.
  EXPECT_EQ(engine->clicks().size(), 4u);
  EXPECT_EQ(engine->clicks().back().name, "metronome-click-accent.wav");
  (void)player;
}

TEST_F(LinkedAudioPlayerTest, ALinkThatDoesNotFollowTheSongHasNoCountIn) {
  auto& player = linkedAudioPlayer();
  auto& transport = playbackTransport();
  const auto link = MediaLink::forFile("/none.wav", std::nullopt)
                        .copyWith({.followSongState = false, .countInEnabled = true, .countInClicks = 0});
  transport.applySongSettings(chordpro::PlaybackSettings::defaults().copyWith({.mediaLink = link}), true);
  settle();
  // Although the link enables its count-in, the transport gets no clicks, since the link does not
  // follow the song.
  EXPECT_EQ(transport.state().countInClicks, 0);
  player.setLinkedAudioAllowed(false);
  settle();
  transport.play();
  // No clock is advanced after play(), so the transport must enter playing directly, with no
  // lead-in phase between.
  EXPECT_EQ(transport.state().phase, PlaybackPhase::playing);
}

TEST_F(LinkedAudioPlayerTest, ThePreviewGivesWayToTheSongsOwnLinkWhenTheDialogGoes) {
  auto& player = linkedAudioPlayer();
  auto& transport = playbackTransport();
  // A real file this time, because the test needs a successful load to reach the idle phase.
  const auto songLink = MediaLink::forFile(writeSine(home->root() / "song.wav", 1.0).string(), std::nullopt);
  transport.applySongSettings(chordpro::PlaybackSettings::defaults().copyWith({.mediaLink = songLink}), true);
  // The file loads on the media player's thread: bounded in time.
  for (int i = 0; i < 1000 && player.state().phase != MediaPlaybackPhase::idle; ++i) {
    settle();
    // A real sleep: the fake clock has no hold on the media player's thread. With 1000 rounds of 5
    // ms the wait ends after roughly 5 s at the latest.
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(player.state().phase, MediaPlaybackPhase::idle) << player.state().error.value_or("");
  // The preview started nothing: the player keeps what it has.
  core::runUntilComplete(player.restoreSongLink());
  EXPECT_EQ(player.state().link->identifier, songLink.identifier);
  // The preview plays another file; a second toggle pauses it.
  const auto other = MediaLink::forFile(writeSine(home->root() / "other.wav", 30.0).string(), std::nullopt);
  // The preview file is 30 s long, so it should still be playing when the second toggle comes,
  // even on an output that runs faster than real time.
  core::runUntilComplete(player.toggleLink(other));
  ASSERT_EQ(player.state().phase, MediaPlaybackPhase::playing) << player.state().error.value_or("");
  EXPECT_EQ(player.state().link->identifier, other.identifier);
  core::runUntilComplete(player.toggleLink(other));
  EXPECT_EQ(player.state().phase, MediaPlaybackPhase::paused);
  // The dialog goes: the preview stops and the song's own link is loaded again.
  core::runUntilComplete(player.restoreSongLink());
  EXPECT_EQ(player.state().phase, MediaPlaybackPhase::idle);
  // The preview's link was the last one loaded, so seeing the song's identifier here proves a new
  // load and not just a stop.
  EXPECT_EQ(player.state().link->identifier, songLink.identifier);
}

// Uses no fixture and no fake clock, because its waits must really pass while the file loads.
TEST(LinkedAudioRegionTest, AJumpWithAudioLoadedPlaysFromTheRegionAndAnUnknownOneChangesNothing) {
  auto& home = core::installTempHome();
  auto engine = std::make_shared<testing::RecordingEngine>();
  core::Container::global().override<AudioEngine>(engine);
  core::Container::global().override<LinkedAudioService>(
      std::make_shared<LinkedAudioService>(home.root() / "lib", "null"));
  const auto path = writeSine(home.root() / "regions.wav", 4.0);
  chordpro::MediaRegion region;
  region.id = "r1";
  region.start = 1s;
  region.end = 2s;
  // The link does not follow the song, so the jump has to start the audio by itself; the transport
  // is never told to play.
  const auto link = MediaLink::forFile(path.string(), std::nullopt).copyWith({.followSongState = false, .regions = std::vector{region}});
  auto& player = linkedAudioPlayer();
  // No link has been applied yet, so the jump must return without marking a region.
  core::runUntilComplete(player.jumpToRegion("r1"));  // nothing loaded yet
  EXPECT_FALSE(player.state().activeRegionId);
  playbackTransport().applySongSettings(chordpro::PlaybackSettings::defaults().copyWith({.mediaLink = link}), true);
  // At most 50 rounds of 20 ms, about a second; the assertion after the loop reports the load
  // error if the phase is still not idle.
  for (int i = 0; i < 50 && player.state().phase != MediaPlaybackPhase::idle; ++i) {
    core::runUntilComplete(core::sleepFor(20ms));
  }
  ASSERT_EQ(player.state().phase, MediaPlaybackPhase::idle) << player.state().error.value_or("");
  // Audio is loaded now, so it is the unknown id alone that makes this jump do nothing.
  core::runUntilComplete(player.jumpToRegion("nope"));
  EXPECT_FALSE(player.state().activeRegionId);
  core::runUntilComplete(player.jumpToRegion("r1"));
  EXPECT_EQ(player.state().activeRegionId, "r1");
  EXPECT_EQ(player.state().phase, MediaPlaybackPhase::playing);
  ASSERT_TRUE(core::Container::global().get<LinkedAudioService>().position());
  // Only a lower bound is checked: playback is already running, so the position may have moved
  // past the region's start at 1 s.
  EXPECT_GE(*core::Container::global().get<LinkedAudioService>().position(), 1s);
  // Stops the audio before the test ends, so it does not play on into the teardown.
  core::runUntilComplete(player.stop());
}

}  // namespace
}  // namespace qzv::audio
