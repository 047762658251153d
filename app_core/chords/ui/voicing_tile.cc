// The voicing tile.
#include "chords/ui/voicing_tile.h"

#include <gtkmm/image.h>
#include <gtkmm/spinner.h>

#include <algorithm>

#include "audio/sound_font.h"
#include "audio/ui/sound_font_progress_view.h"
#include "chordpro/music/chord_name.h"
#include "chordpro/music/chord_theory.h"
#include "chordpro/music/notes.h"
#include "chordpro/music/tunings.h"
#include "chords/fretboard_math.h"
#include "chords/piano_voicings.h"
#include "chords/chords_dao.h"
#include "chords/symbol_voicings.h"
#include "database/library_database.h"
#include "widgets/color_input.h"
#include "chords/chord_screen_rules.h"
#include "chords/ui/diagram_views.h"
#include "core/container.h"
#include "diagnostics/log.h"
#include "l10n/messages/chord_editor.h"
#include "settings/preferences_notifier.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/progress_ring.h"
#include "widgets/ui/theme_service.h"

namespace qzv::chords {

namespace {

// The root pitch class of a chord name, or none.

}  // namespace

// The scaled font size is held between 9/14 and 18/14 of its base, and the name factor applies
// after that, so it can pass the upper bound. With the default base 14, scale 2 gives 28, held to
// 18, and a factor of 0.5 makes it 27. The bounds grow with the base, which must not be negative:
// std::clamp needs its lower bound to be no higher than its upper one.
VoicingTileSize voicingTileSize(bool piano, double s, double nameSizeFactor, std::optional<double> styleSize) {
  const double base = styleSize.value_or(14);
  const double name = std::clamp(base * s, base * 9 / 14, base * 18 / 14) * (1 + nameSizeFactor);
  return piano ? VoicingTileSize{210 * s, 52 * s, name} : VoicingTileSize{140 * s, 130 * s, name};
}

namespace {
// The space at either side of a tile's column at scale s.
double tileSide(double s) { return std::clamp(2 * s, 1.0, 4.0); }
}  // namespace

// Both results are cut to whole pixels, not rounded. A fretted tile at scale 0.85 is 119 wide with
// sides of 1.7, so 115.6 by 110.5 becomes 115 by 110.
std::pair<int, int> voicingTileDiagramSize(const VoicingTileSize& size, double scale) {
  return {static_cast<int>(size.width - 2 * tileSide(scale)), static_cast<int>(size.diagramHeight)};
}

// The parameter is moved into `inputs_` here, so the body must read `inputs_` and not `inputs`.
// Everything but the selection is built once from these values: other inputs need a new tile.
VoicingTile::VoicingTile(core::Container& services, VoicingTileInputs inputs)
    : services_(services), inputs_(std::move(inputs)), column_(Gtk::ORIENTATION_VERTICAL), actionRow_(Gtk::ORIENTATION_HORIZONTAL) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::ChordEditorMessages texts(*catalog);
  const settings::ColorScheme scheme = inputs_.scheme.value_or(widgets::themeOf(*this).scheme);
  const double s = inputs_.scale;
  const bool piano = inputs_.voicing.instrument == ChordInstrument::piano;
  const auto& nameStyle = inputs_.nameStyle;
  const VoicingTileSize size = voicingTileSize(piano, s, inputs_.nameSizeFactor,
                                               nameStyle ? std::optional(nameStyle->fontSize) : std::nullopt);
  const auto& prefs = services_.get<settings::PreferencesNotifier>().state();
  get_style_context()->add_class("qzv-voicing-tile");
  // Without a visible window the tile paints on its parent's surface, and the area outside the
  // rounded corners shows what lies behind. Presses on the action buttons still go to the buttons.
  set_visible_window(false);
  add_events(Gdk::BUTTON_PRESS_MASK);
  // Only the width is requested; the height of -1 leaves it to the name, the diagram and the
  // action row.
  set_size_request(static_cast<int>(size.width), -1);

