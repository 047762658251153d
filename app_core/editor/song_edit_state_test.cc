// Tests of the song screen's edit state on a real temporary library with a fake clock: the text
// operations, autosave timing by mode, the undo history, the one-at-a-time save, the conflict
// policies and conflict copies, the row listener's rebase and prompt, and the draft flush.
#include "editor/song_edit_state.h"

#include <gtest/gtest.h>

#include <deque>

#include "chordpro/text_util.h"
#include "core/container.h"
#include "core/fake_clock.h"
#include "database/test_full_disk.h"
#include "database/test_library.h"
#include "editor/code_editor_actions.h"
#include "editor/code_editor_find.h"
#include "editor/conflict_copy.h"
#include "editor/draft_flush.h"
#include "editor/draft_mirror.h"
#include "editor/song_screen_requests.h"
#include "library/band_song_prefs.h"
#include "library/song_actions.h"
#include "library/song_rows.h"
#include "library/song_save.h"
#include "library/song_selection.h"
#include "library/current_song.h"
#include "library/transpose_offset_source.h"
#include "settings/preferences_notifier.h"
#include "editor/lifecycle_steps.h"
#include "library/testing/song_action_fakes.h"
#include "tests/support/band_fakes.h"

namespace qzv::editor {
namespace {

using database::Connection;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The songs update of a header change: changed values only; a transposition a band preference
// took stays out of the song's own row.
TEST(SongHeaderRow, WritesOnlyTheChangedValues) {
  SongHeaderChange change;
  change.key = "A";
  change.transposeSteps = 2;
  change.capo = 3;
  change.keyChanged = true;
  change.transposeChanged = true;
  auto v = songHeaderRowValues("s1", change);
  EXPECT_EQ(v.songKey.value(), std::optional<std::string>("A"));
  EXPECT_EQ(v.transposeSteps.value(), std::optional<std::int64_t>(2));
  EXPECT_FALSE(v.capo.present());
  change.bandPreferenceTookTransposition = true;
  change.capoChanged = true;
  change.capo.reset();
  v = songHeaderRowValues("s1", change);
  EXPECT_FALSE(v.transposeSteps.present());
  EXPECT_TRUE(v.capo.isNull());
  EXPECT_FALSE(v.title.present());
}

TEST(EditorText, CaretFollowsTheReplacement) {
  struct Case {
    std::string before;
    int caret;
    std::string after;
    int expected;
  };
  const Case cases[] = {
      {"abcdef", 6, "abXcdef", 7},                       // inserted before the caret
      {"abcdef", 6, "Xabcdef", 7},
      {"abcdef", 2, "abcdXef", 2},                       // a change at or after the caret
      {"abcdef", 3, "abc", 3},
      {"a\xF0\x9F\x8E\xB8" "b", 3, "Xa\xF0\x9F\x8E\xB8" "b", 4},  // after an emoji (two units)
      {"abc", -1, "abcd", 4},                            // no selection: the end
  };
  for (const auto& c : cases) {
    EditorValue v = EditorValue::withCaret(c.before, c.caret);
    const auto out = withTextKeepingCaret(v, c.after);
    EXPECT_EQ(out.selectionBase, c.expected) << c.before << " -> " << c.after;
    EXPECT_EQ(out.selectionExtent, c.expected);
  }
  // Inserting on a new line: a line feed only when not at a line start.
  EXPECT_EQ(insertingAtCaret(EditorValue::withCaret("ab", 2), "{c}", true).text, "ab\n{c}");
  EXPECT_EQ(insertingAtCaret(EditorValue::withCaret("ab\n", 3), "{c}", true).text, "ab\n{c}");
  EXPECT_EQ(insertingAtCaret(EditorValue::withCaret("", 0), "{c}", true).text, "{c}");
  const auto placed = insertingAtCaret(EditorValue::withCaret("\xF0\x9F\x8E\xB8x", 2), "[]", false, 1);
  EXPECT_EQ(placed.text, "\xF0\x9F\x8E\xB8[]x");
  EXPECT_EQ(placed.selectionBase, 3);
  const auto trimmed = trimmedValue(EditorValue::withCaret("  ab \n", 4));
  EXPECT_EQ(trimmed.text, "ab");
  EXPECT_EQ(trimmed.selectionBase, 2);
  EXPECT_TRUE(textsLooselyEqual("ab\n", "ab"));
  EXPECT_FALSE(textsLooselyEqual("ab", "a b"));
}

TEST(EditHistoryTest, GroupsTypingByPausesAndKeepsEightyEntries) {
  auto& clock = core::installFakeClock();
  EditHistory history(&clock);
  history.pushFor("s", EditorValue::withCaret("", 0));
  // A key every 100 ms: nothing is recorded until a 420 ms pause.
  std::string text;
  for (int i = 0; i < 10; ++i) {
    text += "x";
    history.scheduleRecord("s", EditorValue::withCaret(text, static_cast<int>(text.size())));
    clock.advance(milliseconds(100));
  }
  EXPECT_EQ(history.historyOf("s")->entries.size(), 1u);
  clock.advance(milliseconds(320));
  ASSERT_EQ(history.historyOf("s")->entries.size(), 2u);
  EXPECT_EQ(history.historyOf("s")->entries.back().value.text, text);
  // Equal values add nothing.
  history.recordNow("s", EditorValue::withCaret(text, static_cast<int>(text.size())));
  EXPECT_EQ(history.historyOf("s")->entries.size(), 2u);
  // Undo right after typing drops the edit still waiting to be grouped.
  history.scheduleRecord("s", EditorValue::withCaret(text + "y", 11));
  EXPECT_EQ(history.undoStep("s")->text, "");
  clock.advance(seconds(1));
  EXPECT_FALSE(history.undoStep("s"));
  EXPECT_EQ(history.redoStep("s")->text, text);
  EXPECT_FALSE(history.redoStep("s"));
  // The 81st entry drops the oldest one.
  for (int i = 0; i < 100; ++i) history.recordNow("s", EditorValue::withCaret(std::to_string(i), 1));
  EXPECT_EQ(history.historyOf("s")->entries.size(), 80u);
  EXPECT_EQ(history.historyOf("s")->entries.front().value.text, "20");
  // A reload to a text already in the history moves there.
  history.adoptLoadedValue("s", EditorValue::withCaret("50", 2));
  EXPECT_EQ(history.historyOf("s")->index, 30);
  history.adoptLoadedValue("s", EditorValue::withCaret("from elsewhere", 0));
  EXPECT_EQ(history.historyOf("s")->entries.size(), 1u);
}

// A change of settings and text made outside the editor (a permanent transposition) joins the
// history with its settings on both sides, whether the stored row or the completion comes first.
TEST(EditHistoryTest, AnOutsideSettingsChangeJoinsTheHistory) {
  core::installFakeClock();
  library::ExternalEditJournal journal;
  EditHistory history(nullptr, &journal);
  const SongSettingSnapshot before{std::string("G"), 2, 0}, after{std::string("A"), 0, 0};
  history.adoptLoadedValue("s", EditorValue::withCaret("[G]a", 4));
  journal.markExternalEdit("s", "[G]a", before);
  EXPECT_TRUE(history.hasActiveAnchor("s"));
  journal.completeExternalEdit("s", "[A]a", after);
  history.adoptLoadedValue("s", EditorValue::withCaret("[A]a", 4));
  const auto* h = history.historyOf("s");
  ASSERT_EQ(h->entries.size(), 2u);
  EXPECT_EQ(h->entries[0].snapshot, before);
  EXPECT_EQ(h->entries[1].snapshot, after);
  EXPECT_FALSE(history.hasActiveAnchor("s"));
  EXPECT_EQ(history.undoStep("s")->text, "[G]a");

  history.adoptLoadedValue("t", EditorValue::withCaret("one", 3));
  journal.markExternalEdit("t", "one", {});
  history.adoptLoadedValue("t", EditorValue::withCaret("two", 3));
  EXPECT_TRUE(history.hasActiveAnchor("t"));
  journal.completeExternalEdit("t", "two", SongSettingSnapshot{std::nullopt, 3, 0});
  EXPECT_EQ(history.historyOf("t")->entries.at(1).snapshot, (SongSettingSnapshot{std::nullopt, 3, 0}));
  EXPECT_FALSE(history.hasActiveAnchor("t"));
}

class SongEditTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    TempLibraryTest::SetUp();
    clock_ = &core::installFakeClock();
    auto& c = core::Container::global();
    c.override<database::LibraryDatabase>(db_);
    // The editor's own drafts and display rules, as the program registers them.
    core::seams().provide<library::SongDraftStore>(std::make_shared<EditorSongDrafts>());
    core::seams().provide<library::SongDisplayRules>(std::make_shared<StyleDisplayRules>());
    SongEditServices s = SongEditServices::fromContainer();
    s.selection = &selection_;
    s.transport = nullptr;
    s.clock = clock_;
    s.autosaveMode = [this] { return mode_; };
    s.autoSaveSeconds = [] { return 2; };
    s.autoremoveFieldDirectives = [this]() -> core::Task<bool> {
      if (gate_) co_await gate_->future();
      co_return false;
    };
    s.autoremoveNoticeSuppressed = []() -> core::Task<bool> { co_return false; };
    s.libraryStreamsLoaded = [this] { return libraryLoaded_; };
    s.saveSongDisplaySettings = [this](std::string id, chordpro::DisplaySettings d) -> core::Task<void> {
      savedDisplay_.emplace_back(std::move(id), std::move(d));
      co_return;
    };
    s.transpositionIsTheSongsOwn = [](const std::string& id) { return id != "band-song"; };
    s.setViewTranspose = [this](int steps) { viewSettings_.push_back("transpose " + std::to_string(steps)); };
    s.setViewCapo = [this](int capo) { viewSettings_.push_back("capo " + std::to_string(capo)); };
    s.overrideBands = [](const std::string& id) {
      if (id != "band-song") return library::BandSongOverrideBands{std::string("member-1"), std::nullopt, std::nullopt};
      return library::BandSongOverrideBands{std::string("member-1"), std::string("band-1"), std::string("band-1")};
    };
    SongEditHost h;
    h.afterNextFrame = [](std::function<void()> fn) { fn(); };
    h.showNotice = [this](EditorNotice n) { notices_.push_back(n); };
    h.showSaveConflictDialog = [this](std::string title) -> core::Task<std::optional<SaveConflictChoice>> {
      asked_.push_back(title);
      auto answer = conflictAnswers_.empty() ? std::nullopt : conflictAnswers_.front();
      if (!conflictAnswers_.empty()) conflictAnswers_.pop_front();
      co_return answer;
    };
    h.promptUnsavedChanges = [this](std::vector<std::string> titles) -> core::Task<std::optional<UnsavedChangesChoice>> {
      prompted_.push_back(titles.empty() ? "" : titles.front());
      co_return unsavedAnswer_;
    };
    h.copyToClipboard = [this](const std::string& t) { clipboard_ = t; };
    services_ = s;
    host_ = h;
    state_ = SongEditState::create(std::move(s), std::move(h));
  }
  void TearDown() override {
    state_.reset();
    TempLibraryTest::TearDown();
  }
  template <class T>
  T run(core::Task<T> task) {
    return core::runUntilComplete(std::move(task));
  }
  void exec(std::string sql) {
    run(db_->run([sql](Connection& c) { c.exec(sql); }));
  }
  void addSong(const std::string& id, const std::string& title, const std::string& text) {
    database::SongsCompanion v;
    v.id = id;
    v.title = title;
    v.artist = std::string();
    v.chordproText = text;
    v.syncStatus = std::string("synced");
    run(library::SongsDao(*db_).insertSongRow(std::move(v)));
    exec("UPDATE songs SET sync_status = 'synced' WHERE id = '" + id + "'");
  }
  std::optional<database::Song> row(const std::string& id) { return run(library::SongsDao(*db_).loadById(id)); }
  std::string stored(const std::string& id) { return row(id)->chordproText.value_or(""); }
  void setStored(const std::string& id, const std::string& text) {
    database::SongsCompanion v;
    v.id = id;
    v.chordproText = text;
    run(library::SongsDao(*db_).writeSongRow(std::move(v), true));
  }
  void load(const std::string& id) {
    state_->receiveRow(row(id));
    run(state_->rowsHandled());
  }
  void type(const std::string& text) {
    state_->controller().setValue(withTextKeepingCaret(state_->controller().value(), text));
  }
  // Lets the main loop and the database finish what is running, without firing later timers.
  void settle() { run(core::sleepFor(milliseconds(1), *clock_)); }
  int songUpdates() {
    int n = 0;
    for (const auto& e : outbox()) n += e.targetTable == "songs" && e.operation == "update";
    return n;
  }
  std::vector<std::string> titlesLike(const std::string& prefix) {
    return run(db_->run([prefix](Connection& c) {
      std::vector<std::string> out;
      for (const auto& s : database::select<database::Song>(c, database::Where{"title LIKE ?", {prefix + "%"}}, "title"))
        out.push_back(s.title);
      return out;
    }));
  }

