// The chord diagram editor.
#include "chords/ui/chord_editor.h"

#include <gtkmm/dialog.h>
#include <gtkmm/image.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <any>

#include "audio/sound_font.h"
#include "chordpro/music/chord_name.h"
#include "chordpro/music/chord_theory.h"
#include "chordpro/music/notes.h"
#include "chords/chord_screen_rules.h"
#include "chords/chords_dao.h"
#include "chords/instrument_presets.h"
#include "chords/ui/chord_library_screen.h"
#include "chords/ui/diagram_views.h"
#include "core/container.h"
#include "core/errors.h"
#include "core/uuid.h"
#include "database/library_database.h"
#include "l10n/messages/chord_editor.h"
#include "l10n/messages/common.h"
#include "l10n/messages/song_settings.h"
#include "settings/chord_selection.h"
#include "settings/preferences_notifier.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/theme_service.h"

namespace qzv::chords {

namespace {

// Upper end of the stepper: at 20 the plus button is disabled. It limits the button and does not
// clamp a value handed to setValue.
constexpr int kMaxBaseFret = 20;

void setIcon(Gtk::Button& button, const char* icon, const std::string& name) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  button.set_image(*image);
  button.set_tooltip_text(name);
  // A button with an icon has no text to read out, so the name serves as tooltip and as accessible
  // name.
  widgets::setAccessible(button, name);
}


// A barre alone already counts as content that can be cleared, while playing needs at least one
// set string; refresh therefore asks hasAnyString for the play button.
bool hasSetStringOrBarre(const ChordDiagramDraft& d) { return d.hasAnyString() || d.barreFret.has_value(); }

}  // namespace

// ---- EditableFretboard

EditableFretboard::EditableFretboard(ChordDiagramDraft draft, std::function<void(ChordDiagramDraft)> onChange,
                                     std::optional<int> rootPitchClass)
    : draft_(std::move(draft)), onChange_(std::move(onChange)), root_(rootPitchClass) {
  // The two gestures below work on the same press. The fretboard does not edit its own draft: a
  // tap or a drag computes a new one and hands it to onChange_, and the owner returns it through
  // setDraft.
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK);
  tap_ = Gtk::GestureMultiPress::create(*this);
  drag_ = Gtk::GestureDrag::create(*this);
  // The tap gesture also sees the release that ends a drag. The drag points decide whose release
  // it is, which is why they have to outlive the end of a long drag.
  tap_->signal_released().connect([this](int, double x, double y) {
    // A drag that moved is a barre, not a tap.
    if (dragStart_ && dragEnd_ && std::hypot(dragEnd_->x - dragStart_->x, dragEnd_->y - dragStart_->y) > 6) return;
    tapAt({x, y});
  });
  drag_->signal_drag_begin().connect([this](double x, double y) {
    const auto hit = hitTest(metrics(), {x, y});
    // A barre can start on a fret only. A press on a marker above a string or outside the diagram
    // clears the points, so its release is handled as a tap.
    if (hit && hit->kind == FretboardHit::Kind::fret) {
      // Both points start equal, so a press without movement has distance 0 and remains a tap.
      dragStart_ = dragEnd_ = FretboardPoint{x, y};
    } else {
      dragStart_.reset();
      dragEnd_.reset();
    }
  });
  drag_->signal_drag_update().connect([this](double dx, double dy) {
    // GTK reports the movement as an offset from the start, whereas the hit test needs a position
    // in the widget.
    if (dragStart_) dragEnd_ = FretboardPoint{dragStart_->x + dx, dragStart_->y + dy};
  });
  drag_->signal_drag_end().connect([this](double, double) {
    const auto start = dragStart_, end = dragEnd_;
    // Must use the same limit as the tap handler, or one release could count as both or as
    // neither. From (40, 80) to (43, 84) is 5 px and a tap; to (46, 88) it is 10 px and a barre.
    // Exactly 6 px is still a tap.
    if (start && end && std::hypot(end->x - start->x, end->y - start->y) > 6) {
      dragBetween(*start, *end);
      // Cleared once the release that ends the drag has been seen.
      Glib::signal_idle().connect_once(sigc::track_obj([this] { dragStart_.reset(), dragEnd_.reset(); }, *this));
    } else {
      // Too short for a barre, so there is nothing to hold back from the tap handler and the
      // points can go at once.
      dragStart_.reset();
      dragEnd_.reset();
    }
  });
  // A cancelled drag lays no barre, and points left behind would make the tap handler swallow a
  // release.
  drag_->signal_cancel().connect([this](GdkEventSequence*) { dragStart_.reset(), dragEnd_.reset(); });
  set_can_focus(true);
}

