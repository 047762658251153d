// The chords tab's sidebar panel.
#include "chords/ui/chords_tab_panel.h"

#include <gtkmm/cellrenderertext.h>
#include <gtkmm/image.h>

#include <array>
#include <cmath>

#include "chordpro/music/chord_name.h"
#include "chordpro/music/chord_theory.h"
#include "chordpro/music/harmony.h"
#include "chordpro/music/notes.h"
#include "chords/chord_screen_rules.h"
#include "chords/chord_shape_filter.h"
#include "settings/diagram_colors.h"
#include "chords/instrument_presets.h"
#include "chords/ui/custom_tuning_dialog.h"
#include "chords/ui/chord_library_screen.h"
#include "core/container.h"
#include "library/current_song.h"
#include "l10n/messages/chord_library.h"
#include "l10n/messages/chord_training.h"
#include "l10n/messages/diagrams_notes.h"
#include "l10n/messages/song_settings.h"
#include "settings/chord_selection.h"
#include "settings/preferences_notifier.h"
#include "widgets/color_input.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/compact_rows.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/theme_service.h"

namespace qzv::chords {

namespace {

// Builds the chords tab's sidebar: the chord's heading, picker, notes and formula above the
// instrument, diagram and filter controls. Data goes round in one direction: a control's handler
// writes to the chord selection, the preferences or the shape filter, their watchers call refresh,
// and refresh sets the controls from the stored states. While refresh runs, updating_ silences the
// panel's handlers, so values it sets aren't written back. Writes that are tasks run on lifetime_,
// while plain state changes are set directly. Rows that mean nothing for a piano are gathered in
// frettedOnly_ and hidden together.
constexpr const char* kNoBassId = "none";

settings::ChordSelectionNotifier& tabSelection(core::Container& c) { return c.get<settings::ChordSelectionNotifier>(); }
settings::PreferencesNotifier& tabPreferences(core::Container& c) { return c.get<settings::PreferencesNotifier>(); }
FingeringFilterNotifier& shapeFilter(core::Container& c) { return c.get<FingeringFilterNotifier>(); }

// Leaves the combo alone when it already shows the id, so a refresh that changes nothing does not
// select the row again.
void setActiveId(Gtk::ComboBoxText& combo, const std::string& id) {
  if (combo.get_active_id() != id) combo.set_active_id(id);
}

Gtk::Label* tabHeading(const std::string& text) {
  auto* label = Gtk::make_managed<Gtk::Label>();
  widgets::setBoldText(*label, text);
  label->set_halign(Gtk::ALIGN_START);
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);  // a long word breaks in a narrow panel
  label->set_lines(3);
  label->set_margin_bottom(2);
  return label;
}

}  // namespace

// ---- heading and formula

ChordHeading::ChordHeading(core::Container& services) : services_(services) {
  set_halign(Gtk::ALIGN_CENTER);
  set_justify(Gtk::JUSTIFY_CENTER);
}

// Joins up to three spans of falling size into one markup string and leaves out the empty ones.
// The theme and the notation are read on each call, so a change of either shows with the next
// call.
void ChordHeading::show(const std::string& root, const std::string& quality, const std::optional<std::string>& bass) {
  const auto& theme = widgets::themeOf(*this);
  const ChordHeadingParts parts = chordHeadingParts(root, quality, bass, tabPreferences(services_).state().chordNotation);
  // Pango takes a numeric size in units of 1/1024 point, hence the factor: 48 becomes 49152. The
  // chord's parts are escaped because they are put into markup.
  std::string markup = "<span size=\"" + std::to_string(48 * PANGO_SCALE) + "\" weight=\"bold\" foreground=\"" +
                       widgets::formatHexColor(theme.scheme.onSurface) + "\">" + Glib::Markup::escape_text(parts.root) + "</span>";
  if (!parts.accidentalAndSuffix.empty()) {
    markup += "<span size=\"" + std::to_string(22 * PANGO_SCALE) + "\" weight=\"600\" foreground=\"" +
              widgets::formatHexColor(theme.scheme.primary) + "\">" + Glib::Markup::escape_text(parts.accidentalAndSuffix) + "</span>";
  }
  if (!parts.bass.empty()) {
    markup += "<span size=\"" + std::to_string(20 * PANGO_SCALE) + "\" weight=\"600\" foreground=\"" +
              widgets::formatHexColor(theme.scheme.onSurfaceVariant) + "\">" + Glib::Markup::escape_text(parts.bass) + "</span>";
  }
  set_markup(markup);
  // Assistive technology gets the same three parts as plain text, without the markup.
  widgets::setAccessible(*this, parts.root + parts.accidentalAndSuffix + parts.bass, ATK_ROLE_HEADING);
}

