// The format sidebar's instrument tab: the chord diagrams pane.
#include "song_view/ui/format_sidebar/instrument_panel.h"

#include <cmath>

#include "chordpro/music/key_detection.h"
#include "chordpro/music/transpose.h"
#include "chordpro/text_util.h"
#include "chords/chord_screen_rules.h"
#include "chords/custom_tunings_notifier.h"
#include "chords/instrument_presets.h"
#include "chords/ui/diagram_views.h"
#include "core/container.h"
#include "editor/chord_occurrences.h"
#include "l10n/messages/chord_library.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/format_sidebar.h"
#include "l10n/messages/paper.h"
#include "l10n/messages/print_dialog.h"
#include "l10n/messages/song_appearance.h"
#include "l10n/messages/song_settings.h"
#include "library/current_song.h"
#include "library/song_actions.h"
#include "library/transpose_offset_source.h"
#include "settings/preferences_notifier.h"
#include "song_view/screen/chord_strip.h"
#include "song_view/screen/fingering_choice.h"
#include "song_view/screen/song_display_settings.h"
#include "song_view/ui/fingering_chooser.h"
#include "song_view/ui/format_sidebar/sidebar_controls.h"
#include "styles/fingering_keys.h"
#include "widgets/fitting_text.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/theme_service.h"

namespace qzv::song_view {

namespace {

library::CurrentSong& currentSong(core::Container& services) { return services.get<library::CurrentSong>(); }
settings::PreferencesNotifier& preferences(core::Container& services) { return services.get<settings::PreferencesNotifier>(); }

// Gives 0 without a song or a stored capo. refresh() and commitCapo() both use it, so the slider
// and the test for a change work with the same clamped number.
int songCapo(const std::optional<library::Song>& song) {
  return song && song->capo ? chords::clampChordCapo(static_cast<int>(*song->capo)) : 0;
}
// The transposition the song is shown with (a set-list entry's when it is in effect).
int songTransposition(core::Container& services, const std::optional<library::Song>& song) {
  return song ? editor::shownSongTransposeSteps(services) : 0;
}

// The display settings the song view shows (the sidebar's record while it has none).
chordpro::DisplaySettings shownSettings(core::Container& services, const chordpro::DisplaySettings& fallback) {
  const auto& shown = services.get<SongDisplaySettings>().state();
  return shown ? *shown : fallback;
}

// A caption over its control, the hint the tooltip of both.
Gtk::Label* caption(const std::string& text, const std::string& hint) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_xalign(0);
  label->set_tooltip_text(hint);
  return label;
}

}  // namespace

chordpro::DisplaySettings withSongInstrument(const chordpro::DisplaySettings& record, const std::string& instrument,
                                             int transposition) {
  // A name that stands for no known instrument leaves the record as it is.
  const auto kind = chordpro::chordInstrumentFromName(instrument);
  if (!kind) return record;
  // Must come before the two assignments below: the pinning needs the record while it still names
  // the old instrument and tuning, to which the chosen fingerings belong.
  chordpro::DisplaySettings changed = styles::pinFingeringAssignmentsToTuning(record, transposition);
  changed.instrument = std::string(chordpro::chordInstrumentName(*kind));
  // The old tuning id belongs to the old instrument, so the new one starts on its default tuning.
  changed.tuningId = chords::defaultTuningFor(*kind).id;
  return changed;
}

// Reports the width the row needs when stacked, even while it lies side by side. With pickers at
// least 60 and 70 wide and a gap of 6, the box asks for 136, but this lowers the minimum to 70.
// Otherwise the parent could not make the row narrow enough for on_size_allocate() to stack it.
void ChordDiagramsPane::PickerRow::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::Box::get_preferred_width_vfunc(minimum, natural);
  int stacked = 0;
  for (const auto* child : get_children()) {
    if (!child->get_visible()) continue;
    int m = 0, n = 0;
    child->get_preferred_width(m, n);
    stacked = std::max(stacked, m);
  }
  minimum = std::min(minimum, stacked);
}