// Does not call onChange_, so the owner can pass the draft back without starting a loop.
void EditableFretboard::setDraft(ChordDiagramDraft draft) {
  draft_ = std::move(draft);
  queue_draw();
  const auto catalog = widgets::catalogOf(*this);
  // Read as it is saved: an unset string (drawn as a faint open circle) is open, not muted.
  const std::vector<int> frets = draft_.toVoicing({}).frets;
  // The drawing itself cannot be read by assistive technology, so the accessible name spells out
  // the frets and has to be renewed with each draft.
  widgets::setAccessible(*this,
                         voicingSpokenFrets(frets, draft_.baseFret, l10n::ChordEditorMessages(*catalog).diagramBaseFret()),
                         ATK_ROLE_CANVAS);
}

FretboardMetrics EditableFretboard::metrics() const {
  // Computed anew for each use, since both the allocated size and the number of strings can change
  // between two events.
  return editableFretboardMetrics(get_allocated_width(), get_allocated_height(), static_cast<int>(draft_.frets.size()));
}

void EditableFretboard::tapAt(FretboardPoint point) {
  const auto hit = hitTest(metrics(), point);
  // A tap beside the strings leaves the draft alone and reports no change.
  if (!hit) return;
  // A marker switches the string between open and muted; a tap on the board puts the string on the
  // row that was hit.
  onChange_(hit->kind == FretboardHit::Kind::marker ? toggleOpenMuted(draft_, hit->string)
                                                    : setStringFret(draft_, hit->string, hit->row));
}

void EditableFretboard::dragBetween(FretboardPoint start, FretboardPoint end) {
  // barreFromDrag may find no barre between the two points, in which case the drag has no effect.
  if (const auto barre = barreFromDrag(metrics(), start, end)) onChange_(layBarre(draft_, barre->strings, barre->row));
}

bool EditableFretboard::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto& theme = widgets::themeOf(*this);
  FretboardDiagramPainter p;
  // An unset string goes to the painter as -2, which keeps it apart from a string that was
  // explicitly set. The accessible name and the saved shape treat it as open instead.
  for (const auto& f : draft_.frets) p.frets.push_back(f.value_or(-2));
  p.fingers = draft_.fingers;
  p.baseFret = draft_.baseFret;
  p.barreStrings = draft_.barreStrings;
  p.barreFret = draft_.barreFret;
  p.defaultBarreFinger = 1;
  p.colorScheme = theme.scheme;
  p.primaryColor = theme.scheme.primary;
  p.lineColor = theme.scheme.dark ? 0xFFFFFFFF : 0xDD000000;
  p.showFingerNumbers = true;
  p.showNoteNames = true;
  applyTuning(p, draft_.tuningId);
  // Derived from the chord name when the editor was built and not changed by edits; without a
  // value the painter gets no root.
  p.rootPitchClass = root_;
  p.fretCount = 5;
  p.markRootAndBass = true;
  p.paint(cr->cobj(), get_allocated_width(), get_allocated_height());
  return true;
}

// ---- BaseFretStepper

BaseFretStepper::BaseFretStepper(std::function<void(int)> onStep) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6) {
  const auto catalog = widgets::catalogOf(*this);
  const std::string label(l10n::ChordEditorMessages(*catalog).diagramBaseFret());
  minus_.set_label("\u2212");
  plus_.set_label("+");
  widgets::setAccessible(minus_, label + " \u2212");
  widgets::setAccessible(plus_, label + " +");
  // The stepper reports a direction and keeps no number. The owner computes the new base fret and
  // sends it back through setValue, so the display cannot run ahead of the draft.
  minus_.signal_clicked().connect([onStep] { onStep(-1); });
  plus_.signal_clicked().connect([onStep] { onStep(1); });
  set_halign(Gtk::ALIGN_CENTER);
  pack_start(minus_, Gtk::PACK_SHRINK);
  pack_start(value_, Gtk::PACK_SHRINK);
  pack_start(plus_, Gtk::PACK_SHRINK);
  // A starting value that gives the label a text and the buttons their state until the editor sets
  // its draft.
  setValue(1);
}

void BaseFretStepper::setValue(int value) {
  const auto catalog = widgets::catalogOf(*this);
  value_.set_text(std::string(l10n::ChordEditorMessages(*catalog).diagramBaseFret()) + ": " + std::to_string(value));
  // With value 1 only plus can be used, with 20 only minus, and in between both.
  minus_.set_sensitive(value > 1);
  plus_.set_sensitive(value < kMaxBaseFret);
}

