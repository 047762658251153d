// The song's chord diagram colours dialog.
#include "chords/ui/diagram_color_editor_dialog.h"

#include <gtkmm/dialog.h>
#include <gtkmm/scrolledwindow.h>

#include <cmath>

#include "settings/diagram_colors.h"
#include "chords/labelled_chord_diagram.h"
#include "chords/ui/diagram_views.h"
#include "core/container.h"
#include "settings/preferences_notifier.h"
#include "core/errors.h"
#include "l10n/messages/chord_library.h"
#include "l10n/messages/common.h"
#include "l10n/messages/paper.h"
#include "l10n/messages/song_settings.h"
#include "settings/chord_selection.h"
#include "settings/theme_data.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/color_picker.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/theme_service.h"

namespace qzv::chords {

namespace {

using settings::Brightness;
using K = DiagramColorKind;


}  // namespace

// Edits a working copy of a song's chord diagram style and hands it back only on save. Each
// control writes into `state_` and calls refresh(), which sets the controls, colour rows and both
// previews from `state_` again; `updating_` keeps the signals of that step from counting as user
// input. A click on a colour row goes to pick(), whose coroutine opens the palette and applies the
// answer later. Save passes the result of state_.saved() to `onSave_` and closes, while cancel
// just closes. showChordDiagramColorEditor() puts the editor into a dialog and ends when its route
// has a result.
std::string nameScalePercent(double scale) { return std::to_string(100 + std::lround(100 * scale)) + "%"; }

// `state_` is built from the member `settings_`, because the parameter has been moved from by
// then; members are initialised in the order of their declaration, so `settings_` has to be
// declared first.
ChordDiagramColorEditor::ChordDiagramColorEditor(core::Container& services, chordpro::DisplaySettings settings, Brightness appBrightness,
                                                 std::function<void(chordpro::DisplaySettings)> onSave,
                                                 std::function<void()> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8),
      services_(services),
      settings_(std::move(settings)),
      state_(settings_, appBrightness),
      app_(appBrightness),
      onSave_(std::move(onSave)),
      close_(std::move(close)) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::PaperMessages paper(*catalog);
  const l10n::ChordLibraryMessages texts(*catalog);
  const l10n::CommonMessages common(*catalog);
  set_border_width(12);
  set_size_request(460, -1);

  // The name's extra scale.
  auto* caption = Gtk::make_managed<Gtk::Label>(std::string(paper.chordNameSizeLabel()));
  caption->set_xalign(0);
  pack_start(*caption, Gtk::PACK_SHRINK);
  auto* scaleRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  // The slider holds what is added to the normal size: 0 shows as 100%, 0.25 as 125% and 1.5 as
  // 250%.
  scale_.set_range(0, 1.5);
  scale_.set_increments(0.05, 0.05);
  scale_.set_draw_value(false);
  widgets::setAccessible(scale_, std::string(paper.chordNameSizeLabel()));
  scale_.signal_value_changed().connect([this] {
    if (updating_) return;
    // Snaps to steps of 0.05, since dragging gives values in between: 0.37 / 0.05 is 7.4, rounds
    // to 7 and becomes 0.35. refresh() then moves the slider to the snapped value.
    state_.nameFontScale = std::round(scale_.get_value() / 0.05) * 0.05;
    refresh();
  });
  scaleRow->pack_start(scale_, Gtk::PACK_EXPAND_WIDGET);
  scaleRow->pack_start(scaleValue_, Gtk::PACK_SHRINK);
  pack_start(*scaleRow, Gtk::PACK_SHRINK);

