// The format sidebar's chord diagrams.
#include "chords/ui/sidebar_chord_grid.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/image.h>
#include <gtkmm/spinner.h>
#include <pangomm/layout.h>

#include <sstream>

#include "chords/chords_dao.h"
#include "chords/symbol_voicings.h"
#include "chords/ui/diagram_views.h"
#include "core/container.h"
#include "database/library_database.h"
#include "diagnostics/log.h"
#include "settings/preferences_notifier.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/theme_service.h"

namespace qzv::chords {

// Turns a list of chords into diagram tiles that can be clicked, dragged and starred. The grid's
// update folds its inputs into one text key and rebuilds its children when that key changes. Each
// child then runs its own load: it starts on a spinner, asks the database for a voicing and ends
// in a tile, an empty box or an error icon, which place swaps in. Starring writes the favourite
// and runs load again, so the star follows the stored state. The style is resolved to one
// brightness beforehand, because DiagramStyle has a single slot per colour.
DiagramStyle diagramStyleOf(const chordpro::DisplaySettings& s, settings::Brightness brightness) {
  const bool dark = brightness == settings::Brightness::dark;
  const auto pick = [dark](const std::optional<chordpro::ArgbColor>& light,
                           const std::optional<chordpro::ArgbColor>& darkValue) -> std::optional<core::Argb> {
    const auto& v = dark ? darkValue : light;
    // A colour unset for this brightness stays unset; the other brightness's value is not
    // borrowed.
    return v ? std::optional<core::Argb>(*v) : std::nullopt;
  };
  DiagramStyle style;
  style.lineColor = pick(s.chordDiagramLineColor, s.chordDiagramLineColorDark);
  style.backgroundColor = pick(s.chordDiagramBackgroundColor, s.chordDiagramBackgroundColorDark);
  style.dotColor = pick(s.chordDiagramDotColor, s.chordDiagramDotColorDark);
  style.rootColor = pick(s.chordDiagramRootColor, s.chordDiagramRootColorDark);
  style.bassColor = pick(s.chordDiagramBassColor, s.chordDiagramBassColorDark);
  // The name has one colour for both brightnesses, so it bypasses pick.
  if (s.chordDiagramNameStyle.color) style.nameColor = core::Argb(*s.chordDiagramNameStyle.color);
  style.dotsMatchLines = s.chordDiagramDotsMatchLines;
  style.showFrame = s.chordDiagramShowFrame;
  style.nameSizeFactor = s.chordDiagramFontScale;
  style.nameStyle = s.chordDiagramNameStyle;
  return style;
}

namespace {

// The tiles of the sidebar are half the size of the chord library's at the same size factor.
constexpr double kTileScale = 0.5;

// The box of a chord without voicings: rounded, a hairline border, the label centred.
class EmptyChordBox : public Gtk::DrawingArea {
 public:
  EmptyChordBox(std::string label, double size) : label_(std::move(label)), size_(size) {
    // The same helper gives the side in on_draw, so box and request agree whatever space is
    // allocated.
    const int side = static_cast<int>(sidebarEmptyDiagramSide(size));
    set_size_request(side, side);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const auto& scheme = widgets::themeOf(*this).scheme;
    const double side = sidebarEmptyDiagramSide(size_);
    // A line of width 1 centred on 0.5 fills exactly one pixel row. With a side of 60 the path
    // runs from 0.5 to 59.5, which keeps the far edge inside too.
    widgets::roundedRectPath(cr, 0.5, 0.5, side - 1, side - 1, 8);
    widgets::setSourceColor(cr, scheme.onSurfaceVariant);
    cr->set_line_width(1);
    cr->stroke();
    auto layout = create_pango_layout(label_);
    Pango::FontDescription font;
    font.set_weight(static_cast<Pango::Weight>(600));
    font.set_absolute_size(sidebarEmptyLabelSize(size_) * PANGO_SCALE);
    layout->set_font_description(font);
    // Leaves 4 pixels on each side, matching the move_to below. Without a width Pango would
    // neither ellipsize nor centre the label.
    layout->set_width(static_cast<int>((side - 8) * PANGO_SCALE));
    layout->set_ellipsize(Pango::ELLIPSIZE_END);
    layout->set_alignment(Pango::ALIGN_CENTER);
    int w = 0, h = 0;
    layout->get_pixel_size(w, h);
    widgets::setSourceColor(cr, scheme.primary);
    cr->move_to(4, (side - h) / 2);
    layout->show_in_cairo_context(cr);
    return true;
  }

