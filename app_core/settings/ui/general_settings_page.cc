// The general tab of the settings panel.
#include "settings/ui/general_settings_page.h"

#include <gtkmm/flowbox.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>

#include "chords/instrument_presets.h"
#include "chords/ui/chord_diagram_settings.h"
#include "core/container.h"
#include "settings/ui/help_links.h"
#include "settings/ui/import_export_links.h"
#include "settings/ui/settings_blocks.h"
#include "core/preference_store.h"
#include "l10n/messages/account_modes.h"
#include "l10n/messages/appearance.h"
#include "l10n/messages/autosave.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/display_options.h"
#include "l10n/messages/export_trash.h"
#include "l10n/messages/feature_audio.h"
#include "l10n/messages/fonts_styles.h"
#include "l10n/messages/format_panel.h"
#include "l10n/messages/library_actions.h"
#include "l10n/messages/preferences.h"
#include "l10n/messages/problem_reports.h"
#include "l10n/messages/song_details.h"
#include "l10n/messages/theater_setlists.h"
#include "l10n/messages/wifi_logging.h"
#include "cloud/sync_schedule/edit_guards.h"
#include "settings/chord_selection.h"
#include "settings/color_theme.h"
#include "settings/language_choice.h"
#include "settings/persisted_flag.h"
#include "settings/preferences_notifier.h"
#include "settings/stored_settings.h"
#include "settings/ui/color_theme_picker.h"
#include "settings/ui/language_names.h"
#include "settings/ui/settings_ui_text.h"
#include "settings/ui/theme_color_buttons.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/setting_fields.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/frames.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"

#include "settings/ui/settings_parts.h"
#include "l10n/messages/onboarding.h"

namespace qzv::settings {

using ui_text::str;

namespace {

// Builds the general settings tab: a block of rows at the top, then collapsible sections of which
// at most one is open. The builders make rows from the current state, give them callbacks that
// spawn writes, and register closures with onRefresh. Watches set up at the end of the page's
// constructor call refresh, which runs those closures, so a stored change reaches the widgets by
// the same path whoever made it. The new-song editor keeps its own watch, and the receive-only
// guard follows a lock notifier that the page owns.
PreferencesNotifier& prefs(core::Container& services) { return services.get<PreferencesNotifier>(); }
// Callers keep this reference inside row callbacks and refresh closures, so the flag object has to
// stay at its address for as long as those exist.
PersistedFlag& flag(core::Container& services, const char* key) { return services.get<PersistedFlags>().flag(key); }

// Starts a setter's write; it completes even when the page is gone.
void write(core::Task<void> task, const char* name) { core::spawn(std::move(task), name, "prefs"); }

// The keys of the remembered import choices.
constexpr const char* kImportChoicesKeys[] = {"song_import_preferences_v1", "song_import_skip_plan_dialog_v1"};

// Takes no arguments and touches no widget, so it can run on after the page that started it has
// gone. Both keys go into a single apply call, each with nullopt in place of a value.
core::Task<void> removeImportChoices() {
  auto store = co_await core::PreferenceStore::obtain();
  std::vector<core::PreferenceStore::Change> changes;
  for (const char* key : kImportChoicesKeys) changes.emplace_back(key, std::nullopt);
  co_await store->apply(std::move(changes));
}

// The overlay layer of the window the dialog belongs to, when there is one.
widgets::OverlayLayer* findOverlayBelow(Gtk::Widget& w) {
  // The widget itself is tested before its children, and the search goes depth first, so the first
  // layer met in child order wins. A widget that is neither a layer nor a container ends its
  // branch with null.
  if (auto* layer = dynamic_cast<widgets::OverlayLayer*>(&w)) return layer;
  if (auto* container = dynamic_cast<Gtk::Container*>(&w)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (auto* layer = findOverlayBelow(*child)) return layer;
    }
  }
  return nullptr;
}
// Asks for the layer of the widget itself first. Failing that, if the widget stands in a window
// that is transient for another, it searches that parent window from the top down. The result is
// null when neither way finds one, or when the widget is in no window yet, so callers have to test
// it.
widgets::OverlayLayer* overlayFor(Gtk::Widget& w) {
  if (auto* layer = widgets::OverlayLayer::of(w)) return layer;
  auto* window = dynamic_cast<Gtk::Window*>(w.get_toplevel());
  if (window && window->get_transient_for()) return findOverlayBelow(*window->get_transient_for());
  return nullptr;
}

void addNote(Gtk::Box& body, std::string_view text) {
  body.pack_start(*Gtk::make_managed<SettingsNote>(std::string(text)), Gtk::PACK_SHRINK);
}

// Fixes only the height; the width of -1 leaves the box without a width request of its own, so the
// gap never widens the column.
void addGap(Gtk::Box& body, int height) {
  auto* g = Gtk::make_managed<Gtk::Box>();
  g->set_size_request(-1, height);
  body.pack_start(*g, Gtk::PACK_SHRINK);
}

// Turns a stored value into a dropdown position. In {system, light, dark}, dark gives 2. A value
// that is not in the list gives nullopt and not an error, so the result can go straight to
// showChoice.
template <class Members, class E>
std::optional<std::size_t> indexIn(const Members& members, E value) {
  const auto it = std::find(std::begin(members), std::end(members), value);
  if (it == std::end(members)) return std::nullopt;
  return static_cast<std::size_t>(it - std::begin(members));
}

}  // namespace

std::string uiScaleLabel(const l10n::AppLocalizations& catalog, double scale) {
  const l10n::AppearanceMessages m(catalog);
  // The comparisons below are exact, on doubles, so they depend on snapUiScale returning the very
  // step constants and not a computed neighbour. A snapped value that equals none of the four,
  // such as 1.0, gets the default label.
  const double snapped = snapUiScale(scale);
  if (snapped == 0.85) return str(m.uiScaleSmall());
  if (snapped == 1.15) return str(m.uiScaleLarge());
  if (snapped == 1.3) return str(m.uiScaleExtraLarge());
  if (snapped == 1.5) return str(m.uiScaleHuge());
  return str(l10n::AccountModesMessages(catalog).uiScaleDefault());
}

// ---- ReceiveOnlyLockWatch and ReceiveOnlyGuard ----

