// The engine provider on a real library and a UDP listener on loopback: it follows the feature
// toggle, the settings and the library, and a rebuilt engine's first frame comes after the old
// engine's blackout.
#include "lighting/dmx_engine_provider.h"

#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/fake_clock.h"
#include "database/test_library.h"
#include "lighting/dmx_library.h"
#include "lighting/testing/artnet_peers.h"
#include "lighting/testing/library_settle.h"
#include "setlists/setlist_run.h"

namespace qzv::lighting {
namespace {

using core::runUntilComplete;
using namespace std::chrono_literals;

// Runs the engine provider against a temporary library, a fake clock and a loopback listener, and
// judges it by the datagrams that arrive. SetUp stores one fixture and one scene; a test then
// builds its provider, with the destination already in the settings holder. Toggle changes are
// asynchronous, so a test waits for the set and then for settled() before it looks at current().
// The last test builds the provider in the global container instead and leaves the member empty.
class DmxEngineProviderTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    TempLibraryTest::SetUp();
    clock = &core::installFakeClock();
    toggle = std::make_unique<settings::PersistedFlag>(settings::flagkeys::kDmxEnabled, false);
    settingsHolder = std::make_unique<settings::ArtNetOutputSettingsHolder>();
    library = std::make_unique<DmxLibrary>(*db_);
    DmxFixturesCompanion f;
    f.id = std::string("f1");
    f.name = std::string("Par");
    f.universe = std::int64_t{1};
    f.baseAddress = std::int64_t{1};
    f.channelCount = std::int64_t{2};
    f.channelMapJson = std::string("[]");
    runUntilComplete(library->dao().insertFixtureRow(f));
    DmxScenesCompanion s;
    s.id = std::string("s1");
    s.name = std::string("Warm");
    // Offsets count from the fixture's base address, starting at zero: base 1 with offset 0 is the
    // universe's first slot, so a frame of this scene carries 200 there.
    s.valuesJson = std::string(R"({"f1":{"0":200,"1":17}})");
    s.fadeInMs = std::int64_t{0};
    runUntilComplete(library->dao().insertSceneRow(s));
    // The scene lookup finds nothing until the watched rows have been delivered to the library's
    // lists.
    settle();
  }
  void TearDown() override {
    // The provider was built on references to the toggle, the settings holder and the library, so
    // its shutdown has to finish before they are reset.
    if (provider) runUntilComplete(provider->shutDown());
    provider.reset();
    library.reset();
    settingsHolder.reset();
    toggle.reset();
    TempLibraryTest::TearDown();
  }
  void settle() { testing::settleLibrary(*db_); }
  void makeProvider(std::string destination) {
    settingsHolder->setValue({std::move(destination), listener.port(), true, 0});
    provider = std::make_unique<DmxEngineProvider>(
        *toggle, *settingsHolder, *library, stalled, [] { return std::make_shared<testing::FakeConnectivityProbe>(); },
        *clock);
  }
  // Sequence, Art-Net universe and first slot of every datagram waiting now.
  std::vector<std::array<int, 3>> drain() {
    std::vector<std::array<int, 3>> out;
    while (listener.pending()) {
      const auto d = listener.receive();
      // Fixed places in an ArtDmx packet: byte 12 is the sequence, byte 14 the low byte of the
      // universe, and the slots begin at byte 18, right after the header.
      out.push_back({d[12], d[14], d[18]});
    }
    return out;
  }

  core::FakeClock* clock = nullptr;
  testing::UdpListener listener;
  std::unique_ptr<settings::PersistedFlag> toggle;
  std::unique_ptr<settings::ArtNetOutputSettingsHolder> settingsHolder;
  DmxOutputStalled stalled;
  std::unique_ptr<DmxLibrary> library;
  std::unique_ptr<DmxEngineProvider> provider;
};