 private:
  std::string label_;
  double size_;
};

}  // namespace

SidebarChordDiagram::SidebarChordDiagram(core::Container& services, SidebarChordDiagramInputs inputs,
                                         std::function<void()> onOpen)
    : services_(services), inputs_(std::move(inputs)), onOpen_(std::move(onOpen)) {
  // Key presses reach on_key_press_event only while the widget has the focus.
  set_can_focus(true);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::KEY_PRESS_MASK);
  widgets::setAccessible(*this, inputs_.label, ATK_ROLE_PUSH_BUTTON);
  makeChordDragSource(*this, inputs_.entry.chord, inputs_.label);
  // Its own window shows the "grab" cursor.
  signal_realize().connect([this] {
    // The window exists only once the widget is realized, so the cursor cannot be set in the
    // constructor itself.
    if (auto window = get_window()) window->set_cursor(Gdk::Cursor::create(get_display(), "grab"));
  });
  // While the voicings load: a 60 × 60 box with a small progress ring in its centre.
  auto* spinner = Gtk::make_managed<Gtk::Spinner>();
  spinner->set_size_request(14, 14);
  spinner->set_halign(Gtk::ALIGN_CENTER);
  spinner->set_valign(Gtk::ALIGN_CENTER);
  spinner->start();
  auto* box = Gtk::make_managed<Gtk::Box>();
  box->set_size_request(60, 60);
  box->pack_start(*spinner, Gtk::PACK_EXPAND_WIDGET);
  place(box);
  // Started last, so that whatever load places replaces the spinner and not the other way round.
  lifetime_.spawn(load(), "sidebar chord diagram");
}

// The event box holds a single child, so the old one goes before the new one is added. tile_ may
// point at that old child and must not outlive it.
void SidebarChordDiagram::place(Gtk::Widget* content) {
  if (auto* old = get_child()) widgets::deleteChild(*this, *old);
  tile_ = nullptr;
  add(*content);
  content->show_all();
}