// ---- FingerSelector

FingerSelector::FingerSelector(std::function<void(std::optional<int>)> onChoose)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 2) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::ChordEditorMessages texts(*catalog);
  auto* label = Gtk::make_managed<Gtk::Label>(std::string(texts.diagramFinger()) + ":");
  label->set_margin_end(6);
  pack_start(*label, Gtk::PACK_SHRINK);
  // Chip 0 stands for the automatic finger, chips 1 to 4 for the fingers with those numbers.
  for (int i = 0; i < 5; ++i) {
    Gtk::ToggleButton& chip = chips_[static_cast<std::size_t>(i)];
    const std::string text = i == 0 ? std::string(texts.diagramFingerAuto()) : std::to_string(i);
    chip.set_label(text);
    chip.set_relief(Gtk::RELIEF_NONE);
    widgets::setAccessible(chip, std::string(texts.diagramFinger()) + " " + text);
    // A click on the chip that is already active switches it off and still reports its number. The
    // owner's answer through setSelected then brings the chips back in line with the draft.
    chip.signal_toggled().connect([this, i, onChoose] {
      // setSelected changes several chips, and each change fires this signal. Without the guard a
      // single choice would call onChoose again for the chip being switched off.
      if (updating_) return;
      onChoose(i == 0 ? std::nullopt : std::optional<int>(i));
    });
    pack_start(chip, Gtk::PACK_SHRINK);
  }
  set_halign(Gtk::ALIGN_CENTER);
  // The guard in setSelected keeps this first selection from reaching onChoose, which matters
  // because the owner may still be under construction at this point.
  setSelected(std::nullopt);
}

void FingerSelector::setSelected(std::optional<int> finger) {
  updating_ = true;
  // An empty finger selects chip 0. With finger 3 chip 3 becomes active and the others inactive; a
  // number outside 0 to 4 would leave no chip active.
  for (int i = 0; i < 5; ++i) chips_[static_cast<std::size_t>(i)].set_active(finger.value_or(0) == i);
  updating_ = false;
}

// ---- ChordDiagramEditor