  // The two previews: a sample of the style on a card of each theme brightness.
  auto* previews = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  previews->set_homogeneous(true);
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    const std::string caption(b == Brightness::dark ? paper.darkModeColoursLabel() : paper.lightModeAndPrintingLabel());
    auto* preview = Gtk::make_managed<DiagramStylePreview>(services_, b, caption, settings_.instrument, settings_.tuningId, styleFor(b));
    previews_[b == Brightness::dark ? 1 : 0] = preview;
    previews->pack_start(*preview, Gtk::PACK_EXPAND_WIDGET);
  }
  pack_start(*previews, Gtk::PACK_SHRINK);

  // The two switches.
  const auto switchRow = [this](Gtk::Switch& s, const std::string& label, std::function<void(bool)> apply) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* text = Gtk::make_managed<Gtk::Label>(label);
    text->set_xalign(0);
    row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    widgets::setAccessible(s, label);
    s.set_valign(Gtk::ALIGN_CENTER);
    // `&s` refers to the member switch itself and not to the helper's parameter, so it holds after
    // the helper has returned. The signal also fires when refresh() changes the switch, hence the
    // guard.
    s.property_active().signal_changed().connect([this, &s, apply] {
      if (updating_) return;
      apply(s.get_active());
      refresh();
    });
    row->pack_start(s, Gtk::PACK_SHRINK);
    pack_start(*row, Gtk::PACK_SHRINK);
  };
  switchRow(frame_, std::string(texts.showFrame()), [this](bool on) { state_.showFrame = on; });
  switchRow(dots_, std::string(l10n::SongSettingsMessages(*catalog).matchDotsToLineColour()),
            [this](bool on) { state_.dotsMatchLines = on; });

  // The light and the dark column of colour rows.
  auto* columns = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  columns->set_homogeneous(true);
  const std::pair<K, std::string> kinds[] = {{K::background, std::string(paper.diagramBackgroundLabel())},
                                             {K::line, std::string(paper.diagramLinesLabel())},
                                             {K::dot, std::string(paper.fingeringDotsLabel())},
                                             {K::root, std::string(paper.rootNoteDotLabel())},
                                             {K::bass, std::string(paper.bassNoteDotLabel())}};
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    const std::string columnName(b == Brightness::dark ? paper.darkModeColoursLabel() : paper.lightModeAndPrintingLabel());
    auto* heading = Gtk::make_managed<Gtk::Label>();
    widgets::setBoldText(*heading, columnName);
    heading->set_xalign(0);
    column->pack_start(*heading, Gtk::PACK_SHRINK, 4);
    for (const auto& [kind, label] : kinds) {
      // The index creates the button inside `rows_`, which owns it; the column only shows it. Its
      // visible text is left to refresh(), so the label here serves the accessible name alone.
      Gtk::Button& row = rows_[{kind, b}];
      row.set_relief(Gtk::RELIEF_NONE);
      widgets::setAccessible(row, label + " · " + columnName);
      row.signal_clicked().connect([this, kind = kind, b] { pick(kind, b); });
      column->pack_start(row, Gtk::PACK_SHRINK);
    }
    columns->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  }
  pack_start(*columns, Gtk::PACK_SHRINK);

  // Actions.
  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  restore_.set_label(std::string(texts.restoreDiagramDefaults()));
  cancel_.set_label(std::string(common.cancelAction()));
  save_.set_label(std::string(common.saveAction()));
  save_.get_style_context()->add_class("suggested-action");
  restore_.signal_clicked().connect([this] {
    state_.restoreDefaults();
    refresh();
  });
  cancel_.signal_clicked().connect([this] { close_(); });
  save_.signal_clicked().connect([this] {
    // Reported before closing, as close_() takes away the dialog that holds this editor and its
    // state.
    onSave_(state_.saved(settings_));
    close_();
  });
  actions->pack_start(restore_, Gtk::PACK_SHRINK);
  actions->pack_end(save_, Gtk::PACK_SHRINK);
  actions->pack_end(cancel_, Gtk::PACK_SHRINK);
  pack_end(*actions, Gtk::PACK_SHRINK);
  show_all_children();
  refresh();
}

ChordDiagramColorEditor::~ChordDiagramColorEditor() = default;