core::Task<void> SidebarChordDiagram::load() {
  const auto alive = lifetime_.token();
  DiagramVoicingChoice choice;
  bool failed = false;
  try {
    auto& database = services_.get<database::LibraryDatabase>();
    ChordsDao dao(database);
    const bool writtenShape = services_.get<settings::PreferencesNotifier>().state().capoChartsUseWrittenShape;
    // Generated shapes carry no flag of their own: the star shows whether the shape's id is a
    // favourite, so that a second press takes it back.
    auto favourites = co_await FingeringFavoritesDao(database).favouriteIds();
    choice = co_await chooseDiagramVoicing(dao, {inputs_.capo, inputs_.entry.chord, inputs_.instrument, inputs_.tuningId},
                                           writtenShape, inputs_.entry.fingeringId, std::move(favourites));
  } catch (const std::exception&) {
    diagnostics::logWarning("chord", "sidebar chord voicings failed", std::current_exception());
    failed = true;
  }
  // The widget may have gone while the queries ran, for instance when the grid rebuilt its
  // children. What follows writes members and swaps the content, so it needs the widget alive.
  if (!alive) co_return;
  // After a failure choice is still in its initial state, so a voicing from an earlier load is not
  // kept.
  voicing_ = choice.chosen;
  // Tested before the missing voicing, so that a failed query does not pass for a chord without
  // shapes.
  if (failed) {
    // The error-outline icon in the theme's error colour.
    shown_ = Shown::failed;
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("dialog-error-symbolic", Gtk::ICON_SIZE_BUTTON);
    icon->set_pixel_size(20);
    icon->get_style_context()->add_class("error");
    place(icon);
    co_return;
  }
  if (!voicing_) {
    shown_ = Shown::empty;
    place(Gtk::make_managed<EmptyChordBox>(inputs_.label, inputs_.size));
    co_return;
  }
  shown_ = Shown::diagram;
  const auto& prefs = services_.get<settings::PreferencesNotifier>().state();
  const DiagramStyle& style = inputs_.style;
  VoicingTileInputs in;
  in.voicing = *voicing_;
  in.chordName = inputs_.entry.chord;
  in.actionRow = true;
  in.playButton = false;
  // A size factor of 1.2 gives a scale of 0.6.
  in.scale = kTileScale * inputs_.size;
  in.capo = inputs_.capo;
  in.showFrame = style.showFrame;
  in.coloured = prefs.coloredChordDiagramsInSongPreviewAndPdf;
  in.nameSizeFactor = style.nameSizeFactor;
  in.lineColor = style.lineColor;
  in.backgroundColor = style.backgroundColor;
  in.dotColor = style.dotColor;
  in.rootColor = style.rootColor;
  in.bassColor = style.bassColor;
  in.nameColor = style.nameColor;
  in.nameStyle = style.nameStyle;
  in.dotsMatchLines = style.dotsMatchLines;
  // Favourites are stored by id, so a voicing without one gets no handler.
  if (!voicing_->id.empty()) in.onFavourite = [this] { toggleFavourite(); };
  auto* tile = Gtk::make_managed<VoicingTile>(services_, std::move(in));
  place(tile);
  // Set after place, which clears tile_; the other order would lose the pointer.
  tile_ = tile;
}

void SidebarChordDiagram::open() {
  if (onOpen_) onOpen_();
}

void SidebarChordDiagram::toggleFavourite() {
  if (!voicing_) return;
  // The coroutine takes what it needs as parameters, which are copied into its frame. Captures
  // would live in the temporary lambda object, which is gone once this statement ends. The new
  // state is fixed here as well: a voicing that is not a favourite passes true.
  lifetime_.spawn(
      [](SidebarChordDiagram* self, core::AliveToken alive, std::string id, bool favourite) -> core::Task<void> {
        try {
          ChordsDao dao(self->services_.get<database::LibraryDatabase>());
          co_await dao.setFingeringFavorite(id, favourite);
        } catch (const std::exception&) {
          diagnostics::logToChannel("chord", "toggle favorite failed", std::current_exception(), {{"fingering_id", id}});
          // A failed write leaves the tile and its star as they were.
          co_return;
        }
        // The widget may have been deleted during the write. Loading again also refreshes
        // voicing_, so the next press negates the new state.
        if (alive) co_await self->load();
      }(this, lifetime_.token(), voicing_->id, !voicing_->isFavorite),
      "sidebar chord favourite");
}

bool SidebarChordDiagram::on_button_press_event(GdkEventButton* event) {
  // GDK reports a double click with an extra event of another type, which does not arm pressed_
  // again. Returning false lets the press go on to other handlers.
  if (event->button == 1 && event->type == GDK_BUTTON_PRESS) pressed_ = true;
  grab_focus();
  return false;
}

bool SidebarChordDiagram::on_button_release_event(GdkEventButton* event) {
  // A drag started from the press ends without a release here; a plain click opens the chooser.
  if (event->button != 1 || !pressed_) return false;
  pressed_ = false;
  open();
  return true;
}

