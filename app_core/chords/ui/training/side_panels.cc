// The chords tab's side column.
#include "chords/ui/training/side_panels.h"

#include <gtkmm/image.h>
#include <gtkmm/separator.h>

#include "chordpro/music/chord_theory.h"
#include "chordpro/music/notes.h"
#include "chords/ui/diagram_views.h"
#include "chords/ui/training/flashcards_dialog.h"
#include "chords/ui/training/progression_builder_dialog.h"
#include "core/container.h"
#include "l10n/messages/chord_theory.h"
#include "l10n/messages/chord_training.h"
#include "settings/chord_selection.h"
#include "settings/persisted_flag.h"
#include "settings/preferences_notifier.h"
#include "widgets/drag_payloads.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/theme_service.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/controls.h"

namespace qzv::chords {

namespace {

// Builds the chords tab's side column around one shared value, the selected chord held by the
// selection notifier. The two chord panels compute their chords from it with the music library and
// hand them as items to a chip wrap, which draws the tiles. A tap on a tile writes a new selection
// back to the notifier, and its watchers then rebuild the panels and the chips. A panel whose
// computation returns no chords hides itself. The training buttons at the bottom depend on two
// persisted flags, not on the chord.
settings::ChordSelectionNotifier& trainingSelection(core::Container& c) { return c.get<settings::ChordSelectionNotifier>(); }
settings::PreferencesNotifier& trainingPreferences(core::Container& c) { return c.get<settings::PreferencesNotifier>(); }
settings::PersistedFlag& flag(core::Container& c, const char* key) { return c.get<settings::PersistedFlags>().flag(key); }

void setHeading(Gtk::Label& label, const std::string& text) {
  // Translated text goes into Pango markup, so it is escaped first: a bare "&" or "<" would make
  // the markup invalid. The accessible name below takes the plain text, since it is not parsed as
  // markup.
  label.set_markup("<span weight=\"600\">" + Glib::Markup::escape_text(text) + "</span>");
  label.set_halign(Gtk::ALIGN_START);
  widgets::setAccessible(label, text, ATK_ROLE_HEADING);
}

// A help entry: an information icon and a title that open a 12-point text.
Gtk::Widget* helpEntry(const std::string& title, const std::string& text) {
  auto* section = Gtk::make_managed<widgets::CollapsibleSection>(title);
  auto* body = Gtk::make_managed<Gtk::Label>();
  // Pango's numeric size attribute counts in 1024ths of a point, so 12 points are written as 12 *
  // 1024 = 12288.
  body->set_markup("<span size=\"" + std::to_string(12 * PANGO_SCALE) + "\">" + Glib::Markup::escape_text(text) +
                   "</span>");
  // It wraps at the panel's width: asking for 40 characters, an opened help widened the panel
  // and took a column from the chord grid beside it.
  body->set_line_wrap(true);
  body->set_max_width_chars(16);
  body->set_xalign(0);
  section->body().pack_start(*body, Gtk::PACK_SHRINK);
  widgets::setAccessible(*section, title);
  return section;
}

// A panel with nothing to show takes no room; shown again, its parts show with it.
void showWhen(Gtk::Widget& panel, bool shown) {
  // This flag must be cleared before the next line, because show_all() does nothing on a widget
  // that has it set. While the panel is hidden, the flag also keeps a show_all() on the window or
  // the column from bringing the empty panel back.
  panel.set_no_show_all(!shown);
  if (shown && !panel.get_visible()) panel.show_all();
  if (!shown) panel.hide();
}

// Returns a new separator on each call, because a GTK widget can sit in only one parent. It is
// managed, so the box it is packed into owns it.
Gtk::Widget* divider() {
  auto* line = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
  line->set_margin_top(12);
  line->set_margin_bottom(12);
  line->set_opacity(0.6);
  return line;
}

std::string substitutionReasonLabel(const l10n::ChordTheoryMessages& t, chordpro::SubstitutionReason reason) {
  using R = chordpro::SubstitutionReason;
  // The switch has no default, so a compiler with switch warnings on can point out a newly added
  // reason. Such a reason would fall through to the empty string below, which gives a tile without
  // a caption.
  switch (reason) {
    case R::relativeMinor: return std::string(t.chordTheoryReasonRelativeMinor());
    case R::relativeMajor: return std::string(t.chordTheoryReasonRelativeMajor());
    case R::parallelMinor: return std::string(t.chordTheoryReasonParallelMinor());
    case R::parallelMajor: return std::string(t.chordTheoryReasonParallelMajor());
    case R::majorSeventh: return std::string(t.chordTheoryReasonMajorSeventh());
    case R::addSixth: return std::string(t.chordTheoryReasonAddSixth());
    case R::addNinth: return std::string(t.chordTheoryReasonAddNinth());
    case R::addSeventh: return std::string(t.chordTheoryReasonAddSeventh());
    case R::tritoneSub: return std::string(t.chordTheoryReasonTritoneSub());
    case R::dominantNine: return std::string(t.chordTheoryReasonDominantNine());
    case R::dominantThirteen: return std::string(t.chordTheoryReasonDominantThirteen());
    case R::secondaryDominant: return std::string(t.chordTheoryReasonSecondaryDominant());
  }
  return {};
}

}  // namespace

// Works in two steps: root and quality become a plain chord symbol, and only then is that symbol
// rewritten for the notation. The drag payload of the chips uses the first step alone.
std::string chordDisplayName(const std::string& root, const std::string& quality, chordpro::ChordNotation notation) {
  return chordpro::formatChordForNotation(chordpro::chordSuffixForQuality(root, quality), notation);
}

// ---- chips

ChordChipWrap::ChordChipWrap(core::Container& services) : services_(services) {
  // The flow box's own selection is off because the selected look belongs to the tile, which
  // receives it as a constructor argument in rebuild().
  set_selection_mode(Gtk::SELECTION_NONE);
  set_row_spacing(6);
  set_column_spacing(6);
  set_max_children_per_line(12);
  set_homogeneous(false);
  watch_ = trainingSelection(services_).watch([this](const settings::ChordSelection&) { rebuild(); });
}

// The watch callback is a lambda holding a bare `this`, which sigc++ does not track, so it has to
// be cut here or a later chord change would call into a destroyed object.
ChordChipWrap::~ChordChipWrap() { watch_.disconnect(); }

// Replaces the whole list and redraws, even when the new items equal the old ones. The items are
// kept because a selection change redraws them without a new call from the panel.
void ChordChipWrap::setItems(std::vector<ChordChipItem> items) {
  items_ = std::move(items);
  rebuild();
}

// Discards every tile and creates new ones from items_. Pointers obtained earlier from chips() are
// dangling after this, so callers must fetch them again after a selection change or a setItems().
void ChordChipWrap::rebuild() {
  widgets::deleteChildren(*this);
  chips_.clear();
  const auto& s = trainingSelection(services_).state();
  const auto notation = trainingPreferences(services_).state().chordNotation;
  for (const ChordChipItem& item : items_) {
    // Root and quality are compared as exact strings. With A min7 selected, the triad Am is not
    // marked, while Am7 in the sevenths view is. Two items naming the same chord would both be
    // marked.
    const bool selected = item.root == s.root && item.quality == s.quality;
    // The item is captured by value, because the loop variable is a reference into items_ and
    // setItems() may replace that list while the tile's handler is still in use.
    auto* chip = Gtk::make_managed<ChordChoiceTile>(item.root, item.quality, item.caption, notation, selected, [this, item] {
      // After the signal: choosing rebuilds the tiles, this one included. A tap on the selected
      // tile keeps the bass and is redrawn selected.
      Glib::signal_idle().connect_once(sigc::track_obj(
          [this, item] {
            // The bass is read when the idle callback runs, not when the tile was built, so a bass
            // changed in between is kept. With A min7 over G selected, a tap on Dm7 gives D, min7
            // and still G.
            const auto bass = trainingSelection(services_).state().bassNote;
            lifetime_.spawn(trainingSelection(services_).setSlashBassNotePreference(item.root, item.quality, bass), "select chip");
            rebuild();
          },
          *this));
    });
    const std::string name = chip->shownName();
    // A chip can be dragged into the song (the sheet or the code editor), carrying its chord.
    chip->drag_source_set({Gtk::TargetEntry(widgets::kChordDragTarget, Gtk::TARGET_SAME_APP)}, Gdk::BUTTON1_MASK,
                          Gdk::ACTION_COPY);
    // Capturing the bare chip pointer works because the handler belongs to the chip's own signal
    // and goes away with it. The colours are looked up when the drag begins, so they follow the
    // theme of that moment.
    chip->signal_drag_begin().connect([chip, name](const Glib::RefPtr<Gdk::DragContext>& context) {
      const auto& scheme = widgets::themeOf(*chip).scheme;
      context->set_icon(chordChipDragProxy(name, chip->get_allocated_width(), chip->get_allocated_height(),
                                           scheme.primaryContainer, scheme.onPrimaryContainer, false));
    });
    chip->signal_drag_data_get().connect(
        [symbol = chordpro::chordSuffixForQuality(item.root, item.quality)](
            const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint, guint) {
          // The payload is the chord symbol before any notation is applied, so what is dropped
          // does not depend on how the user has chosen to see chord names.
          data.set(widgets::kChordDragTarget, symbol);
        });
    add(*chip);
    // The flow box owns the managed tiles; chips_ only borrows them, in the same order as items_.
    chips_.push_back(chip);
  }
  // Widgets start out hidden in GTK 3, so tiles added after the window was shown would stay
  // invisible without this call.
  show_all_children();
}

// ---- diatonic chords

DiatonicChordsPanel::DiatonicChordsPanel(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6), services_(services), chips_(services) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::ChordTheoryMessages t(*catalog);
  setHeading(title_, std::string(t.chordTheoryRelatedChordsTitle()));
  pack_start(title_, Gtk::PACK_SHRINK);
  auto* toggles = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* mode = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  auto* kind = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  mode->get_style_context()->add_class("linked");
  kind->get_style_context()->add_class("linked");
  // Two separate radio groups: major or minor, and triads or sevenths. A choice in one leaves the
  // other alone.
  minor_.join_group(major_);
  sevenths_.join_group(triads_);
  const std::pair<Gtk::RadioButton*, std::string> buttons[] = {{&major_, std::string(t.chordTheoryMajor())},
                                                               {&minor_, std::string(t.chordTheoryMinor())},
                                                               {&triads_, std::string(t.chordTheoryTriads())},
                                                               {&sevenths_, std::string(t.chordTheorySevenths())}};
  for (const auto& [button, text] : buttons) {
    button->set_label(text);
    // Draws the radio buttons as ordinary toggle buttons without the round indicator, which the
    // "linked" style then joins into one strip.
    button->set_mode(false);
    widgets::setAccessible(*button, text);
    (button == &major_ || button == &minor_ ? mode : kind)->pack_start(*button, Gtk::PACK_SHRINK);
  }
  toggles->pack_start(*mode, Gtk::PACK_SHRINK);
  toggles->pack_start(*kind, Gtk::PACK_SHRINK);
  pack_start(*toggles, Gtk::PACK_SHRINK);
  keyLine_.set_halign(Gtk::ALIGN_START);
  pack_start(keyLine_, Gtk::PACK_SHRINK);
  pack_start(chips_, Gtk::PACK_SHRINK);
  pack_start(*helpEntry(std::string(t.chordTheoryWhatIsThis()), std::string(t.chordTheoryDiatonicHelp())),
             Gtk::PACK_SHRINK);
  // Listening to one button of the pair is enough: in a group of two, any change toggles both. A
  // second handler on minor_ would rebuild twice for each click.
  major_.signal_toggled().connect([this] {
    // rebuild() itself sets the buttons, which emits this signal too. Without the guard, selecting
    // Am would store minor as if the user had picked it, and a later C major chord would still be
    // shown in a minor key.
    if (updating_) return;
    keyModeOverride_ = major_.get_active() ? chordpro::KeyMode::major : chordpro::KeyMode::minor;
    rebuild();
  });
  triads_.signal_toggled().connect([this] {
    if (updating_) return;
    // GTK switches the newly chosen button on before the other one reports its toggle, so
    // sevenths_ already has its new state here.
    showSevenths_ = sevenths_.get_active();
    rebuild();
  });
  watches_.push_back(trainingSelection(services_).watch([this](const settings::ChordSelection&) { rebuild(); }));
  // The notation preference affects the key line and the tile names, so a change of preferences
  // needs a rebuild although the chord stays the same.
  watches_.push_back(trainingPreferences(services_).watch([this](const settings::AppPreferences&) { rebuild(); }));
  rebuild();
}

