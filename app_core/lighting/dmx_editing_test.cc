// The lighting page's and editors' rules, the writes on a real library, and the connection test.
#include "lighting/dmx_editing.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/fake_clock.h"
#include "database/test_library.h"
#include "lighting/dmx_engine.h"
#include "lighting/dmx_library.h"
#include "lighting/testing/artnet_peers.h"
#include "lighting/testing/library_settle.h"

namespace qzv::lighting {
namespace {

using core::runUntilComplete;
using namespace std::chrono_literals;

// The display name is "F " plus the id, which is the text the conflict checks further down expect
// back.
DmxFixture rigFixture(std::string id, std::int64_t universe, std::int64_t base, std::int64_t count) {
  DmxFixture f;
  f.id = id;
  f.name = "F " + id;
  f.universe = universe;
  f.baseAddress = base;
  f.channelCount = count;
  return f;
}

// Sets offset and role alone; the other members keep their defaults, so the JSON expected below
// holds only those two keys.
DmxChannel mapChannel(std::int64_t offset, DmxChannelRole role = DmxChannelRole::generic) {
  DmxChannel c;
  c.offset = offset;
  c.role = role;
  return c;
}

TEST(DmxEditing, UniqueNamesIgnoreCaseAndBlanks) {
  // "new chase 2 " counts as taken once case and the trailing blank are ignored, so the search
  // moves past 2 and ends at 3.
  EXPECT_EQ(uniqueDmxName("New chase", {"New chase", "new chase 2 "}), "New chase 3");
  EXPECT_EQ(uniqueDmxName("New scene", {"  New scene  "}), "New scene 2");
  EXPECT_EQ(uniqueDmxName("New fixture", {"Par"}), "New fixture");
  EXPECT_EQ(uniqueDmxName("New fixture", {}), "New fixture");
}

TEST(DmxEditing, FreeAddressesAndConflicts) {
  const std::vector<DmxFixture> rig{rigFixture("a", 1, 1, 10), rigFixture("b", 1, 20, 10)};
  // Fixture a covers 1 to 10 and b covers 20 to 29, which leaves the gap 11 to 19. Five channels
  // fit there, while the twelve of the next check do not and go behind b at 30.
  EXPECT_EQ(findFreeAddress(rig, 5), (DmxAddress{1, 11}));
  EXPECT_EQ(findFreeAddress(rig, 12), (DmxAddress{1, 30}));
  EXPECT_EQ(findFreeAddress({}, 3), (DmxAddress{1, 1}));
  // An exact fit: a ends at 3 and b starts at 7, so 4 to 6 holds the three channels with nothing
  // to spare.
  EXPECT_EQ(findFreeAddress({rigFixture("a", 1, 1, 3), rigFixture("b", 1, 7, 3)}, 3), (DmxAddress{1, 4}));
  const std::vector<DmxFixture> fullOne{rigFixture("a", 1, 1, 512)};
  EXPECT_EQ(findFreeAddress(fullOne, 3), (DmxAddress{2, 1}));
  // Both universes full: no range at all rather than an address that overlaps.
  EXPECT_EQ(findFreeAddress({rigFixture("a", 1, 1, 512), rigFixture("b", 2, 1, 512)}, 3), std::nullopt);
  EXPECT_EQ(findFreeAddressFor(rigFixture("a", 1, 1, 512), fullOne), (DmxAddress{1, 1}));  // itself does not count

  // On universe 2, x covers 1 to 8 and y covers 5 to 12, so they share 5 to 8. z has the same
  // addresses as x but on universe 1, so it conflicts with neither.
  const std::vector<DmxFixture> two{rigFixture("x", 2, 1, 8), rigFixture("y", 2, 5, 8), rigFixture("z", 1, 1, 8)};
  EXPECT_EQ(findAddressConflict(two[0], two), "F y");
  EXPECT_EQ(findAddressConflict(two[1], two), "F x");
  EXPECT_EQ(findAddressConflict(two[2], two), std::nullopt);
  // The last slot is base + count − 1: 510 + 4 − 1 = 513 runs over, while 510 + 3 − 1 = 512 just
  // fits.
  EXPECT_TRUE(channelsOverflow(rigFixture("o", 1, 510, 4)));
  EXPECT_FALSE(channelsOverflow(rigFixture("o", 1, 510, 3)));
}

TEST(DmxEditing, ChannelTableAndCountChanges) {
  auto f = rigFixture("f", 1, 1, 8);
  // The map has gaps, an entry beyond the count of 8 (offset 12) and two entries at offset 7, with
  // the blue one stored last, so that it is the one shown.
  f.channels = {mapChannel(0), mapChannel(4), mapChannel(7), mapChannel(12, DmxChannelRole::red), mapChannel(7, DmxChannelRole::blue)};
  const auto table = channelTable(f);
  ASSERT_EQ(table.shown.size(), 8u);
  EXPECT_EQ(table.shown[7].role, DmxChannelRole::blue);  // the last of two sharing an offset
  ASSERT_EQ(table.hidden.size(), 2u);  // both entries at offset 7 are kept
  // The hidden entries come as 12 and then 7, although the hidden 7 is stored before the 12. The
  // order matters because the hidden rows are written back after the shown ones.
  EXPECT_EQ(table.hidden[0].offset, 12);
  EXPECT_EQ(table.hidden[1].offset, 7);
  EXPECT_EQ(table.hidden[1].role, DmxChannelRole::generic);

  // Going from 8 to 4 drops offsets 4 to 7, including both entries at 7. Offsets 1 to 3 had no
  // entry and are filled with generic ones, and 12 stays because it was already outside the old
  // range.
  const auto fewer = channelCountChange(f, 4);
  EXPECT_EQ(fewer.channelCount.value(), 4);
  EXPECT_EQ(fewer.channelMapJson.value(),
            R"([{"offset":0,"role":"generic"},{"offset":1,"role":"generic"},{"offset":2,"role":"generic"},)"
            R"({"offset":3,"role":"generic"},{"offset":12,"role":"red"}])");
  EXPECT_EQ(channelCountChange(f, 100).channelCount.value(), 64);
  EXPECT_EQ(channelCountChange(f, 0).channelCount.value(), 1);
  // With an unreadable map the change must carry the count alone; writing a map here would replace
  // stored text that could not be parsed.
  f.channelMapUnreadable = true;
  EXPECT_FALSE(channelCountChange(f, 4).channelMapJson.present());

  auto g = rigFixture("g", 1, 1, 3);
  g.channels = {mapChannel(0, DmxChannelRole::dimmer)};
  // Row 2 is changed while row 1 has no stored entry, so the written map also gains a generic
  // entry for offset 1.
  EXPECT_EQ(channelMapWithRow(g, 2, mapChannel(2, DmxChannelRole::red)),
            R"([{"offset":0,"role":"dimmer"},{"offset":1,"role":"generic"},{"offset":2,"role":"red"}])");

  EXPECT_EQ(parseWholeNumber(" 42 "), 42);
  EXPECT_EQ(parseWholeNumber("-4"), -4);
  EXPECT_EQ(parseWholeNumber("abc"), std::nullopt);
  EXPECT_EQ(parseWholeNumber(""), std::nullopt);
  EXPECT_EQ(parseWholeNumber("1.5"), std::nullopt);
}

TEST(DmxEditing, SceneLevelsAndStepOrder) {
  DmxScene s;
  s.values["f"] = {{0, 10}};
  // The requested 300 is held to 255, the highest value of a DMX slot.
  const auto raised = withSceneLevel(s, "f", 1, 300);
  EXPECT_EQ(raised.values.at("f").at(1), 255);
  // The inner call removes the only level of "f" and with it the fixture's entry. The outer call
  // sets level 0 on the unknown "g", which must not leave an empty entry behind.
  const auto cleared = withSceneLevel(withSceneLevel(s, "f", 0, 0), "g", 3, 0);
  EXPECT_TRUE(cleared.values.empty());
  EXPECT_EQ(encodeSceneValues(cleared), "{}");

  auto step = [](std::string id) {
    DmxChaseStep st;
    st.sceneId = std::move(id);
    return st;
  };
  auto ids = [](const std::vector<DmxChaseStep>& steps) {
    std::string out;
    for (const auto& st : steps) out += st.sceneId;
    return out;
  };
  const std::vector<DmxChaseStep> abc{step("A"), step("B"), step("C")};
  // The target 3 is counted with A still in the list, so it means "after C". Once A is taken out,
  // its real insertion index is 2.
  EXPECT_EQ(ids(reorderedSteps(abc, 0, 3)), "BCA");
  EXPECT_EQ(ids(reorderedSteps(abc, 2, 0)), "CAB");
  EXPECT_EQ(ids(reorderedSteps(abc, 1, 1)), "ABC");
}

TEST(DmxEditing, OutputPanelTargetRowAndAddressFont) {
  // Port label 40, "65535" 38, full address 100, address label 50.
  EXPECT_EQ(artNetTargetLayout(std::nullopt, 40, 38, 100, 50), (ArtNetTargetLayout{false, 60}));
  // 170 − 6 − 60 leaves 104, exactly the 100 of the full address plus 4, so the fields still stand
  // side by side. One unit less, in the next check, stacks them.
  EXPECT_EQ(artNetTargetLayout(170, 40, 38, 100, 50), (ArtNetTargetLayout{false, 60}));  // 104 left
  EXPECT_EQ(artNetTargetLayout(169, 40, 38, 100, 50), (ArtNetTargetLayout{true, 60}));
  // The port label of 80 is wider than both the minimum of 60 and 38 + 4 = 42, so it sets the
  // column width.
  EXPECT_EQ(artNetTargetLayout(300, 80, 38, 100, 50).portColumnWidth, 80);
  auto proportional = [](double pt) { return pt * 10; };  // 120 wide at 12 pt
  // 124 less 4 leaves 120, exactly the text's width at 12 pt, so nothing is shrunk.
  EXPECT_EQ(fittedAddressFontSize(proportional, 124), 12);
  // A field of 100 leaves 96 for the text, which this measure reaches at 9.6 pt. The checks bound
  // the result instead of fixing it, as the size goes down in steps.
  const double shrunk = fittedAddressFontSize(proportional, 100);
  EXPECT_LE(proportional(shrunk), 96);
  EXPECT_GE(shrunk, 7.2);
  // Only 16 units are left, which would need 1.6 pt; the lower limit wins even though the text is
  // then 72 wide.
  EXPECT_EQ(fittedAddressFontSize(proportional, 20), 7.2);  // never below
}

class DmxEditingLibraryTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    TempLibraryTest::SetUp();
    library = std::make_unique<DmxLibrary>(*db_);
    settle();
  }
  // The library was built on *db_, so it has to go before the base class takes the database down.
  void TearDown() override {
    library.reset();
    TempLibraryTest::TearDown();
  }
  void settle() { testing::settleLibrary(*db_); }
  // The payload of the newest outbox entry. The outbox must not be empty, so call it after a
  // write.
  std::string lastPayload() { return outbox().back().payload; }