void ChordDiagramColorEditor::refresh() {
  // Changing the slider or a switch fires its signal; without this flag the handlers would write
  // back into `state_` and call refresh() again from inside itself.
  updating_ = true;
  const auto catalog = widgets::catalogOf(*this);
  const l10n::PaperMessages paper(*catalog);
  // The clamp affects the display alone: a factor of 2 puts the slider at 1.5 and shows as 250%,
  // while refresh() leaves `state_` at 2.
  scale_.set_value(std::clamp(state_.nameFontScale, 0.0, 1.5));
  scaleValue_.set_text(nameScalePercent(std::clamp(state_.nameFontScale, 0.0, 1.5)));
  frame_.set_active(state_.showFrame);
  dots_.set_active(state_.dotsMatchLines);
  for (auto& [key, row] : rows_) {
    const auto [kind, b] = key;
    const auto color = state_.color(kind, b);
    // The dot, root and bass rows have no use while the dots match the lines. Only the rows'
    // visibility changes: the colours stay in `state_` and show again once the switch is turned
    // off.
    const bool hidden = state_.dotsMatchLines && (kind == K::dot || kind == K::root || kind == K::bass);
    row.set_visible(!hidden);
    std::string label;
    switch (kind) {
      case K::background: label = paper.diagramBackgroundLabel(); break;
      case K::line: label = paper.diagramLinesLabel(); break;
      case K::dot: label = paper.fingeringDotsLabel(); break;
      case K::root: label = paper.rootNoteDotLabel(); break;
      case K::bass: label = paper.bassNoteDotLabel(); break;
    }
    // Room for `#`, six digits and the final zero. The alpha is left out, so 0xB3FFFFFF becomes
    // #FFFFFF; an unset colour leaves the text empty and gets the sign below instead.
    char hex[8] = "";
    if (color) std::snprintf(hex, sizeof hex, "#%02X%02X%02X", core::redOf(*color), core::greenOf(*color), core::blueOf(*color));
    // The first refresh finds the button empty and gives it a label; later ones reuse it. It is
    // shown by hand because the constructor's show_all_children() has already run.
    auto* text = dynamic_cast<Gtk::Label*>(row.get_child());
    if (!text) {
      text = Gtk::make_managed<Gtk::Label>();
      text->set_xalign(0);
      row.add(*text);
      text->show();
    }
    // A set colour as a swatch; the default as a blocked sign.
    text->set_markup(Glib::Markup::escape_text(label) + "  " +
                     (color ? std::string("<span foreground=\"") + hex + "\">\u25A0</span>" : std::string("\u2298")));
  }
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    if (auto* p = previews_[b == Brightness::dark ? 1 : 0]) p->setStyle(styleFor(b));
  }
  updating_ = false;
}

// Only the five diagram colours depend on `b`; the name's style, the switches and the scale are
// common to both previews. Unset colours are passed on unset, so the default is left to whoever
// uses the style.
DiagramStyle ChordDiagramColorEditor::styleFor(Brightness b) const {
  DiagramStyle style;
  style.lineColor = state_.color(K::line, b);
  style.backgroundColor = state_.color(K::background, b);
  style.dotColor = state_.color(K::dot, b);
  style.rootColor = state_.color(K::root, b);
  style.bassColor = state_.color(K::bass, b);
  style.nameColor = state_.nameStyle.color;
  style.dotsMatchLines = state_.dotsMatchLines;
  style.showFrame = state_.showFrame;
  style.nameSizeFactor = state_.nameFontScale;
  style.nameStyle = state_.nameStyle;
  return style;
}

