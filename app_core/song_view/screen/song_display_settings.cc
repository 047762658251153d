// The display settings of the song on screen.
#include "song_view/screen/song_display_settings.h"

#include <algorithm>
#include <cmath>

#include "core/app_state.h"
#include "core/container.h"
#include "diagnostics/log.h"
#include "editor/chord_occurrences.h"
#include "editor/draft_flush.h"
#include "editor/editor_drafts.h"
#include "editor/fingering_key_migration.h"
#include "library/current_song.h"
#include "library/song_rows.h"
#include "settings/preferences_notifier.h"
#include "styles/display_layouts_dao.h"

namespace qzv::song_view {

// Keeps the effective display settings of the song on screen and carries edits to them into
// storage. Watchers on the song, theater mode, capo override, preferences and layouts lead to
// refresh(), which fills one inputs record and publishes what the memo makes of it. An edit goes
// the other way: it first becomes the pending record, shown at once, and is then saved to the
// editor draft or to the song's settings. The stored text coming back through the song watcher
// decides in refresh() whether the pending record still stands. The free functions reach the
// shared holder through the global container.
std::shared_ptr<SongDisplaySettings> SongDisplaySettings::create(core::Container& container) {
  return std::make_shared<SongDisplaySettings>(container, container.get<database::LibraryDatabase>());
}

SongDisplaySettings::SongDisplaySettings(core::Container& container, database::LibraryDatabase& database)
    : core::Notifier<DisplaySettingsPtr>(styles::builtInDisplaySettings()), container_(container), database_(database) {
  // The song watcher is also how a finished write comes back: the stored text in the new song
  // state is what refresh() compares with the pending record.
  watches_.push_back(container.get<library::CurrentSong>().watch([this](const std::optional<library::Song>&) { refresh(); }));
  watches_.push_back(container.get<core::TheaterMode>().watch([this](const bool&) { refresh(); }));
  watches_.push_back(container.get<library::DisplayedCapoOverride>().watch([this](const std::optional<int>&) { refresh(); }));
  using P = settings::AppPreferences;
  // Names the preference fields that refresh() reads. A further preference used there has to be
  // listed here too, or its change would not be watched for.
  const auto read = settings::preferenceFields(&P::defaultSongInstrument, &P::defaultSongTuningId, &P::useTheaterLayout,
                                               &P::theaterLayoutId);
  watches_.push_back(
      container.get<settings::PreferencesNotifier>().watch(read, [this](const settings::AppPreferences&) { refresh(); }));
  // Until this assignment layouts_ is null, which is why refresh() tests it before asking for
  // rows.
  layouts_ = styles::DisplayLayoutsDao(database_).watchLayouts();
  watches_.push_back(layouts_->notifier().watch([this](const auto&) {
    // A write to the layouts may have changed the default layout too.
    lifetime_.spawn(loadDefaultLayout(), "default display layout", "ui");
    refresh();
  }));
  // The first record is computed without waiting for the default layout, which loads
  // asynchronously and brings its own refresh when it arrives.
  refresh();
  lifetime_.spawn(loadDefaultLayout(), "default display layout", "ui");
}

// Members go in reverse order of declaration: the lifetime of the spawned loads first, then the
// watches, and only later the inputs and references their callbacks use. Keep lifetime_ and
// watches_ last in the class.
SongDisplaySettings::~SongDisplaySettings() {
}

core::Task<void> SongDisplaySettings::loadDefaultLayout() {
  auto layout = co_await styles::defaultLayoutSettings(database_);
  // An equal layout read again keeps the object already held, so the inputs stay the same and the
  // sheet is not given a new record for nothing.
  if (inputs_.defaultLayout && layout &&
      chordpro::encodeDisplaySettings(*inputs_.defaultLayout) == chordpro::encodeDisplaySettings(*layout)) {
    co_return;
  }
  inputs_.defaultLayout = std::move(layout);
  refresh();
}

// Rebuilds the inputs from the current state of the sources, so it can be called for any change
// and any number of times. The pending record is judged first, since that needs the previous
// lastStored_.
void SongDisplaySettings::refresh() {
  const auto& song = container_.get<library::CurrentSong>().state();
  const auto& prefs = container_.get<settings::PreferencesNotifier>().state();
  auto& in = inputs_;
  const std::string songId = song ? song->id : std::string();
  const std::optional<std::string> stored = song ? song->displaySettings : std::nullopt;
  // The pending record gives way to another song, to its own write, and to a write that is not an
  // earlier pending record of this song (someone else changed the row); the write of an earlier
  // record arriving while the user moves on keeps the newest one on screen.
  if (in.pending) {
    // With the row at O and edits A, B, C made quickly, earlierPending_ holds A and B and C is
    // pending. The write of A differs from O but is found here, so C stays on screen.
    const bool earlierWrite = stored && std::find(earlierPending_.begin(), earlierPending_.end(), *stored) !=
                                            earlierPending_.end();
    // Continuing that example, C arriving equals pendingEncoded_ and ends the pending state, and a
    // foreign X ends it because it is neither the last stored text nor an earlier record.
    if (in.pending->songId != songId || (stored != lastStored_ && !earlierWrite) || stored == pendingEncoded_) {
      in.pending.reset();
      earlierPending_.clear();
    }
  }
  // Must follow the check above: set earlier, a foreign write would look unchanged and the pending
  // record would hide it.
  lastStored_ = stored;
  in.hasSong = song.has_value();
  in.songId = songId;
  in.storedSettings = stored;
  in.rowCapo = song ? song->capo : std::nullopt;
  in.selectedSongCapo = container_.get<library::DisplayedCapoOverride>().state();
  in.defaultSongInstrument = prefs.defaultSongInstrument;
  in.defaultSongTuningId = prefs.defaultSongTuningId;
  in.theaterMode = container_.get<core::TheaterMode>().state();
  in.useTheaterLayout = prefs.useTheaterLayout;
  in.theaterLayoutIdPreference = prefs.theaterLayoutId;
  // The list is rebuilt from the query's current rows, and stays empty while the query has none to
  // give.
  in.layouts.clear();
  if (auto rows = layouts_ ? layouts_->current() : nullptr) {
    for (const auto& row : *rows) in.layouts.emplace_back(row.id, row.settingsJson);
  }
  set(memo_.get(in));
}

// Takes a non-null record, which is encoded here. It publishes from the inputs as they stand and
// does not go through refresh(), so the stored text is not judged again at this point.
void SongDisplaySettings::setPendingDisplaySettings(std::string songId, DisplaySettingsPtr settings) {
  if (inputs_.pending && inputs_.pending->songId == songId) {
    // Saves the outgoing text before it is overwritten below, because its write may still be on
    // the way.
    earlierPending_.push_back(pendingEncoded_);
    // Keeps the newest 32 texts. A write older than those would count as a foreign change and end
    // the pending record.
    if (earlierPending_.size() > 32) earlierPending_.pop_front();
  } else {
    earlierPending_.clear();
  }
  pendingEncoded_ = chordpro::encodeDisplaySettings(*settings);
  inputs_.pending = styles::PendingDisplaySettings{std::move(songId), std::move(settings)};
  set(memo_.get(inputs_));
}

// Without a pending record this does nothing. Otherwise refresh() publishes again from the stored
// settings and the history of earlier records is forgotten with it.
void SongDisplaySettings::clearPendingDisplaySettings() {
  if (!inputs_.pending) return;
  inputs_.pending.reset();
  earlierPending_.clear();
  pendingEncoded_.clear();
  refresh();
}

namespace {

// The song's own record: the effective settings as they are outside theater mode.
chordpro::DisplaySettings ownSettings(const styles::EffectiveDisplayInputs& inputs) {
  // Works on a copy, so the holder's inputs keep their theater mode. The copy also carries the
  // pending record, so a second quick edit builds on the first one.
  styles::EffectiveDisplayInputs own = inputs;
  own.theaterMode = false;
  return *styles::effectiveDisplaySettings(own);
}

// Shown at once and stored as every display-settings change is: in the song's draft while
// autosave is off, for a band's song in the member's band preferences.
core::Task<void> writeOwnSettings(std::optional<chordpro::DisplaySettings> settings) {
  // None means that the helper found no song or no visible change, so nothing is shown or written.
  if (!settings) co_return;
  auto& holder = core::Container::global().get<SongDisplaySettings>();
  if (!holder.inputs().hasSong) co_return;
  // Copied, because the inputs may move to another song while the save below is suspended.
  const std::string songId = holder.inputs().songId;
  holder.setPendingDisplaySettings(songId, std::make_shared<const chordpro::DisplaySettings>(*settings));
  co_await saveSongDisplaySettings(songId, *settings);
}

}  // namespace

std::optional<chordpro::DisplaySettings> songSettingsWithZoom(const styles::EffectiveDisplayInputs& inputs,
                                                              double shownScale, double value) {
  if (!inputs.hasSong) return std::nullopt;
  // Clamps first, then rounds to a tenth: 1.26 gives 1.3, 0.2 gives 0.5 and 9 gives 4.
  const double v = std::round(std::clamp(value, 0.5, 4.0) * 10) / 10;
  // Compares with the scale on screen, which in theater mode may come from the theater layout and
  // not from the song's own record.
  if (std::abs(v - shownScale) < 1e-9) return std::nullopt;
  return ownSettings(inputs).copyWith({.scale = v});
}

std::optional<chordpro::DisplaySettings> songSettingsWithTheaterMargin(const styles::EffectiveDisplayInputs& inputs,
                                                                       double shownMargin, double value) {
  if (!inputs.hasSong) return std::nullopt;
  const double v = std::clamp(value, 0.0, 600.0);
  // With 120 shown, 120.4 is ignored and 120.5 is stored. The value is clamped but not rounded.
  if (std::abs(v - shownMargin) < 0.5) return std::nullopt;
  return ownSettings(inputs).copyWith({.theaterLeftMargin = v});
}

// Both arguments are taken by value, so they live in the coroutine and the caller's objects may be
// gone before it finishes.
core::Task<void> saveSongDisplaySettings(std::string songId, chordpro::DisplaySettings settings, bool force) {
  auto& c = core::Container::global();
  std::string encoded = chordpro::encodeDisplaySettings(settings);
  if (!force && c.get<settings::PreferencesNotifier>().state().autosaveMode == settings::AutosaveMode::off) {
    // The draft keeps the row's stored record as the last persisted one (none without a row).
    const auto row = co_await library::SongsDao(c.get<database::LibraryDatabase>()).findById(songId);
    editor::Text stored = row ? row->displaySettings : std::nullopt;
    editor::editorDrafts().setDraftDisplaySettings(std::move(encoded), std::move(stored), songId);
    // The row is not written on this path, so the pending record stays and keeps the change on
    // screen.
    co_return;
  }
  // A band's song keeps them in the member's band preferences. A write that fails is told on the
  // log and the song shows its stored record again, not a change that was not kept.
  try {
    co_await editor::writeSongDisplaySettings(songId, std::move(encoded));
  } catch (...) {
    diagnostics::logToChannel("song", "song display settings not saved", std::current_exception(), {{"song_id", songId}});
    auto& holder = c.get<SongDisplaySettings>();
    // The user may have moved on and edited another song during the write; that song's pending
    // record is left alone.
    if (holder.inputs().pending && holder.inputs().pending->songId == songId) holder.clearPendingDisplaySettings();
  }
}

void changeSongDisplaySettings(const chordpro::DisplaySettings& settings) {
  auto& c = core::Container::global();
  auto& holder = c.get<SongDisplaySettings>();
  if (!holder.inputs().hasSong) return;
  const std::string songId = holder.inputs().songId;
  holder.setPendingDisplaySettings(songId, std::make_shared<const chordpro::DisplaySettings>(settings));
  // Runs on its own after the function returns; the pending record set above already shows the
  // change.
  core::spawn(saveSongDisplaySettings(songId, settings), "save song display settings", "ui");
}

void changeSongFingeringAssignments(const chordpro::DisplaySettings& shownWithChoice) {
  auto& holder = core::Container::global().get<SongDisplaySettings>();
  if (!holder.inputs().hasSong) return;
  // Starts from the song's own record and takes over just the two fingering fields, so theater
  // values in the shown settings do not end up stored in the song.
  chordpro::DisplaySettings own = ownSettings(holder.inputs());
  own.chordFingeringAssignments = shownWithChoice.chordFingeringAssignments;
  own.chordFingeringAssignmentsScoped = shownWithChoice.chordFingeringAssignmentsScoped;
  changeSongDisplaySettings(own);
}

void migrateFingeringKeysAfterLoad(const database::Song& row) {
  auto& c = core::Container::global();
  const auto& song = c.get<library::CurrentSong>().state();
  auto& holder = c.get<SongDisplaySettings>();
  // Both the current song and the holder's inputs must be at this row, since the migration reads
  // the settings shown by the holder and the result is stored under the holder's song id.
  if (!song || song->id != row.id || !holder.inputs().hasSong || holder.inputs().songId != row.id) return;
  const auto occurrences = editor::shownSongChordOccurrences(c);
  // Nobody signs in on this device yet: a song with an owner is another account's.
  const auto outcome = c.get<editor::FingeringKeyMigration>().run(row.id, row.ownerId, std::nullopt, *holder.state(),
                                                                   occurrences, editor::shownSongTransposeSteps(c));
  if (outcome.toStore) changeSongFingeringAssignments(*outcome.toStore);
}

core::Task<void> setSongZoom(double value) {
  auto& settings = core::Container::global().get<SongDisplaySettings>();
  // The shown scale decides whether anything changed, while the inputs supply the record that is
  // written.
  co_await writeOwnSettings(songSettingsWithZoom(settings.inputs(), settings.state()->scale, value));
}

core::Task<void> setTheaterLeftMargin(double value) {
  auto& settings = core::Container::global().get<SongDisplaySettings>();
  co_await writeOwnSettings(songSettingsWithTheaterMargin(settings.inputs(), settings.state()->theaterLeftMargin, value));
}

}  // namespace qzv::song_view
