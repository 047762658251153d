// The fingering chooser.
#include "song_view/ui/fingering_chooser.h"

#include <gtkmm/dialog.h>
#include <gtkmm/image.h>
#include <gtkmm/separator.h>

#include <any>
#include <cmath>

#include "chordpro/music/notes.h"
#include "chordpro/music/tunings.h"
#include "chords/chord_screen_rules.h"
#include "chords/chords_dao.h"
#include "chords/custom_fingerings.h"
#include "chords/favourite_toggles.h"
#include "chords/symbol_voicings.h"
#include "chords/ui/chord_editor.h"
#include "chords/ui/voicing_filter_bar.h"
#include "chords/ui/voicing_tile.h"
#include "core/container.h"
#include "core/errors.h"
#include "core/report.h"
#include "database/library_database.h"
#include "commands/shortcut_labels.h"
#include "l10n/messages/chord_editor.h"
#include "l10n/messages/chord_library.h"
#include "l10n/messages/common.h"
#include "l10n/messages/song_settings.h"
#include "l10n/messages/song_sheet.h"
#include "settings/preferences_notifier.h"
#include "settings/ui/settings_panel.h"
#include "widgets/color_input.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/theme_service.h"

namespace qzv::song_view {

namespace {
// The application's services, as this file's screens reach them.
}  // namespace

namespace {

// Shows the voicings of one chord as a grid of tiles and hands the chosen one back as changed
// display settings. The dialog's load() fetches candidates_, and showList() filters them into
// tiles, picks a default and sets the buttons. Changes of filter or scale and a reset queue a new
// showList() on the idle loop, while favourite, delete and editor actions run load() again. The
// choice lives in selected_ and leaves through the close_ callback, which openFingeringChooser()
// connects to the dialog's route, whose result it awaits.
settings::PreferencesNotifier& chooserPreferences(core::Container& services) { return services.get<settings::PreferencesNotifier>(); }

// An instrument name that is not recognised counts as guitar.
chordpro::ChordInstrument instrumentOf(const chordpro::DisplaySettings& settings) {
  return chordpro::chordInstrumentFromName(settings.instrument).value_or(chordpro::ChordInstrument::guitar);
}

// The tooltip also serves as the accessible name, because a button with only an icon has no text
// to read out. The returned pointer is the button passed in, not a new one.
Gtk::Button* iconButton(Gtk::Button& button, const char* icon, const std::string& tooltip) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  image->set_pixel_size(18);
  button.set_image(*image);
  button.set_relief(Gtk::RELIEF_NONE);
  button.set_tooltip_text(tooltip);
  widgets::setAccessible(button, tooltip);
  return &button;
}

}  // namespace

// ---- header

