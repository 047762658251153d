// Reading the lighting documents tolerantly and writing them back.
#include "lighting/dmx_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/engine/unknown_column_registry.h"

namespace qzv::lighting {
namespace {

using core::Json;

DmxFixtureRow fixtureRow(std::string channelMap) {
  DmxFixtureRow row;
  row.id = "f1";
  row.name = "Wash";
  row.universe = 2;
  row.baseAddress = 510;
  row.channelCount = 7;
  row.channelMapJson = std::move(channelMap);
  return row;
}

DmxChaseRow chaseRow(std::string steps) {
  DmxChaseRow row;
  row.id = "c1";
  row.name = "Run";
  row.stepTimeMs = 500;
  row.loop = false;
  row.stepsJson = std::move(steps);
  return row;
}

DmxSceneRow sceneRow(std::string values) {
  DmxSceneRow row;
  row.id = "s1";
  row.name = "Look";
  row.valuesJson = std::move(values);
  return row;
}

TEST(DmxRecords, RolesByTheirJsonNames) {
  for (int i = 0; i < kDmxChannelRoleCount; ++i) {
    const auto role = static_cast<DmxChannelRole>(i);
    EXPECT_EQ(parseDmxChannelRole(std::string(jsonName(role))), role);
  }
  EXPECT_EQ(jsonName(DmxChannelRole::colorWheel), "color_wheel");
  EXPECT_EQ(parseDmxChannelRole(std::string("colorWheel")), DmxChannelRole::generic);
  EXPECT_EQ(parseDmxChannelRole(std::string("Red")), DmxChannelRole::generic);
  EXPECT_EQ(parseDmxChannelRole(std::nullopt), DmxChannelRole::generic);
}

// Channel objects that are written back exactly as stored while nothing is edited.
TEST(DmxRecords, ChannelObjectsRoundTrip) {
  const char* cases[] = {
      R"({"offset":0,"role":"dimmer"})",
      R"({"offset":2,"role":"laser","x":[1]})",             // an unknown role and an extra key
      R"({"offset":1,"role":"colorWheel"})",                // a role in another spelling
      R"({"offset":1,"role":"color_wheel","default":300})",  // a default out of range
      R"({"offset":3.5,"role":"red","label":7})",           // a fraction and a label of another type
      R"({"offset":0,"role":"red","label":"Front","default":12})",
  };
  for (const char* text : cases) {
    const auto channel = DmxChannel::fromJson(Json::parse(text));
    EXPECT_EQ(core::encodeJsonText(channel.toJson()), text);
  }
}

TEST(DmxRecords, ChannelReadingAndEdits) {
  auto unknown = DmxChannel::fromJson(Json::parse(R"({"offset":2,"role":"laser","x":1})"));
  EXPECT_EQ(unknown.offset, 2);
  EXPECT_EQ(unknown.role, DmxChannelRole::generic);
  EXPECT_EQ(unknown.extraKeys.size(), 1u);
  EXPECT_EQ(core::encodeJsonText(unknown.copyWith(DmxChannelRole::red).toJson()),
            R"({"offset":2,"role":"red","x":1})");

  auto wheel = DmxChannel::fromJson(Json::parse(R"({"offset":0,"role":"color_wheel","default":300})"));
  EXPECT_EQ(wheel.role, DmxChannelRole::colorWheel);
  EXPECT_EQ(wheel.defaultLevel, 255);
  EXPECT_EQ(core::encodeJsonText(wheel.copyWith(std::nullopt, std::nullopt, 40).toJson()),
            R"({"offset":0,"role":"color_wheel","default":40})");

  auto blank = DmxChannel::fromJson(Json::parse(R"({"offset":0,"role":"red","label":"   "})"));
  EXPECT_FALSE(blank.label);
  EXPECT_EQ(core::encodeJsonText(blank.toJson()), R"({"offset":0,"role":"red"})");

  auto labelled = DmxChannel::fromJson(Json::parse(R"({"offset":0,"role":"red","label":5})"));
  EXPECT_EQ(core::encodeJsonText(labelled.copyWith(std::nullopt, std::nullopt, std::nullopt, true).toJson()),
            R"({"offset":0,"role":"red"})");
}

TEST(DmxRecords, FixtureChannelMaps) {
  auto fixture = fixtureFromRow(fixtureRow(R"([{"offset":0,"role":"dimmer"},5,{"offset":1,"role":"red"},null])"));
  EXPECT_EQ(fixture.universe, 2);
  EXPECT_EQ(fixture.baseAddress, 510);  // taken as stored
  ASSERT_EQ(fixture.channels.size(), 2u);
  EXPECT_EQ(fixture.unreadableChannelItems.size(), 2u);
  EXPECT_FALSE(fixture.channelMapUnreadable);
  EXPECT_EQ(encodeChannelMap(fixture.channels, fixture.unreadableChannelItems),
            R"([{"offset":0,"role":"dimmer"},{"offset":1,"role":"red"},5,null])");

  for (const char* blank : {"", "  \n"}) {
    auto f = fixtureFromRow(fixtureRow(blank));
    EXPECT_TRUE(f.channels.empty());
    EXPECT_FALSE(f.channelMapUnreadable);
  }
  EXPECT_EQ(encodeChannelMap({}, {}), "[]");
}

TEST(DmxRecords, UnreadableShapesAreReportedOncePerColumn) {
  auto& registry = cloud::UnknownColumnRegistry::instance();
  std::vector<cloud::UnknownColumnRegistry::Snapshot> published;
  const int handle = registry.listen([&](const auto& s) { published.push_back(s); });
  for (const char* text : {"{}", "not json", "{}"}) EXPECT_TRUE(fixtureFromRow(fixtureRow(text)).channelMapUnreadable);
  EXPECT_TRUE(sceneFromRow(sceneRow("[1]")).valuesUnreadable);
  EXPECT_TRUE(chaseFromRow(chaseRow("{\"a\":1}")).stepsUnreadable);
  registry.unlisten(handle);
  // Each column once, whatever the number of rows.
  ASSERT_EQ(published.size(), 3u);
  const auto shapes = registry.snapshot().unreadableShapes;
  for (auto key : {kChannelMapShape, kSceneValuesShape, kChaseStepsShape}) EXPECT_TRUE(shapes.count(std::string(key)));
  EXPECT_FALSE(noteUnreadableDmxShape(kChannelMapShape, false));
}

TEST(DmxRecords, ChaseSteps) {
  const std::string text = R"([{"scene_id":"a"},5,{"scene_id":"b","step_ms":250.7,"z":true}])";
  auto chase = chaseFromRow(chaseRow(text));
  EXPECT_FALSE(chase.loop);
  ASSERT_EQ(chase.steps.size(), 2u);
  EXPECT_EQ(chase.steps[1].stepMs, std::optional<std::int64_t>(250));
  EXPECT_EQ(encodeChaseSteps(chase.steps, chase.unreadableStepItems),
            R"([{"scene_id":"a"},{"scene_id":"b","step_ms":250.7,"z":true},5])");

  auto edited = chase.steps[1].copyWith(std::nullopt, std::int64_t{300}, std::int64_t{100});
  EXPECT_EQ(core::encodeJsonText(edited.toJson()), R"({"scene_id":"b","step_ms":300,"fade_ms":100,"z":true})");
  auto cleared = chase.steps[1].copyWith(std::nullopt, std::nullopt, std::nullopt, true);
  EXPECT_EQ(core::encodeJsonText(cleared.toJson()), R"({"scene_id":"b","z":true})");
  EXPECT_EQ(DmxChaseStep::fromJson(Json::parse(R"({"scene_id":3})")).sceneId, "");
}

TEST(DmxRecords, SceneValues) {
  const std::string text = R"({"f1":{"0":255,"1":0,"2":300,"x":9,"3":12.5},"f2":7})";
  auto scene = sceneFromRow(sceneRow(text));
  EXPECT_EQ(scene.values.at("f1"), (std::map<std::int64_t, int>{{0, 255}, {2, 255}, {3, 12}}));
  EXPECT_FALSE(scene.values.count("f2"));
  EXPECT_EQ(core::encodeJsonText(scene.unreadableValues.at("f1")), R"({"x":9})");
  EXPECT_EQ(core::encodeJsonText(scene.unreadableValues.at("f2")), "7");

  // Unedited, stored numbers out of range or with fractions go back as stored; level 0 is gone.
  EXPECT_EQ(encodeSceneValues(scene), R"({"f1":{"0":255,"2":300,"3":12.5,"x":9},"f2":7})");
  // An edited level writes the new level; 0 removes it.
  scene.values["f1"][2] = 128;
  scene.values["f1"][3] = 0;
  EXPECT_EQ(encodeSceneValues(scene), R"({"f1":{"0":255,"2":128,"x":9},"f2":7})");
  // A fixture that gets levels where a non-object was kept writes its levels.
  scene.values["f2"][0] = 10;
  EXPECT_EQ(encodeSceneValues(scene), R"({"f1":{"0":255,"2":128,"x":9},"f2":{"0":10}})");

  EXPECT_EQ(encodeSceneValues(sceneFromRow(sceneRow(""))), "{}");
  EXPECT_EQ(encodeSceneValues(sceneFromRow(sceneRow(R"({"f1":{"0":0}})"))), "{}");
}

}  // namespace
}  // namespace qzv::lighting
