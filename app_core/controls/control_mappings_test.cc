// Tests of bindings of application actions to footswitch keys and MIDI messages, each stored as one
// element of a JSON list in a preference ("footswitch_mappings_json", "midi_mappings_json").
#include "controls/control_mappings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>

#include "core/container.h"
#include "core/preference_store.h"
#include "core/temp_home.h"
#include "controls/mapping_texts.h"
#include "l10n/app_localizations.h"
#include "settings/persisted_flag.h"

namespace qzv::controls {
namespace {

using nlohmann::json;

// Follows one record through reading, writing and reading again. The key code 4294969358 is above
// the 32-bit range and written as a fraction, so it checks both the wide integer and the
// conversion from a double.
TEST(ControlMappingsTest, FootswitchMappingsReadOlderFormsAndWriteTheShortForm) {
  auto m = FootswitchMapping::fromJson(json::parse(
      R"({"id": "f1", "physicalKeyId": 4294969358.0, "trigger": "longHold4s", "ctrl": "true", "shift": true, "action": "nextSong"})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->physicalKeyId, 4294969358);
  EXPECT_EQ(m->trigger, FootswitchTrigger::longHold);
  EXPECT_FALSE(m->ctrl);  // only the JSON boolean true counts
  // The text modifier "true" was read as off and is therefore left out, while the empty label is
  // still written.
  EXPECT_EQ(m->toJson().dump(),
            R"({"id":"f1","physicalKeyId":4294969358,"logicalKeyLabel":"","shift":true,"trigger":"longHold","action":"nextSong"})");
  // Equality covers all members, so a new field that toJson forgets shows up here once this record
  // gives it a value other than its default.
  EXPECT_EQ(FootswitchMapping::fromJson(json::parse(m->toJson().dump())), m);

  // Rejected records, among them one whose action is a command of the keyboard and the menu only.
  for (const char* rejected : {R"({"id": "f", "physicalKeyId": 1, "action": "PlayPause"})",
                               R"({"id": "f", "physicalKeyId": 1, "action": "print"})",
                               R"({"id": "f", "action": "stop"})", R"({"physicalKeyId": 1, "action": "stop"})",
                               R"({"id": "f", "physicalKeyId": "1", "action": "stop"})",
                               R"({"id": "f", "physicalKeyId": 1, "logicalKeyLabel": 5, "action": "stop"})"}) {
    // In order, the records fail for wrong letter case in the action, an action that is not
    // remote, a missing key code, a missing id, a key code stored as text, and a label that is a
    // number.
    EXPECT_EQ(FootswitchMapping::fromJson(json::parse(rejected)), std::nullopt) << rejected;
  }
  // An unknown trigger is tolerated where an unknown action is not: the binding survives as a
  // single press.
  EXPECT_EQ(FootswitchMapping::fromJson(json::parse(R"({"id": "f", "physicalKeyId": 1, "trigger": "triple", "action": "stop"})"))->trigger,
            FootswitchTrigger::single);
}

TEST(ControlMappingsTest, MidiMappingsReadDefaultsAndMatchMessages) {
  // The channel 10.7 is cut to 10, and the absent data2Value becomes 127, which is then written
  // out. No device is named, so messages without a device match too.
  auto m = MidiMapping::fromJson(json::parse(R"({"id": "m", "direction": "inbound", "messageType": "noteOn", "channel": 10.7, "data1": 60, "data2Match": 100, "action": "playPause"})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->channel, 10);
  EXPECT_EQ(m->data2Value, 127);
  EXPECT_EQ(m->toJson().dump(),
            R"({"id":"m","direction":"inbound","messageType":"noteOn","channel":10,"data1":60,"data2Match":100,"data2Value":127,"action":"playPause"})");
  EXPECT_TRUE(m->matches({MidiMessageType::noteOn, 10, 60, 100, std::nullopt}));
  // Only the second data byte differs, which shows that data2Match restricts the match; the line
  // after it changes only the message type.
  EXPECT_FALSE(m->matches({MidiMessageType::noteOn, 10, 60, 99, std::nullopt}));
  EXPECT_FALSE(m->matches({MidiMessageType::noteOff, 10, 60, 100, std::nullopt}));

  auto start = MidiMapping::fromJson(json::parse(R"({"id": "s", "direction": "inbound", "messageType": "start", "channel": 5, "deviceId": "pedal"})"));
  ASSERT_TRUE(start);
  // The channels differ, 1 against 5, yet the message matches, because a start message is compared
  // by type and device alone.
  EXPECT_TRUE(start->matches({MidiMessageType::start, 1, 0, 0, "pedal"}));
  // Here the channel agrees and the device does not, so the device is what decides.
  EXPECT_FALSE(start->matches({MidiMessageType::start, 5, 0, 0, "keys"}));
  // Only the direction changes from the match above, proving that an outbound mapping never fires
  // for a received message.
  start->direction = MidiMappingDirection::outbound;
  EXPECT_FALSE(start->matches({MidiMessageType::start, 5, 0, 0, "pedal"}));

  // "in" is no direction name. The text channel rejects the second record although matching a
  // start message would ignore the channel, and a device id has to be text.
  for (const char* rejected : {R"({"id": "m", "direction": "in", "messageType": "start"})",
                               R"({"id": "m", "direction": "inbound", "messageType": "start", "channel": "1"})",
                               R"({"id": "m", "direction": "inbound", "messageType": "start", "deviceId": 3})"}) {
    EXPECT_EQ(MidiMapping::fromJson(json::parse(rejected)), std::nullopt) << rejected;
  }
}

TEST(ControlMappingsTest, ReorderWithinADirectionKeepsTheOtherDirectionInPlace) {
  // Letters are inbound, digits outbound.
  std::vector<std::string> list{"a", "1", "b", "2", "c"};
  const auto letters = [](const std::string& s) { return std::isalpha(static_cast<unsigned char>(s[0])) != 0; };
  // The letters stand at places 0, 2 and 4. Taking "c" out leaves a, b; inserting it at 0 gives c,
  // a, b, which are written back to the same three places.
  reorderWithinGroup(list, letters, 2, 0);
  EXPECT_EQ(list, (std::vector<std::string>{"c", "1", "a", "2", "b"}));
  // Since 0 is below 2, the target becomes 2 - 1 = 1 once "c" is out: a, b turns into a, c, b.
  reorderWithinGroup(list, letters, 0, 2);  // dropped before the third: lands second
  EXPECT_EQ(list, (std::vector<std::string>{"a", "1", "c", "2", "b"}));
  // The position counts letters only, so 3 is already past the end of the group although the list
  // has five items.
  reorderWithinGroup(list, letters, 3, 0);  // outside the group: nothing
  EXPECT_EQ(list, (std::vector<std::string>{"a", "1", "c", "2", "b"}));
}

// Each feature is turned on by a different half of the rule: the footswitch by its switch without
// any mappings, MIDI by one stored mapping while its switch is off.
TEST(ControlMappingsTest, OlderFootswitchAndMidiSettingsTurnTheirFeatureOnOnce) {
  auto& home = core::installTempHome();
  // Registered before either flag is loaded, since the probe is asked for a flag's first value.
  registerFeatureProbes();
  auto store = core::runUntilComplete(core::PreferenceStore::obtain());
  core::runUntilComplete(store->setBool("footswitch_enabled", true));
  core::runUntilComplete(store->setBool("midi_control_enabled", false));
  // The mapping has no action or event, but it is still readable and so counts as in use.
  core::runUntilComplete(store->setString("midi_mappings_json", R"([{"id": "m1", "direction": "inbound", "messageType": "start"}])"));
  auto& flags = core::Container::global().get<settings::PersistedFlags>();
  EXPECT_TRUE(core::runUntilComplete(flags.flag(settings::flagkeys::kFootswitchEnabled).loaded()));
  EXPECT_TRUE(core::runUntilComplete(flags.flag(settings::flagkeys::kMidiEnabled).loaded()));
  // Opens the file anew, so the checks see what was really saved and not a value held in memory.
  auto reopened = core::PreferenceStore::open(home.applicationSupportDirectory() / core::PreferenceStore::kFileName);
  EXPECT_EQ(reopened->getBool(settings::flagkeys::kFootswitchEnabled), true);
  EXPECT_EQ(reopened->getBool(settings::flagkeys::kMidiEnabled), true);
}

// An empty JSON list is not the same as a stored mapping, and the switch is absent, so the probe
// answers false.
TEST(ControlMappingsTest, WithoutOlderSettingsTheProbeAnswersFalseAndNothingIsWritten) {
  auto& home = core::installTempHome();
  registerFeatureProbes();
  core::runUntilComplete(core::runUntilComplete(core::PreferenceStore::obtain())->setString("footswitch_mappings_json", "[]"));
  auto& flags = core::Container::global().get<settings::PersistedFlags>();
  EXPECT_FALSE(core::runUntilComplete(flags.flag(settings::flagkeys::kFootswitchEnabled).loaded()));
  auto reopened = core::PreferenceStore::open(home.applicationSupportDirectory() / core::PreferenceStore::kFileName);
  // Tests for the key itself, because reading the value could not tell a stored false from an
  // absent one as clearly.
  EXPECT_FALSE(reopened->containsKey(settings::flagkeys::kFootswitchEnabled));
}

// What the mapping screens show of received messages, types and actions.
TEST(MappingTextsTest, MessagesTypesAndActionsAsTheScreensShowThem) {
  const auto en = l10n::lookupAppLocalizations(l10n::localeFromCode("en"));
  // The second data byte is labelled v and the last member, the device, is left unset.
  EXPECT_EQ(midiMessageText(*en, {MidiMessageType::noteOn, 1, 60, 100}), "NoteOn  ch=1  d1=60 v=100");
  // A start message shows its name alone, without the channel or data held in the record.
  EXPECT_EQ(midiMessageText(*en, {MidiMessageType::start, 0, 0, std::nullopt}), "Start");
  // With no second data byte the text ends after d1 instead of showing a placeholder.
  EXPECT_EQ(midiMessageText(*en, {MidiMessageType::programChange, 16, 5, std::nullopt}), "PC  ch=16  d1=5");
  EXPECT_EQ(midiMessageTypeLabel(*en, MidiMessageType::continueMsg), "Continue");
  EXPECT_EQ(midiMessageTypeLabel(*en, MidiMessageType::other), "Unknown");
  // Without arguments the address stands alone, with no trailing spaces.
  EXPECT_EQ(oscMessageText({"/x", {}}), "/x");
  // Each argument carries its type letter, except a flag, which is shown as its bare tag. The
  // space inside "a b" is neither quoted nor escaped, so this text is for display and cannot be
  // split back into arguments.
  EXPECT_EQ(oscMessageText({"/song/select", {OscArg::i(3), OscArg::s("a b"), OscArg::flag("T")}}),
            "/song/select  i:3 s:a b T");
  // Labels come from the command and the localization together, so these checks depend on the
  // English texts looked up above.
  EXPECT_EQ(commands::commandLabel(commands::CommandId::playPause, *en), "Play / Pause");
  EXPECT_EQ(commands::commandLabel(commands::CommandId::theaterPrevPage, *en), "Theater: previous page");
  EXPECT_EQ(commands::commandLabel(commands::CommandId::dmxOutputOff, *en), "DMX: output off");
}

}  // namespace
}  // namespace qzv::controls