  const double side = tileSide(s);
  column_.set_margin_start(static_cast<int>(side));
  column_.set_margin_end(static_cast<int>(side));
  column_.set_margin_top(static_cast<int>(std::clamp(3 * s, 1.0, 5.0)));
  column_.set_margin_bottom(static_cast<int>(std::clamp(2 * s, 1.0, 4.0)));

  const std::string shown = chordpro::formatChordForNotation(inputs_.chordName, prefs.chordNotation);
  // The first colour present wins: the explicit name colour, the style's colour, then the text
  // colour of a theme passed in. With none of them the markup names no colour, and the label keeps
  // the one its widget theme gives it.
  const std::optional<core::Argb> nameColor = inputs_.nameColor                 ? inputs_.nameColor
                                              : nameStyle && nameStyle->color ? std::optional<core::Argb>(*nameStyle->color)
                                              : inputs_.scheme                ? std::optional(scheme.onSurface)
                                                                              : std::nullopt;
  // Pango markup takes a size in 1024ths of a point, so 11.9 points are written as 12185.
  std::string nameAttributes = "size=\"" + std::to_string(static_cast<int>(size.nameFontSize * PANGO_SCALE)) + "\"";
  nameAttributes += (nameStyle && !nameStyle->bold) ? " weight=\"normal\"" : " weight=\"bold\"";
  if (nameStyle && nameStyle->italic) nameAttributes += " style=\"italic\"";
  // An empty family counts as none and leaves the label's own font. The family is escaped because
  // it stands inside a quoted attribute, where a quote or an ampersand would make the whole markup
  // invalid.
  if (nameStyle && nameStyle->fontFamily && !nameStyle->fontFamily->empty()) {
    nameAttributes += " font_family=\"" + Glib::Markup::escape_text(*nameStyle->fontFamily) + "\"";
  }
  if (nameColor) nameAttributes += " foreground=\"" + widgets::formatHexColor(*nameColor) + "\"";
  name_.set_markup("<span " + nameAttributes + ">" + Glib::Markup::escape_text(shown) + "</span>");
  name_.set_ellipsize(Pango::ELLIPSIZE_END);

  // Root and bass marks need both switches; a tile without colours shows none, whatever
  // `rootAndBassColours` says.
  const bool marks = inputs_.coloured && inputs_.rootAndBassColours;
  Gtk::Widget* diagram = nullptr;
  if (piano) {
    // A voicing without notes marks those of the chord's name.
    auto keys = pianoTileKeys(inputs_.voicing, inputs_.chordName);
    auto* view = Gtk::make_managed<PianoDiagramView>();
    view->setPainter(PianoDiagramPainter{std::move(keys.notes), keys.rootPitchClass, scheme, marks});
    diagram = view;
  } else {
    FretboardDiagramPainter p = voicingPainter(inputs_.voicing, scheme);
    // The line colour has to be settled before the dots, which may copy it. `dotsMatchLines` wins
    // over a separate dot colour.
    if (inputs_.lineColor) p.lineColor = *inputs_.lineColor;
    p.backgroundColor = inputs_.backgroundColor;
    p.dotColor = inputs_.dotsMatchLines ? std::optional(p.lineColor) : inputs_.dotColor;
    p.rootColor = inputs_.rootColor;
    p.bassColor = inputs_.bassColor;
    // Without an override the painter keeps the tuning that `voicingPainter` gave it.
    if (inputs_.openStringNotes) p.tuning = *inputs_.openStringNotes;
    p.fretCount = diagramFretRows(inputs_.voicing);
    p.showNoteNames = true;
    p.pitchOffset = inputs_.capo;
    p.monochromeDots = !inputs_.coloured;
    p.markRootAndBass = marks;
    if (marks) p.rootPitchClass = chordRootPitchClass(inputs_.chordName);
    auto* view = Gtk::make_managed<FretboardDiagramView>(std::move(p));
    diagram = view;
  }
  const auto [diagramWidth, diagramHeight] = voicingTileDiagramSize(size, s);
  diagram->set_size_request(diagramWidth, diagramHeight);
  widgets::setAccessible(*diagram,
                         shown + ": " +
                             (piano ? std::string()
                                    : voicingSpokenFrets(inputs_.voicing.frets, inputs_.voicing.baseFret,
                                                         texts.diagramBaseFret())),
                         ATK_ROLE_IMAGE);
  // The tile takes over the diagram's accessible name, so the diagram must be named first. A tile
  // without a tap action stays out of the keyboard focus order.
  if (inputs_.onTap) {
    // A tile that can be chosen takes the keyboard focus: Enter or Space chooses it.
    set_can_focus(true);
    add_events(Gdk::KEY_PRESS_MASK);
    widgets::setAccessible(*this, widgets::accessibleName(*diagram), ATK_ROLE_LIST_ITEM);
  }
  // The preference is read while the tile is built; a later change does not move the name in a
  // tile that already exists.
  if (prefs.chordDiagramNameBelow) {
    column_.pack_start(*diagram, Gtk::PACK_SHRINK);
    column_.pack_start(name_, Gtk::PACK_SHRINK);
  } else {
    column_.pack_start(name_, Gtk::PACK_SHRINK);
    column_.pack_start(*diagram, Gtk::PACK_SHRINK);
  }