bool SidebarChordDiagram::on_key_press_event(GdkEventKey* event) {
  // The keys that usually press a button, in line with the accessible role set in the constructor;
  // other keys go on to the base class.
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter || event->keyval == GDK_KEY_space) {
    open();
    return true;
  }
  return Gtk::EventBox::on_key_press_event(event);
}

SidebarChordGrid::SidebarChordGrid(core::Container& services, Open onOpen)
    : services_(services), onOpen_(std::move(onOpen)) {
  // The diagrams handle their own clicks and keys, so the flow box's selection is switched off.
  set_selection_mode(Gtk::SELECTION_NONE);
  set_activate_on_single_click(false);
  set_homogeneous(false);
  set_column_spacing(8);
  set_row_spacing(8);
  // A flow box stops at 7 children a line by default, which would leave a wide sidebar partly
  // unused with small tiles.
  set_max_children_per_line(64);
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_START);
}

void SidebarChordGrid::update(const std::vector<SidebarChordEntry>& entries, const std::string& instrument,
                              const std::string& tuningId, double size, int capo, const DiagramStyle& style) {
  const bool coloured = services_.get<settings::PreferencesNotifier>().state().coloredChordDiagramsInSongPreviewAndPdf;
  std::ostringstream key;
  // An unset colour writes a dash, which keeps it apart from a colour whose value is 0.
  const auto colour = [&key](const std::optional<core::Argb>& c) { key << (c ? std::to_string(*c) : "-") << ','; };
  // The tiles take the theme's colours when built: another brightness builds them again.
  key << static_cast<int>(widgets::themeOf(*this).brightness) << '\x1f';
  // Control characters separate the fields so that neighbours cannot run together: size 1 with
  // capo 12 and size 11 with capo 2 would both read 112.
  key << instrument << '\x1f' << tuningId << '\x1f' << size << '\x1f' << capo << '\x1f' << coloured << '\x1f';
  colour(style.lineColor);
  colour(style.backgroundColor);
  colour(style.dotColor);
  colour(style.rootColor);
  colour(style.bassColor);
  colour(style.nameColor);
  key << style.dotsMatchLines << style.showFrame << style.nameSizeFactor << '\x1f';
  if (style.nameStyle) {
    key << style.nameStyle->fontFamily.value_or("") << ',' << style.nameStyle->fontSize << ',' << style.nameStyle->bold
        << style.nameStyle->italic << '\x1f';
  }
  // The order of the entries counts, and so does the occurrence, because each tile's click handler
  // keeps its own copy of it.
  for (const auto& e : entries) key << e.chord << '\x1e' << e.occurrence << '\x1e' << e.fingeringId.value_or("") << '\x1d';
  // With an equal key the tiles stay, along with their focus and loaded voicings, and no query
  // runs again. An input that changes what a tile shows or reports must therefore be part of the
  // key.
  if (key.str() == key_) return;
  key_ = key.str();
  ++builds_;
  widgets::deleteChildren(*this);
  // These are plain pointers to the widgets just deleted, so they are dropped before new ones are
  // added.
  diagrams_.clear();
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.chord);
  // The names go in together and in order, since labels[i] is read for entries[i] below.
  const auto labels = sidebarChordLabels(names);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SidebarChordDiagramInputs in{entries[i], labels[i], instrument, tuningId, size, capo, style};
    // The handler copies chord and occurrence, because entries belongs to the caller and the tile
    // outlives this call.
    auto* diagram = Gtk::make_managed<SidebarChordDiagram>(
        services_, std::move(in), [this, chord = entries[i].chord, occurrence = entries[i].occurrence] {
          if (onOpen_) onOpen_(chord, occurrence);
        });
    // The flow box wraps each diagram in a child widget of its own, so diagrams_ keeps direct
    // pointers to the diagrams.
    add(*diagram);
    diagrams_.push_back(diagram);
  }
  // New widgets start hidden; this shows the diagrams together with their wrappers.
  show_all();
}

}  // namespace qzv::chords
