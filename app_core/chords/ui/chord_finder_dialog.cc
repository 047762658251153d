// The chord finder dialog.
#include "chords/ui/chord_finder_dialog.h"

#include <gtkmm/dialog.h>
#include <gtkmm/gesturelongpress.h>
#include <gtkmm/image.h>
#include <gtkmm/scrolledwindow.h>

#include <any>

#include "chordpro/music/notes.h"
#include "chords/instrument_presets.h"
#include "chords/ui/chord_editor.h"
#include "core/container.h"
#include "core/errors.h"
#include "l10n/messages/chord_theory.h"
#include "l10n/messages/common.h"
#include "settings/chord_selection.h"
#include "settings/preferences_notifier.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"

namespace qzv::chords {

namespace {

// Turns notes picked on a fretboard or on twelve piano chips into a list of matching chords, and
// makes the chosen one the current chord selection. Input handlers build a new ChordFinderState
// and hand it to setState, which stores it and calls refresh; refresh then brings the controls and
// the match list in line with that state. showChordFinder hosts the view in a dialog on the
// navigator and completes when its route does, while ChordFinderButton opens it for the instrument
// and tuning selected at that moment.
Gtk::Label* smallLine(const std::string& text, int points) {
  auto* label = Gtk::make_managed<Gtk::Label>();
  // Pango sizes count in 1/1024 of a point, so 11 points become 11264. The text is escaped because
  // a stray & or < would break the markup.
  label->set_markup("<span size=\"" + std::to_string(points * PANGO_SCALE) + "\" alpha=\"70%\">" +
                    Glib::Markup::escape_text(text) + "</span>");
  label->set_line_wrap(true);
  label->set_max_width_chars(46);
  label->set_xalign(0);
  return label;
}

}  // namespace

// Builds one of two inputs: chips with a bass hint for the piano, a fretboard with a stepper
// otherwise. refresh therefore tests fretboard_ and stepper_ before using them, and runs last here
// because it gives the chips their labels and fills the first match list.
ChordFinderView::ChordFinderView(core::Container& services, ChordInstrument instrument, std::string tuningId,
                                 std::function<void()> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8),
      services_(services),
      state_(ChordFinderState::open(instrument, std::move(tuningId))),
      closeFn_(std::move(close)) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::ChordTheoryMessages texts(*catalog);
  const bool piano = instrument == ChordInstrument::piano;
  set_border_width(12);
  set_size_request(360, -1);
  pack_start(*smallLine(std::string(piano ? texts.chordFinderPianoHint() : texts.chordFinderFretboardHint()), 11),
             Gtk::PACK_SHRINK);
  if (piano) {
    auto* chips = Gtk::make_managed<Gtk::FlowBox>();
    chips->set_selection_mode(Gtk::SELECTION_NONE);
    chips->set_column_spacing(5);
    chips->set_row_spacing(5);
    chips->set_max_children_per_line(6);
    for (int pc = 0; pc < 12; ++pc) {
      Gtk::ToggleButton& chip = notes_[static_cast<std::size_t>(pc)];
      chip.signal_toggled().connect([this, pc] {
        // refresh calls set_active, which fires this signal as well; without the check, showing a
        // state would toggle the note again and re-enter setState.
        if (!updating_) setState(state_.togglePitchClass(pc));
      });
      auto press = Gtk::GestureLongPress::create(chip);
      press->signal_pressed().connect([this, pc](double, double) { longPressNote(pc); });
      // In GTK 3 a widget does not keep its gestures alive, so the view holds the reference;
      // otherwise the long press would stop working once `press` goes out of scope.
      gestures_.push_back(press);
      chips->add(chip);
    }
    pack_start(*chips, Gtk::PACK_SHRINK);
    bassHint_.set_text(std::string(texts.chordFinderBassHint()));
    // Keeps show_all calls from revealing the hint; refresh alone decides its visibility. The same
    // goes for empty_ below.
    bassHint_.set_no_show_all(true);
    bassHint_.set_line_wrap(true);
    pack_start(bassHint_, Gtk::PACK_SHRINK);
  } else {
    // The fretboard reports a whole new draft. It replaces the draft in a copy of the state, so
    // the other fields carry over.
    fretboard_ = Gtk::make_managed<EditableFretboard>(state_.draft, [this](ChordDiagramDraft d) {
      ChordFinderState next = state_;
      next.draft = std::move(d);
      setState(std::move(next));
    });
    fretboard_->set_size_request(220, 250);
    fretboard_->set_halign(Gtk::ALIGN_CENTER);
    pack_start(*fretboard_, Gtk::PACK_SHRINK);
    // The stepper reports only a step; stepBaseFret works out the new base fret and keeps it in
    // range, and refresh writes the result back to the stepper.
    stepper_ = Gtk::make_managed<BaseFretStepper>([this](int step) {
      ChordFinderState next = state_;
      next.draft = state_.draft.stepBaseFret(step);
      setState(std::move(next));
    });
    pack_start(*stepper_, Gtk::PACK_SHRINK);
  }
  auto* heading = Gtk::make_managed<Gtk::Label>();
  widgets::setBoldText(*heading, std::string(texts.chordFinderMatches()));
  heading->set_xalign(0);
  pack_start(*heading, Gtk::PACK_SHRINK);
  auto* area = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  empty_.set_text(std::string(texts.chordFinderNeedMoreNotes()));
  empty_.set_xalign(0);
  empty_.set_no_show_all(true);
  area->pack_start(empty_, Gtk::PACK_SHRINK);
  matches_.set_selection_mode(Gtk::SELECTION_NONE);
  matches_.set_column_spacing(6);
  matches_.set_row_spacing(6);
  area->pack_start(matches_, Gtk::PACK_SHRINK);
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // Reserves a fixed height for the matches, so a long list scrolls instead of stretching the
  // dialog.
  scroll->set_size_request(-1, 132);
  scroll->add(*area);
  pack_start(*scroll, Gtk::PACK_SHRINK);

  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  actions->set_halign(Gtk::ALIGN_END);
  clear_.set_label(std::string(texts.chordFinderClear()));
  close_.set_label(std::string(l10n::CommonMessages(*catalog).closeAction()));
  clear_.signal_clicked().connect([this] { setState(state_.cleared()); });
  close_.signal_clicked().connect([this] { closeFn_(); });
  actions->pack_start(clear_, Gtk::PACK_SHRINK);
  actions->pack_start(close_, Gtk::PACK_SHRINK);
  pack_end(*actions, Gtk::PACK_SHRINK);
  show_all_children();
  refresh();
}

