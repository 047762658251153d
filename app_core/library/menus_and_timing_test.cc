// Tests of the smaller song commands and rules: menu items, save commands, linked-audio timing
// with its directives, the sort's preference keys, the set-list quick menu, the snippet menu's
// place, view keeping, and the maintenance page's two actions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/container.h"
#include "core/preference_store.h"
#include "core/temp_home.h"
#include "database/test_library.h"
#include "library/audio_timing.h"
#include "library/band_song_prefs.h"
#include "library/library_sort.h"
#include "library/maintenance_actions.h"
#include "library/setlist_quick_menu.h"
#include "library/snippet_menu.h"
#include "library/song_commands.h"
#include "library/song_selection.h"
#include "library/testing/song_action_fakes.h"
#include "library/view_keeping.h"

namespace qzv::library {
namespace {

using namespace std::chrono_literals;
using database::Connection;

TEST(SongMenus, TranspositionItemsFollowTheSteps) {
  EXPECT_EQ(transpositionMenuItems(true, true, false, 11), (TranspositionMenuItems{true, false, true, true}));
  EXPECT_EQ(transpositionMenuItems(true, true, false, -11), (TranspositionMenuItems{true, true, false, true}));
  EXPECT_EQ(transpositionMenuItems(true, true, false, 0), (TranspositionMenuItems{true, true, true, false}));
  EXPECT_EQ(transpositionMenuItems(true, true, true, 3), TranspositionMenuItems{});   // a sheet
  EXPECT_EQ(transpositionMenuItems(true, false, false, 3), TranspositionMenuItems{});  // no content
  EXPECT_EQ(transpositionMenuItems(false, true, false, 3), TranspositionMenuItems{});
}

TEST(SongMenus, SaveAllSavesTheOpenSongThenTheOtherDrafts) {
  SaveHandlerRegistry registry;
  std::vector<std::string> calls;
  registry.set(SaveOperation([&](SaveOptions options) -> core::Task<SaveOutcome> {
    calls.push_back(options.policy == SaveConflictPolicy::ask && !options.trim ? "screen:ask" : "screen:?");
    co_return SaveOutcome::saved();
  }));
  AskDraftSaveConflict ask = [&](std::vector<std::string> ids) -> core::Task<bool> {
    for (auto& id : ids) calls.push_back("draft:" + id);
    co_return true;
  };
  core::runUntilComplete(saveAllEditedSongs(registry, {"a", "b", "c"}, std::string("b"), [] { return true; }, ask));
  EXPECT_EQ(calls, (std::vector<std::string>{"screen:ask", "draft:a", "draft:c"}));
  calls.clear();
  core::runUntilComplete(saveSongFromRow("a", std::string("b"), registry, ask));
  core::runUntilComplete(saveSongFromRow("b", std::string("b"), registry, ask));
  EXPECT_EQ(calls, (std::vector<std::string>{"draft:a", "screen:ask"}));
  calls.clear();
  core::runUntilComplete(saveAllEditedSongs(registry, {"a"}, std::nullopt, [] { return false; }, ask));
  EXPECT_EQ(calls, std::vector<std::string>{"screen:ask"});  // the dialog context is gone
}

TEST(AudioTiming, MarkersSpeedAndTempo) {
  chordpro::MediaLink link;
  link.sourceDuration = 200s;
  link.startMarker = 30s;
  link.endMarker = 150s;
  link.speed = 1.25;
  link.detectedBpm = 100;
  EXPECT_EQ(playableSeconds(link), 96);
  EXPECT_EQ(effectiveTempo(link), 125);
  link.endMarker = 20s;  // not after the start: dropped, the source's end counts
  EXPECT_EQ(withNormalizedMarkers(link).endMarker, std::nullopt);
  link.startMarker = -5s;
  link.endMarker = 500s;
  EXPECT_EQ(withNormalizedMarkers(link).startMarker, 0s);
  EXPECT_EQ(withNormalizedMarkers(link).endMarker, 200s);
  link.countInClicks = 0;
  EXPECT_EQ(countInClickCount(link), 1);
  link.countInClicks = 40;
  EXPECT_EQ(countInClickCount(link), 16);

  chordpro::PlaybackSettings current;
  current.mediaLink = link;
  const auto removed = audioTimingFor(current, std::nullopt);
  EXPECT_FALSE(removed.settings.mediaLink);
  EXPECT_EQ(chordpro::encodePlaybackSettings(removed.settings).find("mediaLink"), std::string::npos);
  chordpro::MediaLink edited;
  edited.sourceDuration = 200s;
  edited.startMarker = 30s;
  edited.endMarker = 150s;
  edited.speed = 1.25;
  const auto applied = audioTimingFor(current, edited);
  EXPECT_EQ(applied.playableSeconds, 96);
  EXPECT_EQ(applied.settings.playbackDuration, 96s);
}

class SongTimingTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    TempLibraryTest::SetUp();
    controller_ = std::make_unique<SongActionsController>(*db_, selection_, journal_, [] { return false; });
    exec("INSERT INTO songs (id, title, chordpro_text) VALUES ('s', 'S', '{title: S}\n{tempo: 90}\n[C]x');");
  }
  void TearDown() override {
    controller_.reset();
    TempLibraryTest::TearDown();
  }
  void exec(std::string sql) {
    core::runUntilComplete(db_->run([sql](Connection& c) { c.exec(sql); }));
  }
  Song row() { return *core::runUntilComplete(SongsDao(*db_).loadById("s")); }
  SongSelection selection_;
  ExternalEditJournal journal_;
  std::unique_ptr<SongActionsController> controller_;
  fakes::SongActionFakes fakes_;
};