  std::unique_ptr<DmxLibrary> library;
  DmxSelectionNotifier selection;
};

TEST_F(DmxEditingLibraryTest, NewRowsGetUniqueNamesAFreeAddressAndTheSelection) {
  // The library is settled after each insert because the next row's name and address are worked
  // out from the fixtures it has delivered. The first row takes addresses 1 to 3, which puts the
  // second at 4.
  const auto first = runUntilComplete(createDmxRow(*library, selection, DmxSelectionKind::fixture, "New fixture"));
  settle();
  const auto second = runUntilComplete(createDmxRow(*library, selection, DmxSelectionKind::fixture, "New fixture"));
  settle();
  EXPECT_EQ(selection.state(), (DmxSelection{DmxSelectionKind::fixture, second}));
  const auto& fixtures = *library->fixtures().state();
  ASSERT_EQ(fixtures.size(), 2u);
  EXPECT_EQ(fixtures[1].name, "New fixture 2");
  EXPECT_EQ(fixtures[1].baseAddress, 4);
  EXPECT_EQ(fixtures[1].channelCount, 3);
  EXPECT_EQ(first.size(), 36u);  // a UUID

  const auto chase = runUntilComplete(createDmxRow(*library, selection, DmxSelectionKind::chase, "New chase"));
  settle();
  // Both sides are parsed before comparing, so the order of the keys does not matter here.
  EXPECT_EQ(nlohmann::json::parse(lastPayload()),
            nlohmann::json::parse(R"({"id":")" + chase +
                                  R"(","name":"New chase","step_time_ms":500,"steps_json":"[]","sync_status":"pending"})"));

  // Deleting another row keeps the selection; deleting the selected one clears it.
  EXPECT_TRUE(runUntilComplete(deleteDmxRow(*library, selection, DmxSelectionKind::fixture, first)));
  EXPECT_EQ(selection.state()->id, chase);
  EXPECT_TRUE(runUntilComplete(deleteDmxRow(*library, selection, DmxSelectionKind::chase, chase)));
  EXPECT_EQ(selection.state(), std::nullopt);
  // The row is already deleted, so the second delete finds no live row and reports false.
  EXPECT_FALSE(runUntilComplete(deleteDmxRow(*library, selection, DmxSelectionKind::chase, chase)));
}