  core::FakeClock* clock_ = nullptr;
  library::SongSelection selection_;
  settings::AutosaveMode mode_ = settings::AutosaveMode::debounced;
  std::optional<core::Completer<void>> gate_;
  std::vector<EditorNotice> notices_;
  std::vector<std::string> asked_;
  std::vector<std::string> prompted_;
  std::deque<std::optional<SaveConflictChoice>> conflictAnswers_;
  std::optional<UnsavedChangesChoice> unsavedAnswer_;
  std::string clipboard_;
  std::vector<std::pair<std::string, chordpro::DisplaySettings>> savedDisplay_;
  std::vector<std::string> viewSettings_;
  bool libraryLoaded_ = true;
  std::shared_ptr<SongEditState> state_;
  SongEditServices services_;  // what `state_` was made with, for a state of a later start
  SongEditHost host_;
  library::fakes::SongActionFakes fakes_;
};

const std::string kText = "{title: Intro}\n[C]one line\n";

// Undo to an entry with settings writes the key, transposition and capo back where they differ
// and moves the fingering choices with the sounding transposition; the song on screen shows the
// entry's transposition and capo; the same values again write nothing.
TEST_F(SongEditTest, AHistorySnapshotWritesTheSettingsBackAndMovesFingerings) {
  addSong("h", "Hist", kText);
  exec("UPDATE songs SET song_key = 'A', transpose_steps = 2, capo = 1, "
       "display_settings = '{\"chordFingeringAssignments\":{\"t3::Am\":\"a\"}}' WHERE id = 'h'");
  selection_.selectSong("h");
  run(state_->applyHistorySnapshot({std::string("G"), 0, 1}, "h"));
  EXPECT_EQ(viewSettings_, std::vector<std::string>{"transpose 0"});
  run(state_->applyHistorySnapshot({std::string("G"), 0, 3}, "h"));
  EXPECT_EQ(viewSettings_, (std::vector<std::string>{"transpose 0", "capo 3"}));
  selection_.selectSong("other");
  run(state_->applyHistorySnapshot({std::string("G"), 0, 1}, "h"));
  EXPECT_EQ(viewSettings_.size(), 2u) << "a song not on screen leaves the view alone";
  viewSettings_.clear();
  savedDisplay_.clear();
  exec("UPDATE songs SET transpose_steps = 2, capo = 1, "
       "display_settings = '{\"chordFingeringAssignments\":{\"t3::Am\":\"a\"}}' WHERE id = 'h'");
  run(state_->applyHistorySnapshot({std::string("G"), 0, 1}, "h"));
  const auto r = row("h");
  EXPECT_EQ(r->songKey, std::optional<std::string>("G"));
  EXPECT_EQ(r->transposeSteps, 0);
  EXPECT_EQ(r->capo, std::optional<std::int64_t>(1));
  ASSERT_EQ(savedDisplay_.size(), 1u);
  EXPECT_EQ(savedDisplay_[0].first, "h");
  EXPECT_EQ(savedDisplay_[0].second.chordFingeringAssignments,
            (std::vector<std::pair<std::string, std::string>>{{"t1::Am", "a"}}));
  run(state_->applyHistorySnapshot({std::string("G"), 0, 1}, "h"));
  EXPECT_EQ(savedDisplay_.size(), 1u);
}

