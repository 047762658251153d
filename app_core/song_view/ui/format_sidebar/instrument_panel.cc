// The format sidebar's instrument tab.
#include "song_view/ui/format_sidebar/instrument_panel.h"

#include <gtkmm/label.h>

#include "chords/chord_screen_rules.h"
#include "chordpro/text_util.h"
#include "chords/instrument_presets.h"
#include "core/container.h"
#include "l10n/messages/paper.h"
#include "l10n/messages/song_settings.h"
#include "library/current_song.h"
#include "library/song_actions.h"
#include "l10n/messages/chord_library.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"

namespace qzv::song_view {

namespace {

Gtk::Box* labelledRow(const std::string& label, const std::string& hint, Gtk::Widget& control) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  auto* caption = Gtk::make_managed<Gtk::Label>(label);
  caption->set_xalign(0);
  caption->set_tooltip_text(hint);
  control.set_tooltip_text(hint);
  widgets::setAccessible(control, label);
  row->pack_start(*caption, false, false);
  row->pack_start(control, false, false);
  return row;
}

}  // namespace

chordpro::DisplaySettings withSongInstrument(chordpro::DisplaySettings record, const std::string& instrument) {
  const auto kind = chordpro::chordInstrumentFromName(instrument);
  if (!kind) return record;
  record.instrument = std::string(chordpro::chordInstrumentName(*kind));
  record.tuningId = chords::shownTuningId(*kind, record.tuningId);
  return record;
}

InstrumentPanel::InstrumentPanel(Current current, Save save)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), current_(std::move(current)), save_(std::move(save)) {
  set_border_width(8);
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::ChordLibraryMessages texts(catalog);
  for (chords::ChordInstrument i : chords::kChordInstruments) {
    instrument_.append(std::string(chordpro::chordInstrumentName(i)), chords::instrumentKindLabel(catalog, i));
  }
  instrument_.signal_changed().connect([this] {
    if (updating_ || instrument_.get_active_id().empty()) return;
    save_(withSongInstrument(current_(), instrument_.get_active_id()));
  });
  tuning_.signal_changed().connect([this] {
    if (updating_ || tuning_.get_active_id().empty()) return;
    auto record = current_();
    record.tuningId = tuning_.get_active_id();
    save_(record);
  });
  pack_start(*labelledRow(std::string(texts.chordTabInstrumentLabel()), std::string(texts.instrumentHint()), instrument_),
             false, false);
  tuningRow_ = labelledRow(std::string(texts.chordTabTuningLabel()), std::string(texts.tuningHint()), tuning_);
  pack_start(*tuningRow_, false, false);

  // The song's key: the field takes the song's new key while it is not being typed into.
  key_.signal_activate().connect([this] { commitKey(); });
  key_.signal_focus_out_event().connect([this](GdkEventFocus*) {
    commitKey();
    return false;
  }, false);
  pack_start(*labelledRow(std::string(l10n::SongSettingsMessages(catalog).songKeyLabel()),
                          std::string(l10n::PaperMessages(catalog).songKeyDescription()), key_),
             false, false);
  auto& song = core::Container::global().get<library::CurrentSong>();
  const auto followKey = [this](const std::optional<library::Song>& s) {
    const std::optional<std::string> key = s ? s->songKey : std::nullopt;
    key_.set_sensitive(s.has_value());
    if (key != shownKey_ && !key_.has_focus()) key_.set_text(key.value_or(""));
    shownKey_ = key;
  };
  songWatch_ = song.watch(followKey);
  followKey(song.state());
  show_all_children();
  refresh();
}

InstrumentPanel::~InstrumentPanel() { songWatch_.disconnect(); }

void InstrumentPanel::commitKey() {
  const auto& song = core::Container::global().get<library::CurrentSong>().state();
  if (!song) return;
  const std::string typed = chordpro::trim(key_.get_text().raw());
  const std::optional<std::string> key = typed.empty() ? std::nullopt : std::optional<std::string>(typed);
  if (key == song->songKey) return;
  lifetime_.spawn(core::Container::global().get<library::SongActionsController>().setSongKey(song->id, key),
                  "song key from the instrument tab", "ui");
}

void InstrumentPanel::refresh() {
  const auto record = current_();
  const auto kind = chordpro::chordInstrumentFromName(record.instrument).value_or(chords::ChordInstrument::guitar);
  updating_ = true;
  instrument_.set_active_id(std::string(chordpro::chordInstrumentName(kind)));
  const auto& catalog = *widgets::catalogOf(*this);
  tuning_.remove_all();
  for (const auto& t : chords::tuningPresetsFor(kind)) tuning_.append(t.id, chords::tuningDisplayLabel(catalog, t));
  tuning_.set_active_id(chords::shownTuningId(kind, record.tuningId));
  tuningRow_->set_visible(kind != chords::ChordInstrument::piano);
  updating_ = false;
}

}  // namespace qzv::song_view