TEST_F(DmxEditingLibraryTest, ARenameCarriesIdNameAndSyncStatusOnly) {
  const auto id = runUntilComplete(createDmxRow(*library, selection, DmxSelectionKind::scene, "New scene"));
  DmxRecordEdits edits{DmxDao(*db_)};
  // Just the name is set. The payload is compared as exact text, so an additional column in the
  // update would fail the test.
  DmxScenesCompanion v;
  v.name = std::string("Warm");
  runUntilComplete(edits.saveSceneChange(id, v));
  EXPECT_EQ(lastPayload(), R"({"id":")" + id + R"(","name":"Warm","sync_status":"pending"})");
}

TEST_F(DmxEditingLibraryTest, EditsMadeBeforeTheFirstComesBackAreAllKept) {
  const auto sceneId = runUntilComplete(createDmxRow(*library, selection, DmxSelectionKind::scene, "New scene"));
  const auto chaseId = runUntilComplete(createDmxRow(*library, selection, DmxSelectionKind::chase, "New chase"));
  settle();
  // Copies taken before the edits: both edits of a pair get the same old record, as an editor
  // would pass it before the database has answered.
  const DmxScene scene = *dmxSceneById(*library, sceneId);
  const DmxChase chase = *dmxChaseById(*library, chaseId);
  DmxRecordEdits edits{DmxDao(*db_)};
  // Two slider steps and two step edits, each started before the earlier one is stored.
  auto a = edits.storeSceneLevel(scene, "f1", 0, 10);
  auto b = edits.storeSceneLevel(scene, "f1", 1, 20);
  // The id is captured by value because the edit may run after append has returned.
  auto append = [](std::string id) {
    return [id](std::vector<DmxChaseStep> steps) {
      DmxChaseStep st;
      st.sceneId = id;
      steps.push_back(st);
      return steps;
    };
  };
  core::spawn(std::move(a));
  core::spawn(std::move(b));
  core::spawn(edits.storeChaseSteps(chase, append("s1")));
  core::spawn(edits.storeChaseSteps(chase, append("s2")));
  settle();
  EXPECT_EQ(dmxSceneById(*library, sceneId)->values.at("f1"), (std::map<std::int64_t, int>{{0, 10}, {1, 20}}));
  EXPECT_EQ(dmxChaseById(*library, chaseId)->steps.size(), 2u);

  // Once they are stored, the next edit starts from the delivered record again.
  const DmxScene stored = *dmxSceneById(*library, sceneId);
  // Built from the delivered record, removing offset 0 must leave offset 1 alone. An outdated
  // pending document would show up here as a wrong map.
  runUntilComplete(edits.storeSceneLevel(stored, "f1", 0, 0));
  settle();
  EXPECT_EQ(dmxSceneById(*library, sceneId)->values.at("f1"), (std::map<std::int64_t, int>{{1, 20}}));
}

class ConnectionTestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Under a fake clock automatic pacing picks no output thread, and the tests never call
    // start(), so the recorded frames come from the connection test itself.
    clock = &core::installFakeClock();
    sink = std::make_shared<testing::RecordingSink>();
    engine = std::make_shared<DmxEngine>(sink, *clock);
  }
  core::FakeClock* clock = nullptr;
  std::shared_ptr<testing::RecordingSink> sink;
  std::shared_ptr<DmxEngine> engine;
};

TEST_F(ConnectionTestTest, LightsTheFirstThreeChannelsForASecondThenBlacksOut) {
  engine->setOutputEnabled(false);  // the test sends anyway
  DmxChase c;
  c.id = "c";
  engine->setLibrary({}, {});
  runUntilComplete(runArtNetConnectionTest(engine));
  // Two frames at full, one for each universe, and then two of the blackout. The sink's universe
  // numbers start at 0 while the engine's start at 1.
  ASSERT_EQ(sink->sent.size(), 4u);
  EXPECT_EQ(sink->sent[0].first, 0);
  EXPECT_EQ(sink->sent[1].first, 1);
  EXPECT_EQ((std::array<int, 4>{sink->sent[1].second[0], sink->sent[1].second[1], sink->sent[1].second[2],
                                sink->sent[1].second[3]}),
            (std::array<int, 4>{255, 255, 255, 0}));
  EXPECT_EQ(sink->sent[2].second, DmxFrame{});  // the blackout after 1 s
  EXPECT_EQ(sink->sent[3].second, DmxFrame{});
}

// The sink records the attempt even though it fails. The count of 1 shows that the error on the
// first universe kept the second from being tried.
TEST_F(ConnectionTestTest, AFailedSendEndsTheTestWithoutABlackout) {
  sink->failing = true;
  EXPECT_THROW(runUntilComplete(runArtNetConnectionTest(engine)), std::runtime_error);
  EXPECT_EQ(sink->sent.size(), 1u);
  // Goes well past the 1 s after which a blackout would have been sent.
  clock->advance(2000ms);
  EXPECT_EQ(sink->sent.size(), 1u);
  EXPECT_EQ(engine->universe(1).current[0], 255);  // no blackout scheduled
}

}  // namespace
}  // namespace qzv::lighting