FingeringChooserHeader::FingeringChooserHeader(core::Container& services, const std::string& chord, const chordpro::DisplaySettings& settings,
                                               int transposition, std::function<void()> onClose)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL) , services_(services) {
  const auto catalog = widgets::catalogOf(*this);
  const auto& theme = widgets::themeOf(*this);
  // Only the display text is converted to the preferred notation; the request keeps the chord as
  // it was given.
  const std::string shown = chordpro::formatChordForNotation(chord, chooserPreferences(services_).state().chordNotation);
  // Pango markup takes sizes in 1024ths of a point, so 18 points are written as 18432. The chord
  // is escaped because a character such as & would break the markup.
  chord_.set_markup("<span size=\"" + std::to_string(18 * PANGO_SCALE) + "\" weight=\"bold\">" +
                    Glib::Markup::escape_text(shown) + "</span>");
  pack_start(chord_, Gtk::PACK_SHRINK);
  instrument_.set_markup("<span size=\"" + std::to_string(13 * PANGO_SCALE) + "\">" +
                         Glib::Markup::escape_text(fingeringChooserInstrumentText(*catalog, settings)) + "</span>");
  instrument_.set_xalign(0);
  instrument_.set_line_wrap(true);
  instrument_.set_lines(2);
  instrument_.set_ellipsize(Pango::ELLIPSIZE_END);
  instrument_.set_margin_start(8);
  pack_start(instrument_, Gtk::PACK_EXPAND_WIDGET);
  // No text means no badge: the header then goes straight from the instrument to the buttons.
  badgeText_ = transpositionBadgeText(transposition);
  if (badgeText_) {
    auto* badge = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    auto* note = Gtk::make_managed<Gtk::Image>();
    note->set_from_icon_name("audio-x-generic-symbolic", Gtk::ICON_SIZE_MENU);
    note->set_pixel_size(12);
    auto* text = Gtk::make_managed<Gtk::Label>();
    text->set_markup("<span size=\"" + std::to_string(12 * PANGO_SCALE) + "\" weight=\"600\" foreground=\"" +
                     widgets::formatHexColor(theme.scheme.primary) + "\">" + Glib::Markup::escape_text(*badgeText_) +
                     "</span>");
    badge->pack_start(*note, Gtk::PACK_SHRINK);
    badge->pack_start(*text, Gtk::PACK_SHRINK);
    badge->set_margin_start(8);
    badge->get_style_context()->add_class("qzv-transposition-badge");
    const std::string tip(l10n::ChordEditorMessages(*catalog).diagramTransposedKeyNote());
    badge->set_tooltip_text(tip);
    widgets::setAccessible(*badge, *badgeText_, ATK_ROLE_LABEL, tip);
    pack_start(*badge, Gtk::PACK_SHRINK);
  }
  iconButton(tuning_, "preferences-system-symbolic",
             std::string(l10n::SongSettingsMessages(*catalog).chordDiagramAppearance()));
  tuning_.signal_clicked().connect([this] {
    // The preferences' general tab with the chord-diagram appearance section open.
    lifetime_.spawn(settings::showSettingsDialog(services_, *this, 0, 4), "chord diagram preferences");
  });
  pack_start(tuning_, Gtk::PACK_SHRINK);
  iconButton(close_, "window-close-symbolic",
             commands::labelWithShortcut(l10n::CommonMessages(*catalog).closeAction(), commands::KeyShortcut{.key = "Esc"}));
  close_.set_margin_start(4);
  // The callback is captured by value, since the constructor's parameter is gone by the time of a
  // click.
  close_.signal_clicked().connect([onClose] {
    if (onClose) onClose();
  });
  pack_start(close_, Gtk::PACK_SHRINK);
}

// ---- the chooser

