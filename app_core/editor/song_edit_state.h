// The song screen's edit half without a display: the buffer and the fields every editor rule
// shares, the muting protocol by which the screen changes the buffer without it counting as
// typing, change tracking with autosave and the undo history, loading a stored row (and carrying
// an unsaved edit over onto a newer one), the one save path with its conflict policies, undo and
// redo, and edit mode.
//
// The screen widget owns one through a shared pointer and calls `unmount` when it goes; a save
// that is running keeps the object alive and then reports the edit as unsaved, so that the quit
// writes the draft. What needs the display (frames, notices, dialogs, the clipboard) comes in
// through `SongEditHost`.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chordpro/records/display_settings.h"
#include "chordpro/records/playback_settings.h"
#include "chordpro/song_settings.h"
#include "core/clock.h"
#include "core/completer.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "editor/edit_history.h"
#include "editor/editor_drafts.h"
#include "editor/editor_value.h"
#include "library/band_song_prefs.h"
#include "library/save_operation.h"
#include "settings/preference_enums.h"

namespace qzv::audio {
class PlaybackTransport;
}
namespace qzv::library {
class SongSelection;
}

namespace qzv::editor {

using database::Song;
using library::SaveConflictChoice;
using library::SaveConflictPolicy;
using library::SaveOptions;
using library::SaveOutcome;
using library::UnsavedChangesChoice;

// A floating notice of the screen's message area.
// A change of a song's header values: each value with whether it changed, and whether a band
// preference row took the transposition (the song's own row then keeps its own).
struct SongHeaderChange {
  std::optional<std::string> key;
  int transposeSteps = 0;
  std::optional<int> capo;
  bool keyChanged = false, transposeChanged = false, capoChanged = false;
  bool bandPreferenceTookTransposition = false;
};
// The songs update of such a change: the key and the capo when they changed, the transposition
// when it changed and no band preference took it; every other column absent.
database::SongsCompanion songHeaderRowValues(const std::string& songId, const SongHeaderChange& change);
// Saves that update through the song save (nothing when nothing changed); returns when it is saved.
core::Task<void> songHeaderRowUpdate(database::LibraryDatabase& database, std::string songId, SongHeaderChange change);

struct EditorNotice {
  std::string text;
  std::chrono::milliseconds duration{4000};
  std::string actionLabel;          // empty: no action
  std::function<void()> action;
};

// What the edit state needs of the screen that shows it.
struct SongEditHost {
  std::function<void(std::function<void()>)> afterNextFrame = [](std::function<void()> fn) { fn(); };
  std::function<void()> hideCurrentNotice = [] {};
  std::function<void(EditorNotice)> showNotice = [](EditorNotice) {};
  std::function<core::Task<std::optional<SaveConflictChoice>>(std::string title)> showSaveConflictDialog;
  std::function<core::Task<std::optional<UnsavedChangesChoice>>(std::vector<std::string> titles)> promptUnsavedChanges;
  // The notice about setting directives moved into the song's fields: true when the user ticked
  // "don't show again"; none when dismissed.
  std::function<core::Task<std::optional<bool>>(std::vector<chordpro::FieldDirectiveKind>)> showAutoremoveNotice;
  // Puts the text on the clipboard and hands it to the clipboard manager, so that it outlives
  // the program.
  std::function<void(const std::string&)> copyToClipboard = [](const std::string&) {};
  std::function<void()> closeFindBar = [] {};
  std::function<void()> requestEditorFocus = [] {};
  // The library panel beside the screen: hidden while editing on a narrow window.
  std::function<void()> hideLibraryPanelOnNarrowWindow = [] {};
  std::function<void()> applyPendingScreenFlag = [] {};
  // Whether theater mode is on.
  std::function<bool()> theaterMode = [] { return false; };
};

// What the edit state reads of the rest of the application.
struct SongEditServices {
  database::LibraryDatabase* database = nullptr;
  EditorDrafts* drafts = nullptr;
  // Completes once the drafts a killed session left on disk are back in `drafts`: a load waits for
  // it, so that a surviving draft is what the editor shows, never the stored text under it.
  std::function<core::Task<void>()> draftsRestored;
  EditHistory* history = nullptr;
  library::SongSelection* selection = nullptr;
  audio::PlaybackTransport* transport = nullptr;
  // Hands a loaded song's timing to the transport (reset or not); none where the screen's view
  // half does it already.
  std::function<void(const chordpro::PlaybackSettings&, bool reset)> applySongTiming;
  core::Clock* clock = nullptr;
  std::function<settings::AutosaveMode()> autosaveMode;
  std::function<int()> autoSaveSeconds;
  // The loaded value of the preference that setting directives live in the song's fields.
  std::function<core::Task<bool>()> autoremoveFieldDirectives;
  std::function<core::Task<bool>()> autoremoveNoticeSuppressed;
  std::function<void(bool)> setAutoremoveNoticeSuppressed;
  // A live session forbids editing songs (the program asks the live session's edit lock).
  std::function<bool()> liveSessionBlocksEdits = [] { return false; };
  // The library's song list has loaded (before, a selected song's row may only be missing).
  std::function<bool()> libraryStreamsLoaded = [] { return true; };
  // The title of a song in the library's song list, when it is listed.
  std::function<std::optional<std::string>(const std::string&)> libraryTitle = [](const std::string&) {
    return std::optional<std::string>();
  };
  // The signed-in member and the bands under which the member sees a song: a band's song keeps its
  // transposition and display settings in the member's band preferences. No bands for a song of
  // the member's library.
  std::function<library::BandSongOverrideBands(const std::string& songId)> overrideBands = [](const std::string&) {
    return library::BandSongOverrideBands{};
  };
  // Whether the transposition the view shows for the song on screen is the song's own (not a
  // set-list entry's or the band's preference).
  std::function<bool(const std::string& songId)> transpositionIsTheSongsOwn = [](const std::string&) { return true; };
  // The song view's transposition and capo of the selected song.
  std::function<void(int)> setViewTranspose = [](int) {};
  std::function<void(int)> setViewCapo = [](int) {};
  // Stores a song's display settings (in its draft instead while autosave is off).
  std::function<core::Task<void>(std::string songId, chordpro::DisplaySettings)> saveSongDisplaySettings;
  // The one-time rewrite of a loaded song's fingering keys, run after the frame that follows the
  // load (the screen shows the song's settings and text by then).
  std::function<void(const Song&)> migrateFingeringKeysAfterLoad = [](const Song&) {};
  // Writes the draft's pending display and playback settings when dirty and marks them saved.
  std::function<core::Task<void>(std::string songId)> savePendingDraftSettings;
  // Keeps a text as a new song; its id and title, or none.
  std::function<core::Task<std::optional<std::pair<std::string, std::string>>>(std::string, std::string)>
      keepConflictCopy;

