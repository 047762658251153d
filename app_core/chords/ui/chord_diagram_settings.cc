// The chord diagrams section of the settings.
#include "chords/ui/chord_diagram_settings.h"

#include <gtkmm/label.h>

#include "chords/chord_screen_rules.h"
#include "settings/diagram_colors.h"
#include "chords/fretboard_painter.h"
#include "chords/piano_painter.h"
#include "chords/ui/diagram_views.h"
#include "core/container.h"
#include "l10n/messages/autosave.h"
#include "l10n/messages/chord_library.h"
#include "l10n/messages/common.h"
#include "l10n/messages/display_options.h"
#include "settings/app_preferences.h"
#include "settings/preferences_notifier.h"
#include "settings/theme_data.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/color_picker.h"

namespace qzv::chords {

namespace {

using settings::Brightness;


// The stored colour of a role (0 root, 1 bass, 2 dot) and brightness.
std::optional<core::Argb> storedColor(const settings::AppPreferences& p, int role, Brightness b) {
  // An empty result means that nothing is stored for this role and theme. refresh uses only
  // has_value() of it, for the mark on the swatch and for the reset button; the colour to paint
  // comes from effectiveColor.
  const bool dark = b == Brightness::dark;
  switch (role) {
    case 0: return dark ? p.chordColorRootDark : p.chordColorRootLight;
    case 1: return dark ? p.chordColorBassDark : p.chordColorBassLight;
    // Role 2 and any number other than 0 and 1 end up here as the dot colour, so a wrong role
    // gives a colour and no error.
    default: return dark ? p.chordColorDotDark : p.chordColorDotLight;
  }
}

core::Argb effectiveColor(const settings::AppPreferences& p, int role, Brightness b) {
  // Unlike storedColor this gives a colour in all cases, because it is resolved through the scheme
  // that appSchemeOf builds from the preferences for that brightness. The swatches and the
  // starting colour of the picker both use it, so the picker opens on the colour the swatch shows.
  const settings::DiagramColorSet set = settings::chordDiagramColors(b, appSchemeOf(p, b));
  return role == 0 ? set.root : role == 1 ? set.bass : set.dot;
}

// Paints the fixed B-flat barre shape or the piano keys 53, 58, 62 on a card of the brightness.
void paintCard(const Cairo::RefPtr<Cairo::Context>& cr, const settings::AppPreferences& prefs, double w, double h,
               Brightness b, bool piano) {
  // The scheme follows the brightness of the card, not the theme the application runs in, which
  // lets the light and the dark card stand next to each other.
  const settings::ColorScheme scheme = appSchemeOf(prefs, b);
  // The half pixel offset puts the centre of the 1 px outline in the middle of a pixel, so the
  // line stays sharp instead of spreading over two.
  widgets::roundedRectPath(cr, 0.5, 0.5, w - 1, h - 1, 6);
  widgets::setSourceColor(cr, b == Brightness::dark ? 0xFF2A2A2A : 0xFFFFFFFF);
  // The path has to survive the fill, since the stroke below draws the outline along the same
  // path.
  cr->fill_preserve();
  widgets::setSourceColor(cr, scheme.outline);
  cr->set_line_width(1);
  cr->stroke();
  // Leaves 6 px free on all sides: the origin moves in by 6 and the painters get the size less 12,
  // so a card 116 px wide holds a diagram of 104 px.
  cr->translate(6, 6);
  if (piano) {
    // Modulo 12 the keys 53, 58 and 62 are 5, 10 and 2. The root, 10, is the middle key and the
    // lowest key is another note, so root, bass and a further chord tone all occur in the sample.
    PianoDiagramPainter{{53, 58, 62}, 10, scheme, true}.paint(cr->cobj(), w - 12, h - 12);
    return;
  }
  FretboardDiagramPainter p;
  p.frets = {1, 1, 3, 3, 3, 1};
  p.fingers = {1, 1, 3, 3, 3, 1};
  p.barreStrings = std::vector<int>{0, 1, 2, 3, 4, 5};
  p.barreFret = 1;
  // Has to agree with the frets and the tuning set here. Open string plus fret, modulo 12, gives
  // 5, 10, 5, 10, 2, 5 for the six strings, so the root sits on the second and fourth string while
  // the bass is 5. Changing the shape or the tuning alone would mark the wrong dots as root.
  p.rootPitchClass = 10;
  p.colorScheme = scheme;
  p.primaryColor = scheme.primary;
  p.lineColor = b == Brightness::dark ? 0xFFFFFFFF : 0xDD000000;
  p.tuning = {4, 9, 2, 7, 11, 4};
  p.fretCount = 4;
  p.showNoteNames = true;
  p.paint(cr->cobj(), w - 12, h - 12);
}

}  // namespace

// ---- preview

ChordDiagramPreview::ChordDiagramPreview(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), prefs_(services.get<settings::PreferencesNotifier>()) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::AutosaveMessages captions(*catalog);
  // Light comes first here, as in the colour table and in the swatch array.
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 3);
    auto* caption = Gtk::make_managed<Gtk::Label>();
    caption->set_markup("<span size=\"" + std::to_string(9 * PANGO_SCALE) + "\" alpha=\"70%\">" +
                        Glib::Markup::escape_text(std::string(b == Brightness::dark ? captions.darkThemeLabel()
                                                                                     : captions.lightThemeLabel())) +
                        "</span>");
    column->pack_start(*caption, Gtk::PACK_SHRINK);
    for (bool piano : {false, true}) {
      auto* card = Gtk::make_managed<Gtk::DrawingArea>();
      card->set_size_request(116, piano ? 44 : 92);
      // The handler keeps no colours of its own: it reads the preferences and the allocated size
      // at drawing time, so a queued redraw is enough to show a change.
      card->signal_draw().connect([this, card, b, piano](const Cairo::RefPtr<Cairo::Context>& cr) {
        paintCard(cr, prefs_.state(), card->get_allocated_width(), card->get_allocated_height(), b, piano);
        // Returning true tells GTK that the drawing is done and stops further handling of the
        // signal.
        return true;
      });
      column->pack_start(*card, Gtk::PACK_SHRINK, piano ? 3 : 0);
      // The column owns the card; this list holds plain pointers for the redraws and must not
      // delete them.
      cards_.push_back(card);
    }
    pack_start(*column, Gtk::PACK_SHRINK);
  }
  watch_ = prefs_.watch([this](const settings::AppPreferences&) {
    for (auto* card : cards_) card->queue_draw();
  });
}