ReceiveOnlyLockWatch::ReceiveOnlyLockWatch(core::Container& services) : Notifier(false), services_(services) {
  auto& c = services_;
  // The sync engine state may be absent from the container. No watch is made then, and the value
  // set at the end of this constructor is not updated from here again.
  if (c.has<cloud::SyncEngineState>()) {
    auto& engine = c.get<cloud::SyncEngineState>();
    watches_.push_back(engine.state.watch([this](const SyncState&) { update(); }));
    watches_.push_back(engine.accountSyncFlag.watch([this](const bool&) { update(); }));
  }
  // The notifier starts out as false. This puts the real lock state in place before anyone can
  // read or watch the object.
  update();
}

ReceiveOnlyLockWatch::~ReceiveOnlyLockWatch() {
}

// Works the answer out anew from the services and ignores the value a watch delivers, so both
// watches can share it and may fire in either order.
void ReceiveOnlyLockWatch::update() { set(cloud::isLibraryLockedReceiveOnly(services_)); }

// Wraps a control in an event box that draws no window of its own. While unlocked, presses go
// through to the control; while locked, the guard takes them and opens a notice. The control is
// held by reference, so it has to exist as long as the guard may still be switched.
ReceiveOnlyGuard::ReceiveOnlyGuard(core::Container& services, Gtk::Widget& control, bool receiveOnly) : services_(services), control_(control) {
  set_visible_window(false);
  add(control_);
  setReceiveOnly(receiveOnly);
  // Connected to run before the default handler (the false argument below), so that the return
  // value counts: true ends the press at the guard, false lets it travel on as if the guard were
  // not there.
  signal_button_press_event().connect(
      [this](GdkEventButton*) {
        if (!receiveOnly_) return false;
        services_.get<core::Seams>().get<ReceiveOnlyNoticeOpener>().openReceiveOnlyNotice(*this);
        return true;
      },
      false);
}

void ReceiveOnlyGuard::setReceiveOnly(bool receiveOnly) {
  receiveOnly_ = receiveOnly;
  // Above the control while locked, so that a press reaches the guard and not the control.
  set_above_child(receiveOnly);
  // An insensitive control looks disabled but cannot explain why. Presses on it are answered by
  // the guard above it, which is why the two settings change together here.
  control_.set_sensitive(!receiveOnly);
  if (receiveOnly) {
    const std::string message = str(l10n::AccountModesMessages(*widgets::catalogOf(*this)).settingsFollowSendingDevice());
    set_tooltip_text(message);
    // The control's present accessible name is read and passed back, so the name survives the call
    // while the explanation is added. Unlocking does the same with an empty string, which takes
    // the explanation away again.
    widgets::setAccessible(control_, widgets::accessibleName(control_), std::nullopt, message);
  } else {
    set_has_tooltip(false);
    widgets::setAccessible(control_, widgets::accessibleName(control_), std::nullopt, "");
  }
}

// ---- NewSongDefaultsEditor ----

namespace {
// The labels, the shown index and the choice callback all go through this one list, so a dropdown
// position means the same instrument in each of them.
constexpr const auto& kInstruments = chords::kChordInstruments;
}  // namespace

// Two linked dropdowns: the instrument, and under it the tunings that exist for that instrument.
// The editor makes its own watch on the preferences, so a choice here and a change from elsewhere
// both come back through rebuildTuning.
NewSongDefaultsEditor::NewSongDefaultsEditor(core::Container& services) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) , services_(services) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::PreferencesMessages p(*catalog);
  std::vector<std::string> labels;
  for (ChordInstrument instrument : kInstruments) labels.push_back(chords::instrumentKindLabel(*catalog, instrument));
  const ChordInstrument current = instrumentFromName(prefs(services_).state().defaultSongInstrument);
  instrument_ = &dropdownRow(*this, {str(p.defaultInstrument()), str(p.defaultInstrumentShort()), std::nullopt},
                             labels, indexIn(kInstruments, current), [this](std::size_t i) {
                               const ChordInstrument chosen = kInstruments[i];
                               // A tuning id belongs to the presets of one instrument. Storing the
                               // new instrument together with its own default tuning avoids a
                               // moment in which the old instrument's tuning id stands beside the
                               // new instrument.
                               write(prefs(services_).setDefaultSongInstrumentAndTuning(
                                         std::string(chordpro::chordInstrumentName(chosen)),
                                         std::string(defaultTuningIdOf(chosen))),
                                     "new song instrument");
                             });
  rebuildTuning();
  addNote(*this, p.defaultInstrumentTuningHint());
  watches_.push_back(prefs(services_).watch([this](const AppPreferences& a) {
    instrument_->showChoice(indexIn(kInstruments, instrumentFromName(a.defaultSongInstrument)));
    rebuildTuning();
  }));
}

NewSongDefaultsEditor::~NewSongDefaultsEditor() {
}

// Works in two steps. The row is thrown away and made again only when the instrument name differs
// from shownInstrument_; after that, or when nothing was rebuilt, the stored tuning id is looked
// up in tuningIds_ and shown. A change to some unrelated preference therefore only repeats the
// lookup.
void NewSongDefaultsEditor::rebuildTuning() {
  const AppPreferences& a = prefs(services_).state();
  const ChordInstrument instrument = instrumentFromName(a.defaultSongInstrument);
  const std::string instrumentName(chordpro::chordInstrumentName(instrument));
  // The list changes only with the instrument; otherwise the shown choice follows the record.
  if (instrumentName != shownInstrument_) {
    // Set before the early return for the piano, so that later calls see the piano as already
    // handled. The tuning callback also reads this name when it writes.
    shownInstrument_ = instrumentName;
    if (tuningRow_) {
      // The dropdown lives inside the row and goes with it, so both pointers are cleared at once.
      // The null test further down relies on that to tell whether there is a dropdown to update.
      widgets::deleteChild(*this, *tuningRow_);
      tuningRow_ = nullptr;
      tuning_ = nullptr;
    }
    tuningIds_.clear();
    // The piano gets no tuning row: tuning_ stays null and tuningIds_ empty until another
    // instrument is chosen.
    if (instrument == ChordInstrument::piano) return;
    std::vector<std::string> labels;
    const auto catalog = widgets::catalogOf(*this);
    for (const auto& preset : chords::tuningPresetsFor(instrument)) {
      // Ids and labels grow in the same pass, so position i of the dropdown is always
      // tuningIds_[i]. Skipping a preset in one list would make the callback store the wrong
      // tuning.
      tuningIds_.push_back(preset.id);
      labels.push_back(chords::tuningDisplayLabel(*catalog, preset));
    }
    const l10n::PreferencesMessages p(*catalog);
    auto* dropdown = Gtk::make_managed<SettingsDropdown>(str(p.defaultTuning()), labels, std::nullopt,
                                                         [this](std::size_t i) {
                                                           // Reads shownInstrument_ and tuningIds_ at the time
                                                           // of the choice. That fits this dropdown because
                                                           // both are replaced only in the step that also
                                                           // replaces the row.
                                                           write(prefs(services_).setDefaultSongInstrumentAndTuning(
                                                                     shownInstrument_, tuningIds_.at(i)),
                                                                 "new song tuning");
                                                         });
    auto* box = Gtk::make_managed<SettingsDropdownBox>(*dropdown);
    tuningRow_ = Gtk::make_managed<SettingsRow>(
        SettingsRow::Texts{str(p.defaultTuning()), str(p.defaultTuningShort()), std::nullopt}, *box, 140);
    pack_start(*tuningRow_, Gtk::PACK_SHRINK);
    // pack_start adds at the end, which on a later rebuild is below the hint. Position 1 puts the
    // row back directly under the instrument.
    reorder_child(*tuningRow_, 1);
    // A rebuild can happen long after the page was first shown, and a new GTK 3 widget starts out
    // hidden, so the row has to be shown explicitly.
    tuningRow_->show_all();
    tuning_ = dropdown;
  }
  if (!tuning_) return;
  // Three outcomes: a stored id found third in the list shows index 2; an id that is not in the
  // list falls back to the instrument's default tuning; if that is missing too, nothing is
  // selected. The fallback is only displayed and is not written to the preferences.
  auto it = std::find(tuningIds_.begin(), tuningIds_.end(), a.defaultSongTuningId);
  if (it == tuningIds_.end()) it = std::find(tuningIds_.begin(), tuningIds_.end(), defaultTuningIdOf(instrument));
  tuning_->showChoice(it == tuningIds_.end() ? std::nullopt
                                             : std::optional<std::size_t>(static_cast<std::size_t>(it - tuningIds_.begin())));
}