// Chooses the orientation from the width actually given and the labels now shown. A hidden tuning
// picker, as for the piano, counts as no label.
void ChordDiagramsPane::PickerRow::on_size_allocate(Gtk::Allocation& allocation) {
  const std::string instrumentLabel = pane_.instrument_->shownLabel();
  std::optional<std::string> tuningLabel;
  if (pane_.tuning_->get_visible()) tuningLabel = pane_.tuning_->shownLabel();
  core::TextStyle style;
  style.size = 13;
  const auto ctx = widgets::textContextOf(*this);
  const bool side = chords::chordPickersSideBySide(
      allocation.get_width(), instrumentLabel, tuningLabel, [&](const std::string& text, double width) {
        return width > 0 && widgets::anyLabelFits({text}, width, style, 2, ctx);
      });
  const auto wanted = side ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL;
  // Acts on a real change only: queue_resize() asks for another allocation, so calling it on each
  // pass would keep the layout running. The resize is needed because the height was requested for
  // the former orientation.
  if (get_orientation() != wanted) {
    set_orientation(wanted);
    set_spacing(side ? 6 : 4);
    queue_resize();
  }
  // Side by side the instrument picker is at most 88 wide; stacked each takes the full width.
  pane_.instrument_->setFixedWidth(side && tuningLabel ? std::optional<double>(chords::kChordPickerMaxInstrumentWidth)
                                                      : std::nullopt);
  // Runs last, so that the children are placed with the orientation, spacing and instrument width
  // set above.
  Gtk::Box::on_size_allocate(allocation);
}

