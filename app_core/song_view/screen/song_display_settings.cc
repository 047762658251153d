// The display settings of the song on screen.
#include "song_view/screen/song_display_settings.h"

#include "core/app_state.h"
#include "core/container.h"
#include "library/current_song.h"
#include "settings/preferences_notifier.h"
#include "styles/display_layouts_dao.h"

namespace qzv::song_view {

std::shared_ptr<SongDisplaySettings> SongDisplaySettings::create(core::Container& container) {
  return std::make_shared<SongDisplaySettings>(container, container.get<database::LibraryDatabase>());
}

SongDisplaySettings::SongDisplaySettings(core::Container& container, database::LibraryDatabase& database)
    : core::Notifier<DisplaySettingsPtr>(styles::builtInDisplaySettings()), container_(container), database_(database) {
  watches_.push_back(container.get<library::CurrentSong>().watch([this](const std::optional<library::Song>&) { refresh(); }));
  watches_.push_back(container.get<core::TheaterMode>().watch([this](const bool&) { refresh(); }));
  watches_.push_back(
      container.get<settings::PreferencesNotifier>().watch([this](const settings::AppPreferences&) { refresh(); }));
  layouts_ = styles::DisplayLayoutsDao(database_).watchLayouts();
  watches_.push_back(layouts_->notifier().watch([this](const auto&) {
    // A write to the layouts may have changed the default layout too.
    lifetime_.spawn(loadDefaultLayout(), "default display layout", "ui");
    refresh();
  }));
  refresh();
  lifetime_.spawn(loadDefaultLayout(), "default display layout", "ui");
}

SongDisplaySettings::~SongDisplaySettings() {
  for (auto& w : watches_) w.disconnect();
}

core::Task<void> SongDisplaySettings::loadDefaultLayout() {
  auto layout = co_await styles::defaultLayoutSettings(database_);
  if (inputs_.defaultLayout && layout &&
      chordpro::encodeDisplaySettings(*inputs_.defaultLayout) == chordpro::encodeDisplaySettings(*layout)) {
    co_return;
  }
  inputs_.defaultLayout = std::move(layout);
  refresh();
}

void SongDisplaySettings::refresh() {
  const auto& song = container_.get<library::CurrentSong>().state();
  const auto& prefs = container_.get<settings::PreferencesNotifier>().state();
  auto& in = inputs_;
  in.hasSong = song.has_value();
  in.songId = song ? song->id : std::string();
  in.storedSettings = song ? song->displaySettings : std::nullopt;
  in.rowCapo = song ? song->capo : std::nullopt;
  in.defaultSongInstrument = prefs.defaultSongInstrument;
  in.defaultSongTuningId = prefs.defaultSongTuningId;
  in.theaterMode = container_.get<core::TheaterMode>().state();
  in.useTheaterLayout = prefs.useTheaterLayout;
  in.theaterLayoutIdPreference = prefs.theaterLayoutId;
  in.layouts.clear();
  if (auto rows = layouts_ ? layouts_->current() : nullptr) {
    for (const auto& row : *rows) in.layouts.emplace_back(row.id, row.settingsJson);
  }
  set(memo_.get(in));
}

}  // namespace qzv::song_view