// ---- GeneralSettingsPage ----

GeneralSettingsPage::GeneralSettingsPage(core::Container& services, std::optional<int> initialSection)
    : services_(services),
      openSection_(initialSection.value_or(kNoOpenSection)),
      lock_(std::make_unique<ReceiveOnlyLockWatch>(services_)) {
  // The initialiser list has already set openSection_ and lock_, and both are needed during
  // building: addSection compares against openSection_, and buildSongDisplay reads the lock's
  // state for its guard.
  buildTop();
  const auto catalog = widgets::catalogOf(*this);
  const l10n::PreferencesMessages p(*catalog);
  // addSection returns the empty body of the section it has just appended, and the builder fills
  // it. The order of these calls is therefore the order of the sections on the page.
  buildAppearance(addSection(GeneralSection::appearance, str(p.appearanceHeader()), "preferences-desktop-font-symbolic"));
  buildEditor(addSection(GeneralSection::editor, str(p.editingHeader()), "document-edit-symbolic"));
  buildTheater(addSection(GeneralSection::theater, str(p.theaterModeHeader()), "video-display-symbolic"));
  buildImportExport(addSection(GeneralSection::importExport, str(p.importExportHeader()), "document-send-symbolic"));
  addSection(GeneralSection::chordDiagrams, str(l10n::ControlRowsMessages(*catalog).chordDiagramSettingsHeader()),
             "preferences-color-symbolic")
      .pack_start(*Gtk::make_managed<chords::ChordDiagramSettings>(services_), false, false);
  buildSongDisplay(addSection(GeneralSection::songDisplay, str(p.songDisplayHeader()), "audio-x-generic-symbolic"));
  // A null result means there is no fonts section: no heading is added either, and section() then
  // returns null for it.
  if (Gtk::Widget* fonts = services_.get<core::Seams>().get<SettingsStyleSections>().makeFontsSection()) {
    addSection(GeneralSection::fonts, str(l10n::DisplayOptionsMessages(*catalog).fontsSectionHeader()), "font-x-generic-symbolic")
        .pack_start(*fonts, false, false);
  }
  // Help: the help browser and the PDF manual, opened on the root navigator two frames after the
  // settings panel closed (so that its route has gone).
  {
    const l10n::ControlRowsMessages rows(*catalog);
    auto& body =
        addSection(GeneralSection::help, str(l10n::ProblemReportsMessages(*catalog).helpSectionTitle()), "help-browser-symbolic");
    auto* buttons = Gtk::make_managed<Gtk::FlowBox>();
    buttons->set_selection_mode(Gtk::SELECTION_NONE);
    buttons->set_column_spacing(8);
    buttons->set_row_spacing(8);
    enum class Kind { browser, manual, tours };
    // This helper captures by reference and is called only inside this block. The click handler it
    // connects lives on with the button, so that one takes the page pointer and a copy of the kind
    // instead.
    const auto button = [&](const char* icon, const std::string& label, Kind kind) {
      auto* b = Gtk::make_managed<Gtk::Button>(label);
      b->set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
      b->set_always_show_image(true);
      name(kind == Kind::manual ? "openManualPdf" : kind == Kind::tours ? "openToursPanel" : "openHelpBrowser", *b);
      widgets::setAccessible(*b, label);
      b->signal_clicked().connect([this, kind] {
        // The page's own route is removed first, so what opens next does not land on top of the
        // settings panel. Without a route there is nothing to close, and the help still opens.
        if (auto* route = widgets::Navigator::routeOf(*this)) route->navigator().remove(*route);
        auto* root = widgets::Navigator::root();
        if (!root) return;
        // The page is gone by then (its route was removed): only the container is used.
        widgets::afterNextFrame(root->context(), [&services = services_, kind] {
          // The root navigator is looked up again after each wait and not carried along, because
          // it may have changed or gone in between. If there is none, the request ends quietly.
          if (auto* r = widgets::Navigator::root()) {
            widgets::afterNextFrame(r->context(), [&services, kind] {
              auto* shown = widgets::Navigator::root();
              if (!shown) return;
              auto& help = services.get<core::Seams>().get<HelpEntries>();
              if (kind == Kind::manual) help.openBuiltInManual(shown->context());
              else if (kind == Kind::tours) help.openToursPanel();
              else help.openHelpBrowser(shown->context(), std::nullopt);
            });
          }
        });
      });
      buttons->add(*b);
    };
    button("accessories-dictionary-symbolic", str(l10n::ProblemReportsMessages(*catalog).openHelpBrowser()), Kind::browser);
    button("x-office-document-symbolic", str(rows.pdfManualLabel()), Kind::manual);
    button("media-playback-start-symbolic", str(l10n::OnboardingMessages(*catalog).tourGuidedToursHeading()), Kind::tours);
    body.pack_start(*buttons, Gtk::PACK_SHRINK);
  }
  // The watches come after the builders, when the closures that refresh runs have been registered.
  // Each watch triggers the same full refresh, so no source needs to know which rows depend on it.
  watches_.push_back(prefs(services_).watch([this](const AppPreferences&) { refresh(); }));
  // The sticky notes flag has no switch on this page, but the theater section shows or hides its
  // sticky-note rows by it.
  for (const char* key : {flagkeys::kAutoremoveFieldDirectives, flagkeys::kSeparateFiltersPerTab,
                          flagkeys::kAutoDetectedKey, flagkeys::kKeyPlacementTrailing, flagkeys::kStickyNotesEnabled}) {
    watches_.push_back(flag(services_, key).watch([this](const bool&) { refresh(); }));
  }
  // The recording format is kept by its own holder, so the watch on the preferences does not cover
  // it.
  watches_.push_back(services_.get<RecordingAudioFormatHolder>().watch(
      [this](const RecordingAudioFormat&) { refresh(); }));
  watches_.push_back(lock_->watch([this](const bool&) { refresh(); }));
  show_all_children();
  // Has to follow show_all_children. This first run sets the visibility of the delay and
  // sticky-note rows, fills in the notes that were built with a stand-by text, and creates the
  // theater layout chooser if its switch is on.
  refresh();
}