TEST_F(SongTimingTest, AudioTimingAndPlaytimeWriteDirectivesIntoLibrarySongsOnly) {
  core::runUntilComplete(controller_->writeAudioTimingDirectives(96, "s", 125));
  EXPECT_NE(row().chordproText->find("{tempo: 125}"), std::string::npos) << *row().chordproText;
  EXPECT_EQ(row().tempo, 125);
  // With field directives kept out of the text (the default), the play time lives in the settings.
  EXPECT_EQ(row().chordproText->find("{playtime"), std::string::npos) << *row().chordproText;
  EXPECT_EQ(chordpro::playbackSettingsFromJsonText(row().playbackSettings).playbackDuration, 96s);

  core::runUntilComplete(controller_->persistSongPlaytime(200, R"({"playbackDuration":200})", "s"));
  EXPECT_EQ(chordpro::playbackSettingsFromJsonText(row().playbackSettings).playbackDuration, 200s);

  // A band song keeps its text; its settings go to the member's preference.
  exec("INSERT INTO songs (id, title, chordpro_text) VALUES ('b', 'B', '[C]y');");
  fakes_.bands->bandOf = [](const std::string& id) {
    return id == "b" ? std::optional<std::string>("band") : std::nullopt;
  };
  fakes_.bands->account = [] { return std::optional<std::string>("me"); };
  core::runUntilComplete(controller_->persistSongPlaytime(200, R"({"playbackDuration":200})", "b"));
  EXPECT_EQ(core::runUntilComplete(SongsDao(*db_).loadById("b"))->chordproText, "[C]y");
  EXPECT_EQ(core::runUntilComplete(BandSongPrefs(*db_).find("band", "me", "b"))->playbackSettings,
            R"({"playbackDuration":200})");
}

TEST_F(SongTimingTest, LinkedAudioDialogAppliedToTheSelectedSong) {
  chordpro::PlaybackSettings current;
  chordpro::MediaLink link;
  link.identifier = "take.flac";
  link.sourceDuration = 200s;
  link.startMarker = 30s;
  link.endMarker = 150s;
  link.speed = 1.25;
  link.detectedBpm = 100;
  std::optional<chordpro::PlaybackSettings> transport;
  auto setTiming = [&](const chordpro::PlaybackSettings& s) { transport = s; };
  // No song selected: only the transport changes.
  core::runUntilComplete(controller_->applyAudioTimingToSong(current, link, setTiming));
  ASSERT_TRUE(transport);
  EXPECT_EQ(transport->playbackDuration, 96s);
  EXPECT_EQ(row().playbackSettings, std::nullopt);

  selection_.setSelectedSong(std::string("s"));
  core::runUntilComplete(controller_->applyAudioTimingToSong(current, link, setTiming));
  EXPECT_EQ(row().tempo, 125);
  EXPECT_TRUE(chordpro::playbackSettingsFromJsonText(row().playbackSettings).mediaLink);
  // Removing the link drops it from the stored settings and writes no directive.
  const auto text = row().chordproText;
  core::runUntilComplete(controller_->applyAudioTimingToSong(*transport, std::nullopt, setTiming));
  EXPECT_FALSE(chordpro::playbackSettingsFromJsonText(row().playbackSettings).mediaLink);
  EXPECT_EQ(row().playbackSettings->find("mediaLink"), std::string::npos);
  EXPECT_EQ(row().chordproText, text);
}