// A band's song takes its transposition from the member's band preferences: undo writes the
// entry's transposition there (the song's row keeps its own) and moves the fingering choices of the
// preferences' display settings; display settings written for a band's song go there too.
// The program's own rule: the transposition in effect is the song's while no set-list entry of
// the selected set list transposes it, and the entry's once one does (undo then leaves the song's
// own transposition alone).
TEST_F(SongEditTest, TheSongsOwnTranspositionIsTheOneInEffect) {
  addSong("s", "Song", kText);
  exec("INSERT INTO setlists (id, title, band_id) VALUES ('own', 'Own list', NULL);"
       "INSERT INTO setlist_songs (id, setlist_id, song_id, position, transpose_steps) VALUES ('e1', 'own', 's', 0, 2);");
  auto& c = core::Container::global();
  const auto songsOwn = SongEditServices::fromContainer().transpositionIsTheSongsOwn;
  auto waitFor = [&](auto done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      run(db_->run([](Connection&) {}));
      core::drainMainLoop();
    }
  };
  c.get<library::SongSelection>().selectSong("s");
  auto& current = c.get<library::CurrentSong>();
  waitFor([&] { return current.state().has_value(); });
  ASSERT_TRUE(current.state().has_value());
  EXPECT_TRUE(songsOwn("s"));
  c.get<core::SelectedSetlistId>().set(std::string("own"));
  waitFor([&] { return !songsOwn("s"); });
  EXPECT_FALSE(songsOwn("s"));  // the entry transposes by 2
  c.get<core::SelectedSetlistId>().set(std::nullopt);
  EXPECT_TRUE(songsOwn("s"));
}

TEST_F(SongEditTest, ABandSongKeepsItsSettingsInTheMembersPreferences) {
  addSong("band-song", "Band", kText);
  exec("UPDATE songs SET song_key = 'A', transpose_steps = 2 WHERE id = 'band-song'");
  library::BandSongPrefs prefs(*db_);
  database::BandSongPrefsCompanion v;
  v.transposeSteps = std::int64_t{4};
  v.displaySettings = std::string(R"({"chordFingeringAssignments":{"t4::Am":"a"}})");
  run(prefs.upsertBandSongPrefs("band-1", "member-1", "band-song", v));
  selection_.selectSong("band-song");
  run(state_->applyHistorySnapshot({std::string("A"), 1, 0}, "band-song"));
  EXPECT_TRUE(viewSettings_.empty()) << "the band's transposition is not the song's own";
  EXPECT_EQ(run(prefs.find("band-1", "member-1", "band-song"))->transposeSteps, std::optional<std::int64_t>(1));
  EXPECT_EQ(row("band-song")->transposeSteps, 2);
  ASSERT_EQ(savedDisplay_.size(), 1u);
  EXPECT_EQ(savedDisplay_[0].second.chordFingeringAssignments,
            (std::vector<std::pair<std::string, std::string>>{{"t1::Am", "a"}}));

  fakes_.bands->bandOf = [](const std::string& id) {
    return id == "band-song" ? std::optional<std::string>("band-1") : std::nullopt;
  };
  fakes_.bands->account = [] { return std::optional<std::string>("member-1"); };
  addSong("own", "Own", kText);
  run(writeSongDisplaySettings("band-song", R"({"scale":2})"));
  run(writeSongDisplaySettings("own", R"({"scale":3})"));
  EXPECT_EQ(run(prefs.find("band-1", "member-1", "band-song"))->displaySettings,
            std::optional<std::string>(R"({"scale":2})"));
  EXPECT_EQ(row("band-song")->displaySettings, std::nullopt);
  EXPECT_EQ(row("own")->displaySettings, std::optional<std::string>(R"({"scale":3})"));
}