FingeringChooserDialog::FingeringChooserDialog(core::Container& services, FingeringChooserRequest request, Close close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      services_(services),
      request_(std::move(request)),
      close_(std::move(close)),
      header_(services_, request_.chord, request_.settings, request_.transposition, [this] { close_(std::nullopt); }),
      sizeRow_(Gtk::ORIENTATION_HORIZONTAL, 6),
      messageBox_(Gtk::ORIENTATION_VERTICAL, 8) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::ChordEditorMessages editorTexts(*catalog);
  const l10n::ChordLibraryMessages libraryTexts(*catalog);
  const l10n::CommonMessages common(*catalog);
  const auto& prefs = chooserPreferences(services_).state();
  const chordpro::ChordInstrument instrument = instrumentOf(request_.settings);
  // Piano turns off several parts further on: the filter bar, the capo on the tiles, the copy and
  // edit actions, and the editor itself.
  piano_ = instrument == chordpro::ChordInstrument::piano;
  filter_ = chooserOpeningFilter(services_.get<chords::FingeringFilterNotifier>().state());
  scale_ = chords::clampedChordGridScale(prefs, instrument);
  selected_ = chooserOpeningSelection(request_);
  get_style_context()->add_class("qzv-fingering-chooser");

  header_.set_margin_start(16);
  header_.set_margin_end(8);
  header_.set_margin_top(8);
  header_.set_margin_bottom(8);
  pack_start(header_, Gtk::PACK_SHRINK);
  pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);

  // This one answer decides both the create action of the filter bar and whether create_ exists.
  // showList() later reads a null create_ as "cannot create".
  const bool canCreate = chooserCanCreate(request_.chord, request_.settings.instrument);
  if (!piano_) {
    filterBar_ = Gtk::make_managed<chords::VoicingFilterBar>(
        filter_, [this](chords::ChordShapeFilter f) { setFilter(f); },
        canCreate ? std::function<void()>([this] { openEditor(chords::ChordEditMode::create, std::nullopt); })
                  : std::function<void()>());
    filterBar_->set_margin_start(16);
    filterBar_->set_margin_end(16);
    filterBar_->set_margin_top(8);
    pack_start(*filterBar_, Gtk::PACK_SHRINK);
  }

  // The size slider: stored at once as the instrument's grid scale.
  const chords::ScaleRange range = chords::chordGridScaleRange(instrument);
  // Range and value are set before the handler is connected, so opening the chooser does not count
  // as a move of the slider and stores nothing.
  size_.set_range(range.min, range.max);
  size_.set_increments(0.1, 0.1);
  size_.set_digits(1);
  size_.set_draw_value(false);
  size_.set_value(scale_);
  const std::string sizeText(libraryTexts.diagramSize());
  size_.set_tooltip_text(sizeText);
  widgets::setAccessible(size_, sizeText);
  size_.signal_value_changed().connect([this] { onScaleMoved(); });
  auto* small = Gtk::make_managed<Gtk::Image>();
  small->set_from_icon_name("zoom-out-symbolic", Gtk::ICON_SIZE_MENU);
  auto* large = Gtk::make_managed<Gtk::Image>();
  large->set_from_icon_name("zoom-in-symbolic", Gtk::ICON_SIZE_MENU);
  sizeRow_.pack_start(*small, Gtk::PACK_SHRINK);
  sizeRow_.pack_start(size_, Gtk::PACK_EXPAND_WIDGET);
  sizeRow_.pack_start(*large, Gtk::PACK_SHRINK);
  sizeRow_.set_margin_start(16);
  sizeRow_.set_margin_end(16);
  sizeRow_.set_margin_top(4);
  pack_start(sizeRow_, Gtk::PACK_SHRINK);
  pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);

  // The voicings: a progress indicator, a message, or the grid of tiles.
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_margin_top(24);
  spinner_.set_margin_bottom(24);
  pack_start(spinner_, Gtk::PACK_SHRINK);
  message_.set_line_wrap(true);
  message_.set_justify(Gtk::JUSTIFY_CENTER);
  messageBox_.set_margin_top(24);
  messageBox_.set_margin_bottom(24);
  messageBox_.set_margin_start(24);
  messageBox_.set_margin_end(24);
  auto* pianoOff = Gtk::make_managed<Gtk::Image>();
  pianoOff->set_from_icon_name("action-unavailable-symbolic", Gtk::ICON_SIZE_DIALOG);
  pianoOff->set_pixel_size(32);
  // Hidden from the start and exempt from show_all; showList() turns it on for an empty list and
  // off for an error.
  pianoOff->set_no_show_all(true);
  // showList() finds the icon by this name, as no member points to it.
  pianoOff->set_name("empty-icon");
  messageBox_.pack_start(*pianoOff, Gtk::PACK_SHRINK);
  messageBox_.pack_start(message_, Gtk::PACK_SHRINK);
  if (canCreate) {
    create_ = Gtk::make_managed<Gtk::Button>(std::string(editorTexts.createFirstShape()));
    auto* plus = Gtk::make_managed<Gtk::Image>();
    plus->set_from_icon_name("list-add-symbolic", Gtk::ICON_SIZE_BUTTON);
    create_->set_image(*plus);
    create_->set_always_show_image(true);
    create_->set_halign(Gtk::ALIGN_CENTER);
    widgets::setAccessible(*create_, std::string(editorTexts.createFirstShape()));
    create_->signal_clicked().connect([this] { openEditor(chords::ChordEditMode::create, std::nullopt); });
    create_->set_no_show_all(true);
    messageBox_.pack_start(*create_, Gtk::PACK_SHRINK);
  }
  // The label is shown explicitly because show_all passes over a box marked no-show-all together
  // with its contents. Without this the message box would open with no text.
  message_.show();
  messageBox_.set_no_show_all(true);
  pack_start(messageBox_, Gtk::PACK_SHRINK);
  // The flow box's own selection is off; selected_ and the tiles' marks take its place.
  grid_.set_selection_mode(Gtk::SELECTION_NONE);
  grid_.set_homogeneous(false);
  grid_.set_column_spacing(8);
  grid_.set_row_spacing(8);
  grid_.set_valign(Gtk::ALIGN_START);
  // The flow box would otherwise stop at its default of seven per line, even in a wide window with
  // small tiles.
  grid_.set_max_children_per_line(32);
  grid_.set_border_width(16);
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.set_min_content_height(200);
  scroller_.set_max_content_height(420);
  // The list asks for the height of its tiles between the limits above: tiles needing 300 pixels
  // get 300, while 900 gives 420 and a scroll bar.
  scroller_.set_propagate_natural_height(true);
  scroller_.add(grid_);
  scroller_.set_no_show_all(true);
  pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);

  // The action bar: one line when there is room, more lines otherwise.
  pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
  actions_.set_selection_mode(Gtk::SELECTION_NONE);
  actions_.set_column_spacing(8);
  actions_.set_row_spacing(4);
  actions_.set_border_width(12);
  actions_.set_min_children_per_line(2);  // the minimum height counts the fewest per line
  actions_.set_max_children_per_line(4);
  reset_.set_label(std::string(common.resetAction()));
  widgets::setAccessible(reset_, std::string(common.resetAction()));
  reset_.set_relief(Gtk::RELIEF_NONE);
  reset_.signal_clicked().connect([this] {
    // The reset takes effect at once; the chooser stays open.
    request_.settings = chooserReset(request_);
    if (request_.onSettings) request_.onSettings(request_.settings);
    // With the choice cleared, the queued showList() makes the automatic selection again, as it
    // does on opening.
    select(std::nullopt);
    scheduleShowList();
  });
  cancel_.set_label(std::string(common.cancelAction()));
  widgets::setAccessible(cancel_, std::string(common.cancelAction()));
  cancel_.set_relief(Gtk::RELIEF_NONE);
  cancel_.signal_clicked().connect([this] { close_(std::nullopt); });
  actions_.add(reset_);
  actions_.add(cancel_);
  if (request_.offerApplyToAll) {
    applyToAll_ = Gtk::make_managed<Gtk::Button>(std::string(editorTexts.assignAll()));
    applyToAll_->set_tooltip_text(std::string(editorTexts.assignAllHint()));
    widgets::setAccessible(*applyToAll_, std::string(editorTexts.assignAll()), std::nullopt,
                           std::string(editorTexts.assignAllHint()));
    applyToAll_->signal_clicked().connect([this] {
      // The button is insensitive without a choice, but the check keeps the dereference valid in
      // any case.
      if (selected_) close_(chooserApplyToAll(request_, *selected_));
    });
    actions_.add(*applyToAll_);
  }
  apply_.set_label(std::string(common.applyAction()));
  apply_.get_style_context()->add_class("suggested-action");
  if (request_.offerApplyToAll) apply_.set_tooltip_text(std::string(editorTexts.assignOneHint()));
  widgets::setAccessible(apply_, std::string(common.applyAction()));
  apply_.signal_clicked().connect([this] { applySelection(); });
  actions_.add(apply_);
  pack_start(actions_, Gtk::PACK_SHRINK);

  show_all_children();
  // The buttons get their state at once, before the first voicings have arrived.
  updateButtons();
  lifetime_.spawn(load(), "fingering chooser voicings");
}