ChordQualityLabel::ChordQualityLabel() {
  set_halign(Gtk::ALIGN_CENTER);
  set_line_wrap(true);
  set_line_wrap_mode(Pango::WRAP_WORD_CHAR);  // the formula keeps its parts together, but fits a narrow panel
  set_justify(Gtk::JUSTIFY_CENTER);
  set_xalign(0.5);
}

// Works out the formula from the quality alone and hands it with the translated caption to the
// base class, which shows the pair.
void ChordQualityLabel::show(const std::string& quality) {
  const auto catalog = widgets::catalogOf(*this);
  const std::string caption(l10n::ChordLibraryMessages(*catalog).formulaCaption());
  LabelValueText::show(caption, chordQualityFormula(quality));
}

// ---- picker

ChordPicker::ChordPicker(core::Container& services) : widgets::WrapRow(6, 4), services_(services) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::ChordLibraryMessages texts(*catalog);
  // The notation is looked up at each call instead of being stored, so labels made after a change
  // of the preference use the new one. The dropdowns keep copies of this function, which hold on
  // to the picker through its pointer.
  const auto notation = [this] { return tabPreferences(services_).state().chordNotation; };
  std::vector<std::string> notes;
  for (const std::string_view note : chordpro::chordNoteChoices) notes.emplace_back(note);
  std::vector<std::string> qualities;
  for (const std::string_view quality : chordpro::chordQualityKeys()) qualities.emplace_back(quality);
  // The bass list is the root list with the no-bass id in front. That id exists just inside the
  // dropdown: it is turned into an empty optional on the way out and back into the id in refresh.
  std::vector<std::string> basses{kNoBassId};
  basses.insert(basses.end(), notes.begin(), notes.end());

  CompactDropdownOptions root;
  root.values = notes;
  root.label = [notation](const std::string& note) { return chordpro::chordNameInNotation(note, notation()); };
  root.tooltip = std::string(texts.chordRootPicker());
  root.automaticWidth = true;
  root.minWidth = 28;
  root.maxWidth = 260;
  // Only the root is named in the copy, so the quality, bass and instrument stay as they are. The
  // selection's watcher then brings the dropdowns up to date.
  root.onChange = [this](const std::string& note) {
    auto& s = tabSelection(services_);
    s.set(s.state().copyWith({.root = note}));
  };
  CompactDropdownOptions quality;
  quality.values = qualities;
  // The closed button has a fixed width of 80 and shows the short label, while the open menu shows
  // the full name.
  quality.label = [](const std::string& q) { return std::string(chordpro::qualityButtonLabel(q)); };
  quality.menuLabel = [](const std::string& q) { return std::string(chordpro::qualityDisplayName(q)); };
  quality.tooltip = std::string(texts.chordQualityPicker());
  quality.fixedWidth = 80;
  quality.maxWidth = 260;
  quality.onChange = [this](const std::string& q) {
    auto& s = tabSelection(services_);
    s.set(s.state().copyWith({.quality = q}));
  };
  CompactDropdownOptions bass;
  bass.values = basses;
  // The catalog is captured by value because the dropdown calls this long after the constructor's
  // local variable is gone. The notation again comes from the preference at the time of the call.
  bass.label = [catalog, notation](const std::string& note) {
    return bassChoiceLabel(*catalog, note == kNoBassId ? std::string_view() : std::string_view(note), notation());
  };
  bass.tooltip = std::string(texts.chordBassPicker());
  bass.automaticWidth = true;
  bass.minWidth = 28;
  bass.maxWidth = 260;
  // Unlike the root and the quality, the bass is changed by a task, so it runs on lifetime_.
  bass.onChange = [this](const std::string& note) {
    lifetime_.spawn(tabSelection(services_).slashBassNoteToggle(note == kNoBassId ? std::nullopt : std::optional<std::string>(note)),
                    "choose slash bass");
  };
  root_ = Gtk::make_managed<CompactDropdown>(std::move(root));
  quality_ = Gtk::make_managed<CompactDropdown>(std::move(quality));
  bass_ = Gtk::make_managed<CompactDropdown>(std::move(bass));
  set_halign(Gtk::ALIGN_CENTER);
  for (CompactDropdown* picker : {root_, quality_, bass_}) packStart(*picker);
  // The first refresh below fills the dropdowns with the current selection, since nothing before
  // it has given them a value.
  watch_ = tabSelection(services_).watch([this](const settings::ChordSelection&) { refresh(); });
  refresh();
}