// A sigc::connection does not disconnect when it is destroyed, and the notifier is not owned by
// this widget. Without this call a later preference change would walk through cards_ of a preview
// that is gone.
ChordDiagramPreview::~ChordDiagramPreview() { watch_.disconnect(); }

// ---- settings

ChordDiagramSettings::ChordDiagramSettings(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      prefs_(services.get<settings::PreferencesNotifier>()),
      area_(Gtk::ORIENTATION_HORIZONTAL, 12),
      table_(Gtk::ORIENTATION_VERTICAL, 4),
      preview_(services) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::DisplayOptionsMessages texts(*catalog);
  const l10n::AutosaveMessages captions(*catalog);
  auto* intro = Gtk::make_managed<Gtk::Label>(std::string(texts.chordDotColoursDescription()));
  intro->set_line_wrap(true);
  intro->set_xalign(0);
  pack_start(*intro, Gtk::PACK_SHRINK);

  // The position in this array is the number of the switch. The notes, the choice of preference in
  // the change handler, refresh and toggle() rely on the same order, so a switch that is added or
  // moved has to be changed in all of them.
  const std::array<std::string, 5> labels{std::string(texts.colouredDiagramDotsTitle()),
                                          std::string(texts.fingerNumbersOnDiagramsTitle()),
                                          std::string(texts.capoShapesMatchNamesTitle()),
                                          std::string(texts.chordNameBelowDiagramTitle()),
                                          std::string(texts.numberRepeatedFingeringsTitle())};
  const std::array<std::string, 5> notes{std::string(texts.colouredDiagramDotsDescription()),
                                         std::string(texts.fingerNumbersOnDiagramsDescription()),
                                         std::string(texts.capoShapesMatchNamesDescription()),
                                         std::string(texts.chordNameBelowDiagramDescription()),
                                         std::string(texts.numberRepeatedFingeringsDescription())};
  for (std::size_t i = 0; i < 5; ++i) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    auto* label = Gtk::make_managed<Gtk::Label>(labels[i]);
    label->set_xalign(0);
    label->set_line_wrap(true);
    line->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
    switches_[i].set_valign(Gtk::ALIGN_CENTER);
    // The note below the switch is a separate label, so its text is also passed along with the
    // name for assistive technology.
    widgets::setAccessible(switches_[i], labels[i], std::nullopt, notes[i]);
    line->pack_start(switches_[i], Gtk::PACK_SHRINK);
    line->set_margin_top(i == 0 ? 8 : 2);
    pack_start(*line, Gtk::PACK_SHRINK);
    auto* note = Gtk::make_managed<Gtk::Label>();
    note->set_markup("<span size=\"" + std::to_string(10 * PANGO_SCALE) + "\" alpha=\"70%\">" +
                     Glib::Markup::escape_text(notes[i]) + "</span>");
    note->set_line_wrap(true);
    note->set_xalign(0);
    pack_start(*note, Gtk::PACK_SHRINK);
    // The property signal fires for a click as well as for set_active called from code, which is
    // how refresh and the tests reach it too.
    switches_[i].property_active().signal_changed().connect([this, i] {
      // refresh sets the switches from the preferences. Without this guard, showing a changed
      // preference would write it straight back.
      if (updating_) return;
      auto& p = prefs_;
      const bool on = switches_[i].get_active();
      // The last branch stands for index 4. A sixth switch without a branch of its own would write
      // showVoicingSubscripts.
      core::Task<void> write = i == 0   ? p.set(&settings::AppPreferences::coloredChordDiagramsInSongPreviewAndPdf, on)
                               : i == 1 ? p.set(&settings::AppPreferences::showFingerNumbersInSongPreviewAndPdf, on)
                               : i == 2 ? p.set(&settings::AppPreferences::capoChartsUseWrittenShape, on)
                               : i == 3 ? p.set(&settings::AppPreferences::chordDiagramNameBelow, on)
                                        : p.set(&settings::AppPreferences::showVoicingSubscripts, on);
      lifetime_.spawn(std::move(write), "chord diagram switch");
    });
  }

  // The colour table: a header of the two captions, then root, bass and dot.
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  // The empty label takes the spare width, as the role label does in the rows below, and so pushes
  // the captions over their swatches.
  header->pack_start(*Gtk::make_managed<Gtk::Label>(), Gtk::PACK_EXPAND_WIDGET);
  for (std::string_view caption : {captions.lightThemeLabel(), captions.darkThemeLabel()}) {
    auto* c = Gtk::make_managed<Gtk::Label>();
    c->set_markup("<span size=\"" + std::to_string(9 * PANGO_SCALE) + "\" alpha=\"70%\">" +
                  Glib::Markup::escape_text(std::string(caption)) + "</span>");
    // Same width as a swatch, and header and rows share the spacing of 6, which keeps the captions
    // aligned with the columns. The height of -1 leaves it to the label.
    c->set_size_request(54, -1);
    header->pack_start(*c, Gtk::PACK_SHRINK);
  }
  table_.pack_start(*header, Gtk::PACK_SHRINK);
  const std::array<std::string, 3> roles{std::string(texts.rootNoteLabel()), std::string(texts.bassNoteLabel()),
                                         std::string(texts.chordToneLabel())};
  for (int role = 0; role < 3; ++role) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    auto* label = Gtk::make_managed<Gtk::Label>(roles[static_cast<std::size_t>(role)]);
    label->set_xalign(0);
    row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
    // The order must match the captions of the header, or the swatches would stand under the wrong
    // theme.
    for (Brightness b : {Brightness::light, Brightness::dark}) {
      Gtk::Button& button = swatch(role, b);
      button.set_size_request(54, 28);
      // The face of a swatch is just a coloured square, so role and theme are joined into a name
      // that serves as accessible name and as tooltip.
      const std::string name = roles[static_cast<std::size_t>(role)] + " · " +
                               std::string(b == Brightness::dark ? captions.darkThemeLabel() : captions.lightThemeLabel());
      widgets::setAccessible(button, name);
      button.set_tooltip_text(name);
      button.signal_clicked().connect([this, role, b] {
        const auto catalog = widgets::catalogOf(*this);
        widgets::ColorPickerTexts pick;
        pick.title = std::string(l10n::DisplayOptionsMessages(*catalog).pickColourTitle());
        pick.cancel = std::string(l10n::CommonMessages(*catalog).cancelAction());
        pick.ok = std::string(l10n::CommonMessages(*catalog).okAction());
        pick.colorArea = std::string(l10n::CommonMessages(*catalog).colorAreaLabel());
        // The coroutine lambda captures nothing and takes its values as parameters. Parameters are
        // copied into the coroutine frame, whereas captures live in the lambda object, which is
        // destroyed at the end of this statement while the picker is still open.
        lifetime_.spawn(
            [](ChordDiagramSettings* self, int role, Brightness b, widgets::ColorPickerTexts pick) -> core::Task<void> {
              const auto picked = co_await widgets::pickThemeColor(*self, effectiveColor(self->prefs_.state(), role, b), std::move(pick));
              // No colour came back, so nothing is written and the swatch stays as it was.
              if (!picked) co_return;
              settings::PreferencesNotifier::ChordColors colors;
              const bool dark = b == Brightness::dark;
              // A reference to the one slot that belongs to the swatch: role 1 with dark gives
              // bassDark. The other five slots stay empty in the request.
              auto& slot = role == 0 ? (dark ? colors.rootDark : colors.rootLight)
                           : role == 1 ? (dark ? colors.bassDark : colors.bassLight)
                                       : (dark ? colors.dotDark : colors.dotLight);
              // The swatch is not repainted here. The stored value comes back through the watch,
              // which calls refresh.
              slot = *picked;
              co_await self->prefs_.setChordColors(colors);
            }(this, role, b, std::move(pick)),
            "pick chord diagram colour");
      });
      row->pack_start(button, Gtk::PACK_SHRINK);
    }
    table_.pack_start(*row, Gtk::PACK_SHRINK);
  }
  area_.set_margin_top(8);
  area_.pack_start(table_, Gtk::PACK_EXPAND_WIDGET);
  area_.pack_start(preview_, Gtk::PACK_SHRINK);
  pack_start(area_, Gtk::PACK_SHRINK);

  const std::string resetText(l10n::ChordLibraryMessages(*catalog).resetDiagramColours());
  reset_.set_label(resetText);
  reset_.set_relief(Gtk::RELIEF_NONE);
  reset_.set_halign(Gtk::ALIGN_START);
  reset_.set_margin_top(4);
  widgets::setAccessible(reset_, resetText);
  // An empty set of colours together with true clears the stored colours; a single pick passes one
  // filled slot and leaves the flag out.
  reset_.signal_clicked().connect(
      [this] { lifetime_.spawn(prefs_.setChordColors({}, true), "reset chord diagram colours"); });
  pack_start(reset_, Gtk::PACK_SHRINK);
  watch_ = prefs_.watch([this](const settings::AppPreferences&) { refresh(); });
  show_all_children();
  // Fills the switches and swatches for the first time; later changes arrive through the watch.
  refresh();
}

