// What the song actions need of the features around the library, as small interfaces that those
// features implement and the composition root registers (core/seams.h).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/tolerant_json.h"
#include "core/seams.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::chordpro {
struct DisplaySettings;
}

namespace qzv::library {

struct EffectiveTranspose;

// Live sessions: whether a session forbids this user to change songs.
class LiveSessionEditLock {
 public:
  static constexpr std::string_view kSeamName = "library::LiveSessionEditLock";
  virtual ~LiveSessionEditLock() = default;
  virtual bool blocksEdits() = 0;
};

// The editor's drafts of songs (the editor implements it).
class SongDraftStore {
 public:
  static constexpr std::string_view kSeamName = "library::SongDraftStore";
  virtual ~SongDraftStore() = default;
  // Drops the drafts of these songs.
  virtual void discardDrafts(const std::vector<std::string>& songIds) = 0;
  // Writes the song's pending draft; true when the write met a conflict.
  virtual core::Task<bool> flushDraft(std::string songId) = 0;
  // While autosave is off, a song's playback settings wait in its draft until the song is saved:
  // true when they were kept there instead of being written.
  virtual core::Task<bool> keepPlaybackSettingsInDraft(std::string songId, std::string json) = 0;
};

// Where the screens go after an action (the shell and the song list implement it).
class LibraryNavigation {
 public:
  static constexpr std::string_view kSeamName = "library::LibraryNavigation";
  virtual ~LibraryNavigation() = default;
  // Shows the songs section of the root navigation.
  virtual void showSongsSection() = 0;
  // Switches the library list to its archive view.
  virtual void showArchiveView() = 0;
};

// The screens' navigation as the library has it: the main tab holder's songs section and the
// library list's filters.
class ListNavigation : public LibraryNavigation {
 public:
  void showSongsSection() override;
  // A song just archived is shown in the archived view, every other filter cleared.
  void showArchiveView() override;
};

// The song on screen as the song view shows it (the song view implements it).
class ShownSongView {
 public:
  static constexpr std::string_view kSeamName = "library::ShownSongView";
  virtual ~ShownSongView() = default;
  // Where the transposition of the song on screen lives now (the song itself without set lists).
  virtual EffectiveTranspose transposeInEffect() = 0;
  // Drops the open song's display-settings override, so that the stored settings show.
  virtual void clearDisplayOverride() = 0;
};

// The set lists: stores the transposition of a set-list entry.
class SetlistEntryTranspose {
 public:
  static constexpr std::string_view kSeamName = "library::SetlistEntryTranspose";
  virtual ~SetlistEntryTranspose() = default;
  virtual core::Task<void> storeEntryTranspose(std::string entryId, int steps) = 0;
};

// The display-settings rules that the song writes follow (the editor implements it over the
// styles' rules).
class SongDisplayRules {
 public:
  static constexpr std::string_view kSeamName = "library::SongDisplayRules";
  virtual ~SongDisplayRules() = default;
  // The chord fingering assignments kept valid once the steps are written into the text.
  virtual void shiftFingeringAssignments(chordpro::DisplaySettings& settings, int steps) = 0;
  // A song's display settings switched to an instrument and tuning: (stored settings text,
  // instrument, transposition steps, tuning id) to the new settings JSON, none when they already
  // name them.
  virtual std::optional<std::string> withSongInstrument(const std::optional<std::string>& stored,
                                                        const std::string& instrument, int steps,
                                                        const std::string& tuningId) = 0;
  // A layout's settings applied to a song: (layout settings, song's capo, song's stored settings
  // text) to the song's new settings JSON.
  virtual std::string applyInstrumentDefaults(const chordpro::DisplaySettings& layout, int capo,
                                              const std::optional<std::string>& stored) = 0;
};

// Bands: the signed-in member's bands and the band copies of songs.
class SongBands {
 public:
  static constexpr std::string_view kSeamName = "library::SongBands";
  virtual ~SongBands() = default;
  // False while bands are not in use: nothing is asked of a band then.
  virtual bool inUse() = 0;
  // The signed-in account's id (none when signed out: the band overlay is then empty).
  virtual std::optional<std::string> signedInAccount() = 0;
  // Song id to band id of the given songs whose settings the member keeps in band preferences.
  virtual std::map<std::string, std::string> bandOverlay(const std::set<std::string>& songIds) = 0;
  // The band under which the member sees the song (none for a library song).
  virtual std::optional<std::string> bandIdForSong(const std::string& songId) = 0;
  // Stores the band's preference for the song's transposition.
  virtual core::Task<void> storeBandSongTranspose(std::string songId, int steps) = 0;
  // The signed-in user's role in a band (none: no role).
  virtual core::Task<std::optional<std::string>> roleOfSignedInUser(std::string bandId) = 0;
  // Takes a published copy back from its band.
  virtual core::Task<void> unpublishFromBand(std::string bandId, std::string songId, std::string trigger) = 0;
  // The new-band action: makes a band of that name, selected and in rename mode; its id, or none
  // when it failed (the band service keeps and shows the failure).
  virtual core::Task<std::optional<std::string>> createBand(std::string name) = 0;

  // A song the member sees only as a band copy: the ChordPro text of its newest copy that opens.
  virtual core::Task<std::optional<std::string>> bandCopyText(std::string songId) = 0;
  // Writes `change` (the opened copy's fields to the fields that change) into each live band copy
  // of the song: true when at least one copy was written or already held them.
  using BandCopyChange = std::function<core::Json(const core::Json& openedFields)>;
  virtual core::Task<bool> editBandSongPayload(BandCopyChange change, std::string songId) = 0;
  // After the song's text changed: its shared fields published to every band that holds it, in
  // the background.
  virtual void publishForSong(std::string songId) = 0;
};
// The seams above, which the composition root registers and checks at start-up.
std::vector<core::SeamKey> songActionSeams();

}  // namespace qzv::library
