// The draft flush and its questions.
#include "editor/draft_flush.h"

#include "chordpro/text_util.h"
#include "core/container.h"
#include "core/seams.h"
#include "library/song_action_seams.h"
#include "database/library_database.h"
#include "diagnostics/log.h"
#include "editor/conflict_copy.h"
#include "editor/editor_drafts.h"
#include "library/band_song_prefs.h"
#include "library/save_plan.h"
#include "library/song_actions.h"
#include "library/song_rows.h"
#include "library/song_save.h"
#include "library/song_watchers.h"
#include "settings/persisted_flag.h"
#include "settings/preferences_notifier.h"

namespace qzv::editor {

namespace {

constexpr const char* kFlushChannel = "song";

database::LibraryDatabase& libraryDatabase() { return core::Container::global().get<database::LibraryDatabase>(); }

core::Task<bool> stripFlag() {
  co_return co_await core::Container::global()
      .get<settings::PersistedFlags>()
      .flag(settings::flagkeys::kAutoremoveFieldDirectives)
      .loaded();
}

core::Task<std::string> titleOf(const std::string& songId) {
  library::SongsDao songs(libraryDatabase());
  if (auto row = co_await songs.findById(songId)) co_return row->title;
  if (auto list = core::Container::global().get<library::SongWatchers>().libraryWithBandCopies().state()) {
    for (const auto& s : *list) {
      if (s.id == songId) co_return s.title;
    }
  }
  co_return std::string();
}

}  // namespace

core::Task<bool> keepPlaybackSettingsInDraft(std::string songId, std::string json) {
  if (core::Container::global().get<settings::PreferencesNotifier>().state().autosaveMode != settings::AutosaveMode::off) {
    co_return false;
  }
  library::SongsDao songs(libraryDatabase());
  const auto row = co_await songs.findById(songId);
  editorDrafts().setDraftPlaybackSettings(std::move(json), row ? row->playbackSettings : std::nullopt, songId);
  co_return true;
}

core::Task<void> writeSongDisplaySettings(std::string songId, std::string encoded) {
  auto& bands = core::seams().get<library::SongBands>();
  const auto band = bands.bandIdForSong(songId);
  const auto member = bands.signedInAccount();
  if (band && member) {
    database::BandSongPrefsCompanion v;
    v.displaySettings = std::move(encoded);
    co_await library::BandSongPrefs(libraryDatabase()).upsertBandSongPrefs(*band, *member, songId, std::move(v));
    co_return;
  }
  database::SongsCompanion v;
  v.id = std::move(songId);
  v.displaySettings = std::move(encoded);
  co_await library::SongsDao(libraryDatabase()).writeSongRow(std::move(v), false, "user");
}

core::Task<void> savePendingDraftSettings(std::string songId) {
  auto& drafts = editorDrafts();
  auto draft = drafts.find(songId);
  if (!draft || (!draft->isDisplaySettingsDirty() && !draft->isPlaybackSettingsDirty())) co_return;
  Text savedDisplay;
  Text savedPlayback;
  if (draft->isDisplaySettingsDirty()) {
    co_await writeSongDisplaySettings(songId, *draft->pendingDisplaySettings());
    savedDisplay = draft->pendingDisplaySettings();
  }
  if (draft->isPlaybackSettingsDirty()) {
    // Forced: written now, into the member's band preferences for a band's song.
    co_await core::Container::global().get<library::SongActionsController>().saveSongPlaybackSettings(
        *draft->pendingPlaybackSettings(), songId, true);
    savedPlayback = draft->pendingPlaybackSettings();
  }
  drafts.markPendingEditSaved(songId, std::nullopt, savedDisplay, savedPlayback);
}

core::Task<DraftFlushOutcome> flushEditorDraft(std::string songId, bool force, bool keepCopy) {
  auto& drafts = editorDrafts();
  auto draft = drafts.find(songId);
  if (!draft) co_return DraftFlushOutcome::flushed;
  library::SongsDao songs(libraryDatabase());
  const auto row = co_await library::loadSongRowById(songs, songId);  // a failing lookup keeps the draft
  const bool exists = row && !row->deletedAt;
  const std::optional<std::string> pending = draft->pendingChordPro();
  if (exists) {
    if (draft->isChordProDirty() && pending) {
      const bool strip = co_await stripFlag();
      std::optional<std::string> conflictText;
      bool gone = false;
      const auto& base = draft->lastPersistedChordPro();
      if (!base && !force && chordpro::trimView(*pending) != chordpro::trimView(row->chordproText.value_or(""))) {
        // Nothing says what the edit started from: a stored text that differs is another side's.
        conflictText = library::songChordProBody(*row, strip);
      } else {
        auto saved = co_await library::saveSongChordPro(libraryDatabase(), *pending, songId, base, force, strip);
        conflictText = saved.conflictText;
        gone = saved.songGone;
      }
      if (conflictText) {
        co_await savePendingDraftSettings(songId);
        if (keepCopy) {
          if (co_await keepConflictCopy(songId, *pending)) {
            drafts.discardEditorDraft(songId);
            co_return DraftFlushOutcome::conflictCopied;
          }
        }
        co_return DraftFlushOutcome::conflict;
      }
      if (gone) goto songGone;
    }
    co_await savePendingDraftSettings(songId);
    drafts.discardEditorDraft(songId);
    co_return DraftFlushOutcome::flushed;
  }
songGone:
  // The song is gone: its unsaved text is kept as a song of its own; when that is refused, the
  // draft stays (and so does its mirror file).
  if (draft->isChordProDirty() && pending) {
    if (!co_await keepConflictCopy(songId, *pending)) {
      diagnostics::logBasic(kFlushChannel, "draft_kept_song_gone", {{"had_chordpro", true}});
      co_return DraftFlushOutcome::keptDraft;
    }
    drafts.discardEditorDraft(songId);
    diagnostics::logBasic(kFlushChannel, "draft_copied_song_gone", {{"had_chordpro", true}});
    co_return DraftFlushOutcome::conflictCopied;
  }
  drafts.discardEditorDraft(songId);
  diagnostics::logBasic(kFlushChannel, "draft_dropped_song_gone", {{"had_chordpro", false}});
  co_return DraftFlushOutcome::flushed;
}

core::Task<bool> askDraftSaveConflict(std::vector<std::string> songIds, library::PromptAction beforeDialog,
                                      DraftConflictUi ui, bool quitting) {
  bool result = true;
  auto& drafts = editorDrafts();
  for (const auto& id : songIds) {
    const auto outcome = co_await flushEditorDraft(id);
    if (outcome != DraftFlushOutcome::conflict) continue;
    const std::string title = co_await titleOf(id);
    if (!ui.alive()) co_return false;
    if (beforeDialog) beforeDialog();
    std::optional<library::SaveConflictChoice> choice;
    if (ui.showSaveConflictDialog) choice = co_await ui.showSaveConflictDialog(title);
    diagnostics::logBasic(kFlushChannel, "save conflict (draft)", {{"choice", library::saveConflictChoiceName(choice)}});
    if (!choice) {
      result = false;
    } else if (*choice == library::SaveConflictChoice::keepMine) {
      co_await flushEditorDraft(id, true);
    } else if (*choice == library::SaveConflictChoice::takeNewerCopyMine) {
      if (auto draft = drafts.find(id); draft && draft->pendingChordPro()) {
        ui.copyToClipboard(*draft->pendingChordPro());
        // The clipboard may not outlive a quitting program: the text is kept as a song too.
        if (quitting) co_await keepConflictCopy(id, *draft->pendingChordPro());
      }
      drafts.discardEditorDraft(id);
    } else {
      drafts.discardEditorDraft(id);
    }
    if (!ui.alive()) co_return result;
  }
  co_return result;
}

core::Task<bool> resolveDraftSaveConflict(std::optional<library::SaveOperation> activeSave,
                                          std::optional<std::string> selectedId, library::PromptAction beforeDialog,
                                          DraftConflictUi ui, bool quitting) {
  bool openSaved = false;
  if (activeSave) {
    library::SaveOptions options;
    options.policy = library::SaveConflictPolicy::ask;
    options.trim = true;
    options.promptAction = beforeDialog;
    options.quitting = quitting;
    const auto outcome = co_await (*activeSave)(std::move(options));
    if (outcome.isDeferred()) co_return false;
    openSaved = outcome.kind != library::SaveOutcome::Kind::unsaved;
  }
  if (!ui.alive()) co_return false;
  std::vector<std::string> ids = editorDrafts().dirtyIds();
  if (openSaved && selectedId) std::erase(ids, *selectedId);
  co_return co_await askDraftSaveConflict(std::move(ids), std::move(beforeDialog), std::move(ui), quitting);
}

}  // namespace qzv::editor