GeneralSettingsPage::~GeneralSettingsPage() {
}

Gtk::Box& GeneralSettingsPage::addSection(GeneralSection which, const std::string& heading, const std::string& icon) {
  if (!sections_.empty()) gap(8);
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  body->set_margin_start(12);
  body->set_margin_end(12);
  body->set_margin_bottom(12);
  // The same number is used for openSection_ and for the initial section passed to the
  // constructor: a value of 0 opens the section whose enum index is 0. It does not count the
  // sections on the page, so a fonts section that is left out shifts nothing.
  const int index = static_cast<int>(core::enumIndex(which));
  auto& section = append<widgets::SettingsSection>(icon, heading, *body, openSection_ == index, [this, which](bool expanded) {
    // Tells the user's clicks from the changes that setSectionExpanded makes itself; only a click
    // may decide anew which section is open.
    if (!applyingAccordion_) setSectionExpanded(which, expanded);
  });
  sections_[which] = &section;
  return *body;
}

widgets::SettingsSection* GeneralSettingsPage::section(GeneralSection which) {
  const auto it = sections_.find(which);
  return it == sections_.end() ? nullptr : it->second;
}

// Lets accordionOpenSection work out which index is open now, then applies it to all sections. If
// the result is 2, the section with index 2 expands and the others collapse; an index that no
// section has closes them all.
void GeneralSettingsPage::setSectionExpanded(GeneralSection which, bool expanded) {
  openSection_ = accordionOpenSection(openSection_, static_cast<int>(core::enumIndex(which)), expanded);
  // While this is set, the callback installed by addSection ignores expansion changes. Without it,
  // collapsing one section in the loop could come back as a request of its own and alter
  // openSection_ halfway through.
  applyingAccordion_ = true;
  for (auto& [s, expander] : sections_) expander->set_expanded(static_cast<int>(core::enumIndex(s)) == openSection_);
  applyingAccordion_ = false;
}

// Finds a control by the name it was stored under. Names can come and go: the layout chooser is
// listed only while it exists, so callers have to expect null.
Gtk::Widget* GeneralSettingsPage::control(const std::string& name) {
  const auto it = controls_.find(name);
  return it == controls_.end() ? nullptr : it->second;
}

// Runs all closures, whatever changed. They therefore have to be cheap to repeat, and those that
// build widgets or switch a lock first check whether there is anything to do.
void GeneralSettingsPage::refresh() {
  for (auto& r : refreshers_) r();
}

// Makes the switch row for one persisted flag, with its write callback and its refresh closure.
// These flags are stored apart from AppPreferences, so a flag used here also needs an entry in the
// list of watched keys in the constructor, or the row would miss changes made elsewhere.
void GeneralSettingsPage::flagRow(Gtk::Box& body, const char* key, std::string_view title,
                                  std::string_view description, const char* controlName) {
  PersistedFlag& f = flag(services_, key);
  auto& row = *Gtk::make_managed<SwitchSettingRow>(str(title), str(description), f.value(),
                                                   [&f](bool on) { write(f.set(on), "settings flag"); });
  body.pack_start(row, Gtk::PACK_SHRINK);
  name(controlName, row.toggle());
  // Captures the widget itself and not a local variable, so it stays valid after this method
  // returns, for as long as the row exists.
  onRefresh([&row, &f] { row.showValue(f.value()); });
}

void GeneralSettingsPage::buildTop() {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::PreferencesMessages p(*catalog);
  const l10n::AppearanceMessages a(*catalog);
  Gtk::Box& body = column();
  append<SettingsSectionHeader>(std::vector<std::string>{str(p.generalPageTitle())});

  // The dropdown's texts must stand in the order of this list, since a choice arrives only as an
  // index: index 1 is light in both. Being static, the list can be used in the callbacks after
  // this method has returned.
  static constexpr std::array<ThemeMode, 3> kModes{ThemeMode::system, ThemeMode::light, ThemeMode::dark};
  const l10n::AutosaveMessages s(*catalog);
  auto& theme = dropdownRow(body, {str(p.themeModeLabel()), std::nullopt, std::nullopt},
                            {str(l10n::WifiLoggingMessages(*catalog).themeSystemDefault()), str(s.lightThemeLabel()),
                             str(s.darkThemeLabel())},
                            indexIn(kModes, prefs(services_).state().themeMode),
                            [this](std::size_t i) { write(prefs(services_).set(&settings::AppPreferences::themeMode, kModes[i]), "theme mode"); });
  name("themeMode", theme);
  onRefresh([this, &theme] { theme.showChoice(indexIn(kModes, prefs(services_).state().themeMode)); });

  // The choice callback and the refresh closure outlive this method and share ownership of one
  // entry list. An index from the dropdown therefore refers to the same entries the labels were
  // made from.
  auto entries = std::make_shared<std::vector<LanguagePickerEntry>>(languagePickerEntries(*catalog));
  std::vector<std::string> labels;
  for (const auto& e : *entries) labels.push_back(e.label);
  auto& language = dropdownRow(body, {str(a.languageLabel()), std::nullopt, std::nullopt}, labels,
                               languagePickerIndex(*entries, prefs(services_).state().localeCode), [this, entries](std::size_t i) {
                                 const auto& chosen = entries->at(i).code;
                                 // Picking the language that is already stored ends here, without
                                 // a write.
                                 if (chosen == prefs(services_).state().localeCode) return;
                                 write(prefs(services_).set(&settings::AppPreferences::localeCode, chosen), "language");
                               });
  name("language", language);
  onRefresh([this, &language, entries] { language.showChoice(languagePickerIndex(*entries, prefs(services_).state().localeCode)); });

  gap(8);
  const l10n::DisplayOptionsMessages d(*catalog);
  auto& menu = append<SwitchSettingRow>(str(d.showMainMenuTitle()), str(d.showMainMenuDescription()),
                                     prefs(services_).state().showMainMenu,
                                     [this](bool on) { write(prefs(services_).set(&settings::AppPreferences::showMainMenu, on), "main menu"); });
  name("showMainMenu", menu.toggle());
  onRefresh([this, &menu] { menu.showValue(prefs(services_).state().showMainMenu); });
  gap(14);
}

