// The song screen.
#include "editor/ui/song_screen.h"

#include "chordpro/music/transpose.h"
#include "core/app_state.h"
#include "core/container.h"
#include "library/current_song.h"
#include "settings/preferences_notifier.h"
#include "song_view/screen/song_display_settings.h"
#include "widgets/ui/theme_service.h"

namespace qzv::editor {

std::optional<std::string> TransposedTextMemo::get(const std::optional<std::string>& text, int steps) {
  if (!text) return std::nullopt;
  if (steps == 0) return text;
  if (result_ && text_ == text && steps_ == steps) return result_;
  text_ = text;
  steps_ = steps;
  result_ = chordpro::transposeChordProText(*text, steps);
  return result_;
}

SongScreen::SongScreen() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  set_name("song-screen");
  set_hexpand(true);
  set_vexpand(true);
  content_.add(sheet_);
  pack_start(content_, true, true);
  show_all_children();

  auto& c = core::Container::global();
  viewWatches_.push_back(c.get<library::CurrentSong>().watch([this](const std::optional<library::Song>&) { build(); }));
  viewWatches_.push_back(c.get<song_view::SongDisplaySettings>().watch([this](const song_view::DisplaySettingsPtr&) { build(); }));
  viewWatches_.push_back(c.get<settings::PreferencesNotifier>().watch([this](const settings::AppPreferences&) { build(); }));
  viewWatches_.push_back(widgets::themeService().signalChanged().connect([this] { build(); }));
  build();
}

SongScreen::~SongScreen() {
  for (auto& w : viewWatches_) w.disconnect();
}

void SongScreen::build() {
  auto& c = core::Container::global();
  const auto& song = c.get<library::CurrentSong>().state();
  const auto& prefs = c.get<settings::PreferencesNotifier>().state();
  const int steps = song ? static_cast<int>(song->transposeSteps) : 0;
  shownText_ = song ? transposed_.get(song->chordproText.value_or(std::string()), steps) : std::nullopt;

  song_view::SheetInputs inputs = song_view::sheetInputsFor(*this, prefs);
  inputs.settings = c.get<song_view::SongDisplaySettings>().state();
  if (song) {
    inputs.displayKey = song->songKey;
    inputs.capo = inputs.settings->capo;
    inputs.transposition = steps;
  }
  sheet_.show(shownText_, inputs, prefs.showHashComments);
}

}  // namespace qzv::editor