// Builds the controls once; their values come from refresh(). current_ must be callable already,
// since followSong() at the end reads the record through it. pickers_ gets the pane while it is
// still being built, which works because PickerRow first uses instrument_ and tuning_ when it is
// given its size.
ChordDiagramsPane::ChordDiagramsPane(core::Container& services, Current current, Save save)
    : services_(services), current_(std::move(current)),
      save_(std::move(save)),
      content_(Gtk::ORIENTATION_VERTICAL, 0),
      pickers_(*this),
      keyRow_(Gtk::ORIENTATION_VERTICAL, 2),
      keyFields_(Gtk::ORIENTATION_HORIZONTAL, 6),
      chordsBox_(Gtk::ORIENTATION_VERTICAL, 0),
      capoRow_(Gtk::ORIENTATION_VERTICAL, 2),
      grid_(services, [this](const std::string& chord, int occurrence) { openChooser(chord, occurrence); }) {
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  content_.set_margin_start(12);
  content_.set_margin_top(12);
  content_.set_margin_end(8);
  content_.set_margin_bottom(12);
  add(content_);
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::ChordLibraryMessages texts(catalog);
  l10n::SongSettingsMessages songTexts(catalog);

  // The heading: the longer title where it fits.
  auto* heading = Gtk::make_managed<SidebarLabel>(
      std::vector<std::string>{std::string(l10n::ControlRowsMessages(catalog).chordDiagramsLabel()),
                               std::string(l10n::PrintDialogMessages(catalog).chordDiagramsShort())},
      std::string(texts.chordDiagramsPaneHelp()));
  content_.pack_start(*heading, false, false);

  // Instrument and tuning.
  // Instrument and tuning: compact drop-downs, their labels in up to two lines.
  chords::CompactDropdownOptions instruments;
  for (chords::ChordInstrument i : chords::kChordInstruments) {
    instruments.values.push_back(std::string(chordpro::chordInstrumentName(i)));
  }
  // Looks the catalog up when it runs, as the reference above is local to the constructor. An
  // unknown name is labelled as guitar, the same fallback refresh() uses.
  instruments.label = [this](const std::string& name) {
    return chords::instrumentKindLabel(*widgets::catalogOf(*this),
                                       chordpro::chordInstrumentFromName(name).value_or(chords::ChordInstrument::guitar));
  };
  // Choosing the instrument the record already has must not save: withSongInstrument() would put
  // its tuning back to the default.
  instruments.onChange = [this](const std::string& name) {
    const auto record = current_();
    if (name == record.instrument) return;
    save_(withSongInstrument(record, name, songTransposition(services_, currentSong(services_).state())));
  };
  instruments.tooltip = std::string(texts.instrumentHint());
  instruments.accessibleName = std::string(texts.chordTabInstrumentLabel());
  instruments.minWidth = 0;
  instruments.multiLine = true;
  // The guitar is a starting value until the first refresh() sets the record's instrument.
  instrument_ = Gtk::make_managed<chords::CompactDropdown>(std::move(instruments), "guitar");
  chords::CompactDropdownOptions tunings;
  // tuningLabels_ is filled by refresh() for the instrument shown; an id that is not in it is
  // shown as it stands.
  tunings.label = [this](const std::string& id) { return tuningLabels_.count(id) ? tuningLabels_.at(id) : id; };
  tunings.onChange = [this](const std::string& id) {
    auto record = current_();
    if (record.tuningId == id) return;
    record.tuningId = id;
    save_(record);
  };
  tunings.tooltip = std::string(texts.tuningHint());
  tunings.accessibleName = std::string(texts.chordTabTuningLabel());
  tunings.minWidth = 0;
  tunings.multiLine = true;
  tuning_ = Gtk::make_managed<chords::CompactDropdown>(std::move(tunings));
  pickers_.set_orientation(Gtk::ORIENTATION_HORIZONTAL);
  pickers_.set_spacing(6);
  pickers_.set_margin_top(6);
  pickers_.pack_start(*instrument_, false, true);
  pickers_.pack_start(*tuning_, true, true);
  content_.pack_start(pickers_, false, false);

  // The song's key: the field takes the song's new key while it is not being typed into.
  keyRow_.set_margin_top(10);
  const std::string keyHint(l10n::PaperMessages(catalog).songKeyDescription());
  keyRow_.pack_start(*caption(std::string(songTexts.songKeyLabel()), keyHint), false, false);
  key_.set_tooltip_text(keyHint);
  widgets::setAccessible(key_, std::string(songTexts.songKeyLabel()));
  key_.signal_activate().connect([this] { commitKey(); });
  // Connected ahead of the entry's own handler, and returns false so that the entry still handles
  // the loss of focus. Enter followed by leaving the field runs commitKey() twice; once the key is
  // stored, the second run finds no difference and stops.
  key_.signal_focus_out_event().connect([this](GdkEventFocus*) {
    commitKey();
    return false;
  }, false);
  sounding_.setTooltip(std::string(songTexts.transposedKeyHint()));
  sounding_.set_no_show_all(true);
  // A key's room (an entry asks for about 150 px by default): beside the sounding key of a
  // transposed song the two halves of the row would ask 306 px and widen the sidebar past its room.
  key_.set_width_chars(5);
  key_.set_hexpand(true);
  keyFields_.set_homogeneous(true);
  keyFields_.pack_start(key_, true, true);
  keyFields_.pack_start(sounding_, true, true);
  keyRow_.pack_start(keyFields_, false, false);
  content_.pack_start(keyRow_, false, false);

  // Without chords: a line that says so, and nothing further.
  noChords_.set_text(std::string(l10n::SongAppearanceMessages(catalog).noSongOrNoChords()));
  noChords_.set_line_wrap(true);
  noChords_.set_justify(Gtk::JUSTIFY_CENTER);
  noChords_.set_margin_top(16);
  noChords_.set_no_show_all(true);
  content_.pack_start(noChords_, false, false);

  // The capo: written when the drag ends (or at once from the keyboard).
  capoLabel_.set_xalign(0);
  capoLabel_.set_ellipsize(Pango::ELLIPSIZE_END);
  capo_.set_range(0, 12);
  capo_.set_increments(1, 1);
  capo_.set_digits(0);
  capo_.set_round_digits(0);
  capo_.set_draw_value(false);
  capo_.set_size_request(-1, 28);
  capo_.set_margin_top(2);
  widgets::setAccessible(capo_, std::string(texts.chordTabCapoLabel()));
  capo_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  // From press to release value changes move the label but are not stored. The handler is
  // connected ahead of the scale's own, which could otherwise consume the event, and returns false
  // so that the scale still gets it.
  capo_.signal_button_press_event().connect([this](GdkEventButton*) {
    capoDragging_ = true;
    return false;
  }, false);
  // A drag from 0 over 1 and 2 to 3 is stored once, as 3. The flag is cleared before the commit,
  // so later refreshes may set the slider again.
  capo_.signal_button_release_event().connect([this](GdkEventButton*) {
    capoDragging_ = false;
    commitCapo();
    return false;
  }, false);
  // The updating_ test keeps refresh() from storing a capo it has just read from the song. A
  // change without a pressed button, from the keyboard for example, is stored at once.
  capo_.signal_value_changed().connect([this] {
    if (updating_) return;
    capoLabel_.set_text(l10n::SongSettingsMessages(*widgets::catalogOf(*this))
                            .songCapoLine(std::to_string(static_cast<int>(std::lround(capo_.get_value())))));
    if (!capoDragging_) commitCapo();
  });
  capoRow_.pack_start(capoLabel_, false, false);
  capoRow_.pack_start(capo_, false, false);
  capoRow_.set_margin_top(10);
  capoRow_.set_no_show_all(true);
  chordsBox_.pack_start(capoRow_, false, false);

  // The diagram size of the instrument, and the diagrams.
  const std::string sizeHelp(l10n::FormatSidebarMessages(catalog).diagramSizeHelp());
  auto* sizeHeading = Gtk::make_managed<SidebarLabel>(std::vector<std::string>{std::string(texts.diagramSize())}, sizeHelp);
  sizeHeading->set_margin_top(8);
  chordsBox_.pack_start(*sizeHeading, false, false);
  // The size is kept in the preferences per instrument, not in the song's record, so save_ is not
  // used. The factor runs from 0.4 to 1.8, and the updating_ test keeps refresh() from writing it
  // back.
  size_ = Gtk::make_managed<SidebarSlider>(
      std::string(texts.diagramSize()), 1.0, 0.4, 1.8, widgets::SliderValueKind::percent,
      [this](double v) {
        if (updating_) return;
        lifetime_.spawn(preferences(services_).setChordGridScaleForInstrument(current_().instrument, v), "chord grid scale",
                        "ui");
      },
      sizeHelp);
  chordsBox_.pack_start(*size_, false, false);
  grid_.set_margin_top(8);
  chordsBox_.pack_start(grid_, false, false);
  // Like the other parts marked this way, the box is left out of show_all_children(); refresh()
  // shows it when the song has chords.
  chordsBox_.set_no_show_all(true);
  content_.pack_start(chordsBox_, false, false);

  // A change of the song goes through followSong(), because the key field and its placeholder
  // depend on the song; it ends in refresh(). The other watches need refresh() alone.
  watches_.push_back(currentSong(services_).watch([this](const std::optional<library::Song>&) { followSong(); }));
  watches_.push_back(preferences(services_).watch([this](const settings::AppPreferences&) { refresh(); }));
  watches_.push_back(library::effectiveTranspose(services_).watch([this](const auto&) { refresh(); }));
  watches_.push_back(services_.get<SongDisplaySettings>().watch([this](const DisplaySettingsPtr&) {
    refresh();
  }));
  watches_.push_back(services_.get<chords::CustomTuningsNotifier>().holder().watch(
      [this](const std::vector<chords::TuningPreset>&) { refresh(); }));
  // The diagrams take the colours of the theme's brightness: a change of it draws them again at once.
  brightness_ = widgets::themeOf(*this).brightness;
  // A theme change that keeps the brightness is ignored.
  watches_.push_back(widgets::themeService().signalChanged().connect([this] {
    const auto brightness = widgets::themeOf(*this).brightness;
    if (brightness == brightness_) return;
    brightness_ = brightness;
    refresh();
  }));
  show_all_children();
  // Has to stay at the end: the refresh() inside it uses instrument_, tuning_ and size_, which are
  // null until they are built above.
  followSong();
}