// The watch calls refresh on this object, so it has to end before the members are destroyed. The
// preview ends its own watch.
ChordDiagramSettings::~ChordDiagramSettings() { watch_.disconnect(); }

Gtk::Button& ChordDiagramSettings::swatch(int role, Brightness brightness) {
  // Two neighbouring places per role, light before dark: role 1 light is 2, role 2 dark is 5. The
  // role is not checked and must lie between 0 and 2.
  return swatches_[static_cast<std::size_t>(role * 2 + (brightness == Brightness::dark ? 1 : 0))];
}

void ChordDiagramSettings::layoutFor(double width) {
  const bool beside = chordColorAreaSideBySide(width);
  // beside_ starts as true, matching the horizontal box with spacing 12 made in the constructor,
  // so a wide first layout changes nothing. At 465 px the area is stacked, at 466 px it stands
  // side by side.
  if (beside == beside_) return;
  beside_ = beside;
  area_.set_orientation(beside ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL);
  area_.set_spacing(beside ? 12 : 8);
}

void ChordDiagramSettings::on_size_allocate(Gtk::Allocation& allocation) {
  if (chordColorAreaSideBySide(allocation.get_width()) != beside_) {
    const double width = allocation.get_width();
    // Turning the box inside an allocation would ask for a new layout in the middle of the current
    // one, so it waits for the idle loop. track_obj drops the call if the widget is destroyed
    // first. Several allocations may queue several calls; those that find the layout already right
    // return early in layoutFor.
    Glib::signal_idle().connect_once(sigc::track_obj([this, width] { layoutFor(width); }, *this));
  }
  Gtk::Box::on_size_allocate(allocation);
}

