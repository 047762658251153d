// Tests of the in-memory record of the everyday preferences, read by most screens.
#include "settings/app_preferences.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <limits>
#include <sstream>

#include "core/container.h"
#include "core/preference_store.h"
#include "core/temp_home.h"
#include "diagnostics/hooks.h"
#include "diagnostics/log_store.h"
#include "settings/app_preferences_json.h"
#include "settings/app_preferences_store.h"
#include "settings/preference_list.h"
#include "settings/preferences_notifier.h"

namespace qzv::settings {
namespace {

using core::PreferenceValue;
using core::runUntilComplete;
using nlohmann::ordered_json;

// Exercises the preferences record end to end: a test writes raw keys with put(), runs load() or
// one of the notifier's setters, then checks the notifier's in-memory record and, through
// reopened(), what the file holds. The JSON form, field watches, synced rows and the shared
// chord-colour overrides are checked in the same way. The store, the notifier, the overrides and
// the in-memory log are reached through process-wide accessors, so the constructor clears the log
// before a test counts its lines. Asynchronous work is driven to its end with runUntilComplete,
// and nothing is persisted for certain before that returns.
class AppPreferencesTest : public testing::Test {
 protected:
  AppPreferencesTest() {
    diagnostics::installDiagnosticsHooks();  // the store reports a value of another type through them
    diagnostics::clearInMemoryLog();
  }
  // The lines logged so far.
  static std::string logged() { return diagnostics::inMemoryLogTail(1 << 20); }
  // The logged lines that contain `text`.
  static std::vector<std::string> loggedLines(std::string_view text) {
    // Works on a copy of the log text, split at newlines. Lines come back in the order they were
    // logged, so a test may check the order of reports as well as their number.
    std::vector<std::string> lines;
    std::istringstream in(logged());
    for (std::string line; std::getline(in, line);) {
      if (line.find(text) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  // Obtaining the store is asynchronous, so it is run to its end here. put() writes through this
  // same accessor, which lets a test change a key behind the notifier's back.
  std::shared_ptr<core::PreferenceStore> store() { return runUntilComplete(core::PreferenceStore::obtain()); }
  void put(std::string key, PreferenceValue value) { runUntilComplete(store()->set(std::move(key), std::move(value))); }
  // The store as a later run sees it: read back from the file.
  std::shared_ptr<core::PreferenceStore> reopened() {
    return core::PreferenceStore::open(home.applicationSupportDirectory() / core::PreferenceStore::kFileName);
  }
  // The result refers to the notifier's current record rather than to a snapshot. A test that
  // compares the state before and after another load or setter takes a copy first.
  const AppPreferences& load() {
    runUntilComplete(notifier.loadAppPreferences());
    return notifier.state();
  }

  // Members are initialised in declaration order and before the constructor body, so the temporary
  // home is installed before the notifier is fetched and before any preference file is touched.
  // Keep this member above the notifier.
  core::TempHome& home = core::installTempHome();
  PreferencesNotifier& notifier = core::Container::global().get<PreferencesNotifier>();
};

TEST_F(AppPreferencesTest, AnEmptyStoreGivesTheDocumentedDefaults) {
  const AppPreferences& p = load();
  EXPECT_EQ(p.sidebarWidth, 260);
  EXPECT_EQ(p.sidebarDividerFraction, 0.6);
  EXPECT_TRUE(p.setlistPickerVisible);
  EXPECT_EQ(p.setlistSplitFraction, 0.5);
  // With neither scale key stored, the reader takes 1.0 as the older single scale and spreads it
  // over the five instruments. The initial record has an empty map instead, which is why the
  // expected record below copies this field.
  EXPECT_EQ(p.chordGridScalesByInstrument,
            (std::map<std::string, double>{{"guitar", 1.0}, {"ukulele", 1.0}, {"mandolin", 1.0}, {"banjo", 1.0}, {"piano", 1.0}}));
  EXPECT_EQ(p.chordCapo, 0);
  EXPECT_TRUE(p.chordCapoFollowsSong);
  EXPECT_EQ(p.chordCount, 50);
  EXPECT_EQ(p.themeMode, ThemeMode::system);
  // No mode and no older seconds are stored, so this value comes from the derivation: absent
  // seconds count as debounced saving.
  EXPECT_EQ(p.autosaveMode, AutosaveMode::debounced);
  EXPECT_EQ(p.autoSaveSeconds, 2);
  EXPECT_EQ(p.chordProDirectiveStyle, ChordProDirectiveStyle::short_);
  EXPECT_EQ(p.chordNotation, ChordNotation::western);
  EXPECT_EQ(p.uiScale, 1.0);
  EXPECT_EQ(p.editorFontScale, 1.0);
  EXPECT_EQ(p.metronomeVolume, 0.8);
  EXPECT_EQ(p.metronomeLastBpm, 120);
  EXPECT_EQ(p.lightThemeId, "tamberloLight");
  EXPECT_EQ(p.darkThemeId, "tamberloDark");
  EXPECT_EQ(p.defaultSongInstrument, "guitar");
  EXPECT_EQ(p.defaultSongTuningId, "guitar_standard");
  EXPECT_EQ(p.stickyNotePinMode, StickyNotePinMode::screen);
  EXPECT_TRUE(p.loopSetlist);
  // The one field whose load default differs from the initial record.
  EXPECT_TRUE(p.chordProInsertSidebarPinned);
  EXPECT_FALSE(AppPreferences{}.chordProInsertSidebarPinned);
  // Comparing whole records also covers the fields that have no expectation of their own above.
  // Starting from the initial record, just the pinned flag and the grid scales need adjusting.
  AppPreferences expected;
  expected.chordProInsertSidebarPinned = true;
  expected.chordGridScalesByInstrument = p.chordGridScalesByInstrument;
  EXPECT_EQ(p, expected);
  EXPECT_TRUE(reopened()->keys().empty());  // a load of an empty store writes nothing
}

TEST_F(AppPreferencesTest, StoredValuesAreClampedOnLoad) {
  // The pointer to member lets one loop check different double fields, each against its own
  // limits.
  struct Case {
    const char* key;
    PreferenceValue stored;
    double AppPreferences::*field;
    double expected;
  };
  const Case cases[] = {
      {"sidebar_width", 100.0, &AppPreferences::sidebarWidth, 130},
      {"sidebar_width", 500.0, &AppPreferences::sidebarWidth, 390},
      {"setlist_split_fraction", 0.95, &AppPreferences::setlistSplitFraction, 0.9},
      {"setlist_split_fraction", std::nan(""), &AppPreferences::setlistSplitFraction, 0.5},
      {"editor_font_scale", 9.0, &AppPreferences::editorFontScale, 3.0},
      {"metronome_volume", -1.0, &AppPreferences::metronomeVolume, 0.0},
      {"sidebar_divider_fraction", 1.5, &AppPreferences::sidebarDividerFraction, 0.92},
  };
  // Keys stay stored from one case to the next, so each load also rereads the earlier ones. The
  // last sidebar width put is 500.0, which the final expectation of this test relies on. The
  // not-a-number case has to end at the field's default, since such a value compares false with
  // both limits and equals nothing.
  for (const auto& c : cases) {
    put(c.key, c.stored);
    EXPECT_EQ(load().*c.field, c.expected) << c.key;
  }
  put("metronome_last_bpm", std::int64_t{10});
  EXPECT_EQ(load().metronomeLastBpm, 30);
  put("metronome_last_bpm", std::int64_t{999});
  EXPECT_EQ(load().metronomeLastBpm, 300);
  // 2^40 is 1099511627776. Saturation turns it into 2147483647, which the limit brings down to
  // 300. A plain narrowing to int would keep the low 32 bits, all zero, and the field would end at
  // the lower limit of 30.
  put("metronome_last_bpm", std::int64_t{1} << 40);  // beyond int: saturated, then clamped
  EXPECT_EQ(load().metronomeLastBpm, 300);
  EXPECT_EQ(reopened()->getDouble("sidebar_width"), 500.0);  // the stored value is not rewritten
}

TEST_F(AppPreferencesTest, UiScaleSnapsToItsSteps) {
  // The nearest step wins and a tie goes to the lower one: 1.07 is 0.07 from 1.0 and 0.08 from
  // 1.15, so it gives 1.0, while 1.4 lies midway between 1.3 and 1.5 and gives 1.3. Finite values
  // outside the steps take the end step, but infinity and not-a-number give 1.0.
  const std::pair<double, double> cases[] = {
      {1.07, 1.0},  {1.22, 1.15}, {0.5, 0.85}, {1.075, 1.0}, {1.4, 1.3}, {1.41, 1.5}, {9, 1.5},
      {std::nan(""), 1.0}, {std::numeric_limits<double>::infinity(), 1.0},
  };
  for (auto [stored, expected] : cases) {
    // Checked both directly and through a stored key, so that the load is held to the same
    // rounding as the function.
    EXPECT_EQ(snapUiScale(stored), expected) << stored;
    put("ui_scale", stored);
    EXPECT_EQ(load().uiScale, expected) << stored;
  }
}

TEST_F(AppPreferencesTest, AnOlderUiScaleKeyMovesToTheCurrentOneOnce) {
  // The larger key is stored first to show that neither the order of writing nor the size of the
  // value decides. The medium key comes earlier in the list, and its 1.2 is 0.05 from 1.15 and 0.1
  // from 1.3, so the record gets 1.15.
  put("ui_scale_expanded", 1.5);
  put("ui_scale_medium", 1.2);  // the first present in the order compact, medium, expanded
  EXPECT_EQ(load().uiScale, 1.15);
  auto after = reopened();
  // The snapped value is what gets stored, not the 1.2 that was read. All the older keys go,
  // including the expanded one whose value was never used; otherwise a leftover could come back if
  // "ui_scale" were ever removed.
  EXPECT_EQ(after->getDouble("ui_scale"), 1.15);
  for (const char* key : kLegacyUiScaleKeys) EXPECT_FALSE(after->containsKey(key)) << key;

  // A second start reads "ui_scale" and writes nothing.
  const auto file = home.applicationSupportDirectory() / core::PreferenceStore::kFileName;
  // The file's modification time stands in for a count of writes: if the second load rewrote even
  // identical content, the time would be expected to move.
  const auto written = std::filesystem::last_write_time(file);
  EXPECT_EQ(load().uiScale, 1.15);
  EXPECT_EQ(std::filesystem::last_write_time(file), written);
}

TEST_F(AppPreferencesTest, DerivedValuesStayDerived) {
  // No follow flag is stored yet, so it is derived from the capo: 3 is not 0, hence false. Once a
  // flag is stored it wins, even with the capo still at 3.
  put("chord_capo", std::int64_t{3});
  EXPECT_FALSE(load().chordCapoFollowsSong);
  put("chord_capo_follows_song", true);
  EXPECT_TRUE(load().chordCapoFollowsSong);

  // Zero seconds with no stored mode means saving at once. With 5 seconds the derivation gives
  // debounced, and the unknown name "Off" is treated as if no mode were stored. A mode with a
  // known name then overrides the seconds altogether.
  put("auto_save_seconds", std::int64_t{0});
  EXPECT_EQ(load().autosaveMode, AutosaveMode::immediate);
  put("auto_save_seconds", std::int64_t{5});
  put("autosave_mode", std::string("Off"));  // names are matched exactly
  EXPECT_EQ(load().autosaveMode, AutosaveMode::debounced);
  put("autosave_mode", std::string("off"));
  EXPECT_EQ(load().autosaveMode, AutosaveMode::off);

  put("theme_mode", std::string("dark"));
  put("chord_notation", std::string("german"));
  put("theater_advance_mode", std::string("manualHalfPageTurn"));
  // Unlike the autosave mode, this field has no older key to derive from, so an unknown name
  // simply leaves its default in place.
  put("sticky_note_pin_mode", std::string("nowhere"));
  const auto& p = load();
  EXPECT_EQ(p.themeMode, ThemeMode::dark);
  EXPECT_EQ(p.chordNotation, ChordNotation::german);
  EXPECT_EQ(p.theaterAdvanceMode, TheaterAdvanceMode::manualHalfPageTurn);
  EXPECT_EQ(p.stickyNotePinMode, StickyNotePinMode::screen);
}

TEST_F(AppPreferencesTest, ChordGridScalesFallBackToTheOlderSingleScale) {
  put("chord_grid_scale", 0.9);
  EXPECT_EQ(load().chordGridScalesByInstrument.at("banjo"), 0.9);
  // Each text fails at a different step of the reader: empty, not parseable, parseable but not an
  // object, and an object with a value that is not a number. One bad value rejects the whole
  // object, so the size of five shows that the older single scale was used for every instrument.
  for (const char* unreadable : {"", "not json", "[1, 2]", R"({"guitar": "big"})"}) {
    put("chord_grid_scales_by_instrument_json", std::string(unreadable));
    EXPECT_EQ(load().chordGridScalesByInstrument.size(), 5u) << unreadable;
  }
  put("chord_grid_scales_by_instrument_json", std::string(R"({"guitar": 1.2})"));
  // A readable object is taken exactly as it stands. The instruments it lacks are not filled in
  // from the older scale of 0.9 that is still stored.
  EXPECT_EQ(load().chordGridScalesByInstrument, (std::map<std::string, double>{{"guitar", 1.2}}));
  EXPECT_TRUE(reopened()->containsKey("chord_grid_scale"));  // the older key is kept
}

TEST_F(AppPreferencesTest, GridScaleOfOneInstrumentKeepsTheOthers) {
  put("chord_grid_scales_by_instrument_json", std::string(R"({"guitar": 1.2, "banjo": 0.8})"));
  // The load brings the two stored scales into the record first, so that the setter has entries to
  // keep when it adds the piano.
  load();
  runUntilComplete(notifier.setChordGridScaleForInstrument("piano", 2.0));
  const std::map<std::string, double> expected{{"banjo", 0.8}, {"guitar", 1.2}, {"piano", 2.0}};
  EXPECT_EQ(notifier.state().chordGridScalesByInstrument, expected);
  // The ordered JSON type compares members in sequence, so this pins the alphabetical order of the
  // stored object along with its values.
  EXPECT_EQ(ordered_json::parse(reopened()->getString("chord_grid_scales_by_instrument_json").value()),
            ordered_json::parse(R"({"banjo": 0.8, "guitar": 1.2, "piano": 2.0})"));
}

TEST_F(AppPreferencesTest, AStoredValueOfAnotherTypeFallsBackAloneAndIsLogged) {
  put("chord_count", std::string("many"));
  // A "ui_scale" of another type still counts as present, so the older keys are not consulted and
  // the field keeps its default of 1.0.
  put("ui_scale", std::string("big"));
  put("locale", true);
  put("sidebar_width", 300.0);
  // As a signed 64-bit value this is positive and too large for an int. The reader keeps its low
  // 32 bits, so the alpha byte 0x80 survives.
  put("chord_color_dot_dark", std::int64_t{0x80FF0000});
  const auto& p = load();
  EXPECT_EQ(p.chordCount, 50);
  EXPECT_EQ(p.uiScale, 1.0);
  EXPECT_EQ(p.localeCode, std::nullopt);
  EXPECT_EQ(p.sidebarWidth, 300);
  EXPECT_EQ(p.chordColorDotDark, 0x80FF0000u);
  // A load also publishes the colours to the shared overrides, so the two must agree after it.
  EXPECT_EQ(chordColorOverrides().dotDark, 0x80FF0000u);
  const auto fallbacks = loggedLines("stored preference of another type, default used");
  // Three of the five keys hold another type. The two good ones must not be reported, and the
  // reports follow the field list rather than the order of the puts.
  ASSERT_EQ(fallbacks.size(), 3u);
  EXPECT_NE(fallbacks[0].find("key: chord_count"), std::string::npos);
}

TEST_F(AppPreferencesTest, EveryKeyOfTheListStoredWithAnotherTypeFallsBackAloneToTheLoadDefaults) {
  // A copy is needed because the next load replaces the notifier's record. The log is cleared
  // afterwards so that the count below starts from nothing.
  const AppPreferences defaults = load();
  diagnostics::clearInMemoryLog();
  detail::forEachPreferenceField([&](const auto& field) {
    // A number where the field is kept as a text (texts, member names, the scales' JSON), and a
    // text where it is kept as a number, a flag or a list.
    using T = typename std::decay_t<decltype(field)>::Type;
    // The choice is made at compile time from the field's type. Optional colours are kept as
    // numbers, so they fall on the other side and are given a text.
    constexpr bool text = std::is_enum_v<T> || std::is_same_v<T, std::string> ||
                          std::is_same_v<T, std::optional<std::string>> || std::is_same_v<T, std::map<std::string, double>>;
    put(field.key, text ? PreferenceValue(std::int64_t{7}) : PreferenceValue(std::string("seven")));
  });
  EXPECT_EQ(load(), defaults);
  const auto fallbacks = loggedLines("stored preference of another type, default used");
  // Exactly one report per key. The autosave mode and the capo flag are looked at a second time by
  // their derivations, and this count fails if that second look reports the type again.
  EXPECT_EQ(fallbacks.size(), detail::kPreferenceCount);
  detail::forEachPreferenceField([&](const auto& field) {
    // The comma closes the key in the logged text. Without it "chord_capo" would also be found
    // inside "chord_capo_follows_song", and a lost report could go unnoticed.
    EXPECT_NE(logged().find(std::string("key: ") + field.key + ","), std::string::npos) << field.key;
  });
}

TEST_F(AppPreferencesTest, JsonFormHasEveryMemberInOrderAndRoundTrips) {
  const auto json = toJson(AppPreferences{});
  // The count and the sampled positions pin the order of the members. Adding, removing or moving a
  // field means updating them here, as well as the key count in the replacement test below.
  ASSERT_EQ(json.size(), 61u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys.front(), "sidebarWidth");
  EXPECT_EQ(keys[4], "chordGridScalesByInstrument");
  EXPECT_EQ(keys[33], "formatLockedSections");
  EXPECT_EQ(keys[47], "chordColorRootLight");
  EXPECT_EQ(keys.back(), "loopSetlist");
  EXPECT_TRUE(json["lastSongId"].is_null());
  EXPECT_TRUE(json["chordColorDotDark"].is_null());
  EXPECT_EQ(json["themeMode"], "system");
  // The JSON name is "short", without the underscore that the enumerator needs because the plain
  // word is a C++ keyword.
  EXPECT_EQ(json["chordProDirectiveStyle"], "short");
  EXPECT_EQ(json["chordGridScalesByInstrument"], ordered_json::object());
  EXPECT_EQ(appPreferencesFromJson(json), AppPreferences{});

  // Takes values away from the defaults across the kinds of field: number, map, flag, optional
  // text, enum, list and colour. A member dropped on either side of the round trip would come back
  // as its default and break the equality. The numbers lie within the load limits, because reading
  // would otherwise alter them.
  AppPreferences full;
  full.sidebarWidth = 300.5;
  full.chordGridScalesByInstrument = {{"piano", 2.0}, {"guitar", 1.2}};
  full.chordCapo = 2;
  full.chordCapoFollowsSong = false;
  full.lastSongId = "song-1";
  full.themeMode = ThemeMode::dark;
  full.autosaveMode = AutosaveMode::off;
  full.chordProDirectiveStyle = ChordProDirectiveStyle::long_;
  full.localeCode = "de";
  full.formatLockedSections = {"verse", "chorus", "bridge"};
  full.formatOpenSection = "chorus";
  full.uiScale = 1.3;
  full.theaterAdvanceMode = TheaterAdvanceMode::autoPageTurn;
  full.chordColorRootLight = 0x40123456;  // alpha below 255 survives
  full.chordColorBassDark = 0xFFFFFFFF;
  full.stickyNotePinMode = StickyNotePinMode::songSheet;
  full.loopSetlist = false;
  const auto text = toJson(full).dump();
  // The list keeps its own order; these sections are deliberately not alphabetical.
  EXPECT_NE(text.find(R"("formatLockedSections":["verse","chorus","bridge"])"), std::string::npos);
  // Colours are written as plain decimal numbers: 0x40123456 appears as 1074934870.
  EXPECT_NE(text.find("\"chordColorRootLight\":" + std::to_string(0x40123456)), std::string::npos);
  EXPECT_EQ(appPreferencesFromJsonText(text), full);
}

TEST_F(AppPreferencesTest, JsonReadingFallsBackPerMemberAndAppliesTheLoadLimits) {
  // Mixes values that are converted or limited with ones that are rejected. Fractions are cut
  // before the limits apply, so a tempo of 12.9 becomes 12 and then 30, and a capo of 2.7 becomes
  // 2.
  const auto p = appPreferencesFromJsonText(R"({
    "sidebarWidth": 7, "sidebarDividerFraction": 3, "uiScale": 7, "metronomeLastBpm": 12.9, "chordCapo": 2.7,
    "chordColorDotDark": "red", "chordColorDotLight": 4278190335.0,
    "loopSetlist": "yes", "chordCount": "fifty", "lastSongId": 5, "themeMode": 1, "chordNotation": "klingon",
    "chordGridScalesByInstrument": {"guitar": "big", "piano": 2}, "formatLockedSections": ["a", 3, "a"],
    "unknownKey": true})");
  EXPECT_EQ(p.sidebarWidth, 130);
  EXPECT_EQ(p.sidebarDividerFraction, 0.92);
  EXPECT_EQ(p.uiScale, 1.5);  // snapped as a stored value is
  EXPECT_EQ(p.metronomeLastBpm, 30);
  EXPECT_EQ(p.chordCapo, 2);
  EXPECT_FALSE(p.chordCapoFollowsSong);  // missing: follows only at capo 0
  EXPECT_EQ(p.chordColorDotDark, std::nullopt);
  // A colour written with a decimal point is accepted: 4278190335 is 0xFF0000FF.
  EXPECT_EQ(p.chordColorDotLight, 0xFF0000FFu);
  EXPECT_TRUE(p.loopSetlist);
  EXPECT_EQ(p.chordCount, 50);
  EXPECT_EQ(p.lastSongId, std::nullopt);
  EXPECT_EQ(p.themeMode, ThemeMode::system);
  EXPECT_EQ(p.chordNotation, ChordNotation::western);
  // One unreadable scale discards the whole member, including the valid piano entry. The result is
  // the initial record's empty map, not the five instruments that a load from the store would fill
  // in.
  EXPECT_TRUE(p.chordGridScalesByInstrument.empty());
  // The number 3 becomes the text "3", and the second "a" is dropped as a duplicate.
  EXPECT_EQ(p.formatLockedSections, (std::vector<std::string>{"a", "3"}));
  EXPECT_FALSE(p.chordProInsertSidebarPinned);  // the initial record's value, unlike the load
  std::string unreadable;
  // Takes the last word of each line with its leading space, which is the member name and the
  // closing brace. The names come in record order: loopSetlist is last here although it precedes
  // chordCount in the text. The unknown notation name and the text given as a colour fall back
  // without a report.
  for (const auto& line : loggedLines("preferences JSON member unreadable")) unreadable += line.substr(line.rfind(' '));
  EXPECT_EQ(unreadable, " chordGridScalesByInstrument} chordCount} lastSongId} themeMode} loopSetlist}");

  // Fallback per member needs an object to start from. A text that is valid JSON of another kind,
  // or not JSON at all, is refused as a whole.
  EXPECT_THROW(appPreferencesFromJsonText("[1, 2]"), core::Exception);
  EXPECT_THROW(appPreferencesFromJsonText("{"), core::Exception);
}

TEST_F(AppPreferencesTest, ReplacingAllPreferencesWritesEveryKeyAndReloadsEqual) {
  AppPreferences restored;
  restored.chordProInsertSidebarPinned = true;
  restored.chordGridScalesByInstrument = {{"guitar", 1.1}};
  restored.localeCode = "fr";
  restored.chordColorDotDark = 0xFF00FF00;
  restored.formatLockedSections = {"intro"};
  // Two keys that the replacement must deal with: one to overwrite, and one to remove because the
  // restored record has no value for it.
  put("locale", std::string("de"));
  put("chord_color_root_light", std::int64_t{5});
  put("ui_scale_medium", 1.3);  // not one of the record's keys: left alone

  runUntilComplete(notifier.replaceAllPreferences(toJson(restored).dump()));
  EXPECT_EQ(notifier.state(), restored);
  EXPECT_EQ(chordColorOverrides().dotDark, 0xFF00FF00u);
  auto after = reopened();
  EXPECT_EQ(after->getString("locale"), "fr");
  EXPECT_FALSE(after->containsKey("chord_color_root_light"));  // none removes the key
  EXPECT_FALSE(after->containsKey("last_song_id"));
  EXPECT_EQ(after->getString("chord_grid_scales_by_instrument_json"), R"({"guitar":1.1})");
  EXPECT_EQ(after->getStringList("format_locked_sections"), std::vector<std::string>{"intro"});
  EXPECT_EQ(after->getString("theme_mode"), "system");
  // That is 53 keys: 61 fields, less the nine that hold none, plus the older scale key put above.
  EXPECT_EQ(after->keys().size(), 61u - 9u + 1u);  // four texts and five colours are none, plus the older key

  // Reloading from the store gives the same record.
  PreferencesNotifier fresh;
  runUntilComplete(fresh.loadAppPreferences());
  AppPreferences expected = restored;
  // The older medium key with 1.3 is still in the store, but the replacement wrote "ui_scale",
  // which takes precedence on a load.
  expected.uiScale = 1.0;
  EXPECT_EQ(fresh.state(), expected);

  // Bad input throws and changes nothing.
  EXPECT_THROW(runUntilComplete(notifier.replaceAllPreferences(std::string("not json"))), core::Exception);
  EXPECT_EQ(notifier.state(), restored);
  EXPECT_EQ(reopened()->getString("locale"), "fr");
}

TEST_F(AppPreferencesTest, SettersReplaceTheRecordFirstThenWriteTheirKey) {
  // The record already holds true, so the guarded setter returns without writing and the
  // contradicting false stays in the store. The next pair does the reverse: the record holds
  // false, yet the unguarded setter overwrites the stored true.
  put("loop_setlist", false);  // differs from the record on purpose: a guarded setter skips equal values
  runUntilComplete(notifier.set(&settings::AppPreferences::loopSetlist, true));
  EXPECT_EQ(reopened()->getBool("loop_setlist"), false);
  put("show_hash_comments_render_pdf", true);
  runUntilComplete(notifier.set(&settings::AppPreferences::showHashComments, false));  // not guarded: writes even when equal
  EXPECT_EQ(reopened()->getBool("show_hash_comments_render_pdf"), false);

  // The record changes before the write is done.
  auto pending = notifier.set(&settings::AppPreferences::chordNotation, ChordNotation::latin);
  // The write is started but the main loop is not drained until the record has been checked.
  // Screens can therefore rely on the new value at once, while the file needs the drain.
  core::spawn(std::move(pending));
  EXPECT_EQ(notifier.state().chordNotation, ChordNotation::latin);
  core::drainMainLoop();
  runUntilComplete(notifier.set(&settings::AppPreferences::themeMode, ThemeMode::light));
  auto after = reopened();
  EXPECT_EQ(after->getString("chord_notation"), "latin");
  EXPECT_EQ(after->getString("theme_mode"), "light");

  runUntilComplete(notifier.setUiScale(1.22));
  EXPECT_EQ(notifier.state().uiScale, 1.15);
  EXPECT_EQ(reopened()->getDouble("ui_scale"), 1.15);

  runUntilComplete(notifier.set(&settings::AppPreferences::localeCode, "de"));
  EXPECT_EQ(reopened()->getString("locale"), "de");
  runUntilComplete(notifier.set(&settings::AppPreferences::localeCode, std::nullopt));
  EXPECT_EQ(notifier.state().localeCode, std::nullopt);
  EXPECT_FALSE(reopened()->containsKey("locale"));

  // Choosing a capo also switches following off, and both keys are written. Going back to
  // following keeps the capo at 3, so a record may hold true next to a capo other than 0.
  runUntilComplete(notifier.setChordCapo(3));
  EXPECT_FALSE(notifier.state().chordCapoFollowsSong);
  EXPECT_EQ(reopened()->getInt("chord_capo"), 3);
  EXPECT_EQ(reopened()->getBool("chord_capo_follows_song"), false);
  runUntilComplete(notifier.setChordCapoFollowsSong());
  EXPECT_EQ(notifier.state().chordCapo, 3);
  EXPECT_TRUE(notifier.state().chordCapoFollowsSong);

  runUntilComplete(notifier.setSidebarWidth(1000));
  EXPECT_EQ(reopened()->getDouble("sidebar_width"), 390.0);
  // The stored 1.0 is a marker that does not match the record. Since 389.7 is only 0.3 from the
  // current 390, the call is skipped and the marker must still be there.
  put("sidebar_width", 1.0);
  runUntilComplete(notifier.setSidebarWidth(389.7));  // less than 0.5 away: nothing happens
  EXPECT_EQ(notifier.state().sidebarWidth, 390);
  EXPECT_EQ(reopened()->getDouble("sidebar_width"), 1.0);
}

TEST_F(AppPreferencesTest, TheGenericSetterStoresAFieldThatALoadReadsBack) {
  using P = AppPreferences;
  runUntilComplete(notifier.set(&P::chordNotation, ChordNotation::latin));
  runUntilComplete(notifier.set(&P::autoSaveSeconds, 7));
  runUntilComplete(notifier.set(&P::darkThemeId, "midnight"));
  runUntilComplete(notifier.set(&P::activeMainTab, "chords"));
  runUntilComplete(notifier.set(&P::theaterLayoutId, "wide"));
  runUntilComplete(notifier.set(&P::theaterLayoutId, std::nullopt));  // none removes the key
  runUntilComplete(notifier.set(&P::exportArchivedSongs, true));
  auto after = reopened();
  EXPECT_EQ(after->getString("chord_notation"), "latin");
  EXPECT_EQ(after->getInt("auto_save_seconds"), 7);
  EXPECT_EQ(after->getString("dark_theme_id"), "midnight");
  EXPECT_EQ(after->getString("active_main_tab"), "chords");
  EXPECT_FALSE(after->containsKey("theater_layout_id"));
  EXPECT_EQ(after->getBool("export_archived_songs"), true);

  // Reads through the plain function instead of the notifier, so the values can come from nowhere
  // but the reopened store.
  const AppPreferences later = readAppPreferences(*after);  // as the next run's load reads the file
  EXPECT_EQ(later.chordNotation, ChordNotation::latin);
  EXPECT_EQ(later.autoSaveSeconds, 7);
  EXPECT_EQ(later.darkThemeId, "midnight");
  EXPECT_EQ(later.activeMainTab, "chords");
  EXPECT_EQ(later.theaterLayoutId, std::nullopt);
  EXPECT_TRUE(later.exportArchivedSongs);
}

TEST_F(AppPreferencesTest, TheGenericSetterKeepsTheLimitsOfALoad) {
  using P = AppPreferences;
  struct Case {
    double AppPreferences::*member;
    double value, stored;
    const char* key;
  };
  // Each case expects the same limited value in the record and in the file. This differs from a
  // load, which limits the record but leaves the stored value as it was.
  for (const auto& c : {Case{&P::metronomeVolume, 1.7, 1.0, "metronome_volume"},
                        Case{&P::editorFontScale, 0.1, 0.7, "editor_font_scale"},
                        Case{&P::editorFontScale, std::nan(""), 1.0, "editor_font_scale"},  // not a number: the default
                        Case{&P::sidebarDividerFraction, 0.99, 0.92, "sidebar_divider_fraction"}}) {
    runUntilComplete(notifier.set(c.member, c.value));
    EXPECT_EQ(notifier.state().*c.member, c.stored) << c.key;
    EXPECT_EQ(reopened()->getDouble(c.key), c.stored) << c.key;
  }
  runUntilComplete(notifier.set(&P::metronomeLastBpm, 1000));
  EXPECT_EQ(reopened()->getInt("metronome_last_bpm"), 300);
  runUntilComplete(notifier.set(&P::metronomeLastBpm, 2));
  EXPECT_EQ(notifier.state().metronomeLastBpm, 30);

  // A field with a rule of its own is changed only by its operation; the refusal changes nothing.
  const auto before = notifier.state();
  // These fields cannot be set in isolation: the capo changes its follow flag too, the sidebar
  // width ignores small moves, and the UI scale snaps to steps. Their own operations do this work,
  // so the generic setter throws instead of bypassing it.
  EXPECT_THROW(runUntilComplete(notifier.set(&P::chordCapo, 3)), core::StateError);
  EXPECT_THROW(runUntilComplete(notifier.set(&P::sidebarWidth, 200.0)), core::StateError);
  EXPECT_THROW(runUntilComplete(notifier.set(&P::uiScale, 1.22)), core::StateError);
  EXPECT_EQ(notifier.state(), before);
  EXPECT_FALSE(reopened()->containsKey("chord_capo"));
}

TEST_F(AppPreferencesTest, AFieldWatchWakesOnlyForItsFields) {
  using P = AppPreferences;
  std::vector<std::string> woken;
  auto notation = notifier.watch(&P::chordNotation, [&](const AppPreferences& p) {
    woken.push_back("notation " + std::string(enumName(p.chordNotation)));
  });
  // Watches two fields as a group: a replacement that changes either of them, or both at once,
  // wakes it a single time.
  auto capo = notifier.watch(preferenceFields(&P::chordCapo, &P::chordCapoFollowsSong),
                             [&](const AppPreferences& p) { woken.push_back("capo " + std::to_string(p.chordCapo)); });
  int everything = 0;
  auto all = notifier.watch([&](const AppPreferences&) { ++everything; });

  runUntilComplete(notifier.set(&P::showVerseLabel, true));            // another field
  runUntilComplete(notifier.set(&P::chordNotation, ChordNotation::western));  // guarded and equal: no change
  runUntilComplete(notifier.set(&P::chordNotation, ChordNotation::german));
  runUntilComplete(notifier.setChordCapo(2));  // two fields in one replacement: one wake
  runUntilComplete(notifier.setChordCapoFollowsSong());
  runUntilComplete(notifier.applySyncedPreferences({{"chord_notation", "latin"}, {"show_verse_label", "false"}}));
  // The second "capo 2" comes from the follow flag turning back on while the capo itself stays at
  // 2. The five replacements seen by the unfiltered watch are the verse label, the German
  // notation, the two capo operations and the synced pair, which is applied as one. The equal
  // notation does not count.
  EXPECT_EQ(woken, (std::vector<std::string>{"notation german", "capo 2", "capo 2", "notation latin"}));
  EXPECT_EQ(everything, 5);

  // A watch cut stays silent; the others go on.
  notation.disconnect();
  // This is a real change, from latin to western, so the unchanged count shows that the cut watch
  // was silent and not merely that nothing happened.
  runUntilComplete(notifier.set(&P::chordNotation, ChordNotation::western));
  EXPECT_EQ(woken.size(), 4u);
  EXPECT_THROW(preferenceField(static_cast<bool P::*>(nullptr)), core::StateError);
  capo.disconnect();
  all.disconnect();
}

TEST_F(AppPreferencesTest, SetlistSortIsStoredWithItsPerFieldDirection) {
  // Saves the direction twice, once as the current one and once under a key that ends in the
  // field's name, so that each field can remember its own. Keys of other fields are left
  // untouched.
  runUntilComplete(saveSetlistListSort(SetlistSortField::eventDate, false));
  auto after = reopened();
  EXPECT_EQ(after->getString("setlist_list_sort_field"), "eventDate");
  EXPECT_EQ(after->getBool("setlist_list_sort_ascending"), false);
  EXPECT_EQ(after->getBool("setlist_list_sort_ascending_eventDate"), false);
  EXPECT_FALSE(after->containsKey("setlist_list_sort_ascending_title"));
}

TEST_F(AppPreferencesTest, ChordColorsChangeTogetherAndWriteAllSixKeys) {
  put("chord_color_root_light", std::int64_t{7});  // not in the record: rewritten from it
  runUntilComplete(notifier.setChordColors({.rootDark = 0xFF111111}));
  // The second call names one colour, yet the root colour set before it is kept: colours not given
  // are carried over from the record. Since all six keys are written from that record, the stray 7
  // put above is removed.
  runUntilComplete(notifier.setChordColors({.dotDark = 0xFF222222}));
  EXPECT_EQ(notifier.state().chordColorRootDark, 0xFF111111u);
  EXPECT_EQ(notifier.state().chordColorDotDark, 0xFF222222u);
  EXPECT_EQ(chordColorOverrides().rootDark, 0xFF111111u);
  auto after = reopened();
  EXPECT_FALSE(after->containsKey("chord_color_root_light"));
  EXPECT_EQ(after->getInt("chord_color_root_dark"), 0xFF111111);
  EXPECT_EQ(after->getInt("chord_color_dot_dark"), 0xFF222222);

  // A colour passed together with the reset is ignored, and all overrides are cleared in the
  // record, the shared set and the store.
  runUntilComplete(notifier.setChordColors({.dotLight = 0xFF333333}, /*reset=*/true));
  EXPECT_EQ(notifier.state().chordColorDotLight, std::nullopt);  // the reset wins
  EXPECT_EQ(chordColorOverrides(), ChordColorOverrides{});
  EXPECT_FALSE(reopened()->containsKey("chord_color_dot_dark"));
}

TEST_F(AppPreferencesTest, SyncedRowsApplyExactlyAndWriteTheirKeys) {
  std::vector<std::string> enrolled;
  // Pins the exact set of synced keys and their order. Enrolling another preference has to be
  // reflected here.
  for (const auto& entry : enrolledPreferenceRegistry()) enrolled.push_back(entry.key);
  EXPECT_EQ(enrolled, (std::vector<std::string>{
                          "chord_diagram_name_below", "show_voicing_subscripts", "chord_notation",
                          "chordpro_directive_style", "colored_chord_diagrams_song_preview_pdf",
                          "show_finger_numbers_song_preview_pdf", "chord_diagram_show_frame",
                          "chord_tab_root_bass_diagram_colors", "capo_charts_use_written_shape",
                          "show_hash_comments_render_pdf", "show_inline_line_spacing_sliders", "show_verse_label",
                          "number_section_labels", "source_driven_spacing", "loop_setlist"}));
  EXPECT_EQ(findEnrolledPreference("ui_scale"), nullptr);
  // Moves two fields off their defaults, so that the rows below have a true flag to turn false and
  // a notation that an unknown name must not reset.
  runUntilComplete(notifier.set(&settings::AppPreferences::showVerseLabel, true));
  runUntilComplete(notifier.set(&settings::AppPreferences::chordNotation, ChordNotation::german));
  int replacements = 0;
  auto watching = notifier.watch([&](const AppPreferences&) { ++replacements; });
  // All the rows together make one replacement of the record. The later row without a value does
  // not undo the earlier "true" for the same key, so the section labels end up on.
  runUntilComplete(notifier.applySyncedPreferences({
      {"show_verse_label", "TRUE"},          // only the exact text "true" is true
      {"chord_notation", "klingon"},         // no member: the current one stays, nothing is written
      {"show_hash_comments_render_pdf", "TRUE"},  // reads as false, as it is: nothing is written
      {"loop_setlist", "true"},              // equal to the record: nothing to do
      {"number_section_labels", "true"},
      {"number_section_labels", std::nullopt},
      {"ui_scale", "1.5"},                   // not enrolled
  }));
  watching.disconnect();
  EXPECT_EQ(replacements, 1);
  EXPECT_FALSE(notifier.state().showVerseLabel);
  EXPECT_TRUE(notifier.state().numberSectionLabels);
  EXPECT_EQ(notifier.state().chordNotation, ChordNotation::german);
  EXPECT_EQ(notifier.state().uiScale, 1.0);
  auto after = reopened();
  EXPECT_EQ(after->getBool("show_verse_label"), false);
  EXPECT_EQ(after->getBool("number_section_labels"), true);
  EXPECT_EQ(after->getString("chord_notation"), "german");
  EXPECT_FALSE(after->containsKey("loop_setlist"));
  EXPECT_FALSE(after->containsKey("ui_scale"));
  EXPECT_FALSE(after->containsKey("show_hash_comments_render_pdf"));

  // The same rows again change nothing: no replacement of the record.
  watching = notifier.watch([&](const AppPreferences&) { ++replacements; });
  // The label is already false, and the unknown notation name still changes nothing, so the count
  // stays at one.
  runUntilComplete(notifier.applySyncedPreferences({{"show_verse_label", "TRUE"}, {"chord_notation", "klingon"}}));
  watching.disconnect();
  EXPECT_EQ(replacements, 1);
}

// Two records that differ in every kind of field, each as a load from the store gives it back.
std::pair<AppPreferences, AppPreferences> twoStoredRecords() {
  AppPreferences a;
  a.chordProInsertSidebarPinned = true;
  a.chordGridScalesByInstrument = {{"guitar", 1.0}};
  // The values must survive a load unchanged for the equality checks to work: 300 and 90 lie
  // within their limits, 1.3 is one of the scale steps, and the section list has no duplicates.
  // Differing in many fields makes a mixture of the two records equal to neither.
  AppPreferences b = a.copyWith([](AppPreferences& p) {
    p.sidebarWidth = 300;
    p.chordGridScalesByInstrument = {{"piano", 2.0}, {"banjo", 0.8}};
    p.chordCapo = 4;
    p.chordCapoFollowsSong = false;
    p.lastSongId = "song-42";
    p.themeMode = ThemeMode::dark;
    p.localeCode = "fr";
    p.formatLockedSections = {"chorus", "verse"};
    p.uiScale = 1.3;
    p.metronomeLastBpm = 90;
    p.chordColorRootLight = 0x7F00FF00;
    p.darkThemeId = "midnight";
    p.loopSetlist = false;
  });
  return {a, b};
}

// Kills a writer in the middle of whole-record writes, again and again: the file always holds one
// complete record, never an empty or half-written one.
TEST(PreferencesCrashTest, AWriterKilledBetweenWritesLeavesOneWholeRecord) {
  // In this style the child process starts the test program afresh instead of continuing from a
  // bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto [a, b] = twoStoredRecords();
  // The death test's child runs this test again from the start: it must find the parent's file.
  if (!std::getenv("QZV_PREFS_CRASH_FILE")) {
    // The process id keeps test runs that overlap from sharing a directory. The child has another
    // id, so it has to take the path from the environment it inherits instead of building its own.
    const auto root = std::filesystem::temp_directory_path() / ("qzv-prefs-crash-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    setenv("QZV_PREFS_CRASH_FILE", (root / core::PreferenceStore::kFileName).c_str(), 1);
  }
  const std::filesystem::path file = std::getenv("QZV_PREFS_CRASH_FILE");
  // Gives the file a complete record before any kill, so even a child that dies early leaves
  // something whole to read. A child that runs the test from the start passes through this write
  // too.
  runUntilComplete(core::PreferenceStore::open(file)->apply(preferenceChanges(a)));
  for (int round = 0; round < 6; ++round) {
    // The statement has no normal end, as the write loop is endless. The check passes only if the
    // process dies from exactly this signal.
    EXPECT_EXIT(
        {
          auto store = core::PreferenceStore::open(file);
          std::atomic<int> written = 0;
          // The kill lands while writes are under way, a little later each round.
          std::thread([round, &written] {
            while (written.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            // Waits 500 microseconds in round 0 and 8000 in round 5, counted from the first
            // finished write, so the kills fall at different points of the loop.
            std::this_thread::sleep_for(std::chrono::microseconds(500 + 1500 * round));
            std::raise(SIGKILL);
          }).detach();
          for (int n = 0;; ++n) {
            // Alternates the records, b first and then a, so successive writes really change the
            // content. Each record goes in as one apply call, which is the unit that must be all
            // or nothing.
            runUntilComplete(store->apply(preferenceChanges(n % 2 ? a : b)));
            ++written;
          }
        },
        testing::KilledBySignal(SIGKILL), "");
    const auto after = readAppPreferences(*core::PreferenceStore::open(file));
    // Which record survives depends on timing, so either is accepted. A mixture, or defaults read
    // from an empty file, would match neither.
    EXPECT_TRUE(after == a || after == b) << "round " << round;
  }
  std::filesystem::remove_all(file.parent_path());
  // Without this, repeating the test in the same process would find the variable set and reuse a
  // path whose directory has just been deleted.
  unsetenv("QZV_PREFS_CRASH_FILE");
}

}  // namespace
}  // namespace qzv::settings