ChordDiagramsPane::~ChordDiagramsPane() {
}

// Trims the text and treats an empty field as no key: " Am " is stored as "Am", while spaces alone
// remove the song's key.
void ChordDiagramsPane::commitKey() {
  const auto& song = currentSong(services_).state();
  if (!song) return;
  const std::string typed = chordpro::trim(key_.get_text().raw());
  const std::optional<std::string> key = typed.empty() ? std::nullopt : std::optional<std::string>(typed);
  // Leaving the field without a change ends here, so merely tabbing through it starts no write.
  if (key == song->songKey) return;
  lifetime_.spawn(services_.get<library::SongActionsController>().setSongKey(song->id, key),
                  "song key from the instrument tab", "ui");
}

void ChordDiagramsPane::commitCapo() {
  const auto& song = currentSong(services_).state();
  if (!song) return;
  // Rounds because the scale holds a double: 2.9999 becomes 3, where a plain cast would give 2.
  const int capo = static_cast<int>(std::lround(capo_.get_value()));
  // A press and release that leaves the slider where it was writes nothing.
  if (capo == songCapo(song)) return;
  lifetime_.spawn(services_.get<library::SongActionsController>().setSongCapo(capo, song->id),
                  "song capo from the instrument tab", "ui");
}

void ChordDiagramsPane::followSong() {
  const auto& song = currentSong(services_).state();
  const std::optional<std::string> key = song ? song->songKey : std::nullopt;
  key_.set_sensitive(song.has_value());
  // The text is replaced only when the key itself differs from the last one seen, so an edit of
  // the song's lyrics does not reset the field. While the field has the focus, what is being typed
  // stays.
  if (key != shownKey_ && !key_.has_focus()) key_.set_text(key.value_or(""));
  shownKey_ = key;
  // The placeholder: the key detected in the text when the song has none, else "C".
  std::optional<std::string> detected;
  // Detection is skipped for a song with its own key, as the field then shows that key and no
  // placeholder. A song without text is searched as an empty string.
  if (song && !song->songKey) detected = chordpro::detectSongKey(song->chordproText.value_or(""));
  key_.set_placeholder_text(detected.value_or("C"));
  refresh();
}