void ChordDiagramSettings::refresh() {
  // Stays set while the switches are changed, because their signals run inside set_active.
  updating_ = true;
  const auto& p = prefs_.state();
  switches_[0].set_active(p.coloredChordDiagramsInSongPreviewAndPdf);
  switches_[1].set_active(p.showFingerNumbersInSongPreviewAndPdf);
  switches_[2].set_active(p.capoChartsUseWrittenShape);
  switches_[3].set_active(p.chordDiagramNameBelow);
  switches_[4].set_active(p.showVoicingSubscripts);
  bool anyStored = false;
  for (int role = 0; role < 3; ++role) {
    for (Brightness b : {Brightness::light, Brightness::dark}) {
      Gtk::Button& button = swatch(role, b);
      const bool stored = storedColor(p, role, b).has_value();
      anyStored |= stored;
      const core::Argb color = effectiveColor(p, role, b);
      // Exactly enough for the hash sign, six digits and the closing zero. The alpha part is left
      // out: 0xFF112233 becomes #112233.
      char hex[8];
      std::snprintf(hex, sizeof hex, "#%02X%02X%02X", core::redOf(color), core::greenOf(color), core::blueOf(color));
      // On the first run the button is still empty and the cast gives null, so the label is made
      // once and then reused with new markup.
      auto* mark = dynamic_cast<Gtk::Label*>(button.get_child());
      if (!mark) {
        mark = Gtk::make_managed<Gtk::Label>();
        button.add(*mark);
        // The first refresh comes after show_all_children, so a label added here would stay
        // invisible unless it is shown by itself.
        mark->show();
      }
      // A stored colour is marked with a dot on the swatch.
      mark->set_markup(std::string("<span foreground=\"") + hex + "\" size=\"" + std::to_string(18 * PANGO_SCALE) +
                       "\">\u25A0</span>" + (stored ? "<span size=\"" + std::to_string(8 * PANGO_SCALE) + "\">\u25CF</span>" : ""));
    }
  }
  // One stored colour out of the six is enough to enable the reset.
  reset_.set_sensitive(anyStored);
  updating_ = false;
}

}  // namespace qzv::chords
