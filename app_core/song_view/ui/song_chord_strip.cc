// The strip of chord diagrams beside or above the song sheet.
#include "song_view/ui/song_chord_strip.h"

#include "song_view/ui/chord_tile_menu.h"
#include "song_view/ui/song_sheet_view.h"

#include <gtkmm/spinner.h>

#include "chords/chords_dao.h"
#include "chords/symbol_voicings.h"
#include "chords/ui/diagram_views.h"
#include "core/container.h"
#include "core/report.h"
#include "settings/preferences_notifier.h"
#include "editor/chord_occurrences.h"
#include "styles/fingering_keys.h"
#include "widgets/color_input.h"
#include "widgets/drag_payloads.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/theme_service.h"

namespace qzv::song_view {


SongChordStripCell::SongChordStripCell(core::Container& services, const std::string& chord, const std::string& instrument,
                                       const std::string& tuningId, int capo, int width, int height,
                                       std::optional<std::string> assignedId)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  set_size_request(width, height);
  const auto& theme = widgets::themeOf(*this);
  fallback_.set_markup("<span size=\"" + std::to_string(10 * PANGO_SCALE) + "\" foreground=\"" +
                       widgets::formatHexColor(theme.scheme.primary) + "\">" + Glib::Markup::escape_text(chord) +
                       "</span>");
  pack_start(fallback_, Gtk::PACK_EXPAND_WIDGET);
  widgets::setAccessible(*this, chord, ATK_ROLE_IMAGE);
  lifetime_.spawn(
      [](SongChordStripCell* self, core::Container& services, core::AliveToken alive, chords::ChordVoicingRequest request,
         int width, int height, std::optional<std::string> assigned) -> core::Task<void> {
        chords::DiagramVoicingChoice choice;
        try {
          chords::ChordsDao dao(services.get<database::LibraryDatabase>());
          const bool writtenShape = services.get<settings::PreferencesNotifier>().state().capoChartsUseWrittenShape;
          choice = co_await chords::chooseDiagramVoicing(dao, request, writtenShape, std::move(assigned));
        } catch (const std::exception&) {
          core::ignoreFailure("chord", "strip cell voicings");
          co_return;  // the cell keeps its label
        }
        if (!alive || !choice.chosen) co_return;
        const chords::ChordVoicing* chosen = &*choice.chosen;
        Gtk::Widget* diagram = nullptr;
        if (chosen->instrument == chordpro::ChordInstrument::piano) {
          chords::PianoDiagramPainter painter;
          painter.notes = chosen->frets;
          painter.rootPitchClass = chosen->frets.empty() ? 0 : chosen->frets.front() % 12;
          painter.colorScheme = widgets::themeOf(*self).scheme;
          diagram = Gtk::make_managed<chords::PianoDiagramView>(painter);
          diagram->set_size_request(width, height);
        } else {
          diagram = Gtk::make_managed<chords::ChordDiagramBox>(*chosen, request.tuningId, width, height);
        }
        self->remove(self->fallback_);
        self->pack_start(*diagram, Gtk::PACK_EXPAND_WIDGET);
        self->diagram_ = diagram;
        self->show_all_children();
      }(this, services, lifetime_.token(), {capo, chord, instrument, tuningId}, width, height, std::move(assignedId)),
      "strip cell voicings");
}

namespace {

// A label's Pango attributes for the strip's name style: the family, colour, weight and slant.
std::string stripLabelMarkup(const std::string& label, double size, const chordpro::DisplaySettings& settings,
                             core::Argb primary) {
  const chordpro::SongTextStyle& style = settings.chordDiagramNameStyle;
  const core::Argb color = style.color                   ? core::Argb(*style.color)
                           : settings.chordSymbolStyle.color ? core::Argb(*settings.chordSymbolStyle.color)
                                                             : primary;
  std::string attributes = "size=\"" + std::to_string(static_cast<int>(size * PANGO_SCALE)) + "\"";
  attributes += style.bold ? " weight=\"bold\"" : " weight=\"normal\"";
  if (style.italic) attributes += " style=\"italic\"";
  if (style.fontFamily && !style.fontFamily->empty()) {
    attributes += " font_family=\"" + Glib::Markup::escape_text(*style.fontFamily) + "\"";
  }
  attributes += " foreground=\"" + widgets::formatHexColor(color) + "\"";
  return "<span " + attributes + ">" + Glib::Markup::escape_text(label) + "</span>";
}

}  // namespace

SongChordStrip::SongChordStrip(core::Container& services) : services_(services) {
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  row_.set_spacing(12);
  add(row_);
  // The strip's surface, and a line on the edge it shares with the song.
  signal_draw().connect(
      [this](const Cairo::RefPtr<Cairo::Context>& cr) {
        const auto& scheme = widgets::themeOf(*this).scheme;
        const double w = get_allocated_width(), h = get_allocated_height();
        widgets::setSourceColor(cr, scheme.surface);
        cr->paint();
        widgets::setSourceColor(cr, scheme.outline);
        cr->set_line_width(1);
        using P = chordpro::ChordChartPosition;
        if (position_ == P::leftSide) {
          cr->move_to(w - 0.5, 0);
          cr->line_to(w - 0.5, h);
        } else if (position_ == P::rightSide) {
          cr->move_to(0.5, 0);
          cr->line_to(0.5, h);
        } else {
          cr->move_to(0, h - 0.5);
          cr->line_to(w, h - 0.5);
        }
        cr->stroke();
        return false;
      },
      false);
}