// Disconnecting in the destructor's body happens before any member is destroyed, so a change of
// the selection can no longer reach refresh from here on.
ChordPicker::~ChordPicker() { watch_.disconnect(); }

void ChordPicker::refresh() {
  const auto& s = tabSelection(services_).state();
  root_->setValue(s.root);
  quality_->setValue(s.quality);
  // The bass value is set before the width, because the width depends on the label this value
  // shows. The length is counted in characters, not bytes: "C♯" counts as 2 although it takes 4
  // bytes in UTF-8.
  bass_->setValue(s.bassNote.value_or(kNoBassId));
  // A bass label of six characters or more ("No bass") keeps the picker at least 40 wide.
  bass_->setMinWidth(g_utf8_strlen(bass_->shownLabel().c_str(), -1) < 6 ? 28 : 40);
}

// ---- panel

ChordsTabPanel::ChordsTabPanel(core::Container& services)
    : services_(services), heading_(services), picker_(services) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::ChordLibraryMessages texts(*catalog);
  const l10n::DiagramsNotesMessages legendTexts(*catalog);
  const l10n::SongSettingsMessages levels(*catalog);
  // The panel scrolls up and down but not sideways, so its content has to fit the sidebar's width.
  // That is why long texts here wrap, are cut short or move to another line.
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  column_.set_margin_start(4);
  column_.set_margin_top(8);
  column_.set_margin_end(4);
  column_.set_margin_bottom(10);

  heading_.set_margin_top(2);
  column_.pack_start(heading_, Gtk::PACK_SHRINK);
  picker_.set_margin_top(8);
  column_.pack_start(picker_, Gtk::PACK_SHRINK);
  notes_.set_margin_top(10);
  widgets::setAccessible(notes_, std::string(texts.chordNotes()));
  column_.pack_start(notes_, Gtk::PACK_SHRINK);
  formula_.set_margin_top(8);
  column_.pack_start(formula_, Gtk::PACK_SHRINK);
  legend_.set_orientation(Gtk::ORIENTATION_HORIZONTAL);
  legend_.set_spacing(10);
  legend_.set_halign(Gtk::ALIGN_CENTER);
  legend_.set_margin_top(10);
  column_.pack_start(legend_, Gtk::PACK_SHRINK);
  column_.pack_start(*Gtk::make_managed<widgets::HorizontalRule>(), Gtk::PACK_SHRINK);
  column_.pack_start(*tabHeading(std::string(texts.chordTabInstrumentLabel())), Gtk::PACK_SHRINK);

  // Instrument.
  for (ChordInstrument i : kChordInstruments) {
    // The id is the instrument's fixed name, which the handler below turns back into the enum
    // value; the translated label is for display and is not parsed.
    instrument_.append(std::string(chordpro::chordInstrumentName(i)), instrumentKindLabel(*catalog, i));
  }
  instrument_.set_tooltip_text(std::string(texts.instrumentHint()));
  instrumentRow_ = controlRow(std::string(texts.chordTabInstrumentLabel()), instrument_);
  instrument_.signal_changed().connect([this] {
    // refresh selects the instrument too, and that emits the same signal. Without this check,
    // showing a stored value would start a task that stores it again.
    if (updating_) return;
    const auto name = chordpro::chordInstrumentFromName(instrument_.get_active_id().raw());
    if (name) lifetime_.spawn(tabSelection(services_).setInstrument(*name), "choose chord instrument");
  });

  // Tuning and its custom tunings button after the menu; the button moves below the menu when
  // the panel is narrow.
  auto* tuningControl = Gtk::make_managed<widgets::WrapRow>(4, 2);
  tuning_.set_tooltip_text(std::string(texts.tuningHint()));
  // A long tuning name is cut with an ellipsis: the row fits the sidebar's width.
  for (auto* cell : tuning_.get_cells()) {
    if (auto* text = dynamic_cast<Gtk::CellRendererText*>(cell)) {
      // The ellipsis lets the cell be narrower than its text, and the six characters set the width
      // it asks for instead of the full name's.
      text->property_ellipsize() = Pango::ELLIPSIZE_END;
      text->property_width_chars() = 6;
    }
  }
  tuningControl->packStart(tuning_, true);
  auto* tune = Gtk::make_managed<Gtk::Image>();
  tune->set_from_icon_name("preferences-other-symbolic", Gtk::ICON_SIZE_BUTTON);
  customTunings_.set_image(*tune);
  customTunings_.set_size_request(26, 26);
  customTunings_.set_relief(Gtk::RELIEF_NONE);
  const std::string customText(l10n::ChordTrainingMessages(*catalog).tuningCustomOpenTooltip());
  customTunings_.set_tooltip_text(customText);
  widgets::setAccessible(customTunings_, customText);
  // The instrument is read at the click, so the dialog opens for the one selected then, not for
  // the one the panel was built with.
  customTunings_.signal_clicked().connect([this] {
    lifetime_.spawn(showCustomTuningsDialog(services_, *this, tabSelection(services_).state().instrument), "open custom tunings");
  });
  tuningControl->packStart(customTunings_);
  tuningRow_ = controlRow(std::string(texts.chordTabTuningLabel()), *tuningControl);
  // Whatever is put in this list is hidden by refresh for the piano and checked by
  // frettedRowsShown. A new row that applies to fretted instruments alone has to be added here as
  // well.
  frettedOnly_.push_back(tuningRow_);
  widgets::setAccessible(tuning_, std::string(texts.chordTabTuningLabel()));
  tuning_.signal_changed().connect([this] {
    // Besides the updates from refresh, this skips the state in which no item is active, as after
    // the menu has been emptied; there is no tuning to store then.
    if (updating_ || tuning_.get_active_id().empty()) return;
    lifetime_.spawn(tabSelection(services_).setTuning(tuning_.get_active_id()), "choose chord tuning");
  });

  // Capo: moving the slider fixes the capo; the link button lets it follow the song again.
  capo_.set_range(0, kChordCapoMax);
  capo_.set_increments(1, 1);
  // With zero digits the scale rounds its value to whole numbers, so the cast to int in the
  // handler below loses nothing.
  capo_.set_digits(0);
  // The scale doesn't draw its number because capoValue_ shows it in the label line.
  capo_.set_draw_value(false);
  for (int i = 0; i <= kChordCapoMax; ++i) capo_.add_mark(i, Gtk::POS_BOTTOM, "");
  // The label line: the capo text, its value, and the link button while the capo is fixed.
  followSong_ = Gtk::make_managed<widgets::SideIconButton>(
      "insert-link-symbolic", std::string(texts.followSongCapo()),
      [this] { lifetime_.spawn(tabPreferences(services_).setChordCapoFollowsSong(), "follow the song's capo"); });
  widgets::setAccessible(*followSong_, std::string(texts.followSongCapo()));
  // This keeps show_all_children at the end of the constructor from showing the button; its
  // visibility is left to refresh, which shows it just while the capo is fixed.
  followSong_->set_no_show_all(true);
  {
    Pango::AttrList weight;
    auto semibold = Pango::Attribute::create_attr_weight(Pango::Weight(600));
    weight.insert(semibold);
    capoValue_.set_attributes(weight);
  }
  widgets::setAccessible(capo_, std::string(texts.chordTabCapoLabel()));
  capoRow_ = sliderRow(column_, std::string(texts.chordTabCapoLabel()), capo_, {}, &capoValue_, "12", followSong_);
  frettedOnly_.push_back(capoRow_);
  capo_.signal_value_changed().connect([this] {
    if (updating_) return;
    lifetime_.spawn(tabPreferences(services_).setChordCapo(static_cast<int>(capo_.get_value())), "set chord capo");
  });

  column_.pack_start(*Gtk::make_managed<widgets::HorizontalRule>(), Gtk::PACK_SHRINK);

  // Diagram size, frame and colours.
  size_.set_draw_value(false);
  size_.set_increments(0.05, 0.1);
  widgets::setAccessible(size_, std::string(texts.diagramSize()));
  sliderRow(column_, std::string(texts.diagramSize()), size_);
  // The size is stored under the name of the instrument selected at that moment, so each
  // instrument keeps its own scale.
  size_.signal_value_changed().connect([this] {
    if (updating_) return;
    const std::string name(chordpro::chordInstrumentName(tabSelection(services_).state().instrument));
    lifetime_.spawn(tabPreferences(services_).setChordGridScaleForInstrument(name, size_.get_value()), "set chord grid scale");
  });
  frame_ = switchRow(column_, std::string(texts.showFrame()));
  frettedOnly_.push_back(frame_);
  // The switch's property is watched, which changes for a user's toggle and for set_active in
  // refresh alike; updating_ tells the two apart.
  frameSwitch().property_active().signal_changed().connect([this] {
    if (updating_) return;
    lifetime_.spawn(tabPreferences(services_).set(&settings::AppPreferences::chordDiagramShowFrame, frameSwitch().get_active()),
                    "set chord diagram frame");
  });
  // This row stays out of frettedOnly_, because the piano's voicing panel takes the same colour
  // preference.
  colours_ = switchRow(column_, std::string(legendTexts.rootBassDiagramColours()));
  coloursSwitch().property_active().signal_changed().connect([this] {
    if (updating_) return;
    lifetime_.spawn(tabPreferences(services_).set(&settings::AppPreferences::chordTabShowRootBassDiagramColors,
                                                  coloursSwitch().get_active()),
                    "set chord tab diagram colours");
  });

  // The shape filter (for the run only).
  auto* filterBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  filterBox->pack_start(*Gtk::make_managed<widgets::HorizontalRule>(), Gtk::PACK_SHRINK);
  filterBox->pack_start(*tabHeading(std::string(texts.filterHeading())), Gtk::PACK_SHRINK);
  // The pointer to member picks the one filter field a switch stands for. Just that field is
  // filled in the changes, so copyWith keeps the others: turning on "favourites only" leaves the
  // barre filter and the fret range alone. The captured switch belongs to its managed row and not
  // to this function, so the reference is still good after the constructor returns.
  const auto filterSwitch = [&](const std::string& label, auto field) {
    auto* row = switchRow(*filterBox, label);
    Gtk::Switch& s = row->toggle();
    s.property_active().signal_changed().connect([this, &s, field] {
      if (updating_) return;
      ChordShapeFilter::Changes changes;
      changes.*field = s.get_active();
      shapeFilter(services_).set(shapeFilter(services_).state().copyWith(changes));
    });
    return row;
  };
  favourites_ = filterSwitch(std::string(texts.favouritesOnly()), &ChordShapeFilter::Changes::favouritesOnly);
  noBarre_ = filterSwitch(std::string(texts.noBarreChords()), &ChordShapeFilter::Changes::noBarre);
  own_ = filterSwitch(std::string(texts.ownShapesOnly()), &ChordShapeFilter::Changes::ownShapesOnly);
  // These ids have to be spelled like the enum's names: the handler converts the chosen id with
  // enumFromName, and refresh selects an item by enumName.
  level_.append("basic", std::string(levels.chordShapesBasic()));
  level_.append("standard", std::string(levels.chordShapesStandard()));
  level_.append("advanced", std::string(levels.chordShapesAdvanced()));
  level_.set_tooltip_text(std::string(texts.selectionLevelHint()));
  widgets::setAccessible(level_, std::string(texts.selectionLevel()));
  levelRow_ = sliderRow(*filterBox, std::string(texts.selectionLevel()), level_);
  // A choice goes to two places: the level is stored in the preferences by a task, and the
  // filter's basicLevel is set at once. Choosing "basic" turns basicLevel on, while "standard" and
  // "advanced" both turn it off.
  level_.signal_changed().connect([this] {
    if (updating_ || level_.get_active_id().empty()) return;
    const auto level = core::enumFromName<settings::ChordSelectionLevel>(level_.get_active_id().raw());
    // An id that matches no level changes neither the preference nor the filter.
    if (!level) return;
    lifetime_.spawn(tabPreferences(services_).setChordSelectionLevel(*level), "set chord selection level");
    shapeFilter(services_).set(shapeFilter(services_).state().copyWith({.basicLevel = *level == settings::ChordSelectionLevel::basic}));
  });
  for (Gtk::Scale* s : {&minFret_, &maxFret_}) {
    s->set_range(0, 24);
    // The steps of 2 match the rounding in rangeChanged; a drag can still stop on an odd fret
    // until the handler rounds it.
    s->set_increments(2, 2);
    s->set_digits(0);
    s->set_draw_value(false);
    s->set_round_digits(0);
  }
  widgets::setAccessible(minFret_, std::string(texts.lowestFret()));
  widgets::setAccessible(maxFret_, std::string(texts.highestFret()));
  auto* range = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  range->pack_start(minFret_, Gtk::PACK_SHRINK);
  range->pack_start(maxFret_, Gtk::PACK_SHRINK);
  rangeRow_ = sliderRow(*filterBox, "", *range);
  // Both sliders share this handler, which reads the two values together. Halving, rounding and
  // doubling gives an even fret, and std::round takes halves away from zero: 5 becomes 2 ×
  // round(2.5) = 6, and 4 stays 4.
  const auto rangeChanged = [this] {
    if (updating_) return;
    // Stops two frets apart; the ends keep their order.
    const double lo = 2 * std::round(minFret_.get_value() / 2), hi = 2 * std::round(maxFret_.get_value() / 2);
    // The smaller value is passed as the lower end whichever slider it came from: with the sliders
    // at 8 and 4, the filter is given 4 and 8.
    shapeFilter(services_).set(onPositionRangeChanged(shapeFilter(services_).state(), std::min(lo, hi), std::max(lo, hi)));
  };
  minFret_.signal_value_changed().connect(rangeChanged);
  maxFret_.signal_value_changed().connect(rangeChanged);
  column_.pack_start(*filterBox, Gtk::PACK_SHRINK);
  // Adding the whole box hides the filter's rule, heading and rows at once for the piano.
  frettedOnly_.push_back(filterBox);

  add(column_);
  show_all_children();
  // This runs once all rows are in the column, so that the drop-downs in it can be reached. With
  // no sideways scrolling, a drop-down as wide as its longest text would set the width of the
  // panel.
  widgets::letTextDropDownsShrink(column_);  // the panel follows the sidebar's width
  watches_.push_back(tabSelection(services_).watch([this](const settings::ChordSelection&) { refresh(); }));
  watches_.push_back(tabPreferences(services_).watch([this](const settings::AppPreferences&) { refresh(); }));
  watches_.push_back(shapeFilter(services_).watch([this](const ChordShapeFilter&) { refresh(); }));
  // A different song matters here through the capo alone, so songs that leave the shown capo as it
  // was cause no refresh.
  watches_.push_back(services_.get<library::CurrentSong>().watch(
      [this](const std::optional<library::Song>&) {
        if (shownChordDiagramCapo(services_) != shownCapo_) refresh();
      }));
  // The first refresh comes after show_all_children, which would otherwise bring back the rows
  // just hidden for a piano.
  refresh();
}

