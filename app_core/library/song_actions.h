// The song write actions of the screens: one controller that creates, trashes, restores, purges,
// archives, copies, renames and marks songs, writes key, capo and transposition, and runs the bulk
// actions of the selection. Each guarded action sets the state to loading, then to idle or failed;
// nothing it throws reaches its caller, and it logs one event on "song" with "ok" (and "kind" when
// it failed).
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/notifier.h"
#include "core/task.h"
#include "database/conditions.h"
#include "database/library_database.h"
#include "library/external_edits.h"
#include "library/song_rows.h"

namespace qzv::core {
class Container;
}

namespace qzv::chordpro {
struct DisplaySettings;
struct MediaLink;
struct PlaybackSettings;
}

namespace qzv::library {

class SongSelection;

// The controller's state: idle, loading, or failed with the caught error.
struct SongActionsState {
  enum class Kind { idle, loading, failed };
  Kind kind = Kind::idle;
  std::exception_ptr error;
  bool failed() const { return kind == Kind::failed; }
  bool operator==(const SongActionsState&) const = default;
};

// The text of a new song: fourteen lines, 201 characters.
extern const char* const kNewSongTemplate;

// Outcome of creating or copying a song (names as they are logged).
enum class SongCreateOutcome { created, blockedByLiveSession, blockedByReceiveOnly, failed };
const char* songCreateOutcomeName(SongCreateOutcome outcome);

// The song's next workflow mark: none, red, yellow, green, none.
std::optional<database::WorkflowStatus> nextWorkflowStatus(std::optional<database::WorkflowStatus> current);

// The song's transposition as the song view has it.
enum class TransposeOffsetSource { song, setlistEntry, bandOverlay };
// True when a song is shown, its steps are not 0 and they are the song's own.
bool canApplyTransposition(bool hasSong, int steps, TransposeOffsetSource source);
// The transposition in effect for the song on screen: the steps and where they come from (the
// entry's id when it is the set-list entry's), so that a change is stored where it lives.
struct EffectiveTranspose {
  int steps = 0;
  TransposeOffsetSource source = TransposeOffsetSource::song;
  std::optional<std::string> entryId;
  bool operator==(const EffectiveTranspose&) const = default;
};

// What the controller needs of the features around the library. Each member has the behaviour of
// the program while that feature is absent (no live session, no editor drafts, no bands signed
// in, no song view); the feature sets its member when it starts.
struct SongActionsLinks {
  // A live session forbids this user to change songs.
  std::function<bool()> liveSessionBlocksEdits = [] { return false; };
  // Drops the editor drafts of these songs.
  std::function<void(const std::vector<std::string>&)> discardEditorDrafts = [](const auto&) {};
  // Writes the song's pending editor draft; true when the write met a conflict.
  std::function<core::Task<bool>(std::string)> flushEditorDraft;
  // While autosave is off, a song's playback settings wait in its editor draft until the song is
  // saved: (song id, settings JSON) → true when they were kept there instead of being written.
  std::function<core::Task<bool>(std::string songId, std::string json)> keepPlaybackSettingsInDraft;
  // Counts songs added to the library for the usage statistics (the controller of the process
  // counts into the process's usage statistics store).
  std::function<void(int)> songsAdded = [](int) {};
  // Shows the songs section of the root navigation.
  std::function<void()> showSongsSection = [] {};
  // Switches the library list to its archive view.
  std::function<void()> showArchiveView = [] {};
  // The signed-in account's id (none when signed out: the band overlay is then empty).
  std::function<std::optional<std::string>()> signedInAccount = [] { return std::nullopt; };
  // Song id to band id of the given songs whose settings the member keeps in band preferences.
  std::function<std::map<std::string, std::string>(const std::set<std::string>&)> bandOverlay =
      [](const std::set<std::string>&) { return std::map<std::string, std::string>{}; };
  // The song view: its transposition and capo overrides of the selected song.
  std::function<void(int)> setViewTranspose = [](int) {};
  // Where the transposition of the selected song lives now (the song itself without set lists).
  std::function<EffectiveTranspose()> transposeInEffect = [] { return EffectiveTranspose{}; };
  // Stores the transposition of a set-list entry (the set lists set it).
  std::function<core::Task<void>(std::string entryId, int steps)> storeSetlistEntryTranspose;
  // Stores the band's preference for the song (bands set it; until then nothing is stored).
  std::function<core::Task<void>(std::string songId, int steps)> storeBandSongTranspose;
  std::function<void(int)> setViewCapo = [](int) {};
  // The chord fingering assignments kept valid once the steps are written into the text.
  std::function<void(chordpro::DisplaySettings&, int steps)> shiftFingeringAssignments;
  // The signed-in user's role in a band (none: no role, or bands are not in use).
  std::function<core::Task<std::optional<std::string>>(std::string bandId)> bandRoleOfSignedInUser;
  // Takes a published copy back from its band.
  std::function<core::Task<void>(std::string bandId, std::string songId, std::string trigger)> unpublishFromBand;
  // The band under which the member sees the song (none for a library song).
  std::function<std::optional<std::string>(const std::string& songId)> bandIdForSong = [](const std::string&) {
    return std::optional<std::string>();
  };
  // The open song's display-settings override is dropped, so that the stored settings show.
  std::function<void()> clearOpenSongDisplayOverride = [] {};
  // A song's display settings switched to an instrument and tuning: (stored settings text,
  // instrument, transposition steps, tuning id) to the new settings JSON, none when they already
  // name them.
  std::function<std::optional<std::string>(const std::optional<std::string>&, const std::string&, int,
                                           const std::string&)>
      withSongInstrument;
  // A layout's settings applied to a song: (layout settings, song's capo, song's stored settings
  // text) to the song's new settings JSON.
  std::function<std::string(const chordpro::DisplaySettings&, int capo, const std::optional<std::string>&)>
      applyInstrumentDefaults;
};

// What a change of a song's timing writes: each directive that is set, and the playback settings
// (JSON text) when given. The time signature is written as "time" only into a text that already
// has that directive; the settings carry it otherwise.
struct SongTimingChange {
  std::optional<int> tempo;
  std::optional<std::pair<int, int>> timeSignature;  // beats per bar, beat unit
  std::optional<int> playtime;
  std::optional<std::string> playbackSettingsJson;
  // Existing directives stay as they are (only missing ones are added).
  bool keepExistingDirectives = false;
};

// The song's open draft could not be stored first (it conflicts with the stored text).
class SongTimingWriteRefused : public core::Exception {
 public:
  SongTimingWriteRefused() : core::Exception("SongTimingWriteRefused()") {}
};

class SongActionsController : public core::Notifier<SongActionsState> {
 public:
  static std::shared_ptr<SongActionsController> create(core::Container& container);
  SongActionsController(database::LibraryDatabase& database, SongSelection& selection, ExternalEditJournal& journal,
                        std::function<bool()> receiveOnlyLocked);