ChordDiagramEditor::ChordDiagramEditor(core::Container& services, ChordDiagramDraft opened,
                                       std::function<void(std::optional<std::string>)> close, bool asPage)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      services_(services),
      opened_(opened),
      draft_(std::move(opened)),
      close_fn_(std::move(close)),
      saveState_(std::make_shared<ChordEditorSaveNotifier>(ChordEditorSaveState{})),
      shown_(std::make_shared<bool>(true)),
      fretboard_(draft_, [this](ChordDiagramDraft d) { setDraft(std::move(d)); }, chordRootPitchClass(draft_.chordName)),
      stepper_([this](int step) { setDraft(draft_.stepBaseFret(step)); }),
      fingers_([this](std::optional<int> f) { setDraft(draft_.selectFinger(f)); }) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::ChordEditorMessages texts(*catalog);
  const l10n::CommonMessages common(*catalog);
  // Read once when the editor is built, so the title keeps its notation while the editor is open.
  // The draft keeps the chord name as it was passed in.
  const auto notation = services_.get<settings::PreferencesNotifier>().state().chordNotation;
  const std::string chord = chordpro::formatChordForNotation(draft_.chordName, notation);
  title_ = draft_.mode == ChordEditMode::create ? texts.newChordDiagram(chord)
           : draft_.mode == ChordEditMode::copy ? texts.duplicateChordDiagram(chord)
                                                : texts.editChordDiagram(chord);

  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  content->set_border_width(12);
  auto* instrumentLine = Gtk::make_managed<Gtk::Label>(
      instrumentKindLabel(*catalog, draft_.instrument) + " \u00B7 " +
      tuningDisplayLabel(*catalog, chordpro::findTuning(draft_.tuningId)));
  content->pack_start(*instrumentLine, Gtk::PACK_SHRINK);
  fretboard_.set_size_request(272, 320);  // aspect 0.85
  fretboard_.set_halign(Gtk::ALIGN_CENTER);
  content->pack_start(fretboard_, Gtk::PACK_SHRINK);
  stepper_.set_margin_top(6);
  content->pack_start(stepper_, Gtk::PACK_SHRINK);
  fingers_.set_margin_top(6);
  content->pack_start(fingers_, Gtk::PACK_SHRINK);
  const l10n::SongSettingsMessages hints(*catalog);
  for (std::string_view hint : {hints.tapFretHint(), hints.dragForBarreHint()}) {
    auto* line = Gtk::make_managed<Gtk::Label>();
    line->set_markup("<span size=\"" + std::to_string(11 * PANGO_SCALE) + "\" alpha=\"70%\">" +
                     Glib::Markup::escape_text(std::string(hint)) + "</span>");
    line->set_line_wrap(true);
    // A wrapping label would otherwise ask for the width of its whole text on one line and stretch
    // the dialog.
    line->set_max_width_chars(44);
    line->set_justify(Gtk::JUSTIFY_CENTER);
    line->set_margin_top(4);
    content->pack_start(*line, Gtk::PACK_SHRINK);
  }
  auto* tools = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  tools->set_halign(Gtk::ALIGN_CENTER);
  tools->set_margin_top(2);
  setIcon(clear_, "edit-clear-symbolic", std::string(texts.clearDiagram()));
  setIcon(play_, "audio-volume-high-symbolic", std::string(texts.playChord()));
  clear_.set_relief(Gtk::RELIEF_NONE);
  play_.set_relief(Gtk::RELIEF_NONE);
  // The draft functions return a new draft instead of changing the current one, and setDraft then
  // brings all controls up to date. Handlers should follow this path rather than write to draft_.
  clear_.signal_clicked().connect([this] { setDraft(draft_.clear()); });
  play_.signal_clicked().connect([this] {
    // Goes through the same conversion as the fretboard's spoken text, so unset strings sound as
    // open ones. The id is just a placeholder for a voicing that is not stored here.
    const ChordVoicing preview = draft_.toVoicing("preview");
    auto player = services_.getShared<audio::ChordPreviewPlayer>();
    lifetime_.spawn(player->playChordPreview(preview.frets, preview.baseFret, draft_.tuningId), "play drawn chord");
  });
  tools->pack_start(clear_, Gtk::PACK_SHRINK);
  tools->pack_start(play_, Gtk::PACK_SHRINK);
  content->pack_start(*tools, Gtk::PACK_SHRINK);
  message_.get_style_context()->add_class("error");
  message_.set_line_wrap(true);
  message_.set_margin_top(4);
  // Keeps show_all_children, called here and again for the dialog, from revealing an empty error
  // line. refresh alone decides whether it is visible.
  message_.set_no_show_all(true);
  content->pack_start(message_, Gtk::PACK_SHRINK);

  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  // Without horizontal scrolling the content must get its full width; the height may shrink and
  // scroll.
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // Passes the height of the content on to the window, so the dialog opens tall enough instead of
  // at the small minimum of a scroller.
  scroll->set_propagate_natural_height(true);
  scroll->add(*content);

  reset_.set_label(std::string(common.resetAction()));
  cancel_.set_label(std::string(common.cancelAction()));
  save_.set_label(std::string(common.saveAction()));
  save_.get_style_context()->add_class("suggested-action");
  // opened_ is the draft the editor started with and is not touched by edits, so this undoes all
  // of them at once.
  reset_.signal_clicked().connect([this] { setDraft(opened_); });
  // An empty id tells the caller that nothing was saved; the close button reports the same.
  cancel_.signal_clicked().connect([this] { close_fn_(std::nullopt); });
  save_.signal_clicked().connect([this] { save(); });
  setIcon(close_, "window-close-symbolic", std::string(common.closeAction()));
  close_.set_relief(Gtk::RELIEF_NONE);
  close_.signal_clicked().connect([this] { close_fn_(std::nullopt); });
  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  actions->set_border_width(8);
  if (asPage) {
    // A page: a top bar with the close button and the title, the actions spread along the bottom.
    auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    bar->set_border_width(4);
    bar->pack_start(close_, Gtk::PACK_SHRINK);
    auto* title = Gtk::make_managed<Gtk::Label>();
    widgets::setBoldText(*title, title_);
    bar->pack_start(*title, Gtk::PACK_SHRINK);
    pack_start(*bar, Gtk::PACK_SHRINK);
    // Gives the three buttons equal shares of the width of the page.
    actions->set_homogeneous(true);
    actions->pack_start(reset_);
    actions->pack_start(cancel_);
    actions->pack_start(save_);
  } else {
    // The dialog needs no bar of its own, since openChordEditor puts title() into the title of the
    // window.
    scroll->set_size_request(360, -1);
    actions->set_halign(Gtk::ALIGN_END);
    actions->pack_start(reset_, Gtk::PACK_SHRINK);
    actions->pack_start(cancel_, Gtk::PACK_SHRINK);
    actions->pack_start(save_, Gtk::PACK_SHRINK);
  }
  pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  // The actions stay outside the scroller and so remain visible when the content is taller than
  // the window.
  pack_end(*actions, Gtk::PACK_SHRINK);
  watch_ = saveState_->watch([this](const ChordEditorSaveState&) { refresh(); });
  show_all_children();
  // The child widgets were built with starting values. This passes the draft to the stepper, the
  // finger chips and the accessible name through the same path as a later edit.
  setDraft(draft_);
}