// Works out the colour at which the palette opens, then leaves the choice to a coroutine. That
// opening colour is not stored: `state_` changes only when the palette has returned.
void ChordDiagramColorEditor::pick(DiagramColorKind kind, Brightness b) {
  const bool dark = b == Brightness::dark;
  const auto& prefs = services_.get<settings::PreferencesNotifier>().state();
  const settings::ColorScheme scheme = appSchemeOf(prefs, app_);
  const settings::DiagramColorSet defaults = settings::chordDiagramColors(b, appSchemeOf(prefs, b));
  core::Argb initial = 0;
  switch (kind) {
    case K::background: initial = state_.color(kind, b).value_or(dark ? 0xFF1E1E1E : scheme.surface); break;
    case K::line: initial = state_.color(kind, b).value_or(dark ? 0xB3FFFFFF : scheme.onSurface); break;
    case K::dot:
      // A dot without its own colour starts from the line colour of the same brightness: with a
      // line of 0xFF336699 the palette opens at 0xFF336699. Only with neither set does the default
      // count.
      initial = state_.color(K::dot, b).value_or(state_.color(K::line, b).value_or(dark ? 0xB3FFFFFF : scheme.onSurface));
      break;
    case K::root: initial = state_.color(kind, b).value_or(defaults.root); break;
    case K::bass: initial = state_.color(kind, b).value_or(defaults.bass); break;
  }
  const auto catalog = widgets::catalogOf(*this);
  widgets::ColorPickerTexts texts;
  texts.title = std::string(l10n::ChordLibraryMessages(*catalog).diagramColoursTitle());
  texts.cancel = std::string(l10n::CommonMessages(*catalog).cancelAction());
  texts.ok = std::string(l10n::CommonMessages(*catalog).okAction());
  texts.noColor = std::string(l10n::CommonMessages(*catalog).noColorAction());
  texts.colorArea = std::string(l10n::CommonMessages(*catalog).colorAreaLabel());
  texts.savedColors = std::string(l10n::CommonMessages(*catalog).savedColorsHeading());
  texts.noSavedColors = std::string(l10n::CommonMessages(*catalog).noSavedColorsHint());
  // The lambda captures nothing and takes its data as parameters, which are copied into the
  // coroutine's frame; captures would vanish with the temporary lambda while the palette is still
  // open.
  lifetime_.spawn(
      [](ChordDiagramColorEditor* self, DiagramColorKind kind, Brightness b, core::Argb initial,
         widgets::ColorPickerTexts texts) -> core::Task<void> {
        const auto picked = co_await widgets::pickPaletteColor(*self, initial, std::move(texts));
        // The answer goes on as it is, so applyPicked() decides what each outcome of the palette
        // means for the stored colour.
        self->state_.applyPicked(kind, b, picked);
        self->refresh();
      }(this, kind, b, initial, std::move(texts)),
      "pick a chord diagram colour");
}

core::Task<void> showChordDiagramColorEditor(core::Container& services, Gtk::Widget& context, chordpro::DisplaySettings settings,
                                             std::function<void(chordpro::DisplaySettings)> onSave) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) throw core::StateError("no navigator to show the chord diagram colours in");
  const Brightness app = widgets::themeOf(context).scheme.dark ? Brightness::dark : Brightness::light;
  // The editor needs a close function before its dialog exists, so both share this cell; it is
  // null until the dialog is made, and closing does nothing while it is.
  auto raw = std::make_shared<Gtk::Dialog*>(nullptr);
  auto* editor = Gtk::make_managed<ChordDiagramColorEditor>(services, std::move(settings), app, std::move(onSave), [raw] {
    if (*raw && widgets::Navigator::routeOf(**raw)) widgets::popRouteSafely(**raw);
  });
  const std::string title(l10n::ChordLibraryMessages(*widgets::catalogOf(context)).diagramColoursTitle());
  // Unlike the keyboard-fit dialog, this one gets its content once, so `settings` and `onSave`
  // could be moved into the editor.
  auto dialog = std::make_unique<Gtk::Dialog>();
  dialog->get_style_context()->add_class("qzv-dialog");
  dialog->set_title(title);
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->set_propagate_natural_height(true);
  scroll->add(*editor);
  dialog->get_content_area()->pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  widgets::setAccessible(*dialog, title);
  dialog->show_all_children();
  *raw = dialog.get();
  // Ownership passes to the navigator here and `dialog` becomes null, so the pointer was stored
  // first.
  widgets::Route& route = navigator->pushDialog(std::move(dialog));
  auto result = route.result();
  co_await std::move(result);
}

}  // namespace qzv::chords
