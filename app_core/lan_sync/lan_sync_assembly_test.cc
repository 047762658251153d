// Two devices of one account, each with its whole Wi-Fi sync (store, server on loopback, service,
// client, offers), joined by a scripted multicast-DNS network that hands each registration to the
// other devices' browsers. What a musician sees: the other device listed, the offer of its files,
// audio and a sheet copied byte for byte, a changed file quarantined while the local one stays,
// the decline, a change of the library told to the peer once, another account pinned out, and a
// device that goes away. Traffic stays on 127.0.0.1.
#include "lan_sync/lan_sync_assembly.h"

#include <gtest/gtest.h>

#include "core/container.h"
#include "diagnostics/log_settings.h"
#include "diagnostics/test_support.h"
#include "lan_sync/testing/scripted_network.h"

namespace qzv::lan_sync {
namespace {

using namespace testing;

// The two installations' folder, empty at each test's start (in the test program's own home).
fs::path emptyFolder(const fs::path& folder) {
  // A missing folder is no error for remove_all, so the first run works too. The path is handed
  // back so that a member initializer can empty the folder and take it in one step.
  fs::remove_all(folder);
  return folder;
}

// Member order matters here: the base folder is emptied before the installations receive paths
// under it, and the network is built before them because they are constructed from it. Destruction
// runs in reverse, so the network outlives both installations.
struct TwoDevices : ::testing::Test {
  fs::path base = emptyFolder(fs::path(::testing::TempDir()) / "lan-assembly");
  MdnsNetwork net;
  Installation stage{net, base / "stage", "Stage Mac", "device-stage"};
  Installation tablet{net, base / "tablet", "Tablet", "device-tablet"};
  // Both assemblies go first, while the network and the folders still exist. The predicate is
  // never true, so the loop then turns for the full 50 ms and work still queued can finish before
  // the files are deleted.
  ~TwoDevices() override {
    stage.lan.reset();
    tablet.lan.reset();
    spinUntil([] { return false; }, std::chrono::milliseconds(50));
    fs::remove_all(base);
  }
  // Each start runs to completion before the next, so the stage device is up when the tablet
  // begins. Songs and sign-in are set by a test beforehand, as far as it needs them.
  void startBoth() {
    core::runUntilComplete(stage.lan->start());
    core::runUntilComplete(tablet.lan->start());
  }
};

TEST_F(TwoDevices, TheOtherDeviceIsListedOfferedAndItsFilesCopiedWithoutOverwritingALocalFile) {
  const fs::path take = stage.root / "audio" / "take.mp3";
  // The text is 300010 bytes long, more than the 262144 bytes the client asks for in one read, so
  // this download needs at least two reads, writes and hash updates.
  const std::string audio = std::string(300000, 'a') + "first take";
  putFile(take, audio);
  const std::string sheet = "%PDF-1.4 a score";
  putFile(stage.root / "app/song_attachments/s2/original.pdf", sheet);
  const std::string sheetHash = sha256HexOfFileStream(stage.root / "app/song_attachments/s2/original.pdf");
  stage.setSongs({audioSong("s1", take.string()), sheetSong("s2", sheetHash, static_cast<std::int64_t>(sheet.size()))});
  // The tablet knows both songs but holds neither file: its audio path leads nowhere, and its
  // sheet entry has the right hash without a file. The hash has to match, because the client
  // refuses a sheet whose local pointer expects another one.
  tablet.setSongs({audioSong("s1", "/nowhere/take.mp3"), sheetSong("s2", sheetHash, static_cast<std::int64_t>(sheet.size()))});
  stage.signIn("user-1", 5);
  tablet.signIn("user-1", 5);
  startBoth();

  ASSERT_TRUE(spinUntil([&] { return tablet.lan->lanPeersProvider.state().size() == 1 && stage.lan->lanPeersProvider.state().size() == 1; }));
  EXPECT_EQ(tablet.lan->lanPeersProvider.state()[0].name, "Stage Mac");
  EXPECT_EQ(tablet.lan->lanSyncServerProvider.state().phase, LanServerStatus::Phase::running);
  // The tablet is offered the two files the stage laptop holds for it; the laptop nothing.
  ASSERT_TRUE(spinUntil([&] { return !tablet.banners.empty(); }));
  // The count of 2 is the audio file of s1 plus the sheet of s2.
  EXPECT_EQ(tablet.banners[0], (std::pair<std::string, int>{"Stage Mac", 2}));
  EXPECT_TRUE(stage.banners.empty());

  ASSERT_TRUE(tablet.sync());
  // These checks belong to the first run. They come before the second sync, which sets a new state
  // and with it a new result.
  const auto& result = *tablet.lan->lanSyncClient.state().result;
  EXPECT_EQ(result.error, std::nullopt);
  EXPECT_EQ(result.copied, 2);
  const auto synced = tablet.lan->lanSyncedPathProvider("s1");
  ASSERT_TRUE(synced);
  EXPECT_EQ(sha256HexOfFileStream(*synced), sha256HexOfFileStream(take));
  EXPECT_EQ(fileText(tablet.root / "app/song_attachments/s2/original.pdf"), sheet);
  // Two files were copied but one entry is counted: placing audio stages an entry in the
  // synced-audio store, while a sheet is renamed to its own place without one.
  EXPECT_EQ(tablet.lan->syncedFilesSummary.state().entryCount, 1);

  // Another take on the laptop: the tablet's copy stays as it is, the new one waits for review.
  putFile(take, "second take");
  // The laptop's s1 now has another hash than the tablet's entry for it, so the download is
  // quarantined instead of placed. The client reports such a file as not placed, which counts as a
  // failure of this run.
  ASSERT_TRUE(tablet.sync());
  EXPECT_EQ(fileText(*tablet.lan->lanSyncedPathProvider("s1")), audio);
  ASSERT_EQ(tablet.lan->lanBlobDivergences.state().size(), 1u);
  EXPECT_EQ(tablet.lan->lanBlobDivergences.state()[0].peerName, "Stage Mac");
  tablet.lan->declineDivergence(tablet.lan->lanBlobDivergences.state()[0]);
  EXPECT_TRUE(tablet.lan->lanBlobDivergences.state().empty());
  // The run after the decline shows that the decision is remembered by song, kind and hash: the
  // client takes the declined blob as already present, so it neither downloads it nor records the
  // divergence anew.
  ASSERT_TRUE(tablet.sync());
  EXPECT_TRUE(tablet.lan->lanBlobDivergences.state().empty());
  EXPECT_EQ(fileText(*tablet.lan->lanSyncedPathProvider("s1")), audio);
  // The declined take is not fetched again.
  EXPECT_EQ(tablet.lan->lanSyncClient.state().result->failures, 0);
  EXPECT_EQ(tablet.lan->lanSyncClient.state().result->copied, 0);
}

TEST_F(TwoDevices, AChangedLibraryIsToldToThePeerOnceAndAnotherAccountIsNeverListed) {
  stage.setSongs({});
  tablet.setSongs({});
  stage.signIn("user-1", 5);
  tablet.signIn("user-1", 5);
  // A third device on the same network but under another account. As a local of the test it is
  // destroyed before the fixture's network, on which it depends.
  Installation neighbour{net, base / "neighbour", "Neighbour", "device-n"};
  neighbour.setSongs({});
  neighbour.signIn("user-2", 9);
  startBoth();
  core::runUntilComplete(neighbour.lan->start());
  ASSERT_TRUE(spinUntil([&] { return tablet.lan->lanPeersProvider.state().size() == 1 && stage.lan->lanPeersProvider.state().size() == 1; }));
  // An absence cannot be waited for with a condition, so the loop turns for a fixed 200 ms in
  // which a wrongly accepted neighbour would have time to show up in a list.
  spinUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(tablet.lan->lanPeersProvider.state().size(), 1u);
  EXPECT_TRUE(neighbour.lan->lanPeersProvider.state().empty());

  // Two changes within 2 s: one notice.
  const int before = stage.lan->lanPeerNotifyCount.state();
  tablet.setSongs({audioSong("s9", "/a.mp3")});
  tablet.setSongs({audioSong("s9", "/b.mp3")});
  EXPECT_TRUE(tablet.lan->autoRunner().notifyTimerArmed());
  // The limit of 8 s leaves ample room for the 2 s delay. The 300 ms that follow give a second,
  // unwanted notice time to arrive before the exact count is checked.
  ASSERT_TRUE(spinUntil([&] { return stage.lan->lanPeerNotifyCount.state() > before; }, std::chrono::seconds(8)));
  spinUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(stage.lan->lanPeerNotifyCount.state(), before + 1);
  EXPECT_EQ(neighbour.lan->lanPeerNotifyCount.state(), 0);

  // The laptop switches Wi-Fi sync off: it leaves the tablet's list, and its server stops.
  core::runUntilComplete(stage.lan->setLanAudioSyncEnabled(false));
  EXPECT_EQ(stage.lan->lanSyncServiceProvider.state(), nullptr);
  ASSERT_TRUE(spinUntil([&] { return tablet.lan->lanPeersProvider.state().empty(); }));
  // The sync itself completes; it is the result that carries the error, since a run with an empty
  // peer list ends before it sends a request.
  ASSERT_TRUE(tablet.sync());
  EXPECT_EQ(tablet.lan->lanSyncClient.state().result->error, "no-peer");
}

TEST_F(TwoDevices, InTheAlwaysModeAPeerThatAppearsIsSyncedWithoutAsking) {
  const fs::path take = stage.root / "audio" / "take.mp3";
  putFile(take, "a take");
  stage.setSongs({audioSong("s1", take.string())});
  tablet.setSongs({audioSong("s1", "/nowhere/take.mp3")});
  stage.signIn("user-1", 5);
  tablet.signIn("user-1", 5);
  core::runUntilComplete(tablet.lan->start());
  // The mode is set while the tablet is still alone. The laptop starts afterwards, so its
  // appearance is what triggers the copy, and no banner may be shown for it.
  core::runUntilComplete(tablet.lan->setLanSyncAutoMode(LanSyncAutoMode::always));
  core::runUntilComplete(stage.lan->start());
  ASSERT_TRUE(spinUntil([&] { return tablet.lan->lanSyncedPathProvider("s1").has_value(); }));
  EXPECT_TRUE(tablet.banners.empty());
  EXPECT_EQ(fileText(*tablet.lan->lanSyncedPathProvider("s1")), "a take");
}

TEST_F(TwoDevices, TheLinkedAudioFlowSwitchesWifiSyncOnWaitsForThePeerAndFetches) {
  const fs::path take = stage.root / "audio" / "take.mp3";
  putFile(take, "a take");
  stage.setSongs({audioSong("s1", take.string())});
  tablet.setSongs({audioSong("s1", "/nowhere/take.mp3")});
  stage.signIn("user-1", 5);
  tablet.signIn("user-1", 5);
  core::runUntilComplete(stage.lan->start());
  core::runUntilComplete(tablet.lan->start());
  // Starting first and then switching off gives the flow its real starting point: an assembly that
  // is set up but has no service.
  core::runUntilComplete(tablet.lan->setLanAudioSyncEnabled(false));
  ASSERT_EQ(tablet.lan->lanSyncServiceProvider.state(), nullptr);
  bool done = false;
  // The assembly and the flag are parameters, not captures: the closure is a temporary that is
  // gone while the coroutine may still be suspended, whereas its parameters live in the
  // coroutine's frame. The checks inside use EXPECT because ASSERT contains a plain return, which
  // a coroutine may not have.
  core::spawn([](LanSync& lan, bool& done) -> core::Task<void> {
    co_await lan.switchOnAndFindPeer();
    EXPECT_FALSE(lan.lanPeersProvider.state().empty());
    co_await lan.syncNow();
    done = true;
  }(*tablet.lan, done), "flow", "test");
  ASSERT_TRUE(spinUntil([&] { return done; }));
  EXPECT_TRUE(tablet.lan->lanSyncEnabledProvider.state());
  ASSERT_TRUE(tablet.lan->lanSyncedPathProvider("s1"));
  EXPECT_EQ(fileText(*tablet.lan->lanSyncedPathProvider("s1")), "a take");
}

TEST_F(TwoDevices, SignedOutOrWithoutItsKeyNothingRuns) {
  auto console = std::make_shared<diagnostics::testing::RecordingConsole>();
  core::Container::global().override<diagnostics::DebugConsole>(console);
  const auto level = diagnostics::currentDebugLogLevel();
  diagnostics::setDebugLogLevel(diagnostics::DebugLogLevel::advanced);
  startBoth();
  EXPECT_FALSE(stage.lan->lanSyncActiveProvider.state());
  EXPECT_EQ(stage.lan->lanSyncServiceProvider.state(), nullptr);
  EXPECT_TRUE(stage.lan->lanPeersProvider.state().empty());
  // Being signed in is enough to make sync active, but the service also needs the key. Setting the
  // two one after the other shows both stages.
  stage.user.set(cloud::AuthUser{"user-1", "a@example.org"});
  EXPECT_TRUE(stage.lan->lanSyncActiveProvider.state());
  EXPECT_EQ(stage.lan->lanSyncServiceProvider.state(), nullptr);  // the data key is still locked
  EXPECT_TRUE(console->contains("server waits for the data key"));
  stage.auth.set(std::make_shared<const LanAuth>(deriveLanKey(SecretKey(Bytes(32, 5)), "user-1"), core::clock().shared_from_this()));
  ASSERT_TRUE(spinUntil([&] { return stage.lan->lanSyncServiceProvider.state() != nullptr; }));
  // What the server and the service were built from: this installation's id and the index.
  EXPECT_EQ(stage.lan->lanDeviceIdProvider.state(), "device-stage");
  EXPECT_NE(stage.lan->lanFileIndexProvider.state(), nullptr);
  // With the service present and nobody listed, the error is "no-peer"; a run without a service
  // reports "no-client", as the test of the blocked store root shows.
  core::runUntilComplete(stage.lan->syncNow());
  EXPECT_EQ(stage.lan->lanSyncClient.state().result->error, "no-peer");
  diagnostics::setDebugLogLevel(level);
}

// Without the installation's id nothing is announced: no server and no service, the store open.
TEST(LanSyncDeviceId, UnreadableItKeepsTheServerAndTheServiceAway) {
  // The process id in the name keeps test programs that run at the same time out of each other's
  // folder.
  const fs::path root = fs::temp_directory_path() / ("lan-device-id-" + std::to_string(::getpid()));
  MdnsNetwork net;
  core::Notifier<bool> usable{true};
  core::Notifier<std::optional<cloud::AuthUser>> user{cloud::AuthUser{"user-1", "a@example.org"}};
  core::Notifier<std::shared_ptr<const LanAuth>> auth{
      std::make_shared<const LanAuth>(deriveLanKey(SecretKey(Bytes(32, 5)), "user-1"), core::clock().shared_from_this())};
  LanSyncEnvironment env;
  env.browser = std::make_shared<NetBrowser>(&net);
  env.registrar = std::make_shared<NetRegistrar>(&net);
  env.libraryFolder = root / "library";
  env.appData = root / "app";
  env.bindAddress = "127.0.0.1";
  env.accountUsable = &usable;
  env.currentUser = &user;
  env.auth = &auth;
  // The unreachable co_return is needed: it makes the lambda a coroutine, so that the exception is
  // raised in the task's body and not by the call that creates the task.
  env.deviceId = []() -> core::Task<std::string> { throw std::runtime_error("the device table is locked"); co_return ""; };
  {
    // The block ends the assembly before the folder is removed. The notifiers are declared further
    // out because the environment holds plain pointers to them.
    LanSync lan(std::move(env));
    core::runUntilComplete(lan.start());
    spinUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(lan.lanSyncActiveProvider.state());
    EXPECT_EQ(lan.lanDeviceIdProvider.state(), std::nullopt);
    EXPECT_EQ(lan.lanSyncedFileStoreProvider.state().phase, LanStoreStatus::Phase::ready);
    EXPECT_NE(lan.lanFileIndexProvider.state(), nullptr);
    EXPECT_EQ(lan.lanSyncServerProvider.state().phase, LanServerStatus::Phase::none);
    EXPECT_EQ(lan.lanSyncServiceProvider.state(), nullptr);
  }
  fs::remove_all(root);
}

TEST_F(TwoDevices, AStoreRootThatIsAPlainFileKeepsTheServiceAwayUntilItIsUsable) {
  // The file occupies the path where the store wants its folder, and it has to be there before
  // start, which opens the store.
  putFile(stage.root / "library" / kSyncedAudioFolder, "in the way");
  stage.signIn("user-1", 5);
  core::runUntilComplete(stage.lan->start());
  EXPECT_EQ(stage.lan->lanSyncedFileStoreProvider.state().phase, LanStoreStatus::Phase::failed);
  EXPECT_EQ(stage.lan->lanSyncedFileStoreProvider.state().problem, LanSyncStorageProblem::rootOccupied);
  EXPECT_EQ(stage.lan->lanSyncServiceProvider.state(), nullptr);
  core::runUntilComplete(stage.lan->syncNow());
  EXPECT_EQ(stage.lan->lanSyncClient.state().result->error, "no-client");
}

TEST(LanSyncTexts, SignatureNamesAndSizes) {
  database::Song sheet = sheetSong("s2", "h2", 1);
  // A song contributes its id, audio path and sheet hash, divided by bars and closed by a
  // semicolon; a part it lacks stays empty, as in "s2||h2;".
  EXPECT_EQ(lanLibrarySignature({audioSong("s1", "a1"), sheet}), "s1|a1|;s2||h2;");
  // One memo object is asked three times, with a changed path and then a shorter list, so a
  // remembered piece that outlived its song would show.
  LanLibrarySignature memo;
  EXPECT_EQ(memo.of({audioSong("s1", "a1"), sheet}), "s1|a1|;s2||h2;");
  EXPECT_EQ(memo.of({audioSong("s1", "a2"), sheet}), "s1|a2|;s2||h2;");
  EXPECT_EQ(memo.of({sheet}), "s2||h2;");
  // The number in brackets is dropped at the end of a name, where service discovery adds it to
  // resolve a name conflict, but kept in the middle.
  EXPECT_EQ(lanPeerDisplayName("Studio Mac (2)"), "Studio Mac");
  EXPECT_EQ(lanPeerDisplayName("Mac (2) Studio"), "Mac (2) Studio");
  // 1572864 divided by 1048576 is 1.5.
  EXPECT_EQ(formatMiB(1572864), "1.5 MiB");
  EXPECT_EQ(formatMiB(0), "0.0 MiB");
  EXPECT_EQ(lanSyncAutoModeFromName(std::string("always")), LanSyncAutoMode::always);
  // An unknown name and a missing one both fall back to asking, so a damaged setting cannot start
  // copying unasked.
  EXPECT_EQ(lanSyncAutoModeFromName(std::string("sometimes")), LanSyncAutoMode::ask);
  EXPECT_EQ(lanSyncAutoModeFromName(std::nullopt), LanSyncAutoMode::ask);
  // A probe's decision: no manifest read is tried again; a manifest without wanted files is silent.
  const std::vector<std::pair<LanPendingProbe, LanSyncOfferDecision>> probes{
      {{0, 0}, LanSyncOfferDecision::retryLater}, {{3, 0}, LanSyncOfferDecision::retryLater},
      {{0, 1}, LanSyncOfferDecision::silent}, {{3, 1}, LanSyncOfferDecision::show}};
  for (const auto& [probe, decision] : probes) EXPECT_EQ(lanSyncOfferDecision(probe), decision) << probe.pending << "/" << probe.peersOk;
}

}  // namespace
}  // namespace qzv::lan_sync