// A running save holds its own copy of the pointer to this flag. Setting it to false tells that
// save that the editor must no longer be called.
ChordDiagramEditor::~ChordDiagramEditor() {
  *shown_ = false;
  // The save shares saveState_ and can publish a result after the editor is gone, so the watch has
  // to end here or refresh would run on a destroyed object.
  watch_.disconnect();
}

// All edits come through here: taps, barres, base fret, finger, clear and reset. It replaces the
// draft first and then updates the children from it.
void ChordDiagramEditor::setDraft(ChordDiagramDraft draft) {
  draft_ = std::move(draft);
  // An edit removes the error of the last attempt but keeps busy, because a save that is still
  // running must go on blocking a second one.
  saveState_->set(ChordEditorSaveState{saveState_->state().busy, std::nullopt});
  fretboard_.setDraft(draft_);
  stepper_.setValue(draft_.baseFret);
  fingers_.setSelected(draft_.selectedFinger);
  // The buttons depend on the draft as well as on the save state, so the watch on the save state
  // alone would not be enough.
  refresh();
}

void ChordDiagramEditor::refresh() {
  const ChordEditorSaveState& s = saveState_->state();
  clear_.set_sensitive(hasSetStringOrBarre(draft_));
  play_.set_sensitive(draft_.hasAnyString());
  // Reset, cancel, close and save wait for a running save, while clear and play depend on the
  // draft alone.
  reset_.set_sensitive(!s.busy && hasSetStringOrBarre(draft_));
  cancel_.set_sensitive(!s.busy);
  close_.set_sensitive(!s.busy);
  save_.set_sensitive(!s.busy);
  message_.set_text(s.error.value_or(""));
  // Hidden without an error, so that the empty line takes no space below the tools.
  message_.set_visible(s.error.has_value());
}

void ChordDiagramEditor::save() {
  // Covers calls that do not come from the button, which is already disabled while a save is
  // running.
  if (saveState_->state().busy) return;
  // The save talks to the editor through this panel. Both callbacks hold shown_ by value, and the
  // second checks it before it touches this, so a save that finishes late skips the closing.
  ChordEditorPanel panel{saveState_, [shown = shown_] { return *shown; },
                         [this, shown = shown_](std::string id) {
                           if (*shown) close_fn_(std::move(id));
                         },
                         widgets::catalogOf(*this)};
  // Runs as a chain of its own: a save is not cut short when the editor closes.
  core::spawn(saveCustomFingering(ChordsDao(services_.get<database::LibraryDatabase>()), draft_,
                                  std::move(panel)),
              "save custom fingering", "chord");
}

// ---- opening