// While autosave is off, a playback-settings save waits in the song's draft and is written with
// the song; with autosave on nothing is kept back.
TEST_F(SongEditTest, PlaybackSettingsWaitInTheDraftWhileAutosaveIsOff) {
  addSong("p", "Play", kText);
  auto& prefs = core::Container::global().get<settings::PreferencesNotifier>();
  run(prefs.set(&settings::AppPreferences::autosaveMode, settings::AutosaveMode::off));
  const std::string json = R"({"durationSeconds":90})";
  EXPECT_TRUE(run(keepPlaybackSettingsInDraft("p", json)));
  ASSERT_TRUE(editorDrafts().find("p"));
  EXPECT_TRUE(editorDrafts().find("p")->isPlaybackSettingsDirty());
  EXPECT_EQ(row("p")->playbackSettings, std::nullopt);
  run(savePendingDraftSettings("p"));
  EXPECT_EQ(row("p")->playbackSettings, std::optional<std::string>(json));
  EXPECT_FALSE(editorDrafts().find("p")->isPlaybackSettingsDirty());
  run(prefs.set(&settings::AppPreferences::autosaveMode, settings::AutosaveMode::debounced));
  EXPECT_FALSE(run(keepPlaybackSettingsInDraft("p", "{}")));
  EXPECT_FALSE(editorDrafts().find("p")->isPlaybackSettingsDirty());
}

// The song saves tell whether one runs and how the last one ended.
TEST_F(SongEditTest, TheSongEditorStateFollowsTheSaves) {
  using Phase = library::SongEditorState::Phase;
  addSong("e", "Err", kText);
  auto& status = core::Container::global().get<library::SongEditor>();
  std::vector<Phase> phases;
  auto watch = status.watch([&](const library::SongEditorState& s) { phases.push_back(s.phase); });
  run(library::saveSongChordPro(*db_, kText + "more\n", "e", kText, false, false));
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::busy, Phase::idle}));
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON songs BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_ANY_THROW(run(library::saveSongChordPro(*db_, kText + "again\n", "e", std::nullopt, false, false)));
  EXPECT_EQ(status.state().phase, Phase::failed);
  EXPECT_NE(status.state().error.find("refused"), std::string::npos) << status.state().error;
  watch.disconnect();
}

// A song the member sees only as a band copy is saved into its copies, merged with what the copy
// changed since the editor loaded it; a conflict writes nothing; no copy to write fails the save.
// An own song whose text changed is published to its bands, a save without a change is not.
TEST_F(SongEditTest, ABandCopyIsSavedIntoItsCopiesAndAnEditedOwnSongIsPublished) {
  auto& bands = *fakes_.bands;
  const std::string base = "{title: Copy}\n{capo: 1}\n[C]one\n[G]two\n";
  bands.copyText = "{title: Copy}\n{capo: 2}\n[C]one\n[G]two\n";  // the band moved the capo meanwhile
  bands.copyFields = core::Json{{"title", "Copy"}, {"chordpro_text", *bands.copyText}, {"tempo", 90}};
  const std::string edited = "{title: Copy}\n{capo: 1}\n[C]uno\n[G]two\n";
  const auto merged = run(library::saveSongChordPro(*db_, edited, "copy-1", base, false, false));
  EXPECT_FALSE(merged.conflictText);
  EXPECT_FALSE(merged.songGone);
  ASSERT_TRUE(merged.rebasedText);
  const auto written = (*bands.copyFields)["chordpro_text"].get<std::string>();
  EXPECT_NE(written.find("uno"), std::string::npos) << written;
  EXPECT_NE(written.find("{capo: 2}"), std::string::npos) << "the copy's own change is kept: " << written;
  EXPECT_EQ((*bands.copyFields)["capo"], 2);
  EXPECT_EQ((*bands.copyFields)["tempo"], 90) << "a key the edit did not touch stays";

  const auto before = *bands.copyFields;
  bands.copyText = "{title: Copy}\n{capo: 1}\n[C]eins\n[G]two\n";
  const auto conflict = run(library::saveSongChordPro(*db_, edited, "copy-1", base, false, false));
  ASSERT_TRUE(conflict.conflictText);
  EXPECT_NE(conflict.conflictText->find("eins"), std::string::npos);
  EXPECT_EQ(*bands.copyFields, before) << "a conflict writes nothing";

  bands.copyFields.reset();
  EXPECT_ANY_THROW(run(library::saveSongChordPro(*db_, "[C]x\n", "copy-2", std::nullopt, false, false)));
  EXPECT_EQ(core::Container::global().get<library::SongEditor>().state().error, "Bad state: Song not found");

  addSong("own", "Own", kText);
  run(library::saveSongChordPro(*db_, kText + "more\n", "own", kText, false, false));
  EXPECT_EQ(bands.published, (std::vector<std::string>{"own"}));
  run(library::saveSongChordPro(*db_, stored("own"), "own", std::nullopt, false, false));
  EXPECT_EQ(bands.published.size(), 1u) << "nothing changed: nothing published";
}

// A full disk fails the save with its kind, which the edit pane says in words; the edit stays in
// the draft and is saved by the next save once there is room again.
TEST_F(SongEditTest, AFullDiskKeepsTheEditInTheDraft) {
  addSong("f", "Full", kText);
  load("f");
  mode_ = settings::AutosaveMode::immediate;
  const std::string before = stored("f");
  database::testing::FullDiskLibrary::limitToPresentSize(*db_);
  // Larger than a page: the save needs room that the disk no longer has.
  const std::string longer = state_->text() + "\n" + std::string(40000, 'x');
  type(longer);
  settle();
  const auto& status = core::Container::global().get<library::SongEditor>().state();
  EXPECT_EQ(status.phase, library::SongEditorState::Phase::failed);
  EXPECT_EQ(status.storage, library::FileSystemErrorKind::diskFull) << status.error;
  EXPECT_EQ(stored("f"), before);
  ASSERT_TRUE(editorDrafts().find("f"));
  EXPECT_TRUE(editorDrafts().find("f")->isChordProDirty());
  EXPECT_EQ(editorDrafts().find("f")->pendingChordPro(), longer);
  exec("PRAGMA max_page_count = 1073741823");
  type(longer + "y");
  settle();
  EXPECT_EQ(stored("f"), longer + "y");
  EXPECT_EQ(core::Container::global().get<library::SongEditor>().state().phase, library::SongEditorState::Phase::idle);
}