// The queued idle call holds a plain pointer to this object, so it must not outlive it.
FingeringChooserDialog::~FingeringChooserDialog() { pendingShow_.disconnect(); }

// The flow box wraps the tiles it is given in FlowBoxChild widgets, so the tile is one level
// further down. The cast on grid_ is there to get non-const children from a const method.
std::vector<chords::VoicingTile*> FingeringChooserDialog::tiles() const {
  std::vector<chords::VoicingTile*> out;
  for (auto* child : const_cast<Gtk::FlowBox&>(grid_).get_children()) {
    if (auto* box = dynamic_cast<Gtk::FlowBoxChild*>(child)) {
      if (auto* tile = dynamic_cast<chords::VoicingTile*>(box->get_child())) out.push_back(tile);
    }
  }
  return out;
}

// Fetches the voicings anew and replaces candidates_ as a whole. The first showList() runs with
// loading_ set, so the old tiles give way to the spinner; selected_ is left alone, so a choice
// survives the reload.
core::Task<void> FingeringChooserDialog::load() {
  loading_ = true;
  error_.reset();
  showList();
  std::vector<chords::ChordVoicing> list;
  try {
    auto& database = services_.get<database::LibraryDatabase>();
    chords::ChordsDao dao(database);
    chords::FavouriteSet favourites = co_await chords::FingeringFavoritesDao(database).favouriteIds();
    const auto& prefs = chooserPreferences(services_).state();
    list = co_await chords::voicingsForChordSymbol(
        dao, {request_.settings.capo, request_.chord, request_.settings.instrument, request_.settings.tuningId},
        prefs.capoChartsUseWrittenShape, std::move(favourites));
  } catch (const std::exception& e) {
    core::ignoreFailure("chord", "fingering chooser voicings");
    // The text is kept for showList(), which checks it before looking at the candidates. After a
    // failure the list is empty, and without error_ it would look like a chord with no shapes.
    error_ = e.what();
  }
  candidates_ = std::move(list);
  loading_ = false;
  // loading_ must be false by now, or the queued showList() would stop at the spinner.
  scheduleShowList();
}