  // The program's services from the container.
  static SongEditServices fromContainer();
};

class SongEditState : public std::enable_shared_from_this<SongEditState> {
 public:
  static constexpr std::chrono::milliseconds kConflictNoticeDuration{10000};
  static constexpr std::chrono::milliseconds kShortNoticeDuration{4000};

  static std::shared_ptr<SongEditState> create(SongEditServices services, SongEditHost host);
  SongEditState(SongEditServices services, SongEditHost host);
  ~SongEditState();
  SongEditState(const SongEditState&) = delete;
  SongEditState& operator=(const SongEditState&) = delete;

  // The screen went: nothing more is applied to the buffer, no question is asked.
  void unmount();
  bool mounted() const { return mounted_; }
  SongEditHost& host() { return host_; }

  // The fields.
  EditorController& controller() { return controller_; }
  const std::string& text() const { return controller_.text(); }
  const std::optional<std::string>& editorSongId() const { return editorSongId_; }
  const std::optional<std::string>& baseText() const { return baseText_; }
  const std::optional<std::string>& lastSeenText() const { return lastSeenText_; }
  bool recentlyEdited() const { return recentlyEdited_; }
  int editSequence() const { return editSequence_; }
  bool saving() const { return saving_; }
  int saveGeneration() const { return saveGeneration_; }
  bool autosavePending() const { return autosaveTimer_.active(); }
  const std::optional<std::string>& lastConflictNoticeKey() const { return lastConflictNoticeKey_; }
  const std::string& loadedTitle() const { return loadedTitle_; }
  // Whether the editor is shown; watchers see every change.
  core::Notifier<bool>& editMode() { return editMode_; }
  void setEditMode(bool on) { editMode_.set(on); }