core::Task<std::optional<std::string>> openChordEditor(core::Container& services, Gtk::Widget& context,
                                                       ChordDiagramDraft draft) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  // Without a navigator there would be no route to wait for, so the call fails here instead of
  // returning an empty id that looks like a cancelled edit.
  if (!navigator) throw core::StateError("no navigator to show the chord editor in");
  const auto* window = dynamic_cast<Gtk::Window*>(context.get_toplevel());
  // If the toplevel is not a window there is no width to judge by, and the editor opens as a
  // dialog.
  const bool page = window && chordEditorAsPage(window->get_allocated_width());
  // The close function is needed to build the editor, but it must know the widget that is shown,
  // which does not exist yet. The shared holder solves this: it starts as null and is filled in
  // before the route is pushed.
  auto holder = std::make_shared<Gtk::Widget*>(nullptr);
  const auto close = [holder](std::optional<std::string> id) {
    // Does nothing while no widget is set or while the widget belongs to no route, so an early
    // call is ignored.
    if (*holder && widgets::Navigator::routeOf(**holder)) {
      // The id travels as a std::string inside std::any, and an empty any means cancelled. The
      // cast at the end of this function asks for exactly that type; another string type would be
      // read as a cancel.
      widgets::popRouteSafely(**holder, id ? std::any(*id) : std::any());
    }
  };
  widgets::Route* route = nullptr;
  if (page) {
    // The pointer has to be stored before the editor is moved into the navigator, because
    // afterwards the unique_ptr is empty.
    auto editor = std::make_unique<ChordDiagramEditor>(services, std::move(draft), close, true);
    *holder = editor.get();
    route = &navigator->pushPage(std::move(editor));
  } else {
    // Here the dialog owns the editor, and the holder gets the dialog, since that is the widget
    // the route belongs to.
    auto* editor = Gtk::make_managed<ChordDiagramEditor>(services, std::move(draft), close, false);
    auto dialog = std::make_unique<Gtk::Dialog>();
    dialog->get_style_context()->add_class("qzv-dialog");
    dialog->set_title(editor->title());
    dialog->set_resizable(false);
    dialog->get_content_area()->pack_start(*editor, Gtk::PACK_EXPAND_WIDGET);
    widgets::setAccessible(*dialog, editor->title());
    dialog->show_all_children();
    *holder = dialog.get();
    route = &navigator->pushDialog(std::move(dialog));
  }
  // Taken before the wait, and route is not used again afterwards, as the route may be gone once
  // it has been popped.
  auto result = route->result();
  const std::any answer = co_await std::move(result);
  // The pointer form of any_cast gives null for an empty or different value instead of throwing,
  // so a route closed without an id leads to the empty result below.
  if (const auto* id = std::any_cast<std::string>(&answer)) co_return *id;
  co_return std::nullopt;
}

core::Task<std::optional<std::string>> openNewFingeringFromChordsTab(core::Container& c, Gtk::Widget& context) {
  // Copied rather than referenced, so a selection that changes during the waits below cannot mix
  // two chords in one draft.
  const settings::ChordSelection selection = c.get<settings::ChordSelectionNotifier>().state();
  const int capo = shownChordDiagramCapo(c);
  // The new shape is stored for the chord as shifted by the capo, so record and name both have to
  // use this root and not the selected one.
  const std::string root = chordpro::shiftRootNote(selection.root, capo);
  const ChordRecord record =
      co_await ChordsDao(c.get<database::LibraryDatabase>()).ensureChordRecord(selection.quality, root);
  auto draft = ChordDiagramDraft::blank(record.id, chordpro::chordSuffixForQuality(root, selection.quality),
                                        selection.instrument, selection.tuningId);
  co_return co_await openChordEditor(c, context, std::move(draft));
}

core::Task<std::optional<std::string>> openShapeInEditor(core::Container& c, Gtk::Widget& context, ChordVoicing voicing,
                                                         bool edit) {
  const settings::ChordSelection selection = c.get<settings::ChordSelectionNotifier>().state();
  const std::string name = chordpro::chordSuffixForQuality(selection.root, selection.quality);
  // Starts from an existing shape, so no chord record is looked up first. The flag decides between
  // changing that shape and drawing a copy of it.
  co_return co_await openChordEditor(
      c, context, ChordDiagramDraft::fromVoicing(name, voicing, edit ? ChordEditMode::edit : ChordEditMode::copy));
}

core::Task<std::optional<std::string>> openChordEditorForSongChord(core::Container& c, Gtk::Widget& context,
                                                                   SongChordEditorRequest request) {
  const auto chord = chordpro::normalizeChordQuality(request.chordSymbol);
  const ChordInstrument instrument = instrumentFromStoredName(request.instrumentName);
  // A symbol that cannot be read as a chord, or the piano, which has no fretboard, opens nothing.
  // The caller sees the same empty result as after a cancel.
  if (!chord || instrument == ChordInstrument::piano) co_return std::nullopt;
  const std::string root = chordpro::shiftRootNote(chord->root, request.capo);
  const std::string name = chordpro::chordSuffixForQuality(root, chord->quality);
  // Both conditions are needed: a request to edit or copy that brings no source shape falls
  // through to a blank diagram.
  if (request.mode != ChordEditMode::create && request.source) {
    co_return co_await openChordEditor(c, context, ChordDiagramDraft::fromVoicing(name, *request.source, request.mode));
  }
  // Reached when a new shape is drawn. The record is found under the shifted root, the same one
  // that went into the name.
  const ChordRecord record = co_await ChordsDao(c.get<database::LibraryDatabase>()).ensureChordRecord(chord->quality, root);
  co_return co_await openChordEditor(c, context, ChordDiagramDraft::blank(record.id, name, instrument, request.tuningId));
}

}  // namespace qzv::chords