  if (inputs_.actionRow) {
    actionRow_.set_spacing(static_cast<int>(4 * s));
    actionRow_.set_halign(Gtk::ALIGN_CENTER);
    actionRow_.set_margin_top(static_cast<int>(4 * s));
    // This must come before the other actions: the download ring is placed at index 1 of the row,
    // directly behind the play button.
    if (inputs_.playButton) addPlayButton(catalog);
    // The star stays in the row without a handler, only greyed out, and so does delete on the
    // user's own shapes. Copy and edit are left out instead when they have no handler, and for
    // piano voicings.
    auto* fav = addAction(inputs_.voicing.isFavorite ? "starred-symbolic" : "non-starred-symbolic",
                          std::string(inputs_.voicing.isFavorite ? texts.removeFavourite() : texts.addToFavourites()),
                          inputs_.onFavourite);
    fav->set_sensitive(static_cast<bool>(inputs_.onFavourite));
    if (!piano && inputs_.onCopy) addAction("edit-copy-symbolic", std::string(texts.duplicateDiagram()), inputs_.onCopy);
    if (!piano && inputs_.voicing.isUserCreated && inputs_.onEdit) {
      addAction("document-edit-symbolic", std::string(texts.editDiagram()), inputs_.onEdit);
    }
    if (inputs_.voicing.isUserCreated) {
      auto* del = addAction("user-trash-symbolic", std::string(texts.deleteCustomDiagram()), inputs_.onDelete);
      del->get_style_context()->add_class("destructive-action");
      del->set_sensitive(static_cast<bool>(inputs_.onDelete));
    }
    column_.pack_start(actionRow_, Gtk::PACK_SHRINK);
  }
  add(column_);
  // The play button is exempt from this call through its no-show-all flag, so it keeps the
  // visibility set from the player's state.
  show_all_children();
}

// Members are destroyed in reverse order of declaration, so `lifetime_` and `watches_` go before
// the widgets and inputs that their tasks and callbacks use. Keep those two declared last.
VoicingTile::~VoicingTile() {
}