TEST_F(DmxEngineProviderTest, FollowsTheToggleAndBlacksOutTheOldEngineBeforeTheNewOneSends) {
  makeProvider("127.0.0.1");
  runUntilComplete(toggle->loaded());
  EXPECT_EQ(provider->current(), nullptr);
  runUntilComplete(toggle->set(true));
  runUntilComplete(provider->settled());
  ASSERT_NE(provider->current(), nullptr);
  auto scene = dmxSceneById(*library, "s1");
  ASSERT_TRUE(scene);
  provider->current()->showScene(*scene);
  clock->advance(23ms);
  auto frames = drain();
  ASSERT_FALSE(frames.empty());
  bool warm = false;
  // The fixture's universe 1 goes out as Art-Net universe 0.
  for (const auto& f : frames) warm |= f[1] == 0 && f[2] == 200;
  EXPECT_TRUE(warm);

  // Both changes are started before either is awaited, so the provider gets off and on back to
  // back.
  auto off = toggle->set(false);
  auto on = toggle->set(true);
  runUntilComplete(std::move(off));
  runUntilComplete(std::move(on));
  runUntilComplete(provider->settled());
  ASSERT_NE(provider->current(), nullptr);
  clock->advance(23ms);
  frames = drain();
  // Two universes times two frames: indexes 0 and 1 are the blackout, 2 and 3 the new engine's
  // first tick. Their order in the socket is what proves the hand-over.
  ASSERT_GE(frames.size(), 4u);
  // The old sender's blackout (sequence above 1, level 0) on both universes, then the new one's
  // first frames (sequence 1).
  EXPECT_GT(frames[0][0], 1);
  EXPECT_GT(frames[1][0], 1);
  EXPECT_EQ(frames[0][2], 0);
  EXPECT_EQ(frames[2][0], 1);
  EXPECT_EQ(frames[3][0], 1);
  EXPECT_FALSE(stalled.state());
}

TEST_F(DmxEngineProviderTest, AStoredDestinationThatIsNoAddressHoldsTheOutputAndShowsTheStall) {
  makeProvider("lights.local");
  runUntilComplete(toggle->set(true));
  runUntilComplete(provider->settled());
  clock->advance(100ms);
  EXPECT_TRUE(drain().empty());  // nothing sent anywhere
  EXPECT_TRUE(stalled.state());
  EXPECT_TRUE(provider->sender()->held());

  settingsHolder->setValue({"127.0.0.1", listener.port(), true, 0});  // a valid destination releases it
  // No scene has been shown, so the frames expected here must come without a change of level.
  clock->advance(1000ms);
  EXPECT_FALSE(drain().empty());
  EXPECT_FALSE(stalled.state());

  // TearDown calls shutDown() again on this provider, so a second call has to complete as well.
  runUntilComplete(provider->shutDown());  // teardown clears the flag and blacks out
  EXPECT_EQ(provider->current(), nullptr);
}

// The control action plays the active entry's cue of the selected set list, on the process's
// services.
TEST_F(DmxEngineProviderTest, TheCurrentEntrysCueIsPlayedOnTheEngine) {
  auto& c = core::Container::global();
  // Set before the provider is made, because the container's DmxLibrary takes its database from
  // the container.
  c.override<database::LibraryDatabase>(db_);
  c.override(std::make_shared<DmxEngineProvider>(
      c.get<settings::PersistedFlags>().flag(settings::flagkeys::kDmxEnabled), *settingsHolder, c.get<DmxLibrary>(),
      c.get<DmxOutputStalled>(), [] { return std::make_shared<testing::FakeConnectivityProbe>(); }, *clock));
  settingsHolder->setValue({"127.0.0.1", listener.port(), true, 0});
  auto& engines = c.get<DmxEngineProvider>();
  runUntilComplete(c.get<settings::PersistedFlags>().flag(settings::flagkeys::kDmxEnabled).set(true));
  runUntilComplete(engines.settled());
  ASSERT_NE(engines.current(), nullptr);

  runUntilComplete(db_->run([](database::Connection& conn) {
    database::SetlistsCompanion list;
    list.id = std::string("L");
    list.title = std::string("Gig");
    database::insert(conn, list);
    database::SetlistSongsCompanion entry;
    entry.id = std::string("e1");
    entry.setlistId = std::string("L");
    entry.songId = std::string("no-such-song");
    entry.position = std::int64_t{0};
    entry.dmxCueRef = std::string("scene:s1");
    database::insert(conn, entry);
  }));
  c.get<core::SelectedSetlistId>().set(std::string("L"));
  auto entries = c.get<setlists::SetlistEntries>().of("L");
  runUntilComplete(entries->first());
  // The cue's scene is looked up in the container's library, whose lists must be loaded too.
  settle();
  applyCurrentEntryCue();  // no active entry yet: nothing
  EXPECT_EQ(engines.current()->universe(1).target[0], 0);
  c.get<core::ActiveSetlistEntryId>().set(std::string("e1"));
  applyCurrentEntryCue();
  EXPECT_EQ(engines.current()->universe(1).target[0], 200);
  // TearDown shuts down just the member provider, which is empty here, and then resets the
  // settings holder this one refers to.
  runUntilComplete(engines.shutDown());
}

}  // namespace
}  // namespace qzv::lighting