TEST_F(SongEditTest, AutosaveFollowsTheMode) {
  addSong("s", "Intro", kText);
  load("s");
  EXPECT_EQ(state_->text(), chordpro::trim(kText));
  const int before = songUpdates();
  // Debounced, 2 s: a key a second for 10 s saves once, 2 s after the last key.
  std::string text = state_->text();
  for (int i = 0; i < 10; ++i) {
    text += "a";
    type(text);
    run(core::sleepFor(seconds(1), *clock_));
  }
  EXPECT_EQ(songUpdates(), before);
  run(core::sleepFor(milliseconds(1001), *clock_));
  EXPECT_EQ(songUpdates(), before + 1);
  EXPECT_EQ(stored("s"), text);
  EXPECT_TRUE(editorDrafts().dirtyIds().empty());

  // Immediate: every change saves.
  mode_ = settings::AutosaveMode::immediate;
  type(text + "1");
  settle();
  type(text + "12");
  settle();
  EXPECT_EQ(songUpdates(), before + 3);

  // Off: nothing while typing; moving to the background saves.
  mode_ = settings::AutosaveMode::off;
  type(text + "123");
  run(core::sleepFor(seconds(10), *clock_));
  EXPECT_EQ(songUpdates(), before + 3);
  EXPECT_TRUE(state_->hasUnsavedText());
  state_->onAppPaused();
  settle();
  EXPECT_EQ(stored("s"), text + "123");
}

TEST_F(SongEditTest, TwoSavesWriteOnceAndTypingDuringTheWriteStaysDirty) {
  addSong("s", "Intro", kText);
  load("s");
  mode_ = settings::AutosaveMode::off;
  const int before = songUpdates();
  type(state_->text() + "x");
  gate_.emplace();
  std::vector<SaveOutcome> outcomes;
  auto save = [&]() -> core::Task<void> { outcomes.push_back(co_await state_->saveEditorText()); };
  core::spawn(save());
  core::spawn(save());
  // The first save has taken its text and waits; the user types on.
  const std::string sent = state_->text();
  type(sent + "y");
  gate_->complete();
  gate_.reset();
  settle();
  ASSERT_EQ(outcomes.size(), 2u);
  // The second found the newer text and wrote it: two writes for two different texts, each once.
  EXPECT_EQ(stored("s"), sent + "y");
  EXPECT_EQ(songUpdates(), before + 2);
  EXPECT_FALSE(state_->hasUnsavedText());

  // Saved twice with nothing new: no write at all.
  core::spawn(save());
  core::spawn(save());
  settle();
  EXPECT_EQ(songUpdates(), before + 2);

  // Typing while the only save writes: the draft stays dirty and holds the newer text.
  type(sent + "yz");
  gate_.emplace();
  core::spawn(save());
  type(sent + "yzw");
  gate_->complete();
  gate_.reset();
  settle();
  EXPECT_EQ(stored("s"), sent + "yz");
  ASSERT_TRUE(editorDrafts().find("s"));
  EXPECT_TRUE(editorDrafts().find("s")->isChordProDirty());
  EXPECT_EQ(*editorDrafts().find("s")->pendingChordPro(), sent + "yzw");
}

TEST_F(SongEditTest, DeferredConflictsAreToldOnceAndLoseNothing) {
  addSong("s", "Intro", kText);
  load("s");
  mode_ = settings::AutosaveMode::off;
  type("{title: Intro}\n[C]mine");
  setStored("s", "{title: Intro}\n[C]theirs");
  EXPECT_TRUE(run(state_->saveEditorText()).isDeferred());
  EXPECT_TRUE(run(state_->saveEditorText()).isDeferred());
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_NE(notices_[0].text.find("Intro"), std::string::npos);
  EXPECT_EQ(stored("s"), "{title: Intro}\n[C]theirs");
  EXPECT_TRUE(state_->hasUnsavedText());
  // Another newer text: a new notice.
  setStored("s", "{title: Intro}\n[C]theirs again");
  EXPECT_TRUE(run(state_->saveEditorText()).isDeferred());
  EXPECT_EQ(notices_.size(), 2u);
}

TEST_F(SongEditTest, AskingAboutAConflict) {
  struct Case {
    std::optional<SaveConflictChoice> answer;
    std::string storedAfter;  // "mine" or "theirs"
    std::string bufferAfter;
    bool deferred;
  };
  const Case cases[] = {
      {std::nullopt, "theirs", "mine", true},
      {SaveConflictChoice::takeNewer, "theirs", "theirs", false},
      {SaveConflictChoice::takeNewerCopyMine, "theirs", "theirs", false},
      {SaveConflictChoice::keepMine, "mine", "mine", false},
  };
  mode_ = settings::AutosaveMode::off;
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "s" + std::to_string(n++);
    SCOPED_TRACE(library::saveConflictChoiceName(c.answer));
    addSong(id, "Intro", kText);
    load(id);
    type("{title: Intro}\n[C]mine");
    setStored(id, "{title: Intro}\n[C]theirs");
    clipboard_.clear();
    conflictAnswers_ = {c.answer};
    SaveOptions options;
    options.policy = SaveConflictPolicy::ask;
    const auto outcome = run(state_->saveEditorText(options));
    EXPECT_EQ(outcome.isDeferred(), c.deferred);
    EXPECT_EQ(stored(id), "{title: Intro}\n[C]" + c.storedAfter);
    EXPECT_EQ(state_->text(), "{title: Intro}\n[C]" + c.bufferAfter);
    EXPECT_EQ(clipboard_.empty(), c.answer != SaveConflictChoice::takeNewerCopyMine);
    EXPECT_EQ(state_->hasUnsavedText(), c.deferred);
  }
  EXPECT_EQ(asked_.size(), 4u);
  EXPECT_EQ(asked_[0], "Intro");
}