// The button shows only while the player is available and no download runs. That rule is applied
// in three places, which must agree: at the start, when the download's progress changes, and when
// the player's state changes.
void VoicingTile::addPlayButton(std::shared_ptr<const l10n::AppLocalizations> catalog) {
  const l10n::ChordEditorMessages texts(*catalog);
  auto player = services_.getShared<audio::ChordPreviewPlayer>();
  const ChordVoicing voicing = inputs_.voicing;
  const int capo = inputs_.capo;
  // The click handler holds its own copies of the voicing and capo and a shared reference to the
  // player, so it does not read `inputs_` when pressed.
  play_ = addAction("audio-volume-high-symbolic", std::string(texts.playChord()), [this, player, voicing, capo] {
    if (voicing.instrument == ChordInstrument::piano) {
      lifetime_.spawn(player->playPianoVoicing(voicing.frets), "play piano voicing");
    } else {
      lifetime_.spawn(player->playChordPreview(voicing.frets, voicing.baseFret, voicing.tuningId, capo),
                      "play chord preview");
    }
  });
  // The player's watch below keeps this reference, so the progress object must outlive the tile's
  // watches.
  auto& download = audio::soundFontService().downloadProgress();
  play_->set_visible(player->state().available && !download.state());
  // Without this flag a later show-all, from this tile or a window around it, would reveal a
  // button that was hidden on purpose.
  play_->set_no_show_all(true);
  // While the sound font is downloaded, a ring with the percentage stands in the play button's place.
  const int ringSide = static_cast<int>(std::clamp(18 * inputs_.scale, 12.0, 22.0)) + 8;
  // The callback returns the widget to show, or null for none. It tests whether a progress value
  // is present, not its size, so a download at 0 already hides the button and shows the ring.
  progress_ = Gtk::make_managed<audio::ui::SoundFontProgressView>(
      [this, catalog, player, ringSide](std::optional<double> progress) -> Gtk::Widget* {
        play_->set_visible(player->state().available && !progress);
        if (!progress) return nullptr;
        auto* ring = Gtk::make_managed<widgets::ProgressRing>(ringSide);
        ring->setProgress(*progress);
        const std::string text(
            l10n::ChordEditorMessages(*catalog).downloadingAudioPack(widgets::progressRingPercent(*progress)));
        ring->set_tooltip_text(text);
        widgets::setAccessible(*ring, text, ATK_ROLE_PROGRESS_BAR);
        return ring;
      });
  actionRow_.pack_start(*progress_, Gtk::PACK_SHRINK);
  actionRow_.reorder_child(*progress_, 1);
  // `last` starts with the error the player already has, so a tile built after a failure does not
  // report it again.
  watches_.push_back(player->watch([this, catalog, player, &download, last = player->state().error](
                                       const audio::SoundFontSynthState& st) mutable {
    play_->set_visible(st.available && !download.state());
    // Every tile on screen hears the failure; the first one tells the user, once.
    static std::weak_ptr<const audio::SoundFontSynthState> told;
    const auto current = player->snapshot();
    // `told` is shared by all tiles and relies on them seeing the same snapshot object for one
    // change. With three tiles, the first stores the snapshot and the other two find it equal and
    // stay silent. A weak pointer does not keep old states alive, and once a state is gone it
    // matches nothing.
    const bool alreadyTold = told.lock() == current;
    if (st.error && st.error != last && !alreadyTold) {
      told = current;
      const std::string text = l10n::ChordEditorMessages(*catalog).audioPlaybackUnavailable(*st.error);
      diagnostics::logUserVisible("chord_audio", text);
      if (auto* layer = widgets::OverlayLayer::of(*this)) {
        layer->showSnackBar({text, std::chrono::milliseconds(2000), std::nullopt, nullptr});
      }
    }
    // This is updated on every change, also when the error clears, so the same error counts as new
    // if it returns after a good state.
    last = st.error;
  }));
}

// Builds a flat icon button, appends it to the row and records it in `actions_`, so that list
// follows the order of the calls. The row manages the button; the returned pointer is for further
// setup. An empty action gives a button that does nothing when clicked.
Gtk::Button* VoicingTile::addAction(const char* icon, const std::string& tooltip, std::function<void()> action) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  // The icon is 18 pixels at scale 1 and stays between 12 and 22. The download ring uses the same
  // formula plus 8, so change both together.
  image->set_pixel_size(static_cast<int>(std::clamp(18 * inputs_.scale, 12.0, 22.0)));
  button->set_image(*image);
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_tooltip_text(tooltip);
  widgets::setAccessible(*button, tooltip);
  if (action) button->signal_clicked().connect([action] { action(); });
  actionRow_.pack_start(*button, Gtk::PACK_SHRINK);
  actions_.push_back(button);
  return button;
}