void GeneralSettingsPage::buildAppearance(Gtk::Box& body) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::AppearanceMessages a(*catalog);
  const l10n::AutosaveMessages s(*catalog);
  std::vector<std::string> labels;
  for (double choice : kUiScaleChoices) labels.push_back(uiScaleLabel(*catalog, choice));
  // Snapping comes before the lookup because indexIn compares exactly; a stored scale between two
  // steps would match no entry. The lambda holds only the page pointer, so the refresh closure
  // below can keep a copy of it.
  auto scaleIndex = [this] { return indexIn(kUiScaleChoices, snapUiScale(prefs(services_).state().uiScale)); };
  auto& scale = dropdownRow(body, {str(a.uiScaleLabel()), std::nullopt, std::nullopt}, labels, scaleIndex(),
                            [this](std::size_t i) { write(prefs(services_).setUiScale(kUiScaleChoices[i]), "ui scale"); });
  name("uiScale", scale);
  onRefresh([&scale, scaleIndex] { scale.showChoice(scaleIndex()); });
  addNote(body, a.uiScaleDescription());

  // The member pointer names the preference a row edits, which lets one loop serve both the light
  // and the dark theme.
  struct ThemeRow {
    std::string label;
    std::span<const ColorTheme> themes;
    std::string AppPreferences::*field;
    const char* name;
  };
  const ThemeRow rows[] = {
      {str(s.lightThemeLabel()), lightThemeList(), &AppPreferences::lightThemeId, "lightTheme"},
      {str(s.darkThemeLabel()), darkThemeList(), &AppPreferences::darkThemeId, "darkTheme"},
  };
  for (const auto& row : rows) {
    auto* picker = Gtk::make_managed<ColorThemePicker>(
        row.themes, prefs(services_).state().*row.field,
        [this, field = row.field](std::string id) { write(prefs(services_).set(field, std::move(id)), "color theme"); }, row.label);
    auto* box = Gtk::make_managed<SettingsDropdownBox>(*picker);
    body.pack_start(*Gtk::make_managed<SettingsRow>(SettingsRow::Texts{row.label, std::nullopt, std::nullopt}, *box, 140),
                    Gtk::PACK_SHRINK);
    name(row.name, *picker);
    // Completes the circle: the picker does not change its own selection on a click, so the new
    // theme appears in its field once the preference has changed and refresh has run.
    onRefresh([this, picker, field = row.field] { picker->setSelectedId(prefs(services_).state().*field); });
  }
  body.pack_start(*Gtk::make_managed<ThemeColorButtons>(services_.get<ThemeColorEditor>()),
                  Gtk::PACK_SHRINK);
}