DiatonicChordsPanel::~DiatonicChordsPanel() {
}

// The mode is the user's pick if there is one, and it then holds for every later chord while the
// panel lives. Otherwise it follows the quality: A min7 gives A minor, whose triads begin with Am
// (i) and Bdim (ii°). The selected chord's root is always taken as the key's tonic.
void DiatonicChordsPanel::rebuild() {
  const auto& s = trainingSelection(services_).state();
  const auto mode =
      keyModeOverride_.value_or(chordpro::isMinorQuality(s.quality) ? chordpro::KeyMode::minor : chordpro::KeyMode::major);
  const auto chords = chordpro::diatonicChords(s.root, mode, showSevenths_);
  showWhen(*this, !chords.empty());
  // A root the library cannot use, such as "H", yields no chords. The panel is hidden by now, so
  // its buttons, key line and tiles can keep their old content until a usable chord arrives.
  if (chords.empty()) return;
  updating_ = true;
  (mode == chordpro::KeyMode::major ? major_ : minor_).set_active(true);
  (showSevenths_ ? sevenths_ : triads_).set_active(true);
  // Cleared only after both groups are set, since either set_active() call can emit a toggle. If
  // it stayed set, the user's own clicks would be ignored.
  updating_ = false;
  const auto catalogRef = widgets::catalogOf(*this);
  const l10n::ChordTheoryMessages t(*catalogRef);
  const std::string key = chordpro::chordNameInNotation(s.root, trainingPreferences(services_).state().chordNotation);
  const std::string line = mode == chordpro::KeyMode::major ? t.chordTheoryInKeyMajor(key) : t.chordTheoryInKeyMinor(key);
  // The size is again in 1024ths of a point, 11 * 1024 = 11264. Only the text is escaped; the
  // muted colour attribute has to stay markup.
  keyLine_.set_markup("<span size=\"" + std::to_string(11 * PANGO_SCALE) + "\"" + mutedTextAttribute() + ">" +
                      Glib::Markup::escape_text(line) + "</span>");
  std::vector<ChordChipItem> items;
  for (const auto& c : chords) items.push_back({c.root, c.quality, c.numeral});
  // setItems() redraws the tiles at once, so this comes last, when the items are complete.
  chips_.setItems(std::move(items));
}

