// The song screen's edit state: fields, text operations, change tracking, loading, undo and edit
// mode. The save path is in song_edit_save.cc.
#include "editor/song_edit_state.h"

#include <algorithm>

#include "audio/playback_transport.h"
#include "chordpro/meta_directives.h"
#include "chordpro/parser.h"
#include "chordpro/records/playback_settings.h"
#include "chordpro/song_settings.h"
#include "chordpro/text_util.h"
#include "core/container.h"
#include "core/utf16.h"
#include "diagnostics/log.h"
#include "library/band_song_prefs.h"
#include "library/save_plan.h"
#include "library/song_save.h"
#include "library/song_rows.h"
#include "library/song_selection.h"
#include "styles/fingering_keys.h"

namespace qzv::editor {

namespace {

constexpr const char* kEditChannel = "editor";

// Logs carry this length bucket in place of the song's text. The length is counted in UTF-16
// units.
std::string bucketOf(const std::string& text) { return library::textLengthBucket(core::utf16Length(text)); }

// A row without text reads as an empty one here, so a caller that must tell the two apart checks
// `chordproText` itself, as `shouldReloadFromRow` does.
std::string rowText(const Song& row) { return row.chordproText.value_or(""); }

// The lines of a text that hold something, each without the white space around it.
std::vector<std::string_view> writtenLines(std::string_view text) {
  // The views point into the caller's text and copy nothing, so that text must outlive the result.
  // "a\n\n b " gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = chordpro::trimView(text.substr(0, end));
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// True when the normalised text keeps, in order, every line the user wrote but the setting
// directives that move into the song's fields: a normalisation that changes only white space,
// line ends or those directives. An unknown directive (a misspelt one, say) is the user's and
// is not dropped without an edit.
bool keepsEveryWrittenLine(const std::string& written, const std::string& normalised, bool strip) {
  // Held in a named local because `want` keeps views into it. The directives that `strip` removes
  // are taken out first, so their absence from the normalised text does not count as a lost line.
  const std::string kept = chordpro::parseSongSettingDirectives(written, {.stripFieldDirectives = strip}).body;
  const auto want = writtenLines(kept);
  const auto have = writtenLines(normalised);
  std::size_t at = 0;
  // One pass matches `want` as a subsequence of `have`. With A, B wanted, the lines A, X, B bring
  // `at` to 2 and pass; B, A bring it only to 1 and fail. Added lines do no harm, while a dropped,
  // altered or reordered one does.
  for (const auto line : have) {
    if (at < want.size() && line == want[at]) ++at;
  }
  return at == want.size();
}

// The columns whose change is worth a reload of the editor. A row that differs in some other
// column leaves the buffer and caret alone.
bool rowsDifferForEditor(const Song& a, const Song& b) {
  return a.title != b.title || a.artist != b.artist || a.album != b.album || a.chordproText != b.chordproText ||
         a.songKey != b.songKey || a.tempo != b.tempo || a.capo != b.capo || a.transposeSteps != b.transposeSteps ||
         a.displaySettings != b.displaySettings || a.playbackSettings != b.playbackSettings || a.notes != b.notes;
}

}  // namespace

// The object has to live in a shared pointer: frame callbacks take `weak_from_this` and the
// coroutines `shared_from_this`.
std::shared_ptr<SongEditState> SongEditState::create(SongEditServices services, SongEditHost host) {
  return std::make_shared<SongEditState>(std::move(services), std::move(host));
}

SongEditState::SongEditState(SongEditServices services, SongEditHost host)
    : services_(std::move(services)), host_(std::move(host)) {
  controllerWatch_ = controller_.onChanged([this] { onControllerChanged(); });
}

// The watcher holds a bare `this`, so it is disconnected before the members go.
SongEditState::~SongEditState() { controllerWatch_.disconnect(); }

void SongEditState::unmount() {
  // Coroutines may still be suspended at this point. They test this flag after they resume and
  // stop before they touch the buffer.
  mounted_ = false;
  autosaveTimer_.cancel();
  // What the screen gave refers to the screen: nothing of it is called any more.
  host_ = SongEditHost();
}

core::Clock& SongEditState::clock() const { return services_.clock ? *services_.clock : core::clock(); }

settings::AutosaveMode SongEditState::autosaveMode() const {
  return services_.autosaveMode ? services_.autosaveMode() : settings::AutosaveMode::debounced;
}

// ---- text operations

void SongEditState::scheduleAfterEdit() {
  // Marks the buffer as just edited until two frames have passed without another edit. Each edit
  // takes a new number, and a callback with an older one gives up: after edits 5 and 6, only the
  // callbacks of 6 can clear the flag.
  recentlyEdited_ = true;
  const int sequence = ++editSequence_;
  std::weak_ptr<SongEditState> weak = weak_from_this();
  host_.afterNextFrame([weak, sequence] {
    auto self = weak.lock();
    if (!self || !self->mounted_ || self->editSequence_ != sequence) return;
    self->host_.afterNextFrame([weak, sequence] {
      auto self = weak.lock();
      if (!self || !self->mounted_ || self->editSequence_ != sequence) return;
      self->recentlyEdited_ = false;
    });
  });
}

void SongEditState::setEditorTextKeepingCaret(std::string text) {
  // Nothing is muted, so `onControllerChanged` treats the new text as an edit: it goes to the
  // history, the draft and the autosave.
  controller_.setValue(withTextKeepingCaret(controller_.value(), std::move(text)));
}

void SongEditState::replaceMuted(EditorValue value) {
  // With both flags up the listener returns at once, so no history entry, draft or autosave comes
  // of the change. The caller records the draft itself where one is due.
  muteHistory_ = muteTextListener_ = true;
  controller_.setValue(std::move(value));
  muteHistory_ = muteTextListener_ = false;
  scheduleAfterEdit();
  // The listener did not run, so the text is noted here. Otherwise the next mere move of the caret
  // would look like an edit.
  lastSeenText_ = controller_.text();
}

void SongEditState::applyEditorText(const std::string& songId, std::string text) {
  lastConflictNoticeKey_.reset();
  // The base, the buffer and both texts of the draft become the same, so the given text is the new
  // starting point for later edits.
  baseText_ = text;
  replaceMuted(withTextKeepingCaret(controller_.value(), text));
  services_.drafts->recordPendingChordPro(text, songId, text);
}

void SongEditState::realignToSavedText(const std::string& songId, std::string savedText) {
  // Unlike `applyEditorText`, this leaves `baseText_` and the conflict notice key as they are. The
  // caret keeps its number within the new length: 12 in a text of 10 units becomes 10. A selection
  // collapses to its start, and an invalid one puts the caret at the end.
  const EditorValue& old = controller_.value();
  const int length = utf16Units(savedText);
  const int caret = old.selectionValid() ? std::clamp(old.selectionStart(), 0, length) : length;
  replaceMuted(EditorValue::withCaret(savedText, caret));
  services_.drafts->recordPendingChordPro(savedText, songId, savedText);
}

void SongEditState::setEditorValue(EditorValue value, bool recordNow) {
  if (!mounted_) return;
  // Only the history flag is raised: the listener still notes the text but skips its own tracking.
  // The calls below do that tracking, so one change is not tracked twice.
  muteHistory_ = true;
  controller_.setValue(std::move(value));
  muteHistory_ = false;
  scheduleAfterEdit();
  lastSeenText_ = controller_.text();
  // Recorded at once rather than through the scheduled record that typing uses. Undo and redo
  // leave `recordNow` false, so a step through the history does not record itself as a new entry.
  if (recordNow && editorSongId_) services_.history->recordNow(*editorSongId_, controller_.value());
  if (editorSongId_) onEditorTextChanged(controller_.text());
}

void SongEditState::insertTextAtCaret(std::string_view text, bool onNewLine, int caretOffset) {
  if (!editorSongId_) return;
  setEditorValue(insertingAtCaret(controller_.value(), text, onNewLine, caretOffset), true);
  host_.requestEditorFocus();
}

std::optional<std::string> SongEditState::textIfUnchanged(const std::string& text) const {
  // Gives the base to store beside a draft. A text loosely equal to the base becomes its own base,
  // so the loose difference does not count as an edit. Without a base the comparison is with an
  // empty text, and any other text yields none.
  if (textsLooselyEqual(text, baseText_ ? *baseText_ : std::string_view())) return text;
  return baseText_;
}

bool SongEditState::hasUnsavedText() const {
  if (!editorSongId_) return false;
  auto draft = services_.drafts->find(*editorSongId_);
  // Looks at the text alone. A draft that holds only changed settings answers true to
  // `hasPendingChanges` but not here.
  return draft && draft->isChordProDirty();
}

std::string SongEditState::conflictSongTitle() const {
  const auto parsed = chordpro::readMetaDirectives(controller_.text());
  // The names form the outer loop, so a "title" wins over a "t" that stands before it in the text.
  // An empty value is passed over; after the directives come the library's title and then the one
  // noted at the load.
  for (const char* name : {"title", "t"}) {
    for (const auto& [key, value] : parsed) {
      if (key == name && !value.empty()) return value;
    }
  }
  if (editorSongId_) {
    if (auto title = services_.libraryTitle(*editorSongId_)) return *title;
  }
  return loadedTitle_;
}

// ---- tracking

void SongEditState::onControllerChanged() {
  if (muteTextListener_) return;
  const std::string& text = controller_.text();
  if (lastSeenText_ && *lastSeenText_ == text) return;  // the selection moved
  scheduleAfterEdit();
  lastSeenText_ = text;
  // While `setEditorValue` has the history muted, it does this recording and tracking itself.
  if (editorSongId_ && !muteHistory_) services_.history->scheduleRecord(*editorSongId_, controller_.value());
  if (editorSongId_ && !muteHistory_) onEditorTextChanged(text);
}

void SongEditState::onEditorTextChanged(const std::string& text) {
  if (!editorSongId_) return;
  // The draft is recorded before the autosave mode is looked at, so an edit is kept as a draft
  // even with autosave off.
  services_.drafts->recordPendingChordPro(textIfUnchanged(text), *editorSongId_, text);
  // Each edit restarts the wait: with a delay of 2 seconds, edits at 0 s and 1 s lead to one save
  // at 3 s.
  autosaveTimer_.cancel();
  switch (autosaveMode()) {
    case settings::AutosaveMode::immediate:
      lifetime_.spawn(saveEditorText(), "autosave", kEditChannel);
      break;
    case settings::AutosaveMode::debounced:
      startAutosaveTimer();
      break;
    case settings::AutosaveMode::off:
      break;
  }
}

void SongEditState::startAutosaveTimer() {
  const int seconds = services_.autoSaveSeconds ? services_.autoSaveSeconds() : 2;
  // A negative setting counts as 0 seconds.
  const auto delay = std::chrono::milliseconds(std::max(0, seconds) * 1000);
  autosaveTimer_.start(delay, [this] { lifetime_.spawn(saveEditorText(), "autosave", kEditChannel); }, clock());
}

void SongEditState::onAppPaused() {
  // This save is for autosave off; in the other modes an edit has already started its save or its
  // timer.
  if (!mounted_ || !editorSongId_ || autosaveMode() != settings::AutosaveMode::off) return;
  autosaveTimer_.cancel();
  SaveOptions options;
  options.trim = true;
  lifetime_.spawn(saveEditorText(options), "save on pause", kEditChannel);
}

// ---- loading

core::Task<void> SongEditState::loadSongIntoEditor(Song row) {
  // Keeps the object alive while the coroutine is suspended. The screen may go during a wait, so
  // `mounted_` is tested after each one.
  auto self = shared_from_this();
  // The drafts of a session that was killed come back from disk beside the start; a load before
  // they are back would show the stored text, and the next edit would replace the draft with it.
  if (services_.draftsRestored) co_await services_.draftsRestored();
  if (!mounted_) co_return;
  const bool strip = services_.autoremoveFieldDirectives ? co_await services_.autoremoveFieldDirectives() : true;
  if (!mounted_) co_return;
  // Worked out after the waits and before `editorSongId_` changes below. A reload of the same song
  // keeps the selection as it is now, including a move made during the waits.
  const bool sameSong = editorSongId_ == row.id;
  std::optional<EditorValue> keep;
  if (sameSong && controller_.value().selectionValid()) keep = controller_.value();
  const auto plan = library::planChordProSave(row, rowText(row), strip);
  diagnostics::logAdvanced(kEditChannel, "load", {{"norm", plan.needsWrite}, {"text_lb", bucketOf(plan.body)}});
  // The stored row is brought in line with its text once, for a song of this user (nobody signs
  // in yet: a song without an owner is this user's).
  // Only a normalisation that keeps every line the user wrote is written back on a load; one that
  // would drop a line waits for the user's next saved edit (whose notice names what it drops).
  const bool keepsLines = keepsEveryWrittenLine(rowText(row), plan.body, strip);
  if (plan.needsWrite && !keepsLines) {
    diagnostics::logAdvanced(kEditChannel, "normalised row on load not written: it would drop lines", {});
  }
  // A reload prompted by a changed row writes nothing back, so a written row cannot lead to
  // another write by way of its own change.
  if (plan.needsWrite && keepsLines && !loadingFromRow_ && services_.database &&
      !library::isSongOwnedByOther(row, std::nullopt)) {
    // The state and the plan are passed as parameters, not captured: parameters live in the
    // coroutine's frame, while captures would die with the temporary lambda at its first
    // suspension.
    lifetime_.spawn(
        [](std::shared_ptr<SongEditState> self, library::ChordProSavePlan plan) -> core::Task<void> {
          if (!self->mounted_) co_return;
          library::SongsDao songs(*self->services_.database);
          for (auto& write : library::songRowWrites(plan)) co_await songs.storeRowWrite(std::move(write));
        }(self, plan),
        "normalised row on load", kEditChannel);
  }
  // Playback timing: what the plan derives, else the row's settings.
  std::optional<std::string> timingText = row.playbackSettings;
  // A value that is present but null does not override: the row's own settings stay.
  if (plan.fullUpdate.playbackSettings.present() && plan.fullUpdate.playbackSettings.value()) {
    timingText = plan.fullUpdate.playbackSettings.value();
  }
  if (services_.applySongTiming) {
    // The last argument asks for a reset: yes on an ordinary load, no when the row of the song on
    // screen changed under it.
    services_.applySongTiming(chordpro::playbackSettingsFromJsonText(timingText), !loadingFromRow_);
  }
  const std::string base = chordpro::trim(plan.body);
  std::string shown = base;
  // A draft with nothing pending is dropped. One with unsaved text is shown instead of the stored
  // text, while `baseText_` still takes the stored one, so the edit stays visible as a difference.
  // A draft with only settings pending is kept and the stored text shown.
  if (auto draft = services_.drafts->find(row.id)) {
    if (!draft->hasPendingChanges()) {
      services_.drafts->discardEditorDraft(row.id);
    } else if (draft->isChordProDirty() && draft->pendingChordPro()) {
      shown = *draft->pendingChordPro();
    }
  }
  const int length = utf16Units(shown);
  EditorValue value = EditorValue::withCaret(shown, length);
  if (keep) {
    // Both ends are brought within the new text and put in ascending order: a selection from 20
    // back to 8 in a text of 15 units becomes 8 to 15.
    const int a = std::clamp(keep->selectionBase, 0, length);
    const int b = std::clamp(keep->selectionExtent, 0, length);
    value.selectionBase = std::min(a, b);
    value.selectionExtent = std::max(a, b);
  }
  // Muted by hand instead of through `replaceMuted`, which would also mark the buffer as recently
  // edited; a load is no edit.
  muteHistory_ = muteTextListener_ = true;
  controller_.setValue(std::move(value));
  muteHistory_ = muteTextListener_ = false;
  loadedTitle_ = row.title;
  if (!sameSong) lastConflictNoticeKey_.reset();
  editorSongId_ = row.id;
  baseText_ = base;
  lastSeenText_ = shown;
  // A song with nothing to show opens in edit mode.
  if (shown.empty()) {
    editMode_.set(true);
    host_.afterNextFrame([weak = weak_from_this()] {
      if (auto s = weak.lock(); s && s->mounted_) s->host_.hideLibraryPanelOnNarrowWindow();
    });
  }
  host_.afterNextFrame([weak = weak_from_this(), row = std::move(row)] {
    if (auto s = weak.lock(); s && s->mounted_) s->services_.migrateFingeringKeysAfterLoad(row);
  });
}

bool SongEditState::shouldReloadFromRow(const std::optional<Song>& next, const EditorDraft* draft,
                                        const std::string& buffer, const std::optional<Song>& previous, bool saving,
                                        bool strip) {
  if (!previous || !next || *previous == *next) return false;
  // Pending changes or a running save mean that the buffer is ahead of the row, and a reload would
  // overwrite it.
  if ((draft && draft->hasPendingChanges()) || saving) return false;
  std::optional<std::string> strippedBuffer;
  // Tries the raw text first, then the row's body, then that body against the stripped buffer. The
  // stripped buffer is computed at most once and shared by the calls for both rows.
  auto rowShowsBuffer = [&](const Song& row) {
    if (rowText(row) == buffer) return true;
    const std::string body = library::songChordProBody(row, strip);
    if (body == buffer) return true;
    if (!strippedBuffer) strippedBuffer = chordpro::stripSongSettingDirectives(buffer, strip);
    return *strippedBuffer == body;
  };
  // The buffer already shows the new row, as it does when the editor's own save comes back.
  if (next->chordproText && rowShowsBuffer(*next)) return false;
  // A buffer that matches neither row holds text found in no stored version, so it is left alone.
  // With "A" in the buffer, a change from "A" to "B" passes this test and reloads.
  if (!rowShowsBuffer(*next) && !rowShowsBuffer(*previous)) return false;
  return rowsDifferForEditor(*previous, *next);
}

void SongEditState::rebaseUnsavedEdit(const Song& previous, const Song& next, bool strip) {
  const std::string newBody = library::songChordProBody(next, strip);
  // Nothing to carry over when the new body is what the edit started from, or, below, when the
  // row's change did not touch the body.
  if (newBody == chordpro::stripSongSettingDirectives(baseText_.value_or(""), strip)) return;
  const std::string oldBody = library::songChordProBody(previous, strip);
  if (oldBody == newBody) return;
  std::string rebased = chordpro::applyMetaDirectiveChanges(oldBody, controller_.text(), newBody);
  if (rebased == controller_.text()) return;
  diagnostics::logAdvanced(kEditChannel, "unsaved edit rebased on a newer row", {{"text_lb", bucketOf(rebased)}});
  // The base moves on only when the two bodies are the same once normalised. If they differ beyond
  // that, the old base stays with the edit.
  if (chordpro::normalizedSongBody(oldBody, strip) == chordpro::normalizedSongBody(newBody, strip)) baseText_ = newBody;
  // Must follow the new base: this change is not muted, so the listener records the draft against
  // `baseText_` as it stands now.
  setEditorTextKeepingCaret(std::move(rebased));
}

void SongEditState::receiveRow(std::optional<Song> row) {
  rowQueue_.push_back(std::move(row));
  // A single drain runs at a time. A row that arrives while it is suspended waits in the queue,
  // and the running loop picks it up.
  if (rowsRunning_) return;
  rowsRunning_ = true;
  lifetime_.spawn(drainRows(), "song row listener", kEditChannel);
}

core::Task<void> SongEditState::drainRows() {
  auto self = shared_from_this();
  while (!rowQueue_.empty()) {
    auto next = std::move(rowQueue_.front());
    rowQueue_.erase(rowQueue_.begin());
    auto previous = currentRow_;
    // Set before the handler runs, so `currentRow` already gives the new row while it is being
    // handled.
    currentRow_ = next;
    try {
      co_await onStoredSongRowChanged(std::move(previous), std::move(next));
    } catch (...) {
      // A failure is logged and the loop goes on, so one bad row does not hold up later rows or
      // those waiting in `rowsHandled`.
      diagnostics::logToChannel(kEditChannel, "song row change failed", std::current_exception());
    }
  }
  rowsRunning_ = false;
  // Moved out before completing: code resumed by a waiter may call `rowsHandled` again, and that
  // must not alter the list being walked.
  auto waiters = std::move(rowWaiters_);
  rowWaiters_.clear();
  for (auto& w : waiters) w.complete();
}

core::Task<void> SongEditState::rowsHandled() {
  if (!rowsRunning_) co_return;
  core::Completer<void> done;
  // The future is taken first because the completer is then moved into the list.
  auto future = done.future();
  rowWaiters_.push_back(std::move(done));
  co_await std::move(future);
}

core::Task<void> SongEditState::onStoredSongRowChanged(std::optional<Song> previous, std::optional<Song> next) {
  if (!mounted_) co_return;
  auto self = shared_from_this();
  // With a song selected and the library not yet loaded, a missing row may just be late. Going on
  // would clear the editor.
  if (!next && services_.selection && services_.selection->selectedId() && !services_.libraryStreamsLoaded()) co_return;
  const bool strip = services_.autoremoveFieldDirectives ? co_await services_.autoremoveFieldDirectives() : true;
  if (services_.applySongTiming) {
    services_.applySongTiming(chordpro::playbackSettingsFromJsonText(next ? next->playbackSettings : std::nullopt),
                              !next || next->id != editorSongId_);
  }
  // Fixed once for the whole handling of this row. While it holds, the unsaved edit is neither
  // rebased nor autosaved here, and the reload is decided by the text alone unless a save is
  // running.
  const bool anchorActive = next && editorSongId_ && next->id == *editorSongId_ &&
                            services_.history->hasActiveAnchor(next->id);
  if (previous && next && editorSongId_ && previous->id == *editorSongId_ && next->id == *editorSongId_ &&
      !(*previous == *next) && !anchorActive && !saving_ && hasUnsavedText()) {
    rebaseUnsavedEdit(*previous, *next, strip);
  }
  if (editorSongId_) {
    // A copy, because the member may change during the waits below.
    const std::string o = *editorSongId_;
    const bool switched = !next || next->id != o;
    auto draft = services_.drafts->find(o);
    const bool dirty = draft && draft->hasPendingChanges();
    // Puts the selection back on the song whose edit is still unsettled, after a cancelled
    // question or a save that was deferred.
    auto selectAgain = [&] {
      if (mounted_ && services_.selection) services_.selection->setSelectedSong(o);
    };
    if (autosaveMode() == settings::AutosaveMode::off && switched && dirty) {
      std::optional<UnsavedChangesChoice> choice;
      if (host_.promptUnsavedChanges) {
        choice = co_await host_.promptUnsavedChanges({previous && previous->id == o ? previous->title : loadedTitle_});
      }
      if (!mounted_) co_return;
      // A dismissed question, or a screen that cannot ask, counts as cancel, so the edit is not
      // lost by default.
      const auto answer = choice.value_or(UnsavedChangesChoice::cancel);
      if (answer == UnsavedChangesChoice::save) {
        autosaveTimer_.cancel();
        SaveOptions options;
        options.policy = SaveConflictPolicy::ask;
        options.trim = true;
        auto outcome = co_await saveEditorText(options);
        if (outcome.isDeferred()) {
          selectAgain();
          co_return;
        }
      } else if (answer == UnsavedChangesChoice::dontSave) {
        autosaveTimer_.cancel();
        services_.drafts->discardEditorDraft(o);
      } else {
        selectAgain();
        co_return;
      }
      if (!mounted_) co_return;
    } else if (autosaveMode() != settings::AutosaveMode::off && hasUnsavedText() && !anchorActive) {
      autosaveTimer_.cancel();
      SaveOptions options;
      // Leaving the song is the user's step, so a conflict may be put to them. A row that changed
      // under the same song defers it.
      options.policy = switched ? SaveConflictPolicy::ask : SaveConflictPolicy::defer;
      options.trim = true;
      auto outcome = co_await saveEditorText(options);
      // For the same song a deferred save does not stop the handling; further down, a draft that
      // is still pending makes `shouldReloadFromRow` refuse.
      if (switched && outcome.isDeferred()) {
        selectAgain();
        co_return;
      }
    }
  }
  if (!mounted_) co_return;
  if (!next) {
    // Muted so that emptying the buffer does not count as the user deleting the song's text.
    muteHistory_ = muteTextListener_ = true;
    controller_.setValue(EditorValue::withCaret("", 0));
    muteHistory_ = muteTextListener_ = false;
    editorSongId_.reset();
    baseText_.reset();
    lastSeenText_.reset();
    editMode_.set(false);
    host_.applyPendingScreenFlag();
    host_.closeFindBar();
    co_return;
  }
  if (editorSongId_ && next->id == *editorSongId_) {
    if (previous && *previous == *next) co_return;
    bool reload;
    if (anchorActive && !saving_) {
      // Compared without outer white space because a load shows the trimmed body; a trailing
      // newline in the row would otherwise force a reload.
      reload = chordpro::trimView(rowText(*next)) != chordpro::trimView(controller_.text());
    } else {
      auto draft = services_.drafts->find(next->id);
      reload = shouldReloadFromRow(next, draft.get(), controller_.text(), previous, saving_, strip);
    }
    if (!reload) co_return;
    // Has to come before the load, which would show a pending draft's text instead of the new row.
    services_.drafts->discardEditorDraft(next->id);
    loadingFromRow_ = true;
    try {
      co_await loadSongIntoEditor(*next);
    } catch (...) {
      // Lowered on failure too, or later loads would be taken for reloads and skip their
      // write-back and timing reset.
      loadingFromRow_ = false;
      throw;
    }
    loadingFromRow_ = false;
  } else {
    co_await loadSongIntoEditor(*next);
  }
  if (!mounted_) co_return;
  const std::string id = next->id;
  host_.afterNextFrame([weak = weak_from_this(), id] {
    auto s = weak.lock();
    // By the next frame another song may be open, so the id is checked before the history takes
    // the buffer's value.
    if (s && s->mounted_ && s->editorSongId_ == id) s->services_.history->adoptLoadedValue(id, s->controller_.value());
  });
  host_.closeFindBar();
}

// ---- undo and redo

void SongEditState::undoInEditor() {
  if (!editorSongId_) return;
  const std::string id = *editorSongId_;
  applyHistoryStep(id, services_.history->undoStep(id));
}

void SongEditState::redoInEditor() {
  if (!editorSongId_) return;
  const std::string id = *editorSongId_;
  applyHistoryStep(id, services_.history->redoStep(id));
}

void SongEditState::applyHistoryStep(const std::string& songId, std::optional<EditorValue> value) {
  // No value means there is no step to take, and the buffer stays as it is.
  if (!value) return;
  setEditorValue(std::move(*value));
  if (auto snapshot = services_.history->currentSnapshot(songId)) {
    // The entry carries song settings: the buffer is saved first, then the key, transposition and
    // capo of the entry are written back to the song.
    autosaveTimer_.cancel();
    lifetime_.spawn(
        [](std::shared_ptr<SongEditState> self, SongSettingSnapshot s, std::string id) -> core::Task<void> {
          co_await self->saveEditorText();
          co_await self->applyHistorySnapshot(s, id);
        }(shared_from_this(), *snapshot, songId),
        "save then apply history snapshot", kEditChannel);
  }
}

database::SongsCompanion songHeaderRowValues(const std::string& songId, const SongHeaderChange& change) {
  database::SongsCompanion v;
  v.id = songId;
  if (change.keyChanged) v.songKey = change.key;
  // Assigning none writes a null capo, while leaving the field unassigned leaves the stored column
  // untouched.
  if (change.capoChanged) v.capo = change.capo ? std::optional<std::int64_t>(*change.capo) : std::nullopt;
  if (change.transposeChanged && !change.bandPreferenceTookTransposition) {
    v.transposeSteps = static_cast<std::int64_t>(change.transposeSteps);
  }
  return v;
}

core::Task<void> songHeaderRowUpdate(database::LibraryDatabase& database, std::string songId, SongHeaderChange change) {
  const bool writes = change.keyChanged || change.capoChanged ||
                      (change.transposeChanged && !change.bandPreferenceTookTransposition);
  if (!writes) co_return;
  co_await library::SongsDao(database).saveSong(songHeaderRowValues(songId, change));
}

core::Task<void> SongEditState::applyHistorySnapshot(SongSettingSnapshot snapshot, std::string songId) {
  if (!services_.database) co_return;
  library::SongsDao songs(*services_.database);
  // Read afresh, since the save that runs before this may have changed the row.
  const auto row = co_await songs.findById(songId);
  if (!row) co_return;
  // A band's song: the member's band preferences carry its transposition and display settings
  // where they hold them.
  const auto bands = services_.overrideBands ? services_.overrideBands(songId) : library::BandSongOverrideBands{};
  const auto overrides = co_await library::loadBandSongOverrides(*services_.database, *row, bands);
  const int transpose = overrides.transposeSteps;
  const auto& displaySettings = overrides.displaySettings;
  // The band's preference takes the transposition only when both the band and the member are
  // known; otherwise the song's own row does.
  const auto band = overrides.bandId && bands.memberId ? overrides.bandId : std::nullopt;
  SongHeaderChange change;
  change.key = snapshot.key;
  change.transposeSteps = snapshot.transposeSteps;
  change.capo = snapshot.capo;
  // A missing key equals an empty one and, below, a missing capo equals 0, so such pairs cause no
  // write.
  change.keyChanged = row->songKey.value_or("") != snapshot.key.value_or("");
  change.transposeChanged = transpose != snapshot.transposeSteps;
  change.capoChanged = row->capo.value_or(0) != snapshot.capo;
  if (!change.keyChanged && !change.transposeChanged && !change.capoChanged) co_return;
  // The song on screen shows the entry's values at once; a transposition that a set-list entry or
  // the band's overlay puts on the song stays as it is.
  if (services_.selection && services_.selection->selectedId() == songId) {
    if (change.transposeChanged && services_.transpositionIsTheSongsOwn(songId)) {
      services_.setViewTranspose(snapshot.transposeSteps);
    }
    if (change.capoChanged) services_.setViewCapo(snapshot.capo);
  }
  // The fingering choices are keyed by the chords as they sound: they follow the sounding steps.
  const int sounding = transpose + static_cast<int>(row->capo.value_or(0));
  const int target = snapshot.transposeSteps + snapshot.capo;
  if (sounding != target && services_.saveSongDisplaySettings) {
    const auto settings = chordpro::decodeSongDisplaySettings(displaySettings);
    co_await services_.saveSongDisplaySettings(songId, styles::shiftFingeringAssignments(*settings, sounding - target));
  }
  if (change.transposeChanged && band) {
    database::BandSongPrefsCompanion v;
    v.transposeSteps = static_cast<std::int64_t>(snapshot.transposeSteps);
    co_await library::BandSongPrefs(*services_.database).upsertBandSongPrefs(*band, *bands.memberId, songId, std::move(v));
    // Set once the band's row is stored, so that the update below leaves the song's own
    // transposition alone. The key and the capo still go to the song's row.
    change.bandPreferenceTookTransposition = true;
  }
  co_await songHeaderRowUpdate(*services_.database, std::move(songId), std::move(change));
}

// ---- edit mode

void SongEditState::toggleEditMode() {
  const bool running = services_.transport && services_.transport->state().phase != audio::PlaybackPhase::stopped;
  // The editor closes only when it is open, nothing plays and theater mode is off. A toggle during
  // playback stops the playback and shows the editor, even if it was open already.
  const bool closing = editMode_.state() && !running && !host_.theaterMode();
  if (!closing && running) {
    services_.transport->stop();
    // If the transport did not stop, the mode stays as it was and a pending autosave keeps its
    // timer.
    if (services_.transport->state().phase != audio::PlaybackPhase::stopped) return;
  }
  // Read before the cancel, which would make it false. The save that the timer was waiting for
  // then runs at once further down.
  const bool pendingAutosave = autosaveTimer_.active();
  autosaveTimer_.cancel();
  editMode_.set(!closing);
  if (!closing) {
    host_.afterNextFrame([weak = weak_from_this()] {
      if (auto s = weak.lock(); s && s->mounted_) s->host_.hideLibraryPanelOnNarrowWindow();
    });
  } else {
    host_.applyPendingScreenFlag();
  }
  if (closing) {
    // Leaving saves whether or not a timer was pending, and may ask about a conflict since the
    // user is at the screen.
    SaveOptions options;
    options.policy = SaveConflictPolicy::ask;
    lifetime_.spawn(saveEditorText(options), "save on leaving edit mode", kEditChannel);
  } else if (pendingAutosave) {
    lifetime_.spawn(saveEditorText(), "save on entering edit mode", kEditChannel);
  }
}

void SongEditState::onTheaterModeChanged(bool previous, bool next) {
  if (!mounted_) return;
  // Acts on entering theater mode, not on leaving it. With autosave off the edit stays in its
  // draft.
  if (next && !previous && editorSongId_ && hasUnsavedText() && autosaveMode() != settings::AutosaveMode::off) {
    autosaveTimer_.cancel();
    SaveOptions options;
    options.trim = true;
    lifetime_.spawn(saveEditorText(options), "save on theater mode", kEditChannel);
  }
}

}  // namespace qzv::editor