ChordFinderView::~ChordFinderView() = default;

// The one way to change state_ after construction; assigning it directly would leave the controls
// and matches showing the old notes.
void ChordFinderView::setState(ChordFinderState state) {
  state_ = std::move(state);
  refresh();
}

void ChordFinderView::longPressNote(int pitchClass) { setState(state_.toggleBass(pitchClass)); }

// Returns the match buttons in display order, best read afresh after each change because refresh
// deletes them and makes new ones. FlowBox wraps each added widget in a FlowBoxChild, hence the
// extra step down. The const_cast is there because a const container gives only const children.
std::vector<Gtk::Button*> ChordFinderView::matchChips() const {
  std::vector<Gtk::Button*> out;
  for (auto* child : const_cast<Gtk::FlowBox&>(matches_).get_children()) {
    if (auto* box = dynamic_cast<Gtk::FlowBoxChild*>(child)) {
      if (auto* chip = dynamic_cast<Gtk::Button*>(box->get_child())) out.push_back(chip);
    }
  }
  return out;
}

void ChordFinderView::refresh() {
  // Stays set until the end, so that no set_active below is taken for a user's toggle.
  updating_ = true;
  const auto n = services_.get<settings::PreferencesNotifier>().state().chordNotation;
  if (fretboard_) fretboard_->setDraft(state_.draft);
  if (stepper_) stepper_->setValue(state_.draft.baseFret);
  if (state_.draft.instrument == ChordInstrument::piano) {
    for (int pc = 0; pc < 12; ++pc) {
      Gtk::ToggleButton& chip = notes_[static_cast<std::size_t>(pc)];
      // Falls back to the sharp name when the chosen notation has no name for the note.
      const std::string name = chordpro::notationNoteName(sharpNoteName(pc), n).value_or(sharpNoteName(pc));
      // The bass chip gets a note sign after its name. With no bass chosen the empty optional
      // equals no pitch class, so no chip is marked.
      const std::string label = name + (state_.bassPitchClass == pc ? " \u266A" : "");
      chip.set_label(label);
      widgets::setAccessible(chip, label);
      chip.set_active(state_.pickedPitchClasses.contains(pc));
    }
    bassHint_.set_visible(!state_.pickedPitchClasses.empty());
  }
  // The old chips go before new ones are added; otherwise each change would append another set of
  // matches.
  widgets::deleteChildren(matches_);
  const FinderNotes notes = chordFinderNotes(state_);
  const std::vector<ChordMatch> found = findChordMatches(notes.notes, notes.bass);
  empty_.set_visible(found.empty());
  for (const ChordMatch& m : found) {
    const std::string label = chordpro::formatChordForNotation(slashChordName(m), n);
    auto* chip = Gtk::make_managed<Gtk::Button>();
    auto* text = Gtk::make_managed<Gtk::Label>();
    // Exact matches are bold and get the suggested-action style below; the others have medium
    // weight. The label is set as markup and therefore escaped.
    text->set_markup("<span size=\"" + std::to_string(13 * PANGO_SCALE) + "\" weight=\"" +
                     (m.kind == ChordMatchKind::exact ? "bold" : "500") + "\">" + Glib::Markup::escape_text(label) +
                     "</span>");
    chip->add(*text);
    chip->set_relief(Gtk::RELIEF_NONE);
    if (m.kind == ChordMatchKind::exact) chip->get_style_context()->add_class("suggested-action");
    widgets::setAccessible(*chip, label);
    // The match is captured by copy because `found` ends with this call, long before a click.
    chip->signal_clicked().connect([this, m] {
      auto& selection = services_.get<settings::ChordSelectionNotifier>();
      // Started with core::spawn and not tied to the view, since the next line closes the dialog
      // that holds it. The original root, quality and bass names are passed, not the label, which
      // is in the user's notation.
      core::spawn(selection.setSlashBassNotePreference(m.rootName, m.quality, m.bassName), "choose found chord", "chord");
      closeFn_();
    });
    matches_.add(*chip);
  }
  matches_.show_all();
  updating_ = false;
}