void GeneralSettingsPage::buildEditor(Gtk::Box& body) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::AutosaveMessages s(*catalog);
  const l10n::TheaterSetlistsMessages t(*catalog);
  const l10n::DisplayOptionsMessages d(*catalog);
  const l10n::PreferencesMessages p(*catalog);

  static constexpr std::array<AutosaveMode, 3> kModes{AutosaveMode::immediate, AutosaveMode::debounced,
                                                      AutosaveMode::off};
  auto& mode = dropdownRow(body, {str(s.autosaveTitle()), str(s.autosaveShortLabel()), std::nullopt},
                           {str(s.autosaveInstantOption()), str(s.autosaveAfterPauseOption()), str(s.autosaveOffOption())},
                           indexIn(kModes, prefs(services_).state().autosaveMode),
                           [this](std::size_t i) { write(prefs(services_).set(&settings::AppPreferences::autosaveMode, kModes[i]), "autosave mode"); });
  name("autosaveMode", mode);
  // These texts are looked up by enumIndex of the mode and not by its position in kModes, so they
  // have to follow the enum's own order as well as match the options above.
  const std::array<std::string, 3> modeNotes{str(s.autosaveInstantDescription()), str(s.autosaveAfterPauseDescription()),
                                             str(s.autosaveOffDescription())};
  // The text given here is provisional; the refresh at the end of the constructor puts in the one
  // for the stored mode.
  auto& modeNote = *Gtk::make_managed<SettingsNote>(modeNotes[1]);
  body.pack_start(modeNote, Gtk::PACK_SHRINK);

  std::vector<std::string> delays;
  for (int seconds : kAutosaveDelayChoices) delays.push_back(s.secondsCount(seconds));
  auto& delay = dropdownRow(body, {str(s.autosaveIntervalTitle()), str(s.autosaveIntervalShortLabel()), std::nullopt},
                            delays, autosaveDelayIndex(prefs(services_).state().autoSaveSeconds), [this](std::size_t i) {
                              write(prefs(services_).set(&settings::AppPreferences::autoSaveSeconds, kAutosaveDelayChoices[i]), "autosave delay");
                            });
  name("autosaveDelay", delay);
  // Climbs from the dropdown over its box to the whole row, so that label and dropdown disappear
  // together. This depends on how dropdownRow nests its widgets: one more wrapper there would make
  // this hide too little.
  Gtk::Widget& delayRow = *delay.get_parent()->get_parent();
  // Without this, the constructor's show_all_children would show the delay row in every mode.
  delayRow.set_no_show_all(true);
  onRefresh([this, &mode, &modeNote, &delay, &delayRow, modeNotes] {
    const auto& a = prefs(services_).state();
    mode.showChoice(indexIn(kModes, a.autosaveMode));
    modeNote.setText(widgets::FittingText{{modeNotes[core::enumIndex(a.autosaveMode)]}, modeNote.text().style, 1000});
    delay.showChoice(autosaveDelayIndex(a.autoSaveSeconds));
    // The delay matters only to the debounced mode, so the row is hidden for immediate and off.
    // Its value is still updated above, and is right when the row comes back.
    const bool debounced = a.autosaveMode == AutosaveMode::debounced;
    delayRow.set_visible(debounced);
    // The contents were skipped by show_all together with the row, so making the row visible alone
    // would leave them hidden.
    if (debounced) widgets::showWithContents(delayRow);
  });

  static constexpr std::array<ChordProDirectiveStyle, 2> kStyles{ChordProDirectiveStyle::short_,
                                                                 ChordProDirectiveStyle::long_};
  const std::string styleHint = str(p.sectionMarkersHint());
  auto& style = dropdownRow(body, {str(s.sectionMarkersTitle()), str(s.sectionMarkersShortLabel()), styleHint},
                            {str(s.sectionMarkersShortCodes()), str(s.sectionMarkersLongDirectives())},
                            indexIn(kStyles, prefs(services_).state().chordProDirectiveStyle),
                            [this](std::size_t i) { write(prefs(services_).set(&settings::AppPreferences::chordProDirectiveStyle, kStyles[i]), "directive style"); },
                            styleHint);
  name("directiveStyle", style);
  onRefresh([this, &style] { style.showChoice(indexIn(kStyles, prefs(services_).state().chordProDirectiveStyle)); });
  addNote(body, styleHint);

  flagRow(body, flagkeys::kAutoremoveFieldDirectives, t.keyAndCoInFieldsTitle(), t.keyAndCoInFieldsDescription(),
          "autoremoveFieldDirectives");
  addGap(body, 8);
  flagRow(body, flagkeys::kSeparateFiltersPerTab, t.filtersPerTabTitle(), t.filtersPerTabDescription(), "filtersPerTab");
  addGap(body, 8);
  auto& spacing = *Gtk::make_managed<SettingsSwitchLine>(
      str(d.sectionLineSpacingSlidersTitle()), prefs(services_).state().showInlineLineSpacing,
      [this](bool on) { write(prefs(services_).set(&settings::AppPreferences::showInlineLineSpacing, on), "inline line spacing"); });
  body.pack_start(spacing, Gtk::PACK_SHRINK);
  name("inlineLineSpacing", spacing.toggle());
  onRefresh([this, &spacing] { spacing.toggle().set_active(prefs(services_).state().showInlineLineSpacing); });
  addNote(body, d.sectionLineSpacingSlidersDescription());
  addGap(body, 4);
  // Needs no refresh closure here, because the editor watches the preferences on its own.
  auto& defaults = *Gtk::make_managed<NewSongDefaultsEditor>(services_);
  body.pack_start(defaults, Gtk::PACK_SHRINK);
  name("newSongInstrument", defaults.instrumentDropdown());
  name("newSongDefaults", defaults);
}

