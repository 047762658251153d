// The display settings the song view uses for the song on screen: the song's own record (or the
// device's default layout for a song without one), the theater layout laid over it in theater
// mode, and the row's capo. Recomputed when the song, theater mode, the theater-layout
// preferences, the default layout or the named layouts change; unchanged inputs keep the very same
// record, so the sheet's memo answers by identity.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <optional>
#include <vector>

#include <sigc++/connection.h>

#include "chordpro/records/display_settings.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "core/notifier.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "styles/display_layouts.h"

namespace qzv::core {
class Container;
}

namespace qzv::song_view {

using DisplaySettingsPtr = std::shared_ptr<const chordpro::DisplaySettings>;

class SongDisplaySettings : public core::Notifier<DisplaySettingsPtr> {
 public:
  static std::shared_ptr<SongDisplaySettings> create(core::Container& container);
  SongDisplaySettings(core::Container& container, database::LibraryDatabase& database);
  ~SongDisplaySettings() override;

  // The inputs as they stand now (for the operations that write the song's own settings).
  const styles::EffectiveDisplayInputs& inputs() const { return inputs_; }

  // The record an editor just made for the song `songId`: shown at once, before (or, with autosave
  // off, instead of) the row's write. It gives way when the row's stored settings change.
  void setPendingDisplaySettings(std::string songId, DisplaySettingsPtr settings);
  const std::optional<styles::PendingDisplaySettings>& pendingDisplaySettings() const { return inputs_.pending; }
  // Drops the pending record, so that the stored settings show (a bulk write replaced them).
  void clearPendingDisplaySettings();

 private:
  void refresh();
  core::Task<void> loadDefaultLayout();

  core::Container& container_;
  database::LibraryDatabase& database_;
  styles::EffectiveDisplayInputs inputs_;
  styles::EffectiveDisplaySettings memo_;
  std::optional<std::string> lastStored_;
  // The encoded pending record, and the records pending before it (whose writes may still arrive).
  std::string pendingEncoded_;
  std::deque<std::string> earlierPending_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::DisplayLayout>>> layouts_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// The song's own display settings with one value changed, for the theater zoom and margin
// controls: the record the song stores (never the theater layout laid over it, whose link it
// keeps), with `scale` clamped to 0.5..4.0 and rounded to a tenth, or `theaterLeftMargin` clamped
// to 0..600. None without a song, or when the value shown does not change (by 1e-9 for the scale,
// 0.5 px for the margin).
std::optional<chordpro::DisplaySettings> songSettingsWithZoom(const styles::EffectiveDisplayInputs& inputs,
                                                              double shownScale, double value);
std::optional<chordpro::DisplaySettings> songSettingsWithTheaterMargin(const styles::EffectiveDisplayInputs& inputs,
                                                                       double shownMargin, double value);

// Stores a display-settings record of a song: its row's display_settings, a band song's in the
// member's band preferences, or, while autosave is off and `force` is not set, the song's editor
// draft (saved with the song's next save; the row's stored record is its last persisted one). A
// failed write never reaches the caller: it is logged and the pending record goes, so that the
// song shows what is stored.
core::Task<void> saveSongDisplaySettings(std::string songId, chordpro::DisplaySettings settings, bool force = false);

// What every display-settings editor does with a new record for the song on screen: it becomes the
// pending record (shown at once), then it is saved. Without a song nothing happens.
void changeSongDisplaySettings(const chordpro::DisplaySettings& settings);

// A fingering choice made on the settings the song view shows: the song's own record (never the
// theater layout laid over it) with the chosen fingering keys, handed to
// `changeSongDisplaySettings`. Without a song nothing happens.
void changeSongFingeringAssignments(const chordpro::DisplaySettings& shownWithChoice);

// The one-time rewrite of the fingering keys of a song just loaded into the song screen (per-segment
// keys of older versions become per-occurrence keys, unscoped keys get the row's stored
// transposition): the settings shown for it are replaced at once and stored. Nothing when another
// song is on screen by now, or when the song was migrated already in this run.
void migrateFingeringKeysAfterLoad(const database::Song& row);

// Writes them to the song on screen (nothing when the helpers above give none).
core::Task<void> setSongZoom(double value);
core::Task<void> setTheaterLeftMargin(double value);

}  // namespace qzv::song_view