core::Task<void> showChordFinder(core::Container& services, Gtk::Widget& context, ChordInstrument instrument,
                                 std::string tuningId) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) throw core::StateError("no navigator to show the chord finder in");
  // The view needs its close callback before the dialog exists, so both share this slot, filled
  // once the dialog is made. Until then, or when the dialog has no route, closing does nothing.
  auto raw = std::make_shared<Gtk::Dialog*>(nullptr);
  auto* view = Gtk::make_managed<ChordFinderView>(services, instrument, std::move(tuningId), [raw] {
    if (*raw && widgets::Navigator::routeOf(**raw)) widgets::popRouteSafely(**raw);
  });
  const std::string title(l10n::ChordTheoryMessages(*widgets::catalogOf(context)).chordFinderTitle());
  auto dialog = std::make_unique<Gtk::Dialog>();
  dialog->get_style_context()->add_class("qzv-dialog");
  dialog->set_title(title);
  dialog->set_resizable(false);
  dialog->get_content_area()->pack_start(*view, Gtk::PACK_EXPAND_WIDGET);
  widgets::setAccessible(*dialog, title);
  dialog->show_all_children();
  *raw = dialog.get();
  // Ownership of the dialog moves to the navigator here, and the managed view goes with its
  // dialog.
  widgets::Route& route = navigator->pushDialog(std::move(dialog));
  auto result = route.result();
  // Waits only for the dialog to end; the chosen chord travels through ChordSelectionNotifier, not
  // through this result.
  co_await std::move(result);
}

ChordFinderButton::ChordFinderButton(core::Container& services) : services_(services) {
  const std::string label(l10n::ChordTheoryMessages(*widgets::catalogOf(*this)).chordFinderFindChord());
  set_label(label);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("edit-find-symbolic", Gtk::ICON_SIZE_BUTTON);
  icon->set_pixel_size(18);
  set_image(*icon);
  // Without this, GTK's settings may hide the icon of a button that also has a label.
  set_always_show_image(true);
  set_relief(Gtk::RELIEF_NONE);
  widgets::setAccessible(*this, label);
  signal_clicked().connect([this] {
    // Read at each click, so the finder opens for the current instrument and tuning, not those
    // from when the button was made.
    const auto& s = services_.get<settings::ChordSelectionNotifier>().state();
    // The task holds a reference to this button as its context, so it is started through the
    // button's own lifetime_.
    lifetime_.spawn(showChordFinder(services_, *this, s.instrument, s.tuningId), "open chord finder");
  });
}

}  // namespace qzv::chords