// Selection affects only the frame's colour and width, so a redraw is enough and the layout stays
// as it is.
void VoicingTile::setSelected(bool selected) {
  if (selected == inputs_.selected) return;
  inputs_.selected = selected;
  queue_draw();
}

// GTK sends a double click as two plain presses followed by the double press, so `onTap` runs
// twice before `onDoubleTap` and must bear being repeated. Other buttons, and presses without a
// handler, return false and travel on to the parent widgets.
bool VoicingTile::on_button_press_event(GdkEventButton* event) {
  if (event->button != 1) return false;
  if (event->type == GDK_2BUTTON_PRESS && inputs_.onDoubleTap) {
    inputs_.onDoubleTap();
    return true;
  }
  if (event->type == GDK_BUTTON_PRESS && inputs_.onTap) {
    inputs_.onTap();
    return true;
  }
  return false;
}

// Keys not used here, and all keys on a tile without a tap action, go to the base class so that
// normal key handling continues.
bool VoicingTile::on_key_press_event(GdkEventKey* event) {
  if ((event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter || event->keyval == GDK_KEY_space) &&
      inputs_.onTap) {
    inputs_.onTap();
    return true;
  }
  return Gtk::EventBox::on_key_press_event(event);
}

bool VoicingTile::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The theme is looked up at each draw, so the fill and frame follow the widget's current theme
  // unless one was passed in.
  const settings::ColorScheme scheme = inputs_.scheme.value_or(widgets::themeOf(*this).scheme);
  const double w = get_allocated_width(), h = get_allocated_height();
  // The path lies 1 pixel inside the tile, so the 2-pixel selection line, centred on it, covers
  // pixels 0 to 2 and is not cut off.
  widgets::roundedRectPath(cr, 1, 1, w - 2, h - 2, 10);
  widgets::setSourceColor(cr, inputs_.backgroundColor.value_or(scheme.surfaceContainerLow));
  cr->fill_preserve();
  // Selection wins over the plain frame and is drawn even when `showFrame` is off.
  if (inputs_.selected) {
    widgets::setSourceColor(cr, scheme.primary);
    cr->set_line_width(2);
    cr->stroke();
  } else if (inputs_.showFrame) {
    widgets::setSourceColor(cr, scheme.outline);
    cr->set_line_width(1);
    cr->stroke();
  } else {
    // The fill kept its path for a stroke; it is dropped here so that it does not leak into the
    // drawing of the children.
    cr->begin_new_path();
  }
  // The children are drawn last, or the fill would cover them.
  return Gtk::EventBox::on_draw(cr);
}

// ---- the diagram style sample

