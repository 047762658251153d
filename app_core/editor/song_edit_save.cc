// The song screen's one save path and its conflict policies.
#include <algorithm>

#include "audio/playback_transport.h"
#include "chordpro/meta_directives.h"
#include "core/container.h"
#include "core/seams.h"
#include "library/song_action_seams.h"
#include "core/utf16.h"
#include "diagnostics/log.h"
#include "editor/draft_mirror.h"
#include "editor/conflict_copy.h"
#include "editor/draft_flush.h"
#include "editor/song_edit_state.h"
#include "l10n/messages/autosave.h"
#include "l10n/messages/common.h"
#include "l10n/messages/conflicts.h"
#include "l10n/providers.h"
#include "library/current_song.h"
#include "library/song_actions.h"
#include "library/song_save.h"
#include "library/song_selection.h"
#include "library/song_watchers.h"
#include "library/transpose_offset_source.h"
#include "settings/persisted_flag.h"
#include "settings/preferences_notifier.h"

namespace qzv::editor {

namespace {

// Wires the song editor to the app's services and carries its text into the library. Each save
// goes through saveEditorText, which waits for a running save, sends the text with the base it was
// edited from, and then either moves the base forward or hands over to a follow-up: the song is
// gone, or the stored row conflicts. The follow-ups may store a copy, load the newer text or start
// a forced save. The screen can close or switch songs at each co_await, so mounted_, editorSongId_
// and saveGeneration_ are checked again before editor state is touched.
constexpr const char* kSaveChannel = "editor";

// Thrown nowhere here: it only travels as the error inside a failed outcome, so callers can tell a
// blocked save from one with nothing to do.
class LiveSessionBlocksEdits : public core::Exception {
 public:
  LiveSessionBlocksEdits() : core::Exception("live session blocks song edits") {}
};

l10n::ConflictsMessages conflictTexts() { return l10n::ConflictsMessages(*l10n::appLocalizationsProvider().state()); }

}  // namespace

// The pointers are resolved once, here, while most lambdas ask the container again at each call,
// so a changed preference or a newly loaded library list is seen without rebuilding the services.
SongEditServices SongEditServices::fromContainer() {
  auto& c = core::Container::global();
  SongEditServices s;
  s.database = &c.get<database::LibraryDatabase>();
  s.drafts = &c.get<EditorDrafts>();
  s.draftsRestored = []() -> core::Task<void> {
    // The mirror is made by the start-up step that begins its restore; without it nothing is
    // being restored.
    if (!core::Container::global().has<EditorDraftMirror>()) co_return;
    co_await editorDraftMirror().restored();
  };
  s.history = &c.get<EditHistory>();
  s.selection = &c.get<library::SongSelection>();
  s.transport = &audio::playbackTransport();
  s.autosaveMode = [] { return core::Container::global().get<settings::PreferencesNotifier>().state().autosaveMode; };
  s.autoSaveSeconds = [] {
    return core::Container::global().get<settings::PreferencesNotifier>().state().autoSaveSeconds;
  };
  auto flag = [](const char* key) -> settings::PersistedFlag& {
    return core::Container::global().get<settings::PersistedFlags>().flag(key);
  };
  s.autoremoveFieldDirectives = [flag]() -> core::Task<bool> {
    co_return co_await flag(settings::flagkeys::kAutoremoveFieldDirectives).loaded();
  };
  s.autoremoveNoticeSuppressed = [flag]() -> core::Task<bool> {
    co_return co_await flag(settings::flagkeys::kAutoremoveNoticeSuppressed).loaded();
  };
  // The caller gets no task to await, so the write is spawned and runs on by itself.
  s.setAutoremoveNoticeSuppressed = [flag](bool value) {
    core::spawn(flag(settings::flagkeys::kAutoremoveNoticeSuppressed).set(value), "autoremove notice flag", kSaveChannel);
  };
  s.liveSessionBlocksEdits = [] { return core::seams().get<library::LiveSessionEditLock>().blocksEdits(); };
  s.libraryStreamsLoaded = [] {
    return core::Container::global().get<library::SongWatchers>().libraryWithBandCopies().state() != nullptr;
  };
  // nullopt means either that the list is not loaded or that the id is not in it;
  // libraryStreamsLoaded tells the two apart.
  s.libraryTitle = [](const std::string& id) -> std::optional<std::string> {
    auto list = core::Container::global().get<library::SongWatchers>().libraryWithBandCopies().state();
    if (!list) return std::nullopt;
    for (const auto& song : *list) {
      if (song.id == id) return song.title;
    }
    return std::nullopt;
  };
  s.savePendingDraftSettings = [](std::string id) { return editor::savePendingDraftSettings(std::move(id)); };
  s.overrideBands = [](const std::string& id) {
    return library::bandSongOverrideBands(core::Container::global().get<library::SongWatchers>(), id);
  };
  // The id is ignored: the answer is about the transposition in effect at the moment of the call.
  s.transpositionIsTheSongsOwn = [](const std::string&) {
    return library::effectiveTransposeNow(core::Container::global()).source == library::TransposeOffsetSource::song;
  };
  s.setViewTranspose = [](int steps) {
    core::Container::global().get<library::TransposeOffsetSourceNotifier>().showSteps(steps);
  };
  s.setViewCapo = [](int capo) { core::Container::global().get<library::DisplayedCapoOverride>().set(capo); };
  s.keepConflictCopy = [](std::string id,
                          std::string text) -> core::Task<std::optional<std::pair<std::string, std::string>>> {
    auto copy = co_await editor::keepConflictCopy(std::move(id), std::move(text));
    if (!copy) co_return std::nullopt;
    co_return std::make_pair(copy->id, copy->title);
  };
  return s;
}

// The returned function holds the state weakly, so whoever keeps it does not keep a closed editor
// alive. Once a call has locked the state, self keeps it alive until that save ends.
library::SaveOperation SongEditState::saveOperation() {
  std::weak_ptr<SongEditState> weak = weak_from_this();
  return [weak](SaveOptions options) -> core::Task<SaveOutcome> {
    auto self = weak.lock();
    if (!self) co_return SaveOutcome::unsaved();
    co_return co_await self->saveEditorText(std::move(options));
  };
}

core::Task<SaveOutcome> SongEditState::saveEditorText(SaveOptions options) {
  auto self = shared_from_this();
  // A save after the screen went stores nothing here: the caller flushes the draft.
  if (!mounted_) co_return hasUnsavedText() ? SaveOutcome::unsaved() : SaveOutcome::nothingToSave();
  if (!editorSongId_) co_return SaveOutcome::nothingToSave();
  // Checked before trimming, so a blocked save leaves both the editor text and the draft as they
  // were.
  if (services_.liveSessionBlocksEdits()) {
    host_.showNotice({std::string(l10n::CommonMessages(*l10n::appLocalizationsProvider().state()).liveFollowEditBlocked()),
                      kShortNoticeDuration, {}, {}});
    co_return SaveOutcome::failed(std::make_exception_ptr(LiveSessionBlocksEdits()));
  }
  const std::string songId = *editorSongId_;
  // Trimming happens before the wait below, so text typed while an earlier save finishes is sent
  // as typed. The draft is updated along with the editor, and neither is touched when trimming
  // changes nothing.
  if (options.trim) {
    const EditorValue trimmed = trimmedValue(controller_.value());
    if (trimmed.text != controller_.text()) {
      replaceMuted(trimmed);
      services_.drafts->recordPendingChordPro(textIfUnchanged(trimmed.text), songId, trimmed.text);
    }
  }
  // A loop, not a single wait: when several callers wait for one save, the first to resume may
  // start the next save, and the others must then wait for that one too.
  while (saveInFlight_) {
    if (!saveInFlight_->isCompleted()) co_await saveInFlight_->future();
    if (!mounted_) co_return hasUnsavedText() ? SaveOutcome::unsaved() : SaveOutcome::nothingToSave();
    if (saveInFlight_ && saveInFlight_->isCompleted()) saveInFlight_.reset();
  }
  SaveOutcome result = SaveOutcome::nothingToSave();
  std::optional<std::string> conflictText;
  bool gone = false;
  // The wait may have outlasted the song, or the earlier save may have stored this very text; in
  // both cases nothing is sent and the result stays nothingToSave.
  if (editorSongId_ == songId && hasUnsavedText()) {
    const int generation = ++saveGeneration_;
    saveInFlight_.emplace();
    auto inFlight = *saveInFlight_;
    saving_ = true;
    // Typing goes on during the awaits, so what was sent is kept to be compared later with what
    // the editor then holds.
    const std::string sent = controller_.text();
    // Ends this save's claim. If save 3 finishes when the generation is already 4, it leaves
    // saving_ and saveInFlight_ to the newer owner and completes only its own inFlight, which
    // wakes its waiters. The slot is cleared before completing, so a woken waiter does not find
    // this save again. Each early co_return in the try block has to call it, or later saves would
    // wait forever.
    auto release = [this, generation, inFlight]() mutable {
      if (generation == saveGeneration_) saving_ = false;
      if (saveInFlight_ && !saveInFlight_->isCompleted() && generation == saveGeneration_) saveInFlight_.reset();
      if (!inFlight.isCompleted()) inFlight.complete();
    };
    try {
      const bool strip =
          services_.autoremoveFieldDirectives ? co_await services_.autoremoveFieldDirectives() : true;
      auto saved = co_await library::saveSongChordPro(*services_.database, sent, songId, baseText_, options.force,
                                                      strip);
      if (!mounted_) {
        release();
        // Written, but the draft was not marked: the draft flush settles it.
        co_return SaveOutcome::unsaved();
      }
      // The generation moved on during the write, so this result must not change the base text or
      // the draft.
      if (generation != saveGeneration_) {
        release();
        co_return SaveOutcome::nothingToSave();
      }
      if (saved.songGone) {
        gone = true;
      } else if (saved.conflictText) {
        conflictText = saved.conflictText;
      } else {
        // A stored save ends the conflict, so the same newer text coming up again later is
        // announced again.
        lastConflictNoticeKey_.reset();
        const std::string current = controller_.text();
        diagnostics::logAdvanced(kSaveChannel, "autosave",
                                 {{"text_lb", library::textLengthBucket(core::utf16Length(saved.savedText))},
                                  {"realigned", saved.savedText != current}});
        // The new base has to match what was stored. Removed field directives make that savedText,
        // a merge with a newer row makes it rebasedText, and otherwise it is the text as sent.
        // With "A" sent and "AB" in the editor by now, the base becomes "A" and the "B" still
        // counts as an edit.
        if (!saved.settingKinds.empty()) {
          baseText_ = saved.savedText;
        } else if (saved.rebasedText) {
          baseText_ = saved.rebasedText;
        } else {
          baseText_ = sent;
        }
        services_.drafts->markPendingEditSaved(songId, textIfUnchanged(current));
        // The merge goes in first, so the comparison after it sees the merged text and realigns
        // only if directives were also taken out.
        if (saved.rebasedText) applyMergedSaveText(songId, sent, *saved.rebasedText);
        if (!saved.settingKinds.empty() && controller_.text() != saved.savedText) {
          realignToSavedText(songId, saved.savedText);
          lifetime_.spawn(showAutoremoveNotice(saved.settingKinds), "autoremove notice", kSaveChannel);
        }
        result = SaveOutcome::saved();
      }
    } catch (...) {
      result = SaveOutcome::failed(std::current_exception());
    }
    // Must come before the conflict handling: keeping one's own version calls saveEditorText
    // again, and that call would wait forever for this save if it were still in flight.
    release();
  }
  if (gone && mounted_) {
    result = co_await saveSongGone(songId);
  } else if (conflictText && mounted_) {
    switch (options.policy) {
      case SaveConflictPolicy::conflictCopy:
        result = co_await saveConflictAsCopy(songId, *conflictText);
        break;
      case SaveConflictPolicy::ask:
        result = co_await askSaveConflict(songId, *conflictText, options);
        break;
      case SaveConflictPolicy::defer:
        result = co_await deferSaveConflict(songId, *conflictText);
        break;
    }
  }
  // Runs whatever became of the text, even after a failed or deferred save. An error here is only
  // logged and does not change the result.
  if (mounted_ && services_.savePendingDraftSettings) {
    try {
      co_await services_.savePendingDraftSettings(songId);
    } catch (...) {
      diagnostics::logToChannel(kSaveChannel, "song settings save failed", std::current_exception());
    }
  }
  co_return result;
}

// The text comes from the draft, not from the editor. The draft is discarded only once the copy
// exists, so the edit is held in at least one place throughout.
core::Task<SaveOutcome> SongEditState::saveSongGone(const std::string& songId) {
  // The song was deleted meanwhile: the edit becomes a song of its own; when that is refused, the
  // draft stays.
  auto self = shared_from_this();
  auto draft = services_.drafts->find(songId);
  if (!draft || !draft->pendingChordPro() || !services_.keepConflictCopy) co_return SaveOutcome::deferred();
  auto copy = co_await services_.keepConflictCopy(songId, *draft->pendingChordPro());
  if (!copy) co_return SaveOutcome::deferred();
  services_.drafts->discardEditorDraft(songId);
  co_return SaveOutcome::copied();
}

void SongEditState::applyMergedSaveText(const std::string& songId, const std::string& sentText,
                                        const std::string& mergedText) {
  // The user typed during the save, so mergedText cannot simply replace the editor text. The sent,
  // current and merged texts are combined, and the editor is set only if the result differs from
  // what it shows.
  if (controller_.text() != sentText) {
    std::string carried = chordpro::applyMetaDirectiveChanges(sentText, controller_.text(), mergedText);
    if (carried != controller_.text()) setEditorTextKeepingCaret(std::move(carried));
    return;
  }
  replaceMuted(withTextKeepingCaret(controller_.value(), mergedText));
  services_.drafts->recordPendingChordPro(baseText_ ? baseText_ : std::optional<std::string>(mergedText), songId,
                                          mergedText);
}

// Repeated saves against the same newer text give one notice: the key pairs the song with that
// text, and a match returns quietly. The '\0' keeps the two parts apart, so "ab" with "c" differs
// from "a" with "bc".
core::Task<SaveOutcome> SongEditState::deferSaveConflict(const std::string& songId, const std::string& newerText) {
  std::string key = songId;
  key.push_back('\0');
  key += newerText;
  if (lastConflictNoticeKey_ == key) co_return SaveOutcome::deferred();
  lastConflictNoticeKey_ = key;
  host_.hideCurrentNotice();
  const auto texts = conflictTexts();
  std::weak_ptr<SongEditState> weak = weak_from_this();
  host_.showNotice({texts.conflictNotSaved(conflictSongTitle()), kConflictNoticeDuration,
                    std::string(texts.conflictChoose()), [weak, songId] {
                      auto self = weak.lock();
                      // The notice can outlive the screen or the song it was about; pressing it
                      // then must not start a save of another song.
                      if (!self || !self->mounted_ || self->editorSongId_ != songId) return;
                      SaveOptions options;
                      options.policy = SaveConflictPolicy::ask;
                      self->lifetime_.spawn(self->saveEditorText(options), "conflict notice action", kSaveChannel);
                    }});
  co_return SaveOutcome::deferred();
}

// The reference parameters live in the awaiting saveEditorText's frame, so they stay valid across
// the dialog. The key is recorded here too, so a later deferred save does not announce a conflict
// the user has already been asked about.
core::Task<SaveOutcome> SongEditState::askSaveConflict(const std::string& songId, const std::string& newerText,
                                                       const SaveOptions& asked) {
  const library::PromptAction beforeDialog = asked.promptAction;
  const bool trim = asked.trim;
  const bool quitting = asked.quitting;
  auto self = shared_from_this();
  std::string key = songId;
  key.push_back('\0');
  key += newerText;
  lastConflictNoticeKey_ = key;
  host_.hideCurrentNotice();
  if (beforeDialog) beforeDialog();
  std::optional<SaveConflictChoice> choice;
  if (host_.showSaveConflictDialog) choice = co_await host_.showSaveConflictDialog(conflictSongTitle());
  // The dialog may stay open for long; an answer that arrives after the screen closed or switched
  // songs is dropped.
  if (!mounted_ || editorSongId_ != songId) co_return SaveOutcome::deferred();
  diagnostics::logBasic(kSaveChannel, "save conflict", {{"choice", library::saveConflictChoiceName(choice)}});
  if (!choice) co_return SaveOutcome::deferred();
  switch (*choice) {
    // Saves again with force, taking the editor text as it is by then. The policy and prompt
    // action are not passed on, so this second run uses their defaults.
    case SaveConflictChoice::keepMine: {
      SaveOptions options;
      options.trim = trim;
      options.force = true;
      options.quitting = quitting;
      co_return co_await saveEditorText(options);
    }
    case SaveConflictChoice::takeNewerCopyMine: {
      // Has to be read and copied before applyEditorText replaces it with the newer text.
      const std::string mine = controller_.text();
      host_.copyToClipboard(mine);
      // The clipboard may not outlive a quitting program: the text is kept as a song too.
      if (quitting && services_.keepConflictCopy) co_await services_.keepConflictCopy(songId, mine);
      // Keeping the copy may have suspended, so the song is checked again. The plain takeNewer
      // case below has no await after the earlier check and needs none.
      if (mounted_ && editorSongId_ == songId) {
        applyEditorText(songId, newerText);
        host_.showNotice({std::string(conflictTexts().conflictVersionCopied()), kShortNoticeDuration, {}, {}});
      }
      co_return SaveOutcome::tookNewer();
    }
    case SaveConflictChoice::takeNewer:
      applyEditorText(songId, newerText);
      co_return SaveOutcome::tookNewer();
  }
  co_return SaveOutcome::deferred();
}

// Stores the editor text as a copy first and loads the newer text only when that worked; a refused
// copy leaves the editor as it is. If the song was switched meanwhile, the copy still counts and
// only the reload is skipped.
core::Task<SaveOutcome> SongEditState::saveConflictAsCopy(const std::string& songId, const std::string& newerText) {
  auto self = shared_from_this();
  if (!services_.keepConflictCopy) co_return SaveOutcome::deferred();
  auto copy = co_await services_.keepConflictCopy(songId, controller_.text());
  if (!copy) co_return SaveOutcome::deferred();
  if (mounted_ && editorSongId_ == songId) applyEditorText(songId, newerText);
  co_return SaveOutcome::copied();
}

// Takes the kinds by value because it is spawned, not awaited: the save result they come from is
// gone once saveEditorText returns.
core::Task<void> SongEditState::showAutoremoveNotice(std::set<chordpro::FieldDirectiveKind> kinds) {
  if (kinds.empty() || !host_.showAutoremoveNotice) co_return;
  auto self = shared_from_this();
  if (services_.autoremoveNoticeSuppressed && co_await services_.autoremoveNoticeSuppressed()) co_return;
  if (!mounted_) co_return;
  std::vector<chordpro::FieldDirectiveKind> ordered(kinds.begin(), kinds.end());
  auto answer = co_await host_.showAutoremoveNotice(std::move(ordered));
  // Only an explicit true is stored; a notice closed without an answer appears again next time.
  if (answer && *answer && services_.setAutoremoveNoticeSuppressed) services_.setAutoremoveNoticeSuppressed(true);
}

}  // namespace qzv::editor