void FingeringChooserDialog::scheduleShowList() {
  // Tiles are rebuilt outside the signal that asked for it (that signal may come from a tile).
  if (pendingShow_.connected()) return;
  // Further requests are dropped while one is queued. Nothing is lost by that, because showList()
  // reads the filter, scale and candidates when it runs. Returning false ends the idle source, so
  // a later request can queue again.
  pendingShow_ = Glib::signal_idle().connect([this] {
    showList();
    return false;
  });
}

// Rebuilds the lower part from the current state, showing one of four things: spinner, error,
// empty message or grid. The message box and the scroller are hidden first, so each branch has to
// show only its own part.
void FingeringChooserDialog::showList() {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::ChordEditorMessages editorTexts(*catalog);
  const auto& prefs = chooserPreferences(services_).state();
  // The old tiles are destroyed here, which is why this must not run inside a signal handler of
  // one of them.
  widgets::deleteChildren(grid_);
  spinner_.set_visible(loading_);
  spinner_.property_active() = loading_;
  messageBox_.set_visible(false);
  scroller_.set_visible(false);
  if (loading_) return;
  Gtk::Widget* emptyIcon = nullptr;
  for (auto* child : messageBox_.get_children()) {
    if (child->get_name() == "empty-icon") emptyIcon = child;
  }
  if (error_) {
    // The error text can contain < or &, so it is escaped before it goes into the markup.
    message_.set_markup("<span size=\"" + std::to_string(12 * PANGO_SCALE) + "\" foreground=\"#FF3B30\">" +
                        Glib::Markup::escape_text(editorTexts.couldNotLoadChordShapes(*error_)) + "</span>");
    // After an error neither the icon nor the create button appears, since a failed load does not
    // tell whether the chord has shapes.
    if (emptyIcon) emptyIcon->set_visible(false);
    if (create_) create_->set_visible(false);
    messageBox_.set_visible(true);
    updateButtons();
    return;
  }
  const auto filtered = filterVoicings(candidates_, filter_);
  if (filtered.empty()) {
    // Two facts pick the message: whether there were candidates before filtering, and whether a
    // new shape can be created. An empty result with candidates present is the filter's doing.
    const ChooserEmptyKind kind = chooserEmptyKind(!candidates_.empty(), create_ != nullptr);
    const l10n::ChordLibraryMessages libraryTexts(*catalog);
    message_.set_text(kind == ChooserEmptyKind::noCandidateCanCreate ? std::string(editorTexts.noShapesSavedForChord())
                      : kind == ChooserEmptyKind::noCandidateCannotCreate
                          ? libraryTexts.noDiagramsFor(chordpro::formatChordForNotation(request_.chord, prefs.chordNotation))
                          : std::string(editorTexts.noShapesMatchFilters()));
    if (emptyIcon) emptyIcon->set_visible(true);
    if (create_) create_->set_visible(kind == ChooserEmptyKind::noCandidateCanCreate);
    messageBox_.set_visible(true);
    updateButtons();
    return;
  }
  // After the list shows, the first favourite (else the first voicing) is chosen when nothing is.
  if (!selected_) selected_ = automaticFingeringSelection(filtered);
  // The cell size is the same for the whole grid, so it is computed once before the loop.
  const ChooserCellSize cell = fingeringChooserCellSize(piano_, scale_, request_.settings.chordDiagramNameStyle.fontSize,
                                                        request_.settings.chordDiagramFontScale);
  for (const chords::ChordVoicing& v : filtered) {
    chords::VoicingTileInputs in;
    in.voicing = v;
    in.chordName = request_.chord;
    // Tiles are compared by voicing id, which still matches after a reload has replaced the
    // voicing objects.
    in.selected = selected_ && *selected_ == v.id;
    in.scale = scale_;
    in.capo = piano_ ? 0 : request_.settings.capo;
    in.coloured = prefs.coloredChordDiagramsInSongPreviewAndPdf;
    in.showFrame = prefs.chordDiagramShowFrame;
    in.nameSizeFactor = request_.settings.chordDiagramFontScale;
    in.nameStyle = request_.settings.chordDiagramNameStyle;
    // The id is copied into the callback, because the filtered list is a local that ends with this
    // method while the tiles live on.
    in.onTap = [this, id = v.id] { select(id); };
    // Selecting first makes applySelection() act on the tile that was double-clicked and not on an
    // earlier choice.
    in.onDoubleTap = [this, id = v.id] {
      select(id);
      applySelection();
    };
    in.onFavourite = [this, v] {
      // The coroutine takes its values as parameters, which are kept in its frame; captures would
      // end with the temporary lambda at the first suspension. The reload comes after the toggle,
      // so the new list already reflects it.
      lifetime_.spawn(
          [](core::Container& services, FingeringChooserDialog* self, chords::ChordVoicing voicing) -> core::Task<void> {
            co_await chords::toggleFingeringFavorite(
                chords::ChordsDao(services.get<database::LibraryDatabase>()), voicing);
            co_await self->load();
          }(services_, this, v),
          "fingering chooser favourite");
    };
    // Copying is offered for voicings in general, but editing only for those the user created.
    if (!piano_) {
      in.onCopy = [this, v] { openEditor(chords::ChordEditMode::copy, v); };
      if (v.isUserCreated) in.onEdit = [this, v] { openEditor(chords::ChordEditMode::edit, v); };
    }
    // Deleting stands outside the piano check, so a user's own piano voicing can be removed
    // although it cannot be edited here.
    if (v.isUserCreated) {
      in.onDelete = [this, id = v.id] {
        lifetime_.spawn(
            [](core::Container& services, FingeringChooserDialog* self, std::string id) -> core::Task<void> {
              co_await chords::deleteCustomFingering(
                  chords::ChordsDao(services.get<database::LibraryDatabase>()), id);
              co_await self->load();
            }(services_, this, id),
            "fingering chooser delete");
      };
    }
    auto* tile = Gtk::make_managed<chords::VoicingTile>(services_, std::move(in));
    int width = -1, height = -1;
    tile->get_size_request(width, height);
    // The tile's requested width is capped at the cell's maximum, and an unset width of -1 stays
    // -1. The height is rounded up so that nothing is cut off: 150.2 becomes 151.
    tile->set_size_request(std::min(width, static_cast<int>(cell.maxWidth)), static_cast<int>(std::ceil(cell.height)));
    grid_.add(*tile);
  }
  grid_.show_all();
  scroller_.set_visible(true);
  updateButtons();
}