TEST_F(SongTimingTest, TimingChangesAreOneWriteAfterTheOpenDraft) {
  // Tempo, time signature and settings in one change-logged write of the row.
  exec("INSERT INTO songs (id, title, chordpro_text) VALUES ('m', 'M', '{title: M}\n{time: 4/4}\n[C]x');");
  const auto before = outbox().size();
  std::vector<std::string> flushed;
  fakes_.drafts->flush = [&](std::string id) -> core::Task<bool> {
    flushed.push_back(id);
    co_return false;
  };
  core::runUntilComplete(controller_->writeSongTiming(
      "m", {.tempo = 140, .timeSignature = std::pair{3, 4}, .playbackSettingsJson = R"({"leadTimeSeconds":2})"}));
  EXPECT_EQ(flushed, std::vector<std::string>{"m"});
  EXPECT_EQ(outbox().size(), before + 1);
  auto m = *core::runUntilComplete(SongsDao(*db_).loadById("m"));
  EXPECT_NE(m.chordproText->find("{tempo: 140}"), std::string::npos) << *m.chordproText;
  EXPECT_NE(m.chordproText->find("{time: 3/4}"), std::string::npos) << *m.chordproText;
  EXPECT_EQ(m.tempo, 140);
  const auto settings = chordpro::playbackSettingsFromJsonText(m.playbackSettings);
  EXPECT_EQ(settings.leadTimeSeconds, 2);
  EXPECT_EQ(settings.beatsPerBar(), 3);  // the text's time signature reaches the settings
  // A text without a time directive keeps its text; the meter travels in the settings alone.
  const auto text = row().chordproText;
  core::runUntilComplete(controller_->writeSongTiming(
      "s", {.timeSignature = std::pair{6, 8},
            .playbackSettingsJson = R"({"metronomeTimeSignatureNumerator":6,"metronomeTimeSignatureDenominator":8})"}));
  EXPECT_EQ(row().chordproText, text);
  EXPECT_EQ(chordpro::playbackSettingsFromJsonText(row().playbackSettings).beatsPerBar(), 6);

  // A draft that conflicts stops the write: nothing is stored and the caller hears of it.
  fakes_.drafts->flush = [](std::string) -> core::Task<bool> { co_return true; };
  const auto count = outbox().size();
  EXPECT_THROW(core::runUntilComplete(controller_->writeSongTiming("s", {.tempo = 200})), SongTimingWriteRefused);
  EXPECT_EQ(outbox().size(), count);
  EXPECT_EQ(row().tempo, 90);
  // A song that is gone writes nothing and raises nothing.
  fakes_.drafts->flush = nullptr;
  core::runUntilComplete(controller_->writeSongTiming("nope", {.tempo = 100}));
  EXPECT_EQ(outbox().size(), count);
}

TEST_F(SongTimingTest, MaintenanceActionsCountAndReportFailures) {
  MaintenanceController maintenance(*db_);
  core::seams().withdraw<SongDisplayRules>();
  EXPECT_EQ(core::runUntilComplete(maintenance.applyInstrumentToSongs("ukulele", std::nullopt, "ukulele_standard")), 0);
  EXPECT_EQ(maintenance.state().kind, MaintenanceState::Kind::failed);  // no instrument rule
  EXPECT_NE(maintenance.state().message.find("library::SongDisplayRules"), std::string::npos) << maintenance.state().message;
  core::seams().provide<SongDisplayRules>(fakes_.rules);

  exec("INSERT INTO songs (id, title, display_settings) VALUES ('u', 'U', 'ukulele');");
  fakes_.rules->instrument = [](const std::optional<std::string>& settings, const std::string& instrument, int,
                                const std::string&) -> std::optional<std::string> {
    if (settings == instrument) return std::nullopt;
    return instrument;
  };
  EXPECT_EQ(core::runUntilComplete(maintenance.applyInstrumentToSongs("ukulele", std::nullopt, "t")), 1);
  EXPECT_EQ(maintenance.state(), (MaintenanceState{MaintenanceState::Kind::done, "Instrument applied to 1 song."}));
  EXPECT_EQ(row().displaySettings, "ukulele");
  EXPECT_EQ(core::runUntilComplete(maintenance.applyInstrumentToSongs("ukulele", std::set<std::string>{"s"}, "t")), 0);
}