void GeneralSettingsPage::buildTheater(Gtk::Box& body) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::TheaterSetlistsMessages t(*catalog);
  const l10n::PreferencesMessages p(*catalog);

  // Captures by reference and is called only within this method. The closures it creates live on
  // with the page, so they copy the member pointer and hold the row widget itself, not this
  // helper's locals.
  auto switchRow = [&](bool AppPreferences::*field, std::string_view title, std::string_view description, const char* controlName,
                       std::optional<std::string_view> tooltip = std::nullopt) -> SwitchSettingRow& {
    auto& row = *Gtk::make_managed<SwitchSettingRow>(str(title), str(description), prefs(services_).state().*field,
                                                     [this, field](bool on) { write(prefs(services_).set(field, on), "theater"); });
    if (tooltip) row.set_tooltip_text(str(*tooltip));
    body.pack_start(row, Gtk::PACK_SHRINK);
    name(controlName, row.toggle());
    onRefresh([this, &row, field] { row.showValue(prefs(services_).state().*field); });
    return row;
  };
  switchRow(&AppPreferences::keepAwakeDuringTheater,
            t.keepScreenOnTitle(), t.keepScreenOnDescription(), "keepAwake");
  switchRow(&AppPreferences::lockChordsInTheater, t.lockChordsTitle(),
            t.lockChordsDescription(), "lockChords");
  switchRow(&AppPreferences::startSetlistEntersTheater,
            t.startEntersTheaterTitle(), t.startEntersTheaterDescription(), "startEntersTheater",
            t.startEntersTheaterSummary());

  // Options, modes and notes have four entries each. The options follow this list, while the notes
  // are picked by enumIndex, so a new mode has to be placed correctly in all three.
  static constexpr std::array<TheaterAdvanceMode, 4> kModes{TheaterAdvanceMode::autoscroll,
                                                            TheaterAdvanceMode::autoPageTurn,
                                                            TheaterAdvanceMode::manualPageTurn,
                                                            TheaterAdvanceMode::manualHalfPageTurn};
  auto& advance = dropdownRow(body, {str(t.advanceModeTitle()), str(t.advanceModeLabel()), std::nullopt},
                              {str(t.advanceContinuous()), str(t.advanceAutoPage()), str(t.advanceManualPage()),
                               str(t.advanceManualHalfPage())},
                              indexIn(kModes, prefs(services_).state().theaterAdvanceMode),
                              [this](std::size_t i) { write(prefs(services_).set(&settings::AppPreferences::theaterAdvanceMode, kModes[i]), "advance mode"); });
  name("advanceMode", advance);
  const std::array<std::string, 4> advanceNotes{str(t.advanceContinuousDescription()), str(t.advanceAutoPageDescription()),
                                                str(t.advanceManualPageDescription()),
                                                str(t.advanceManualHalfPageDescription())};
  auto& advanceNote = *Gtk::make_managed<SettingsNote>(advanceNotes[0]);
  body.pack_start(advanceNote, Gtk::PACK_SHRINK);
  onRefresh([this, &advance, &advanceNote, advanceNotes] {
    // The closure owns a copy of the notes, as the local array is gone when refresh runs later.
    // The note keeps its style: it is read back from the present text and passed in again.
    const auto mode = prefs(services_).state().theaterAdvanceMode;
    advance.showChoice(indexIn(kModes, mode));
    advanceNote.setText(widgets::FittingText{{advanceNotes[core::enumIndex(mode)]}, advanceNote.text().style, 1000});
  });

  switchRow(&AppPreferences::theaterSingleTapGestures,
            t.singleTapTurnsTitle(), t.singleTapTurnsDescription(), "singleTap", t.singleTapTurnsSummary());
  switchRow(&AppPreferences::loopSetlist, t.loopSetlistTitle(),
            t.loopSetlistDescription(), "loopSetlist");
  switchRow(&AppPreferences::useTheaterLayout, t.theaterOwnLayoutTitle(),
            t.theaterOwnLayoutDescription(), "useTheaterLayout");
  // The chooser exists only while the switch is on, so that its query runs only then.
  auto* chooserSlot = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  body.pack_start(*chooserSlot, Gtk::PACK_SHRINK);
  onRefresh([this, chooserSlot] {
    const bool on = prefs(services_).state().useTheaterLayout;
    // Whether the slot has a child serves as the record of the present state, so no separate flag
    // can drift from it.
    const bool shown = !chooserSlot->get_children().empty();
    // Refresh runs on any preference change, and this keeps an existing chooser from being rebuilt
    // each time. Only two cases go on: switch on with an empty slot builds one, switch off with a
    // filled slot deletes it.
    if (on == shown) return;
    if (on) {
      auto* chooser = services_.get<core::Seams>().get<SettingsStyleSections>().makeTheaterLayoutChooser();
      chooserSlot->pack_start(*chooser, Gtk::PACK_SHRINK);
      chooserSlot->show_all();
      controls_["theaterLayoutChooser"] = chooser;
    } else {
      widgets::deleteChildren(*chooserSlot);
      // The stored pointer goes with the widget; otherwise control() would return one that has
      // been deleted.
      controls_.erase("theaterLayoutChooser");
    }
  });

  // The sticky-note rows, while the feature is on.
  auto* sticky = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  // Shields the whole group from the page's show_all_children, so the rows do not show while the
  // feature is off.
  sticky->set_no_show_all(true);
  body.pack_start(*sticky, Gtk::PACK_SHRINK);
  auto& outside = *Gtk::make_managed<SwitchSettingRow>(
      str(p.showStickyNotesInNormalView()), str(p.stickyNotesInNormalViewHint()),
      prefs(services_).state().showStickyNotesOutsideTheater,
      [this](bool on) { write(prefs(services_).set(&settings::AppPreferences::showStickyNotesOutsideTheater, on), "sticky notes outside theater"); });
  sticky->pack_start(outside, Gtk::PACK_SHRINK);
  name("stickyNotesOutsideTheater", outside.toggle());
  static constexpr std::array<StickyNotePinMode, 2> kPins{StickyNotePinMode::screen, StickyNotePinMode::songSheet};
  auto& pin = dropdownRow(*sticky, {str(p.pinStickyNotesTo()), str(p.pinNotesTo()), std::nullopt},
                          {str(p.stickyNotesPinScreen()), str(p.stickyNotesPinSongSheet())},
                          indexIn(kPins, prefs(services_).state().stickyNotePinMode),
                          [this](std::size_t i) { write(prefs(services_).set(&settings::AppPreferences::stickyNotePinMode, kPins[i]), "sticky note pin"); });
  name("stickyNotePinMode", pin);
  const std::array<std::string, 2> pinNotes{str(p.stickyNotesOnScreenHint()), str(p.stickyNotesOnSongSheetHint())};
  auto& pinNote = *Gtk::make_managed<SettingsNote>(pinNotes[0]);
  sticky->pack_start(pinNote, Gtk::PACK_SHRINK);
  controls_["stickyNotesRows"] = sticky;
  onRefresh([this, sticky, &outside, &pin, &pinNote, pinNotes] {
    const auto& a = prefs(services_).state();
    outside.showValue(a.showStickyNotesOutsideTheater);
    pin.showChoice(indexIn(kPins, a.stickyNotePinMode));
    pinNote.setText(widgets::FittingText{{pinNotes[core::enumIndex(a.stickyNotePinMode)]}, pinNote.text().style, 1000});
    // The group depends on a feature flag, while the values above come from the preferences. They
    // are updated even when the group is hidden, so it never reappears with old ones.
    const bool on = flag(services_, flagkeys::kStickyNotesEnabled).value();
    sticky->set_visible(on);
    // The children were left out of the earlier show_all because of their parent's setting, so
    // they are shown here.
    if (on) sticky->show_all_children();
  });
}

void GeneralSettingsPage::buildImportExport(Gtk::Box& body) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::TheaterSetlistsMessages t(*catalog);
  const l10n::PreferencesMessages p(*catalog);
  const l10n::FeatureAudioMessages f(*catalog);
  const l10n::SongDetailsMessages sd(*catalog);

  flagRow(body, flagkeys::kAutoDetectedKey, t.exportDetectedKeyTitle(), t.exportDetectedKeyDescription(), "exportDetectedKey");
  flagRow(body, flagkeys::kKeyPlacementTrailing, t.keyAtEndTitle(), t.keyAtEndDescription(), "keyAtEnd");
  auto& archived = *Gtk::make_managed<SwitchSettingRow>(
      str(p.exportArchivedSongs()), str(p.exportArchivedSongsHint()), prefs(services_).state().exportArchivedSongs,
      [this](bool on) { write(prefs(services_).set(&settings::AppPreferences::exportArchivedSongs, on), "export archived songs"); });
  body.pack_start(archived, Gtk::PACK_SHRINK);
  name("exportArchivedSongs", archived.toggle());
  onRefresh([this, &archived] { archived.showValue(prefs(services_).state().exportArchivedSongs); });
  {
    const l10n::LibraryActionsMessages la(*catalog);
    // The exporter is fetched from the seams on the click and not when the card is built. The page
    // passes itself along as the widget the export starts from.
    auto& exportCard = *Gtk::make_managed<IconActionCard>(
        "document-save-symbolic", str(l10n::FormatPanelMessages(*catalog).exportLibraryChordProZipLabel()),
        str(la.exportChordProZipDescription()), str(l10n::ExportTrashMessages(*catalog).exportEllipsis()),
        [this] { services_.get<core::Seams>().get<LibraryArchiveExport>().exportLibraryArchive(*this); });
    body.pack_start(exportCard, Gtk::PACK_SHRINK);
  }

  static constexpr std::array<RecordingAudioFormat, 3> kFormats{RecordingAudioFormat::aac, RecordingAudioFormat::wav,
                                                                RecordingAudioFormat::flac};
  // The callbacks hold the holder and not the page, so a write begun here does not need the page.
  // The dropdown reads its choice from the same holder and follows it through the watch in the
  // constructor.
  auto& formatHolder = services_.get<RecordingAudioFormatHolder>();
  auto& format = dropdownRow(body, {str(f.recordingFormat()), str(f.recordingFormatShort()), std::nullopt},
                             {str(f.recordingFormatAac()), str(f.recordingFormatWav()), str(f.recordingFormatFlac())},
                             indexIn(kFormats, formatHolder.state()), [&formatHolder](std::size_t i) {
                               write(formatHolder.setRecordingAudioFormat(kFormats[i]), "recording format");
                             });
  name("recordingFormat", format);
  onRefresh([&format, &formatHolder] { format.showChoice(indexIn(kFormats, formatHolder.state())); });
  addNote(body, f.recordingFormatHint());

  addGap(body, 8);
  // The button displays no stored value, so it has a name but no refresh closure.
  auto* reset = Gtk::make_managed<Gtk::Button>(str(sd.resetButton()));
  reset->signal_clicked().connect([this] { resetImportChoices(); });
  body.pack_start(*Gtk::make_managed<SettingsRow>(
                      SettingsRow::Texts{str(sd.resetImportDefaults()), str(sd.resetDefaultsShort()), std::nullopt}, *reset),
                  Gtk::PACK_SHRINK);
  name("resetImportChoices", *reset);
  addNote(body, sd.resetImportDefaultsHint());
}