TEST_F(SongEditTest, ConflictCopiesAreNumberedWithinAMinute) {
  addSong("s", "Intro", kText);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(keepConflictCopy("s", "{title: Intro}\nmine")));
  const auto titles = titlesLike("Intro (");
  ASSERT_EQ(titles.size(), 3u);
  EXPECT_NE(titles[0].find("conflict copy)"), std::string::npos);
  EXPECT_NE(titles[1].find("· 2 conflict copy"), std::string::npos);
  EXPECT_NE(titles[2].find("· 3 conflict copy"), std::string::npos);
  // The copy's text carries its own title.
  const auto copies = run(db_->run([](Connection& c) {
    return database::select<database::Song>(c, database::Where{"title LIKE 'Intro (%'", {}}, "title");
  }));
  EXPECT_EQ(copies[0].chordproText, "{title: " + titles[0] + "}\nmine");
  // The label: month and day, then the time of day.
  const auto t = std::chrono::system_clock::from_time_t(1740852245);
  EXPECT_NE(conflictCopyDateLabel(t, "en").find('/'), std::string::npos);
}

TEST_F(SongEditTest, TheQuitPolicyKeepsTheEditAsACopy) {
  addSong("s", "Intro", kText);
  load("s");
  mode_ = settings::AutosaveMode::off;
  type("{title: Intro}\n[C]mine");
  setStored("s", "{title: Intro}\n[C]theirs");
  SaveOptions options;
  options.policy = SaveConflictPolicy::conflictCopy;
  options.trim = true;
  const auto outcome = run(state_->saveEditorText(options));
  EXPECT_EQ(outcome.kind, SaveOutcome::Kind::conflictSettled);
  EXPECT_EQ(stored("s"), "{title: Intro}\n[C]theirs");
  EXPECT_EQ(state_->text(), "{title: Intro}\n[C]theirs");
  ASSERT_EQ(titlesLike("Intro (").size(), 1u);
}

TEST_F(SongEditTest, RowListenerRebasesReloadsAndPrompts) {
  addSong("s", "Intro", "{title: Intro}\n{key: C}\n[C]one\n");
  load("s");
  // A sync changes only the key while the buffer is dirty: the key comes in, the edit stays.
  mode_ = settings::AutosaveMode::off;
  type("{title: Intro}\n{key: C}\n[C]one \xF0\x9F\x8E\xB8 two");
  state_->controller().setValue(EditorValue::withCaret(state_->text(), 30));
  const auto before = row("s");
  exec("UPDATE songs SET chordpro_text = '{title: Intro}' || char(10) || '{key: D}' || char(10) || '[C]one' || "
       "char(10), song_key = 'D' WHERE id = 's'");
  state_->receiveRow(row("s"));
  run(state_->rowsHandled());
  EXPECT_EQ(state_->text(), "{title: Intro}\n{key: D}\n[C]one \xF0\x9F\x8E\xB8 two");
  EXPECT_EQ(state_->controller().value().selectionBase, 30);  // the caret stays after the emoji
  EXPECT_TRUE(state_->hasUnsavedText());

  // Switching away with autosave off asks; cancel selects the song again.
  addSong("t", "Other", "{title: Other}\n");
  unsavedAnswer_ = UnsavedChangesChoice::cancel;
  selection_.setSelectedSong("t");
  load("t");
  ASSERT_EQ(prompted_.size(), 1u);
  EXPECT_EQ(prompted_[0], "Intro");
  EXPECT_EQ(selection_.selectedId(), "s");
  EXPECT_EQ(state_->editorSongId(), "s");
  // Don't save drops the draft and shows the other song.
  unsavedAnswer_ = UnsavedChangesChoice::dontSave;
  load("t");
  EXPECT_EQ(state_->editorSongId(), "t");
  EXPECT_FALSE(editorDrafts().find("s"));

  // A sync that changes the body of a clean buffer replaces it.
  setStored("t", "{title: Other}\n[G]new body");
  const auto previous = state_->currentRow();
  state_->receiveRow(row("t"));
  run(state_->rowsHandled());
  EXPECT_EQ(state_->text(), "{title: Other}\n[G]new body");

  // The row missing while the library still loads leaves the buffer alone; once loaded, it clears it.
  libraryLoaded_ = false;
  state_->receiveRow(std::nullopt);
  run(state_->rowsHandled());
  EXPECT_EQ(state_->editorSongId(), "t");
  libraryLoaded_ = true;
  state_->receiveRow(std::nullopt);
  run(state_->rowsHandled());
  EXPECT_FALSE(state_->editorSongId());
  EXPECT_EQ(state_->text(), "");

  // A song whose text is empty opens in edit mode.
  addSong("e", "Empty", "");
  load("e");
  EXPECT_TRUE(state_->editMode().state());
}

TEST_F(SongEditTest, ADeletedSongKeepsItsTextAndAGoneScreenReportsUnsaved) {
  addSong("s", "Intro", kText);
  load("s");
  mode_ = settings::AutosaveMode::off;
  type("{title: Intro}\n[C]edited");
  exec("UPDATE songs SET deleted_at = 5 WHERE id = 's'");
  const auto outcome = run(state_->saveEditorText());
  EXPECT_EQ(outcome.kind, SaveOutcome::Kind::conflictSettled);
  const auto copies = titlesLike("Intro (");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_FALSE(editorDrafts().find("s"));

  // The screen goes with an unsaved edit: its save says so, and the draft stays for the flush.
  addSong("t", "Other", "{title: Other}\n");
  load("t");
  type("{title: Other}\nedited");
  auto save = state_->saveOperation();
  state_->unmount();
  EXPECT_EQ(run(save({})).kind, SaveOutcome::Kind::unsaved);
  state_.reset();
  EXPECT_EQ(run(save({})).kind, SaveOutcome::Kind::unsaved);
  EXPECT_TRUE(editorDrafts().find("t")->isChordProDirty());
  EXPECT_EQ(run(flushEditorDraft("t")), DraftFlushOutcome::flushed);
  EXPECT_EQ(stored("t"), "{title: Other}\nedited");
}