// ---- substitutions

SubstitutionPanel::SubstitutionPanel(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), services_(services), chips_(services) {
  const auto catalogRef = widgets::catalogOf(*this);
  const l10n::ChordTheoryMessages t(*catalogRef);
  setHeading(title_, std::string(t.chordTheorySubstitutionsTitle()));
  pack_start(title_, Gtk::PACK_SHRINK);
  pack_start(chips_, Gtk::PACK_SHRINK);
  pack_start(*helpEntry(std::string(t.chordTheorySubstitutionsWhatIsThis()), std::string(t.chordTheorySubstitutionsHelp())),
             Gtk::PACK_SHRINK);
  // chips_ has a watch of its own that only redraws the old items with a new mark. This one
  // computes the new items, so both are needed.
  watch_ = trainingSelection(services_).watch([this](const settings::ChordSelection&) { rebuild(); });
  rebuild();
}

SubstitutionPanel::~SubstitutionPanel() { watch_.disconnect(); }

// Follows the same order as the diatonic panel: compute, show or hide, then fill. The reason for
// each substitution becomes the caption of its tile; D sus4, for example, gives two tiles.
void SubstitutionPanel::rebuild() {
  const auto& s = trainingSelection(services_).state();
  const auto subs = chordpro::chordSubstitutions(s.root, s.quality);
  showWhen(*this, !subs.empty());
  if (subs.empty()) return;
  const auto catalogRef = widgets::catalogOf(*this);
  const l10n::ChordTheoryMessages t(*catalogRef);
  std::vector<ChordChipItem> items;
  for (const auto& sub : subs) items.push_back({sub.root, sub.quality, substitutionReasonLabel(t, sub.reason)});
  chips_.setItems(std::move(items));
}