// Clears the remembered import choices in the background, then confirms it with a message in the
// window's overlay. The text and the layer are fetched before the task starts, because the page
// may be gone when it ends.
void GeneralSettingsPage::resetImportChoices() {
  const std::string done = str(l10n::SongDetailsMessages(*widgets::catalogOf(*this)).importDefaultsResetDone());
  widgets::OverlayLayer* layer = overlayFor(*this);
  // The lambda captures nothing and gets its values as arguments on purpose: a coroutine keeps its
  // parameters in its own frame, whereas captures would live in this temporary lambda, which is
  // destroyed at the end of the statement while the task may still be waiting.
  core::spawn(
      [](std::string text, widgets::OverlayLayer* layer, core::AliveToken alive) -> core::Task<void> {
        // The message waits for the store to take the change; if that throws, the line below is
        // not reached and no success is reported.
        co_await removeImportChoices();
        // The layer may have been destroyed during the wait, so the token is tested right before
        // use. A null layer means none was found at the start: the choices are still cleared, only
        // without the two-second message.
        if (layer && alive) layer->showSnackBar({text, std::chrono::milliseconds(2000), std::nullopt, {}});
      }(done, layer, layer ? layer->aliveToken() : core::AliveToken()),
      "reset import choices", "prefs");
}

void GeneralSettingsPage::buildSongDisplay(Gtk::Box& body) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::DisplayOptionsMessages d(*catalog);
  // Ties a preference to its texts and control name, so one loop builds the four lines. The views
  // are read only inside that loop; the closures take just the member pointer.
  struct Line {
    bool AppPreferences::*field;
    std::string_view title, description;
    const char* name;
  };
  const Line lines[] = {
      {&AppPreferences::showVerseLabel, d.showVerseLabelTitle(),
       d.showVerseLabelDescription(), "showVerseLabel"},
      {&AppPreferences::numberSectionLabels,
       d.numberRepeatedSectionsTitle(), d.numberRepeatedSectionsDescription(), "numberSectionLabels"},
      {&AppPreferences::showHashComments, d.showCommentsTitle(),
       d.showCommentsDescription(), "showHashComments"},
      {&AppPreferences::sourceDrivenSpacing,
       d.spacingFollowsSourceTitle(), d.spacingFollowsSourceDescription(), "sourceDrivenSpacing"},
  };
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    const Line& l = lines[i];
    auto& line = *Gtk::make_managed<SettingsSwitchLine>(str(l.title), prefs(services_).state().*l.field,
                                                        [this, field = l.field](bool on) {
                                                          write(prefs(services_).set(field, on), "song display");
                                                        });
    body.pack_start(line, Gtk::PACK_SHRINK);
    name(l.name, line.toggle());
    onRefresh([this, &line, field = l.field] { line.toggle().set_active(prefs(services_).state().*field); });
    addNote(body, l.description);
    // Puts space between lines but not after the last: with four lines, i = 0 to 2 add a gap and i
    // = 3 does not.
    if (i + 1 < std::size(lines)) addGap(body, 8);
  }

  static constexpr std::array<ChordNotation, 3> kNotations{ChordNotation::western, ChordNotation::german,
                                                           ChordNotation::latin};
  // Put together by hand because the guard has to sit between the dropdown's box and the row. The
  // row's title stays outside the guard, so only the box is locked.
  auto* dropdown = Gtk::make_managed<SettingsDropdown>(
      str(d.chordNotationTitle()),
      std::vector<std::string>{str(d.chordNotationWestern()), str(d.chordNotationGerman()), str(d.chordNotationLatin())},
      indexIn(kNotations, prefs(services_).state().chordNotation),
      [this](std::size_t i) { write(prefs(services_).set(&settings::AppPreferences::chordNotation, kNotations[i]), "chord notation"); });
  auto* box = Gtk::make_managed<SettingsDropdownBox>(*dropdown);
  auto* guard = Gtk::make_managed<ReceiveOnlyGuard>(services_, *box, lock_->state());
  body.pack_start(*Gtk::make_managed<SettingsRow>(SettingsRow::Texts{str(d.chordNotationTitle()), std::nullopt, std::nullopt},
                                                  *guard, 140),
                  Gtk::PACK_SHRINK);
  name("chordNotation", *dropdown);
  controls_["chordNotationGuard"] = guard;
  onRefresh([this, dropdown, guard] {
    dropdown->showChoice(indexIn(kNotations, prefs(services_).state().chordNotation));
    // Switches the guard only when the lock has really changed. Refresh runs for any setting, and
    // without the test each run would set the tooltip and the accessible texts again.
    if (guard->receiveOnly() != lock_->state()) guard->setReceiveOnly(lock_->state());
  });
  addNote(body, d.chordNotationDescription());

  // One saved layout applied to every song.
  if (Gtk::Widget* tools = services_.get<core::Seams>().get<SettingsStyleSections>().makeLayoutTools()) {
    // The gap belongs to the tools: when makeLayoutTools returns null, the section ends with the
    // note above and no empty space follows.
    addGap(body, 8);
    body.pack_start(*tools, Gtk::PACK_SHRINK);
  }
}

}  // namespace qzv::settings