  SongActionsLinks& links() { return links_; }
  database::LibraryDatabase& database() { return database_; }
  SongSelection& selection() { return selection_; }
  bool receiveOnlyLocked() const { return receiveOnlyLocked_(); }

  // Creating (the template's text, the new song's title from the caller).
  core::Task<SongCreateOutcome> createSong(std::string artist, std::string chordProText, std::string title);
  core::Task<SongCreateOutcome> createSongFromTemplate(std::string title);

  // Trash, restore, purge (the selection moves to the song's neighbour first for trash and purge).
  core::Task<bool> softDeleteSong(std::string id);
  core::Task<bool> restoreDeletedSong(std::string id);
  // False when refused on a receive-only device, when it failed, and when no trashed row had the id.
  core::Task<bool> purgeDeletedSong(std::string id);

  // Archive; the list's pending selection is the neighbour until the user leaves the archive view.
  core::Task<bool> archiveSong(std::string id);
  core::Task<bool> unarchiveSong(std::string id);
  const std::optional<std::string>& pendingSelectionAfterArchive() const { return pendingSelectionAfterArchive_; }
  // The library list leaves the archive view: the pending song is selected.
  void leaveArchiveView();

  // A copy of a band song in the library: the new id (none unless created) and the outcome.
  core::Task<std::pair<std::optional<std::string>, SongCreateOutcome>> duplicateToLibrary(Song source,
                                                                                          std::string copyTitle);