// ---- side column

ChordsTabSidePanel::ChordsTabSidePanel(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      services_(services),
      diatonic_(services),
      substitutions_(services),
      training_(Gtk::ORIENTATION_HORIZONTAL, 8) {
  const auto catalogRef = widgets::catalogOf(*this);
  const l10n::ChordTrainingMessages t(*catalogRef);
  pack_start(diatonic_, Gtk::PACK_SHRINK);
  pack_start(*divider(), Gtk::PACK_SHRINK);
  pack_start(substitutions_, Gtk::PACK_SHRINK);
  // This divider sits inside training_ rather than in the column, so it disappears together with
  // the buttons when both features are off.
  training_.pack_start(*divider(), Gtk::PACK_SHRINK);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  const std::pair<Gtk::Button*, std::pair<const char*, std::string>> specs[] = {
      {&builder_, {"view-list-symbolic", std::string(t.progressionOpenButton())}},
      {&flashcards_, {"view-grid-symbolic", std::string(t.chordQuizOpenButton())}}};
  for (const auto& [button, spec] : specs) {
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(spec.first, Gtk::ICON_SIZE_BUTTON);
    icon->set_pixel_size(18);
    button->set_image(*icon);
    // GTK can be set to leave images off buttons that have a label; this keeps the icon in any
    // case.
    button->set_always_show_image(true);
    button->set_label(spec.second);
    button->set_relief(Gtk::RELIEF_NONE);
    widgets::setAccessible(*button, spec.second);
    buttons->pack_start(*button, Gtk::PACK_SHRINK);
  }
  // The box is created horizontal and turned here, so that the divider lies above the row of
  // buttons instead of beside it.
  training_.set_orientation(Gtk::ORIENTATION_VERTICAL);
  training_.pack_start(*buttons, Gtk::PACK_SHRINK);
  pack_start(training_, Gtk::PACK_SHRINK);
  builder_.signal_clicked().connect(
      [this] { lifetime_.spawn(showProgressionBuilderDialog(services_, *this), "open progression builder"); });
  flashcards_.signal_clicked().connect([this] { lifetime_.spawn(showFlashcardsDialog(services_, *this), "open flashcards"); });
  for (const char* key : {settings::flagkeys::kProgressionBuilderEnabled, settings::flagkeys::kFlashcardsEnabled}) {
    watches_.push_back(flag(services_, key).watch([this](const bool&) { refresh(); }));
  }
  refresh();
}

ChordsTabSidePanel::~ChordsTabSidePanel() {
}

// Runs once at construction and again whenever either flag changes, reading both flags each time
// so that the outcome does not depend on which one changed.
void ChordsTabSidePanel::refresh() {
  const bool builder = flag(services_, settings::flagkeys::kProgressionBuilderEnabled).value();
  const bool flashcards = flag(services_, settings::flagkeys::kFlashcardsEnabled).value();
  builder_.set_visible(builder);
  // Hiding alone would not last: a show_all() on the column or its window would reveal the button
  // again. This flag makes such a call skip the button while its feature is off.
  builder_.set_no_show_all(!builder);
  flashcards_.set_visible(flashcards);
  flashcards_.set_no_show_all(!flashcards);
  training_.set_visible(builder || flashcards);
  training_.set_no_show_all(!(builder || flashcards));
}

}  // namespace qzv::chords