// Sets every control again from the record, the song and the preferences. It keeps no account of
// what changed, so any watch may call it in any order.
void ChordDiagramsPane::refresh() {
  const auto record = current_();
  const auto& song = currentSong(services_).state();
  // The fallback to guitar affects what is shown; the record keeps the name it has.
  const auto kind = chordpro::chordInstrumentFromName(record.instrument).value_or(chords::ChordInstrument::guitar);
  const bool piano = kind == chords::ChordInstrument::piano;
  const auto& catalog = *widgets::catalogOf(*this);
  // Marks the setters below as the program's own, so that the capo and size handlers do not store
  // the values as if the user had chosen them. It must stay set until the last of them,
  // size_->setValue().
  updating_ = true;
  instrument_->setValue(std::string(chordpro::chordInstrumentName(kind)));
  std::vector<std::string> tuningIds;
  // Filled before setValues(), since the drop-down takes its labels from this map.
  tuningLabels_.clear();
  for (const auto& t : chords::tuningPresetsFor(kind)) {
    tuningIds.push_back(t.id);
    tuningLabels_[t.id] = chords::tuningDisplayLabel(catalog, t);
  }
  tuning_->setValues(std::move(tuningIds), chords::shownTuningId(kind, record.tuningId));
  tuning_->set_visible(!piano);

  // The sounding key: the stored key moved by the transposition in effect.
  const int transposition = songTransposition(services_, song);
  // Needs both a stored key and a shift other than 0. A song in G shown 2 steps higher gets A
  // here, while the key field keeps G.
  const bool sounding = song && song->songKey && transposition != 0;
  if (sounding) sounding_.setText(chordpro::transposeChordText(*song->songKey, transposition, song->songKey));
  sounding_.set_visible(sounding);
  keyFields_.set_homogeneous(sounding);

  // The chords: from the text as the sheet shows it.
  std::vector<chords::SidebarChordEntry> entries;
  // The entries and the diagram style follow what the sheet shows, which may differ from the
  // sidebar's record; the pickers above follow the record.
  const chordpro::DisplaySettings shown = shownSettings(services_, record);
  if (song) {
    const std::string text = song->chordproText.value_or("");
    // The text is transposed first, so the chords carry the names seen on the sheet.
    entries = sidebarChordEntries(chordpro::transposeAsPlayed(text, transposition),
                                  shown, transposition);
  }
  noChords_.set_visible(entries.empty());
  chordsBox_.set_visible(!entries.empty());
  const int capo = songCapo(song);
  // The row lies inside chordsBox_, so it is also out of sight when the song has no chords.
  capoRow_.set_visible(song && !piano);
  // A refresh in the middle of a drag must not pull the handle back to the stored capo.
  if (!capoDragging_) capo_.set_value(capo);
  capoLabel_.set_text(l10n::SongSettingsMessages(catalog).songCapoLine(std::to_string(capo)));
  const auto& prefs = preferences(services_).state();
  const double size = chords::chordGridScaleForInstrument(prefs, chordpro::chordInstrumentName(kind));
  size_->setValue(size);
  updating_ = false;
  // Without chords the grid keeps its former diagrams, unseen because chordsBox_ is hidden.
  if (!entries.empty()) {
    grid_.update(entries, std::string(chordpro::chordInstrumentName(kind)), record.tuningId, size, capo,
                 chords::diagramStyleOf(shown, widgets::themeOf(*this).brightness));
  }
  // The labels may be longer or shorter now, or the tuning picker gone, while the sidebar's width
  // is the same. The resize makes PickerRow decide its orientation again.
  pickers_.queue_resize();
}