TEST_F(SongEditTest, FlushingDrafts) {
  addSong("a", "A", "{title: A}\nold");
  // A draft without a last persisted text over a differing stored text is a conflict.
  editorDrafts().recordPendingChordPro(std::nullopt, "a", "{title: A}\nmine");
  EXPECT_EQ(run(flushEditorDraft("a")), DraftFlushOutcome::conflict);
  EXPECT_EQ(stored("a"), "{title: A}\nold");
  EXPECT_TRUE(editorDrafts().find("a"));
  EXPECT_EQ(run(flushEditorDraft("a", true)), DraftFlushOutcome::flushed);
  EXPECT_EQ(stored("a"), "{title: A}\nmine");
  EXPECT_FALSE(editorDrafts().find("a"));

  // Two conflicting drafts: later for the first still asks about the second, and the result is false.
  addSong("b", "B", "{title: B}\nold");
  addSong("c", "C", "{title: C}\nold");
  editorDrafts().recordPendingChordPro("{title: B}\nold", "b", "{title: B}\nmine");
  editorDrafts().recordPendingChordPro("{title: C}\nold", "c", "{title: C}\nmine");
  setStored("b", "{title: B}\ntheirs");
  setStored("c", "{title: C}\ntheirs");
  std::vector<std::string> titles;
  std::deque<std::optional<SaveConflictChoice>> answers = {std::nullopt, SaveConflictChoice::takeNewerCopyMine};
  std::string clip;
  DraftConflictUi ui;
  ui.showSaveConflictDialog = [&](std::string title) -> core::Task<std::optional<SaveConflictChoice>> {
    titles.push_back(title);
    auto a = answers.front();
    answers.pop_front();
    co_return a;
  };
  ui.copyToClipboard = [&](const std::string& t) { clip = t; };
  EXPECT_FALSE(run(askDraftSaveConflict({"b", "c"}, {}, ui, true)));
  EXPECT_EQ(titles, (std::vector<std::string>{"B", "C"}));
  EXPECT_TRUE(editorDrafts().find("b"));
  EXPECT_FALSE(editorDrafts().find("c"));
  EXPECT_EQ(clip, "{title: C}\nmine");
  EXPECT_EQ(stored("c"), "{title: C}\ntheirs");
  // At quit the text let go to the clipboard is also kept as a song.
  EXPECT_EQ(titlesLike("C (").size(), 1u);

  // At the session end nobody is asked: a draft over a newer stored text is kept as a copy.
  addSong("d", "D", "{title: D}\nold");
  editorDrafts().recordPendingChordPro("{title: D}\nold", "d", "{title: D}\nmine");
  setStored("d", "{title: D}\ntheirs");
  EXPECT_EQ(run(flushEditorDraft("d", false, true)), DraftFlushOutcome::conflictCopied);
  EXPECT_EQ(stored("d"), "{title: D}\ntheirs");
  EXPECT_EQ(titlesLike("D (").size(), 1u);

  // The draft of a deleted song becomes a conflict copy.
  exec("UPDATE songs SET deleted_at = 5 WHERE id = 'b'");
  EXPECT_EQ(run(flushEditorDraft("b")), DraftFlushOutcome::conflictCopied);
  EXPECT_FALSE(editorDrafts().find("b"));
  EXPECT_EQ(titlesLike("B (").size(), 1u);
}

TEST_F(SongEditTest, ALocalCorrectionKeepsTheStoredSyncStatus) {
  addSong("s", "Wrong title", "{title: Right}\nbody");
  const auto result = run(library::saveSongChordPro(*db_, "{title: Right}\nbody", "s", std::nullopt, false, false));
  EXPECT_FALSE(result.conflictText);
  const auto after = row("s");
  EXPECT_EQ(after->title, "Right");
  EXPECT_EQ(after->syncStatus, "synced");
}

TEST_F(SongEditTest, InsertionRequestsSnippetsAndDroppedSelectionsAreRecordedAtOnce) {
  addSong("s1", "Intro", "la la");
  load("s1");
  using S = settings::ChordProDirectiveStyle;
  core::EditorInsertRequest requests;
  auto watch = requests.watch([this](const core::EditorInsertValue& r) { answerInsertRequest(*state_, r, S::long_); });
  // Two equal requests in a row are both carried out.
  state_->setEditorValue(EditorValue::withCaret("la la", 5), true);
  requests.insertText("[G]", false, 3);
  requests.insertText("[G]", false, 3);
  EXPECT_EQ(state_->text(), "la la[G][G]");
  // The chorus pair in the long style on a line of its own, the caret on its middle line.
  insertDirectiveSnippet(requests, directiveSnippet(ChordProSnippetId::pairChorus), false, S::long_);
  EXPECT_EQ(state_->text(), "la la[G][G]\n{start_of_chorus}\n\n{end_of_chorus}");
  EXPECT_EQ(state_->controller().value().selectionBase, 12 + 18);
  // With text selected, the request carries the index and the selection is wrapped.
  state_->setEditorValue(EditorValue{"la la", 0, 5}, true);
  insertDirectiveSnippet(requests, directiveSnippet(ChordProSnippetId::pairChorus), true, S::long_);
  EXPECT_EQ(requests.state().snippet, snippetIndex(ChordProSnippetId::pairChorus));
  EXPECT_EQ(state_->text(), "{start_of_chorus}la la{end_of_chorus}");
  // A snippet that cannot wrap replaces the selection like text; an index out of range does nothing.
  state_->setEditorValue(EditorValue{"la la", 0, 5}, true);
  requests.insertSnippet(snippetIndex(ChordProSnippetId::secNp));
  EXPECT_EQ(state_->text(), "{np}");
  requests.insertSnippet(25);
  EXPECT_EQ(state_->text(), "{np}");

  // A dragged selection dropped elsewhere is one undo step.
  state_->setEditorValue(EditorValue{"[C]hello [G7]world", 10, 12}, true);
  moveSelectedText(*state_, 8);
  EXPECT_EQ(state_->text(), "[C]helloG7 []world");
  moveSelectedText(*state_, 9);  // onto the selection's edge
  EXPECT_EQ(state_->text(), "[C]helloG7 []world");
  state_->undoInEditor();
  EXPECT_EQ(state_->text(), "[C]hello [G7]world");
}