  // Text operations.
  void scheduleAfterEdit();
  void setEditorTextKeepingCaret(std::string text);
  void applyEditorText(const std::string& songId, std::string text);
  void realignToSavedText(const std::string& songId, std::string savedText);
  void setEditorValue(EditorValue value, bool recordNow = false);
  void insertTextAtCaret(std::string_view text, bool onNewLine, int caretOffset = -1);
  std::optional<std::string> textIfUnchanged(const std::string& text) const;
  bool hasUnsavedText() const;
  std::string conflictSongTitle() const;

  // Tracking.
  void onEditorTextChanged(const std::string& text);
  void onAppPaused();

  // Saving (`activeEditorSave` calls it).
  core::Task<SaveOutcome> saveEditorText(SaveOptions options = {});
  // The save as the shell and the menu call it: a weak handle, so that a call after the screen
  // went reports the edit unsaved.
  library::SaveOperation saveOperation();

  // Loading.
  core::Task<void> loadSongIntoEditor(Song row);
  core::Task<void> onStoredSongRowChanged(std::optional<Song> previous, std::optional<Song> next);
  static bool shouldReloadFromRow(const std::optional<Song>& next, const EditorDraft* draft, const std::string& buffer,
                                  const std::optional<Song>& previous, bool saving, bool strip);
  void rebaseUnsavedEdit(const Song& previous, const Song& next, bool strip);
  // The stored row of the selected song, as the row listener sees it (none: no song, or gone).
  const std::optional<Song>& currentRow() const { return currentRow_; }
  // Feeds a new value of the selected song's row to the row listener (in order; one at a time).
  void receiveRow(std::optional<Song> row);
  // Completes when every row handed in has been handled.
  core::Task<void> rowsHandled();

  // Undo and redo.
  void undoInEditor();
  void redoInEditor();
  void applyHistoryStep(const std::string& songId, std::optional<EditorValue> value);
  // Writes the key, transposition and capo of a history entry back to the song where they differ,
  // moving the song's chord fingering choices along with the sounding transposition.
  core::Task<void> applyHistorySnapshot(SongSettingSnapshot snapshot, std::string songId);

  // Edit mode.
  void toggleEditMode();
  void onTheaterModeChanged(bool previous, bool next);

 private:
  // The muted replacement: load, conflict resolution, trim, realignment, merged text.
  void replaceMuted(EditorValue value);
  void onControllerChanged();
  void startAutosaveTimer();
  core::Task<SaveOutcome> deferSaveConflict(const std::string& songId, const std::string& newerText);
  core::Task<SaveOutcome> askSaveConflict(const std::string& songId, const std::string& newerText,
                                          const SaveOptions& options);
  core::Task<SaveOutcome> saveConflictAsCopy(const std::string& songId, const std::string& newerText);
  core::Task<SaveOutcome> saveSongGone(const std::string& songId);
  void applyMergedSaveText(const std::string& songId, const std::string& sentText, const std::string& mergedText);
  core::Task<void> showAutoremoveNotice(std::set<chordpro::FieldDirectiveKind> kinds);
  core::Task<void> drainRows();
  core::Clock& clock() const;
  settings::AutosaveMode autosaveMode() const;

  SongEditServices services_;
  SongEditHost host_;
  bool mounted_ = true;

  EditorController controller_;
  sigc::connection controllerWatch_;
  std::optional<std::string> editorSongId_;
  std::optional<std::string> baseText_;
  std::optional<std::string> lastSeenText_;
  bool muteTextListener_ = false;
  bool muteHistory_ = false;
  bool recentlyEdited_ = false;
  int editSequence_ = 0;
  core::Timer autosaveTimer_;
  std::optional<core::Completer<void>> saveInFlight_;
  bool saving_ = false;
  int saveGeneration_ = 0;
  std::optional<std::string> lastConflictNoticeKey_;
  bool loadingFromRow_ = false;
  std::string loadedTitle_;
  core::Notifier<bool> editMode_{false};

  std::optional<Song> currentRow_;
  std::vector<std::optional<Song>> rowQueue_;
  bool rowsRunning_ = false;
  std::vector<core::Completer<void>> rowWaiters_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::editor