TEST(LibrarySort, PersistsTheScopesKeysAndNeverTheSetlistOrder) {
  core::ScopedContainer container;
  core::installTempHome();
  LibrarySortController picker(SongListScope::picker);
  picker.chooseField(SongSortField::artist);
  EXPECT_TRUE(picker.ascending());
  picker.toggleDirection();
  core::runUntilComplete(picker.persist());
  auto store = core::runUntilComplete(core::PreferenceStore::obtain());
  EXPECT_EQ(store->getString("song_picker_sort_field"), "artist");
  EXPECT_EQ(store->getBool("song_picker_sort_ascending"), false);
  EXPECT_EQ(store->getBool("song_picker_sort_ascending_artist"), false);
  EXPECT_FALSE(store->containsKey("song_list_sort_field"));

  picker.chooseField(SongSortField::setlistOrder);
  core::runUntilComplete(picker.persist());
  EXPECT_EQ(store->getString("song_picker_sort_field"), "artist");
  // A field chosen again takes its remembered direction; a new one its default.
  picker.chooseField(SongSortField::artist);
  EXPECT_FALSE(picker.ascending());
  picker.chooseField(SongSortField::lastModified);
  EXPECT_FALSE(picker.ascending());
}

TEST(SetlistQuickMenu, OffersTheEntriesAndTheOtherLiveSetlists) {
  auto setlist = [](std::string id, std::string title, std::optional<std::string> band = std::nullopt,
                    bool archived = false) {
    database::Setlist s;
    s.id = std::move(id);
    s.title = std::move(title);
    s.bandId = std::move(band);
    if (archived) s.archivedAt = database::DateTime::fromUnixSeconds(5);
    return s;
  };
  const std::vector<database::Setlist> all{setlist("now", "Tonight"), setlist("z", "gig"), setlist("a", "Gig"),
                                           setlist("old", "Old", std::nullopt, true), setlist("bs", "Band set", "b1")};
  const auto items = setlistQuickMenuItems({{"e1", "s1", "First"}, {"e2", std::nullopt, std::nullopt}},
                                           std::string("e2"), all, std::string("now"), std::nullopt);
  using Kind = QuickMenuItem::Kind;
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[1].number, "1.");
  EXPECT_EQ(items[2].title, "\u2014");
  EXPECT_TRUE(items[2].active);
  EXPECT_EQ(items[3].kind, Kind::divider);
  EXPECT_EQ(items[5].id, "bs");
  EXPECT_TRUE(items[5].bandSetlist);
  EXPECT_EQ(items[6].id, "a");  // "Gig" and "gig": by id
  EXPECT_EQ(items[7].id, "z");
  const auto session = setlistQuickMenuItems({}, std::nullopt, all, std::string("now"), std::string("b1"));
  ASSERT_EQ(session.size(), 5u);
  EXPECT_EQ(session[1].kind, Kind::noEntries);
  EXPECT_EQ(session[4].id, "bs");
  EXPECT_EQ(setlistQuickMenuAnchor(100, 500, 1000, 800), (MenuAnchor{100, 492, 620, 308}));
}