  // Title and artist (trimmed; an empty title does nothing). Failures are logged and rethrown so
  // that the command can tell the user; the state is not touched.
  core::Task<void> renameSong(std::string id, std::string title);
  core::Task<void> setSongArtist(std::string id, std::string artist);
  core::Task<void> setSongWorkflowStatus(std::string id, std::optional<database::WorkflowStatus> status);

  // Key, capo, transposition.
  core::Task<void> setSongCapo(int capo, std::string id);
  core::Task<void> setSongKey(std::string id, std::optional<std::string> key);
  // Clamps the steps to -11..11, updates the view of the selected song and stores them where its
  // transposition lives: the set-list entry being performed, the band's preference, or the song.
  core::Task<void> setTransposeForSong(std::string id, int steps);
  // Writes the song's transposition (by `steps`, and by the capo when folding) into its text, key,
  // capo and fingering assignments in one change-logged write; a failure changes nothing.
  core::Task<void> applyTransposition(bool foldCapo, std::string id, int steps);

  // Saves a song's text: the columns the text determines come along (the save plan).
  core::Task<void> saveSongChordPro(std::string text, std::string id);
  // Stores playback settings: the member's band preference for a band song, else the song's row.
  // Forced: written now even while autosave is off (the draft's own settings flush).
  core::Task<void> saveSongPlaybackSettings(std::string json, std::string id, bool force = false);
  // Writes tempo and playtime directives into the song's text (either may be none).
  core::Task<void> writeAudioTimingDirectives(std::optional<int> seconds, std::string id, std::optional<int> tempo);
  // Writes a timing change into the song: its directives and its playback settings in one
  // change-logged write, after the song's open editor draft is stored (the editor learns the new
  // text as an outside edit). A band song keeps its text; its settings go to the member's
  // preference. A draft that cannot be stored (a conflict) writes nothing and raises
  // `SongTimingWriteRefused`; a failing write is raised. A song that is gone writes nothing.
  core::Task<void> writeSongTiming(std::string id, SongTimingChange change);
  // The linked-audio dialog applied: the transport takes the new timing at once (`setTiming`), then
  // the selected song stores it and, when the dialog held a link, its tempo and playtime
  // directives.
  core::Task<void> applyAudioTimingToSong(const chordpro::PlaybackSettings& currentTiming,
                                          std::optional<chordpro::MediaLink> editedLink,
                                          std::function<void(const chordpro::PlaybackSettings&)> setTiming);
  // A play time chosen in the playback panel: the settings, and for a library song the directive.
  core::Task<void> persistSongPlaytime(int seconds, std::string settingsJson, std::string id);

  // Bulk actions over a copy of the selection.
  core::Task<bool> softDeleteSongsBulk(std::vector<std::string> ids);
  core::Task<bool> restoreSongsBulk(std::vector<std::string> ids);
  core::Task<bool> archiveSongsBulk(std::vector<std::string> ids);
  core::Task<bool> unarchiveSongsBulk(std::vector<std::string> ids);
  // `value` 1 to 5, or 0 to clear the rating. False when the write failed.
  core::Task<bool> setRatingSongsBulk(std::vector<std::string> ids, int value);
  core::Task<bool> applyLayoutToSongsBulk(std::vector<std::string> ids, std::string layoutSettingsJson);

  // The rating a row's stars chose: choosing the song's own rating clears it. A band song keeps
  // the member's own rating (0 when cleared); a library song's row stamps its update time but not
  // its content time, so sync sends the change and the last-modified order stays. False when the
  // write failed (logged; the rating stays as it was).
  core::Task<bool> setSongRating(std::string id, int current, int chosen);

 private:
  // Runs `body` as a guarded action; gives "ok".
  core::Task<bool> guarded(std::function<core::Task<void>()> body);
  core::Task<bool> bulk(const char* event, std::vector<std::string> ids,
                        core::Task<std::int64_t> (SongsDao::*write)(std::vector<std::string>));

  database::LibraryDatabase& database_;
  SongSelection& selection_;
  ExternalEditJournal& journal_;
  std::function<bool()> receiveOnlyLocked_;
  SongActionsLinks links_;
  std::optional<std::string> pendingSelectionAfterArchive_;
};

}  // namespace qzv::library