ChordsTabPanel::~ChordsTabPanel() {
}

widgets::CompactLabelledSwitch* ChordsTabPanel::switchRow(Gtk::Box& parent, const std::string& label) {
  auto* row = Gtk::make_managed<widgets::CompactLabelledSwitch>(label, false);
  row->set_margin_top(2);
  parent.pack_start(*row, Gtk::PACK_SHRINK);
  return row;
}

// The control need not be a slider: the level's menu and the box with the two fret scales are laid
// out by this as well. The returned row lets refresh change its label later.
widgets::LabelledListRow* ChordsTabPanel::sliderRow(Gtk::Box& parent, const std::string& label, Gtk::Widget& control,
                                                    std::string controlText, Gtk::Widget* trailing,
                                                    std::string trailingText, Gtk::Widget* further) {
  auto* row = Gtk::make_managed<widgets::LabelledListRow>(std::vector<std::string>{label}, control,
                                                          std::move(controlText), trailing, std::move(trailingText),
                                                          further);
  row->set_margin_top(2);
  parent.pack_start(*row, Gtk::PACK_SHRINK);
  return row;
}

// Unlike the two helpers above, this adds the row straight to the main column, so the place of the
// call decides the place of the row.
widgets::LabelledControlRow* ChordsTabPanel::controlRow(const std::string& label, Gtk::Widget& control) {
  auto* row = Gtk::make_managed<widgets::LabelledControlRow>(label, control, std::string());
  row->set_margin_top(2);
  column_.pack_start(*row, Gtk::PACK_SHRINK);
  return row;
}