// Updates the marks on the existing tiles and does not rebuild them, so a tile may call this from
// its own click handler. An empty id clears the choice and disables the apply buttons.
void FingeringChooserDialog::select(std::optional<std::string> id) {
  selected_ = std::move(id);
  for (chords::VoicingTile* tile : tiles()) tile->setSelected(selected_ && *selected_ == tile->inputs().voicing.id);
  updateButtons();
}

// To be called after a change of selected_, as the apply buttons depend on it alone.
void FingeringChooserDialog::updateButtons() {
  apply_.set_sensitive(selected_.has_value());
  if (applyToAll_) applyToAll_->set_sensitive(selected_.has_value());
}

void FingeringChooserDialog::setFilter(chords::ChordShapeFilter filter) {
  // Setting the same filter again would rebuild the grid for no change.
  if (filter == filter_) return;
  filter_ = filter;
  scheduleShowList();
}

void FingeringChooserDialog::onScaleMoved() {
  // The slider moves continuously but the scale goes in tenths: 1.26 becomes 12.6, rounds to 13
  // and ends as 1.3. Movement that stays within the same tenth is then ignored, which saves writes
  // and rebuilds.
  const double value = std::round(size_.get_value() * 10) / 10;
  // The difference is compared with a tiny tolerance, because tenths have no exact binary form.
  if (std::abs(value - scale_) < 1e-9) return;
  scale_ = value;
  lifetime_.spawn(chooserPreferences(services_).setChordGridScaleForInstrument(request_.settings.instrument, value),
                  "store the chord grid scale");
  scheduleShowList();
}