void SongChordStrip::update(const std::string& text, const SheetInputs& inputs, chordpro::ChordNotation notation,
                            bool subscripts, bool nameBelow, const std::vector<StripOccurrence>* entries,
                            std::function<void(const std::string& chord, int occurrence)> onTap) {
  const auto& settings = *inputs.settings;
  const auto position = settings.chordChartPosition;
  const bool top = position == chordpro::ChordChartPosition::top;
  std::string key = text + '\x1f' + chordpro::encodeDisplaySettings(settings) + '\x1f' +
                    std::to_string(inputs.transposition) + '\x1f' + std::to_string(static_cast<int>(notation)) +
                    (subscripts ? "s" : "-") + (nameBelow ? "b" : "-") + (onTap ? "t" : "-");
  if (entries) {
    for (const auto& e : *entries) key += '\x1e' + e.chord + '\x1d' + std::to_string(e.occurrence);
  } else {
    key += "\x1eloading";
  }
  onTap_ = std::move(onTap);
  if (key == key_) return;
  key_ = std::move(key);
  position_ = position;
  // At a side 12 all round; at the top 24 on the left and 8 elsewhere.
  row_.set_margin_start(top ? 24 : 12);
  row_.set_margin_end(top ? 8 : 12);
  row_.set_margin_top(top ? 8 : 12);
  row_.set_margin_bottom(top ? 8 : 12);
  widgets::deleteChildren(row_);
  frames_.clear();
  labels_.clear();
  cells_.clear();
  buttons_.clear();
  const bool piano = settings.instrument == "piano";
  const StripMeasures m = chordStripMeasures(piano, settings.chordDiagramScale, 1.0, settings.chordDiagramFontScale,
                                             settings.chordDiagramShowFrame);
  row_.set_orientation(top ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL);
  set_policy(top ? Gtk::POLICY_AUTOMATIC : Gtk::POLICY_NEVER, top ? Gtk::POLICY_NEVER : Gtk::POLICY_AUTOMATIC);
  if (top) set_size_request(-1, static_cast<int>(m.topHeight));
  else set_size_request(static_cast<int>(m.sideWidth), -1);

  const auto assignments = styles::scopedFingeringAssignments(settings, inputs.transposition);
  const auto& theme = widgets::themeOf(*this);
  const int capo = inputs.capo.value_or(settings.capo);
  const bool dark = theme.brightness == settings::Brightness::dark;
  const auto frameFill = dark ? settings.chordDiagramBackgroundColorDark : settings.chordDiagramBackgroundColor;
  for (const auto& [label, entry] : numberVoicingLabels(entries ? *entries : std::vector<StripOccurrence>{}, notation,
                                                       subscripts)) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    auto* name = Gtk::make_managed<Gtk::Label>();
    name->set_markup(stripLabelMarkup(label, m.labelSize, settings, theme.scheme.primary));
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    auto* cell = Gtk::make_managed<SongChordStripCell>(
        services_, entry.chord, settings.instrument, settings.tuningId, capo, static_cast<int>(m.cellWidth),
        static_cast<int>(m.cellHeight), styles::fingeringForChordOccurrence(assignments, entry.chord, entry.occurrence));
    widgets::setAccessible(*cell, label, ATK_ROLE_IMAGE);
    column->pack_start(nameBelow ? static_cast<Gtk::Widget&>(*cell) : *name, Gtk::PACK_SHRINK);
    column->pack_start(nameBelow ? static_cast<Gtk::Widget&>(*name) : *cell, Gtk::PACK_SHRINK);
    if (settings.chordDiagramShowFrame) {
      // The framed box: rounded, filled with the diagram background (else the surface), outlined.
      auto* frame = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
      column->set_margin_start(5);
      column->set_margin_end(5);
      column->set_margin_top(4);
      column->set_margin_bottom(4);
      frame->pack_start(*column, Gtk::PACK_SHRINK);
      frame->set_app_paintable(true);
      const core::Argb fill = frameFill ? core::Argb(*frameFill) : theme.scheme.surface;
      const core::Argb outline = theme.scheme.outline;
      frame->signal_draw().connect(
          [frame, fill, outline](const Cairo::RefPtr<Cairo::Context>& cr) {
            const double w = frame->get_allocated_width(), h = frame->get_allocated_height();
            widgets::roundedRectPath(cr, 0.5, 0.5, w - 1, h - 1, 10);
            widgets::setSourceColor(cr, fill);
            cr->fill_preserve();
            widgets::setSourceColor(cr, outline);
            cr->set_line_width(1);
            cr->stroke();
            return false;
          },
          false);
      frame->get_style_context()->add_class("qzv-strip-frame");
      column = frame;
      frames_.push_back(frame);
    }
    if (onTap_) {
      // The cell opens the fingering chooser for the occurrences it stands for.
      auto* button = Gtk::make_managed<Gtk::Button>();
      button->set_relief(Gtk::RELIEF_NONE);
      button->add(*column);
      widgets::setAccessible(*button, label);
      button->signal_clicked().connect([this, chord = entry.chord, occurrence = entry.occurrence] {
        if (onTap_) onTap_(chord, occurrence);
      });
      // A secondary click opens the tile's menu; assigning a fingering is the strip's one action.
      button->signal_button_press_event().connect(
          [this, button, chord = entry.chord, occurrence = entry.occurrence](GdkEventButton* event) {
            if (event->type != GDK_BUTTON_PRESS || event->button != 3) return false;
            showChordTileMenu(*button, event->x, event->y, [this, chord, occurrence] {
              if (onTap_) onTap_(chord, occurrence);
            }, {}, {});
            return true;
          },
          false);
      chords::makeChordDragSource(*button, entry.chord, label);
      row_.pack_start(*button, Gtk::PACK_SHRINK);
      buttons_.push_back(button);
    } else {
      row_.pack_start(*column, Gtk::PACK_SHRINK);
    }
    labels_.push_back(label);
    cells_.push_back(cell);
  }
  row_.show_all();
}

}  // namespace qzv::song_view