// A single hidden row makes the answer false. Each widget's own visible flag is tested, so the
// result doesn't depend on the panel itself being on screen.
bool ChordsTabPanel::frettedRowsShown() const {
  for (auto* w : frettedOnly_) {
    if (!w->get_visible()) return false;
  }
  return true;
}

void ChordsTabPanel::refresh() {
  // The flag stays set until the last control has its value. A return added in between would have
  // to clear it first, or the handlers would go on ignoring the user.
  updating_ = true;
  const auto catalog = widgets::catalogOf(*this);
  const l10n::ChordLibraryMessages texts(*catalog);
  const auto& s = tabSelection(services_).state();
  const auto& p = tabPreferences(services_).state();
  const ChordShapeFilter& f = shapeFilter(services_).state();
  const auto& theme = widgets::themeOf(*this);
  const bool fretted = s.instrument != ChordInstrument::piano;

  heading_.show(s.root, s.quality, s.bassNote);
  std::vector<std::string> noteNames;
  // The chips come from the root and quality, so a slash bass appears in the heading but adds no
  // chip. A note without a name in the chosen notation keeps the name it has.
  for (const std::string& note : chordpro::chordNoteNames(s.root, s.quality)) {
    noteNames.push_back(chordpro::notationNoteName(note, p.chordNotation).value_or(note));
  }
  notes_.setNotes(noteNames, theme.scheme.primary);
  formula_.show(s.quality);

  // The legend: the diagrams' colours of the current brightness (root and bass only with their
  // marks); a tap opens their preferences.
  widgets::deleteChildren(legend_);
  legend_.pack_start(*Gtk::make_managed<widgets::ChordColorPreview>(p.chordTabShowRootBassDiagramColors),
                     Gtk::PACK_SHRINK);
  // The preview is made anew in each refresh, after the constructor's show_all_children has run,
  // so it has to be shown here.
  legend_.show_all();

  setActiveId(instrument_, std::string(chordpro::chordInstrumentName(s.instrument)));
  // The rows weigh the chosen item's text against their room.
  instrumentRow_->setControlText(instrument_.get_active_text().raw());
  // Visibility is set in both directions, so going from the piano back to a fretted instrument
  // brings the rows back.
  for (auto* w : frettedOnly_) w->set_visible(fretted);
  if (fretted) {
    // The tunings depend on the instrument, so the menu is filled again before an item is
    // selected. Emptying it drops the active item and emits a change, which the handler ignores.
    // For the piano the hidden menu is left as it was.
    tuning_.remove_all();
    for (const TuningPreset& t : tuningPresetsFor(s.instrument)) tuning_.append(t.id, tuningDisplayLabel(*catalog, t));
    setActiveId(tuning_, shownTuningId(s.instrument, s.tuningId));
    tuningRow_->setControlText(tuning_.get_active_text().raw());
  }
  const int capo = shownChordDiagramCapo(services_);
  // The song watcher compares against this value, so it has to be stored whenever the shown capo
  // is worked out.
  shownCapo_ = capo;
  capo_.set_value(capo);
  capoValue_.set_text(std::to_string(capo));
  // The label tells where the capo comes from, the song or the slider, and the link button below
  // is visible in the second case.
  capoRow_->label().set_text(std::string(p.chordCapoFollowsSong ? texts.capoFromSongLabel() : texts.chordTabCapoLabel()));
  followSong_->set_visible(!p.chordCapoFollowsSong);
  capoRow_->queue_resize();
  const ScaleRange range = chordGridScaleRange(s.instrument);
  // The range comes before the value because GTK clamps a value to the range in force: with an old
  // maximum of 1.5, a stored 1.8 would be cut to 1.5. Changing the range may itself move the
  // slider and emit a change, which updating_ keeps from being stored for the new instrument.
  size_.set_range(range.min, range.max);
  size_.set_value(clampedChordGridScale(p, s.instrument));
  frameSwitch().set_active(p.chordDiagramShowFrame);
  coloursSwitch().set_active(p.chordTabShowRootBassDiagramColors);
  favouritesSwitch().set_active(f.favouritesOnly);
  noBarreSwitch().set_active(f.noBarre);
  ownSwitch().set_active(f.ownShapesOnly);
  // The level is derived from the stored chord count instead of being read from a level of its
  // own, so the menu follows changes of that count too.
  setActiveId(level_, std::string(core::enumName(chordSelectionLevelOf(p.chordCount))));
  levelRow_->setControlText(level_.get_active_text().raw());
  // The sliders are moved to the filter's own range, so after a drag they show what the filter
  // holds and not where the pointer stopped.
  minFret_.set_value(f.minFret);
  maxFret_.set_value(f.maxFret);
  rangeRow_->label().set_text(texts.chordTabFretRange(f.minFret, f.maxFret));
  // The label's text was changed directly, so the row is asked to lay itself out again.
  rangeRow_->queue_resize();
  updating_ = false;
}

}  // namespace qzv::chords