// The chord comes from the grid and so is already transposed. The request therefore carries the
// same transposition and shown settings that refresh() used.
void ChordDiagramsPane::openChooser(const std::string& chord, int occurrence) {
  const auto& song = currentSong(services_).state();
  if (!song) return;
  FingeringChooserRequest request;
  request.chord = chord;
  request.settings = shownSettings(services_, current_());
  request.tappedOccurrence = occurrence;
  request.transposition = songTransposition(services_, song);
  const std::string text = song->chordproText.value_or("");
  // Searched in the transposed text, to match the name from the grid: with a shift of 2, a stored
  // G is tapped as A, and looking for A in the stored text would miss it.
  request.linkedOccurrences = occurrenceNumbersOf(
      chordpro::transposeAsPlayed(text, request.transposition), chord);
  request.offerApplyToAll = false;
  // Settings come back by two routes, this callback and the chooser's result below. Both end in
  // changeSongFingeringAssignments() and not in save_.
  request.onSettings = [](const chordpro::DisplaySettings& settings) { changeSongFingeringAssignments(settings); };
  // The lambda captures nothing and takes the pane and the request as parameters, because a
  // coroutine keeps its parameters in its frame. Captures would live in the temporary lambda,
  // which is gone when this statement ends, while the chooser may still be open. An empty result
  // leaves the song as it is.
  lifetime_.spawn(
      [](ChordDiagramsPane* self, FingeringChooserRequest request) -> core::Task<void> {
        const auto chosen = co_await openFingeringChooser(self->services_, *self, std::move(request));
        if (chosen) changeSongFingeringAssignments(*chosen);
      }(this, std::move(request)),
      "fingering chooser from the sidebar");
}

}  // namespace qzv::song_view