DiagramStylePreview::DiagramStylePreview(core::Container& services, settings::Brightness brightness, std::string caption, std::string instrument,
                                         std::string tuningId, DiagramStyle style)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4),
      services_(services),
      brightness_(brightness),
      scheme_(appSchemeOf(services.get<settings::PreferencesNotifier>().state(), brightness)),
      instrument_(std::move(instrument)),
      tuningId_(std::move(tuningId)),
      style_(style),
      card_(Gtk::ORIENTATION_VERTICAL) {
  card_.set_border_width(8);
  card_.set_app_paintable(true);
  // Connected to run before the card's default draw handler, so the card's background lies under
  // its children.
  card_.signal_draw().connect(
      [this](const Cairo::RefPtr<Cairo::Context>& cr) {
        const double w = card_.get_allocated_width(), h = card_.get_allocated_height();
        // The half-pixel inset puts the 1-pixel outline exactly on whole pixels, which keeps it
        // sharp.
        widgets::roundedRectPath(cr, 0.5, 0.5, w - 1, h - 1, 8);
        widgets::setSourceColor(cr, scheme_.surface);
        cr->fill_preserve();
        widgets::setSourceColor(cr, scheme_.outline);
        cr->set_line_width(1);
        cr->stroke();
        // False lets the default handler run next and draw the children; true would leave the card
        // empty.
        return false;
      },
      false);
  pack_start(card_, Gtk::PACK_SHRINK);
  caption_.set_markup("<small>" + Glib::Markup::escape_text(caption) + "</small>");
  caption_.set_xalign(0.5);
  pack_start(caption_, Gtk::PACK_SHRINK);
  widgets::setAccessible(*this, caption, ATK_ROLE_IMAGE);
  // No voicing is known yet, so this puts up the spinner.
  rebuild();
  // The first voicing of C on the instrument and tuning, without capo: the library's stored shapes
  // (generated ones where it stores none).
  lifetime_.spawn(
      [](DiagramStylePreview* self, database::LibraryDatabase& db, std::string instrument,
         std::string tuningId) -> core::Task<void> {
        // The lambda captures nothing and takes all it needs as parameters: a coroutine keeps its
        // parameters in its own frame, while captures would die with the temporary lambda at the
        // first suspension. `self` is a plain pointer, which is why the task is spawned on the
        // preview's own `lifetime_`.
        std::vector<ChordVoicing> list;
        if (instrumentFromStoredName(instrument) == ChordInstrument::piano) {
          list = pianoVoicingsForSymbol("C");
        } else {
          ChordsDao dao(db);
          list = co_await voicingsForChordSymbol(dao, {0, "C", instrument, tuningId}, false);
        }
        // With no voicing found the spinner stays.
        if (list.empty()) co_return;
        self->voicing_ = list.front();
        self->rebuild();
      }(this, services_.get<database::LibraryDatabase>(), instrument_, tuningId_),
      "diagram style sample");
}

// May be called before the voicing is known: the spinner is then rebuilt, and the stored style is
// used once the voicing arrives.
void DiagramStylePreview::setStyle(DiagramStyle style) {
  style_ = style;
  rebuild();
}

// Rebuilds the card's content from `voicing_` and `style_`, since a tile cannot take new colours.
// A pointer from `tile()` must not be kept across this call; it is null while the spinner stands.
void DiagramStylePreview::rebuild() {
  widgets::deleteChildren(card_);
  tile_ = nullptr;
  if (!voicing_) {
    auto* spinner = new Gtk::Spinner();
    spinner->set_size_request(18, 18);
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->set_valign(Gtk::ALIGN_CENTER);
    spinner->start();
    card_.set_size_request(-1, 120);
    card_.pack_start(*spinner, Gtk::PACK_EXPAND_WIDGET);
    card_.show_all_children();
    return;
  }
  // Removes the spinner's minimum height of 120, so the card fits the tile.
  card_.set_size_request(-1, -1);
  VoicingTileInputs in;
  // Copied, not moved, because the next style change builds another tile from the same voicing.
  in.voicing = *voicing_;
  in.chordName = "C";
  in.actionRow = false;
  // At this scale a fretted sample is 119 wide with a diagram 110 high, and a piano one 178 by 44.
  in.scale = 0.85;
  in.coloured = true;
  in.rootAndBassColours = true;
  in.showFrame = style_.showFrame;
  in.nameSizeFactor = style_.nameSizeFactor;
  in.lineColor = style_.lineColor;
  in.backgroundColor = style_.backgroundColor;
  in.dotColor = style_.dotColor;
  in.rootColor = style_.rootColor;
  in.bassColor = style_.bassColor;
  in.nameColor = style_.nameColor;
  in.nameStyle = style_.nameStyle;
  in.dotsMatchLines = style_.dotsMatchLines;
  // Passing the theme makes the tile draw in the card's brightness instead of the application's
  // current one, including the name when the style sets no colour for it.
  in.scheme = scheme_;
  tile_ = new VoicingTile(services_, std::move(in));
  tile_->set_halign(Gtk::ALIGN_CENTER);
  card_.pack_start(*tile_, Gtk::PACK_SHRINK);
  card_.show_all_children();
}

}  // namespace qzv::chords