TEST(SnippetMenu, PlaceAndItems) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(snippetMenuAnchor(std::nullopt, 10, 20, 800, 600), (MenuAnchor{120, 120, 720, 520}));
  EXPECT_EQ(snippetMenuAnchor(std::pair{nan, 5.0}, 10, 20, 800, 600), (MenuAnchor{120, 120, 720, 520}));
  EXPECT_EQ(snippetMenuAnchor(std::pair{0.0, 0.0}, 10, 20, 800, 600), (MenuAnchor{120, 120, 720, 520}));
  EXPECT_EQ(snippetMenuAnchor(std::pair{110.0, 70.0}, 10, 20, 800, 600), (MenuAnchor{100, 50, 699, 549}));

  auto act = [] {};
  const std::vector<SnippetEntry> entries{{"Sections"},
                                          {"Verse", std::string("Ctrl+1"), act},
                                          {"Metadata"},
                                          {"Apply transposition", std::nullopt, act, false, std::string("why")}};
  const auto pinned = snippetMenuItems(entries, false);
  using Kind = SnippetMenuItem::Kind;
  ASSERT_EQ(pinned.size(), 5u);
  EXPECT_EQ(pinned[0].kind, Kind::header);
  EXPECT_EQ(pinned[1].text, "Verse \u2003Ctrl+1");
  EXPECT_EQ(menuRowLabel({"[G]", std::string()}), "[G]");  // an empty shortcut adds nothing
  EXPECT_EQ(pinned[2].kind, Kind::divider);
  EXPECT_FALSE(pinned[4].enabled);
  EXPECT_EQ(pinned[4].hint, "why");
  const auto offered = snippetMenuItems(entries, true);
  EXPECT_EQ(offered[0].kind, Kind::pin);
  EXPECT_EQ(offered[1].kind, Kind::divider);
  EXPECT_EQ(offered[2].kind, Kind::header);
}

TEST(ViewKeeping, ZoomPagesAndReveal) {
  // Centred at 300 of 1000 (viewport 200 at zoom 1): at zoom 2 the centre is at 600.
  EXPECT_DOUBLE_EQ(*offsetKeepingCentre(200, 200, 1, 2, 10'000), 500);
  EXPECT_DOUBLE_EQ(*offsetKeepingCentre(200, 200, 0, 2, 10'000), 100);  // no old extent: the middle
  EXPECT_FALSE(offsetKeepingCentre(200, 0, 1, 2, 10'000));
  EXPECT_DOUBLE_EQ(previewPageStart(2, previewPageExtent(1, 500, 1.5)), 2 * (750 + 12));
  EXPECT_DOUBLE_EQ(*offsetKeepingPage(2 * 762, 750, 500, 1, 100'000), 2 * 512);
  EXPECT_FALSE(offsetKeepingPage(2 * 762, 750, 500, 0, 100'000));  // scale 0 does not move
  EXPECT_FALSE(offsetKeepingPage(0, 750, 500, 1, 100'000));
  EXPECT_TRUE(sectionRevealsItself(true, false, true));
  EXPECT_TRUE(sectionRevealsItself(false, false, true));
  EXPECT_FALSE(sectionRevealsItself(false, true, true));
  EXPECT_NEAR(kRevealCurve.at(1), 1, 1e-9);
  EXPECT_NEAR(kPageJumpCurve.at(0.5), 0.5, 1e-6);
}

TEST(ViewKeeping, PositionCursorAndMemberRegistry) {
  core::Notifier<std::size_t> first(10), second(3);
  PositionCursor cursor;
  cursor.attach(first);
  cursor.moveTo(7);
  first.set(5);
  EXPECT_EQ(cursor.state(), 5u);
  cursor.attach(second);  // leaves the first: back to 0, then follows the second
  EXPECT_EQ(cursor.state(), 0u);
  first.set(1);
  cursor.moveTo(3);
  EXPECT_EQ(cursor.state(), 3u);

  std::vector<std::function<void()>> frame;
  int notified = 0;
  auto registry = std::make_unique<MemberRegistry>([&](std::function<void()> f) { frame.push_back(std::move(f)); });
  MemberRegistry other([&](std::function<void()> f) { frame.push_back(std::move(f)); });
  registry->watch([&] { ++notified; });
  int a = 0, b = 0;
  registry->join(&a);
  registry->join(&b);
  registry->setActive(&a);
  moveMember(&a, registry.get(), &other);
  EXPECT_EQ(registry->active(), nullptr);
  EXPECT_EQ(other.members().count(&a), 1u);
  for (auto& f : std::exchange(frame, {})) f();
  EXPECT_EQ(notified, 1);
  registry->leave(&b);
  registry.reset();
  for (auto& f : std::exchange(frame, {})) f();
  EXPECT_EQ(notified, 1);  // none after disposal
}

}  // namespace
}  // namespace qzv::library