TEST_F(SongEditTest, FindAndReplaceWrapAroundAndReplaceOnlyWhatFindSelects) {
  addSong("s1", "Intro", "abcabc");
  load("s1");
  int notFound = 0;
  std::vector<std::function<void()>> posted;
  EditorFind::Hooks hooks;
  hooks.showNotFound = [&] { ++notFound; };
  hooks.post = [&](std::function<void()> fn) { posted.push_back(std::move(fn)); };
  EditorFind find(*state_, hooks);
  auto selection = [this] {
    const auto& v = state_->controller().value();
    return std::pair(v.selectionStart(), v.selectionEnd());
  };
  state_->setEditorValue(EditorValue::withCaret("abcabc", 0), true);
  ASSERT_TRUE(find.openFindBar(false));
  EXPECT_TRUE(state_->editMode().state());
  find.setFindText("abc");
  find.findNextInEditor();
  EXPECT_EQ(selection(), std::pair(0, 3));
  find.findNextInEditor();
  EXPECT_EQ(selection(), std::pair(3, 6));
  find.findNextInEditor();
  EXPECT_EQ(selection(), std::pair(0, 3));  // wrapped
  find.findNextInEditor();
  find.findPreviousInEditor();
  EXPECT_EQ(selection(), std::pair(0, 3));
  find.findPreviousInEditor();
  EXPECT_EQ(selection(), std::pair(3, 6));  // wrapped to the end

  // The case switch: "ABC" finds "abc" only without it, and the search starts again at 0.
  find.setFindText("ABC");
  find.findNextInEditor();
  EXPECT_EQ(selection(), std::pair(0, 3));
  find.setCaseSensitive(true);
  find.findNextInEditor();
  EXPECT_EQ(notFound, 1);
  find.setCaseSensitive(false);

  // Replace with no match selected only selects; again, it replaces and selects the next match.
  state_->setEditorValue(EditorValue::withCaret("x abc abc", 0), true);
  find.setFindText("abc");
  find.setReplacementText("Z");
  find.replaceCurrentMatch();
  EXPECT_EQ(state_->text(), "x abc abc");
  EXPECT_EQ(selection(), std::pair(2, 5));
  find.replaceCurrentMatch();
  EXPECT_EQ(state_->text(), "x Z abc");
  EXPECT_EQ(selection(), std::pair(4, 7));
  EXPECT_TRUE(find.replacedAndAdvanced());

  // The Enter rule: Enter over the selected match is dropped and finds the next one.
  const auto old = state_->controller().value();
  EXPECT_TRUE(find.takeEnterOverMatch(old, EditorValue::withCaret("x Z \n", 5)));
  EXPECT_FALSE(find.takeEnterOverMatch(old, EditorValue::withCaret("x Z abcq", 8)));
  ASSERT_EQ(posted.size(), 1u);
  posted.front()();
  EXPECT_EQ(selection(), std::pair(4, 7));  // the only match, wrapped to
  EXPECT_EQ(state_->text(), "x Z abc");
  find.closeFindBar();
  EXPECT_FALSE(find.takeEnterOverMatch(old, EditorValue::withCaret("x Z \n", 5)));

  // Replace all that changes nothing leaves the history alone.
  find.setFindText("nothing");
  const auto before = editHistory().historyOf("s1")->entries.size();
  find.replaceAllInEditor();
  EXPECT_EQ(editHistory().historyOf("s1")->entries.size(), before);
  find.setFindText("abc");
  find.replaceAllInEditor();
  EXPECT_EQ(state_->text(), "x Z Z");
}

TEST(BandSongLock, OnlyOwnersAndAdminsEditABandsCopyAndNoRoleLocks) {
  testing::NoBandCopies none;
  EXPECT_FALSE(isBandSongLocked(std::string("s"), none));  // no bands: never a band's copy
  struct OneBandCopy : BandCopies {
    std::optional<std::string> role;
    std::optional<std::string> bandOfSong(const std::string& song) override {
      return song == "copy" ? std::optional<std::string>("band") : std::nullopt;
    }
    std::optional<std::string> myBandRole(const std::string&) override { return role; }
    sigc::connection watchChanges(std::function<void()>) override { return {}; }
  } links;
  auto& role = links.role;
  EXPECT_FALSE(isBandSongLocked(std::nullopt, links));
  EXPECT_FALSE(isBandSongLocked(std::string("own"), links));
  EXPECT_TRUE(isBandSongLocked(std::string("copy"), links));
  for (const char* r : {"member", "viewer"}) {
    role = r;
    EXPECT_TRUE(isBandSongLocked(std::string("copy"), links)) << r;
  }
  for (const char* r : {"owner", "admin"}) {
    role = r;
    EXPECT_FALSE(isBandSongLocked(std::string("copy"), links)) << r;
  }
}

// A session killed with an unsaved draft: at each of 50 starts the draft's restore from disk runs
// beside the editor's first load of the song (in-process: the restore's file read on its worker
// races the load as it does at a real start), and the editor shows the draft every time.
TEST_F(SongEditTest, ADraftLeftByAKilledSessionWinsOverTheStoredTextAtEveryStart) {
  addSong("s1", "Intro", kText);
  const std::string typed = kText + "[G]typed before the kill\n";
  const auto folder = home_->root() / "drafts";
  EditorDraftMirror::Links links;
  links.findLiveRow = [this](std::string id) -> core::Task<std::optional<database::Song>> { co_return row(id); };
  links.keepConflictCopy = [](std::string, std::string) -> core::Task<bool> { co_return false; };
  {
    EditorDrafts drafts;
    EditorDraftMirror mirror(drafts, folder, links);
    mirror.start();
    run(mirror.restored());
    drafts.recordPendingChordPro(kText, "s1", typed);
    mirror.flushPending();
    run(mirror.idle());
  }  // the session ends without saving: its draft file stays
  ASSERT_TRUE(std::filesystem::exists(folder / draftFileName("s1")));
  for (int start = 0; start < 50; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    EditorDrafts drafts;
    EditorDraftMirror mirror(drafts, folder, links);
    SongEditServices s = services_;
    s.drafts = &drafts;
    s.draftsRestored = [&mirror] { return mirror.restored(); };
    auto state = SongEditState::create(std::move(s), host_);
    mirror.start();
    state->receiveRow(row("s1"));
    run(state->rowsHandled());
    EXPECT_EQ(state->controller().text(), typed);
    run(mirror.idle());
    state->unmount();
  }
}

// Opening a song writes back a normalisation only when it keeps every line the user wrote: a
// misspelt directive stays in the stored text (and nothing goes to the outbox) until a saved
// edit; a normalisation of white space alone is still written.
TEST_F(SongEditTest, OpeningASongNeverDropsALineTheUserWrote) {
  const std::string misspelt = "{titel: Evening Tide}\n{title: Evening Tide}\n[C]Line\n";
  addSong("s1", "Evening Tide", misspelt);
  const int before = songUpdates();
  load("s1");
  settle();
  EXPECT_EQ(stored("s1"), misspelt);
  EXPECT_EQ(songUpdates(), before);

  addSong("s2", "Intro", kText + "\n\n");
  load("s2");
  settle();
  EXPECT_EQ(stored("s2"), kText);  // the blank lines at its end are gone, every written line stays
}

}  // namespace
}  // namespace qzv::editor