void FingeringChooserDialog::applySelection() {
  // Without a choice this does nothing and the chooser stays open.
  if (selected_) close_(chooserApply(request_, *selected_));
}

// The create, copy and edit actions meet here. Copy and edit pass the voicing they start from,
// while create passes none.
void FingeringChooserDialog::openEditor(chords::ChordEditMode mode, std::optional<chords::ChordVoicing> source) {
  if (piano_ || !chooserCanCreate(request_.chord, request_.settings.instrument)) return;
  chords::SongChordEditorRequest editorRequest{
      mode, request_.chord, request_.settings.instrument, request_.settings.tuningId,
      chooserPreferences(services_).state().capoChartsUseWrittenShape ? 0 : request_.settings.capo, std::move(source)};
  lifetime_.spawn(
      [](FingeringChooserDialog* self, chords::SongChordEditorRequest r) -> core::Task<void> {
        const auto id = co_await chords::openChordEditorForSongChord(self->services_, *self, std::move(r));
        // Without an id there is no new choice, so the list and the selection stay as they were.
        if (!id) co_return;
        // The id is set before the reload so that showList() finds a choice and marks this
        // voicing; otherwise it would pick the first favourite or the first voicing.
        self->selected_ = *id;
        co_await self->load();
      }(this, std::move(editorRequest)),
      "fingering chooser chord editor");
}

// Opens the chooser and suspends until its route ends. The result is the new settings, or nothing
// when it was closed without applying; a context without a navigator raises a StateError.
core::Task<std::optional<chordpro::DisplaySettings>> openFingeringChooser(core::Container& services, Gtk::Widget& context,
                                                                          FingeringChooserRequest request) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) throw core::StateError("no navigator to show the fingering chooser in");
  // The close callback is needed before the dialog exists, so it shares this slot, which is filled
  // in once the dialog has been built. Until then the slot is null and closing does nothing.
  auto holder = std::make_shared<Gtk::Widget*>(nullptr);
  auto* chooser = Gtk::make_managed<FingeringChooserDialog>(
      services, std::move(request), [holder](std::optional<chordpro::DisplaySettings> settings) {
        // The route is looked up at the moment of closing, so a second close after the dialog has
        // left its route has no effect.
        if (*holder && widgets::Navigator::routeOf(**holder)) {
          // Cancelling sends an empty std::any, which keeps it apart from an answer that carries
          // settings.
          widgets::popRouteSafely(**holder, settings ? std::any(*settings) : std::any());
        }
      });
  auto dialog = std::make_unique<Gtk::Dialog>();
  const std::string title(l10n::SongSheetMessages(*widgets::catalogOf(context)).fingeringChooserTitle());
  dialog->get_style_context()->add_class("qzv-dialog");
  dialog->set_title(title);
  dialog->set_default_size(560, 600);
  // At most 580 × 620; the list of voicings scrolls within.
  Gdk::Geometry limits{};
  limits.max_width = kFingeringChooserMaxWidth;
  limits.max_height = kFingeringChooserMaxHeight;
  // Only the maximum fields are filled in, and the hint flag tells GTK to use no others.
  dialog->set_geometry_hints(*dialog, limits, Gdk::HINT_MAX_SIZE);
  dialog->get_content_area()->pack_start(*chooser, Gtk::PACK_EXPAND_WIDGET);
  widgets::setAccessible(*dialog, title);
  dialog->show_all_children();
  *holder = dialog.get();
  // Ownership of the dialog moves to the navigator here; the slot above keeps only a plain
  // pointer.
  widgets::Route& route = navigator->pushDialog(std::move(dialog));
  auto result = route.result();
  const std::any answer = co_await std::move(result);
  // The pointer form of any_cast gives null for an empty or different value and does not throw, so
  // a cancelled dialog falls through to the empty result.
  if (const auto* settings = std::any_cast<chordpro::DisplaySettings>(&answer)) co_return *settings;
  co_return std::nullopt;
}

}  // namespace qzv::song_view
