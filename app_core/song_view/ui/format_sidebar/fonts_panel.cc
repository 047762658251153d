// The fonts section of the format sidebar.
#include "song_view/ui/format_sidebar/fonts_panel.h"

#include <gtkmm/separator.h>
#include <pangomm/layout.h>

#include <cmath>
#include <cstdlib>

#include "core/container.h"
#include "l10n/messages/common.h"
#include "l10n/messages/fonts_styles.h"
#include "l10n/messages/format_panel.h"
#include "l10n/messages/help_fonts.h"
#include "l10n/messages/paper.h"
#include "l10n/messages/print_toolbar.h"
#include "l10n/messages/song_appearance.h"
#include "l10n/messages/song_settings.h"
#include "settings/preferences_notifier.h"
#include "song_view/ui/format_sidebar/sidebar_controls.h"
#include "song_view/format_sidebar/format_sidebar_rules.h"
#include "styles/downloaded_fonts.h"
#include "styles/font_choices.h"
#include "styles/ui/style_editor.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/fitting_text.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/theme_service.h"

namespace qzv::song_view {

using chordpro::DisplaySettings;
using chordpro::SongTextStyle;

namespace {

std::string panelText(std::string_view v) { return std::string(v); }

// Opaque orange in ARGB order, shared by the border and the warning triangle so that both marks of
// a missing font match.
constexpr core::Argb kMissingFontColor = 0xFFFF7328u;
// Side of the triangle in pixels. previewWidth() reserves it and on_draw() draws it, so both must
// use this one value.
constexpr int kWarningIcon = 10;

// The style slot of a fixed row.
SongTextStyle DisplaySettings::*slotOf(const std::string& id) {
  // Built once, on the first call. Pointers to members let styleOf() read and changeStyle() write
  // the same field by row id, so a new fixed row needs an entry here as well as in build().
  static const std::map<std::string, SongTextStyle DisplaySettings::*> slots{
      {"title", &DisplaySettings::titleStyle},         {"metadata", &DisplaySettings::metadataStyle},
      {"keyCapo", &DisplaySettings::keyCapoStyle},     {"chordSymbol", &DisplaySettings::chordSymbolStyle},
      {"sectionLabel", &DisplaySettings::sectionLabelStyle}, {"verse", &DisplaySettings::verseStyle},
      {"chorus", &DisplaySettings::chorusStyle},       {"preChorus", &DisplaySettings::preChorusStyle},
      {"bridge", &DisplaySettings::bridgeStyle},       {"intro", &DisplaySettings::introStyle},
      {"outro", &DisplaySettings::outroStyle},         {"lyrics", &DisplaySettings::lyricsStyle},
      {"tab", &DisplaySettings::tabStyle},             {"comment", &DisplaySettings::commentStyle},
      {"customBlock", &DisplaySettings::customBlockStyle}};
  auto it = slots.find(id);
  // Null for "all" and for ids that start with "custom:", which have no field of their own;
  // callers must test for it.
  return it == slots.end() ? nullptr : it->second;
}

// The rows without a line-height field and whose editor hides the line-height control.
bool headingRow(const std::string& id) {
  return id == "title" || id == "metadata" || id == "keyCapo" || id == "chordSymbol" || id == "sectionLabel";
}

// A numeric field that shows its value with its unit ("16 pt", "120%") and reads typed text with
// or without it.
void showWithUnit(Gtk::SpinButton& field, std::string unit, double factor) {
  // Connected ahead of GTK's own handler, and returning true keeps that handler from overwriting
  // the text with the bare number. With factor 1 and unit " pt", a value of 16 reads "16 pt".
  field.signal_output().connect([&field, unit, factor] {
    field.set_text(std::to_string(std::lround(field.get_value() * factor)) + unit);
    return true;
  }, false);
  // GTK calls this to turn the text back into a value. strtod stops at the first character that is
  // not part of a number, so "18 pt" and "18" both give 18; the factor is divided out because the
  // output handler multiplied by it.
  field.signal_input().connect([&field, factor](double* value) {
    const std::string text = field.get_text();
    char* end = nullptr;
    const double typed = std::strtod(text.c_str(), &end);
    // Nothing numeric at the start, as in "pt" or an empty field: report an error rather than let
    // it count as 0.
    if (end == text.c_str()) return GTK_INPUT_ERROR;
    *value = typed / factor;
    return 1;
  }, false);
}

}  // namespace

// A style without a family uses the default font and counts as available. Otherwise the family
// must be among the font choices or already loaded by the download service.
bool fontFamilyAvailable(core::Container& c, const std::optional<std::string>& family) {
  if (!family || family->empty()) return true;
  for (const auto& choice : c.get<styles::PdfFontChoicesNotifier>().state()) {
    if (choice.family == *family) return true;
  }
  return c.get<styles::DownloadedFontService>().isFontFamilyLoaded(*family);
}

// ---- FontPreviewButton ----

FontPreviewButton::FontPreviewButton(core::Container& services, SongTextStyle style)
    : services_(services), style_(std::move(style)) {
  set_relief(Gtk::RELIEF_NONE);
  set_valign(Gtk::ALIGN_CENTER);
  signal_realize().connect([this] {
    if (auto w = get_window()) w->set_cursor(Gdk::Cursor::create(get_display(), "pointer"));
  });
  describe();
}

// refresh() calls this for each row, also when only the font choices have changed, so the missing
// state is worked out again even for an equal style. A new family or weight can change the width
// of "Aa", hence the resize as well as the redraw.
void FontPreviewButton::setStyle(SongTextStyle style) {
  style_ = std::move(style);
  describe();
  queue_resize();
  queue_draw();
}

// Updates missing_, which on_draw() reads, along with the tooltip and accessible name, so it has
// to run after each change of style_.
void FontPreviewButton::describe() {
  missing_ = !fontFamilyAvailable(services_, style_.fontFamily);
  l10n::FontsStylesMessages fonts(*widgets::catalogOf(*this));
  // Dereferencing the family is valid here because missing_ is true only for a family that is set
  // and not empty.
  const std::string tip = missing_ ? fonts.fontNotInstalled(*style_.fontFamily) : panelText(fonts.sectionFontLabel());
  set_tooltip_text(tip);
  widgets::setAccessible(*this, tip);
}

namespace {
// Used for both measuring and drawing, so the reserved width matches the text drawn.
Glib::RefPtr<Pango::Layout> previewLayout(const Glib::RefPtr<Pango::Context>& context, const SongTextStyle& style) {
  auto layout = Pango::Layout::create(context);
  Pango::FontDescription font;
  if (style.fontFamily && !style.fontFamily->empty()) font.set_family(*style.fontFamily);
  // Fixed at 10 points: the preview shows family, weight and slant, while the style's own size
  // appears in the row's size field.
  font.set_size(10 * PANGO_SCALE);
  font.set_weight(style.bold ? Pango::WEIGHT_BOLD : Pango::WEIGHT_NORMAL);
  font.set_style(style.italic ? Pango::STYLE_ITALIC : Pango::STYLE_NORMAL);
  layout->set_font_description(font);
  layout->set_text("Aa");
  return layout;
}
}  // namespace

// Reserves room for the warning triangle even when the font is present, so the button keeps its
// width when only the missing state changes. Around text 16 pixels wide the total is 16 + 12 + 2 +
// 10 + 3 = 43.
int FontPreviewButton::previewWidth() const {
  int w = 0, h = 0;
  previewLayout(const_cast<FontPreviewButton*>(this)->get_pango_context(), style_)->get_pixel_size(w, h);
  return w + 12 + 2 + kWarningIcon + 3;
}

void FontPreviewButton::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = previewWidth();
}

// Must equal the height that on_draw() paints.
void FontPreviewButton::get_preferred_height_vfunc(int& minimum, int& natural) const { minimum = natural = 18; }

bool FontPreviewButton::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto& scheme = widgets::themeOf(*this).scheme;
  // The painted box stays 18 high and is centred in a taller allocation: with 26 pixels, y is 4.
  const double w = get_allocated_width(), h = 18, y = (get_allocated_height() - h) / 2;
  // A faint shadow one down, the surface, then the border.
  widgets::roundedRectPath(cr, 0.5, y + 1.5, w - 1, h - 1, 4);
  widgets::setSourceColor(cr, 0x0F000000u);
  cr->fill();
  // The half-pixel inset puts the one-pixel border on pixel centres, which keeps its sides sharp.
  widgets::roundedRectPath(cr, 0.5, y + 0.5, w - 1, h - 1, 4);
  widgets::setSourceColor(cr, scheme.surface);
  cr->fill_preserve();
  // The theme colour is forced opaque by setting its alpha byte.
  widgets::setSourceColor(cr, missing_ ? kMissingFontColor : (scheme.onSurfaceVariant | 0xFF000000u));
  cr->set_line_width(1);
  cr->stroke();
  auto layout = previewLayout(get_pango_context(), style_);
  int tw = 0, th = 0;
  layout->get_pixel_size(tw, th);
  double x = 6;
  if (missing_) {
    // The warning triangle before "Aa".
    const double s = kWarningIcon, ty = y + (h - s) / 2;
    cr->move_to(x + s / 2, ty);
    cr->line_to(x + s, ty + s);
    cr->line_to(x, ty + s);
    cr->close_path();
    widgets::setSourceColor(cr, kMissingFontColor);
    cr->fill();
    x += s + 3;
  }
  widgets::setSourceColor(cr, scheme.onSurface);
  cr->move_to(x, y + (h - th) / 2);
  layout->show_in_cairo_context(cr);
  return true;
}

// ---- FontsPanel ----

FontsPanel::FontsPanel(core::Container& services, Current current, Save save, std::function<std::string()> songText)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2),
      services_(services),
      current_(std::move(current)),
      save_(std::move(save)),
      songText_(std::move(songText)) {
  auto& prefs = services_.get<settings::PreferencesNotifier>();
  // Kept as a member because addRow() reads it and the watcher below compares against it.
  inlineLineHeight_ = prefs.state().showInlineLineSpacing;
  watches_.push_back(prefs.watch(&settings::AppPreferences::showInlineLineSpacing, [this](const settings::AppPreferences& p) {
    // Rebuilding destroys all the row widgets, so it is done only when the value differs.
    if (p.showInlineLineSpacing == inlineLineHeight_) return;
    inlineLineHeight_ = p.showInlineLineSpacing;
    build();
  }));
  // A change in the font choices can make a family available or missing; refresh() makes each
  // preview check again.
  watches_.push_back(services_.get<styles::PdfFontChoicesNotifier>().watch([this](const auto&) { refresh(); }));
  build();
}

FontsPanel::~FontsPanel() {
}

std::vector<std::string> FontsPanel::rowIds() const {
  std::vector<std::string> out;
  for (const auto& r : rows_) out.push_back(r.id);
  return out;
}

// The pointer, like those from the two getters below, is valid only until the next build(), which
// deletes the widgets. An unknown row gives null.
FontPreviewButton* FontsPanel::previewButton(const std::string& row) {
  for (auto& r : rows_) {
    if (r.id == row) return r.preview;
  }
  return nullptr;
}

// Also null for "all", which has no size field.
Gtk::SpinButton* FontsPanel::sizeField(const std::string& row) {
  for (auto& r : rows_) {
    if (r.id == row) return r.size;
  }
  return nullptr;
}

// Null too for "all" and the heading rows, and for all rows while inline line spacing is switched
// off.
Gtk::SpinButton* FontsPanel::lineHeightField(const std::string& row) {
  for (auto& r : rows_) {
    if (r.id == row) return r.lineHeight;
  }
  return nullptr;
}

// Reads the row's present orientation, so the answer follows the last layout.
bool FontsPanel::labelAbove(const std::string& row) const {
  for (const auto& r : rows_) {
    if (r.id == row) return r.line && r.line->get_orientation() == Gtk::ORIENTATION_VERTICAL;
  }
  return false;
}

SongTextStyle FontsPanel::styleOf(const std::string& row) const {
  const DisplaySettings s = current_();
  // "all" has no style of its own; the verse style stands in for its preview.
  if (row == "all") return s.verseStyle;
  // The prefix "custom:" is 7 characters long, so "custom:Solo" looks up "Solo".
  if (row.rfind("custom:", 0) == 0) return customBlockStyleOf(s, row.substr(7));
  if (auto slot = slotOf(row)) {
    SongTextStyle style = s.*slot;
    if (row == "comment") style.italic = false;  // edited and stored with italic off
    return style;
  }
  return s.verseStyle;
}

// Starts from the current settings, replaces one style and saves the whole, so changes made
// elsewhere since the rows were filled are kept.
void FontsPanel::changeStyle(const std::string& row, const SongTextStyle& style) {
  DisplaySettings s = current_();
  if (row.rfind("custom:", 0) == 0) {
    const std::string name = row.substr(7);
    auto it = std::find_if(s.customBlockStyles.begin(), s.customBlockStyles.end(),
                           [&](const auto& entry) { return entry.first == name; });
    // A custom block gets its own entry on its first edit; later edits replace that entry, so the
    // name is not duplicated.
    if (it == s.customBlockStyles.end()) s.customBlockStyles.emplace_back(name, style);
    else it->second = style;
  } else if (auto slot = slotOf(row)) {
    s.*slot = style;
    if (row == "comment") (s.*slot).italic = false;
  } else {
    // "all" ends here unsaved, because its editor delivers whole settings instead.
    return;
  }
  save_(s);
}

// Creates all rows anew, needed when the set of rows or their fields changes. refresh() is enough
// for new values.
void FontsPanel::build() {
  widgets::deleteChildren(*this);
  // The rows hold raw pointers to the widgets just deleted.
  rows_.clear();
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::FormatPanelMessages panel(catalog);
  l10n::PrintToolbarMessages print(catalog);
  l10n::CommonMessages common(catalog);
  // Stored before the refresh() at the end, which compares the names again; with the list already
  // up to date it fills in values instead of calling build() once more.
  customNames_ = customBlockNames(songText_ ? songText_() : std::string());
  addRow("all", panelText(panel.allSectionsLabel()));
  auto* divider = Gtk::make_managed<Gtk::Separator>();
  divider->set_margin_top(4);
  divider->set_margin_bottom(4);
  pack_start(*divider, false, false);
  const std::vector<std::pair<std::string, std::string>> fixed{
      {"title", panelText(common.titleLabel())},
      {"metadata", panelText(l10n::HelpFontsMessages(catalog).metadataLabel())},
      {"keyCapo", panelText(panel.keyCapoLabel())},
      {"chordSymbol", panelText(panel.chordsLabel())},
      {"sectionLabel", panelText(l10n::SongAppearanceMessages(catalog).sectionLabelsLabel())},
      {"verse", panelText(print.sectionKindVerse())},
      {"chorus", panelText(panel.sectionKindChorus())},
      {"preChorus", panelText(panel.sectionKindPreChorus())},
      {"bridge", panelText(panel.sectionKindBridge())},
      {"intro", panelText(print.sectionKindIntro())},
      {"outro", panelText(print.sectionKindOutro())},
      {"lyrics", panelText(common.lyricsLabel())},
      {"tab", panelText(l10n::SongSettingsMessages(catalog).tabsLabel())},
      {"comment", panelText(print.sectionKindComment())},
      {"customBlock", panelText(panel.customBlocksLabel())}};
  for (const auto& [id, label] : fixed) addRow(id, label);
  // The prefix keeps a custom block called "verse" apart from the fixed verse row.
  for (const auto& name : customNames_) addRow("custom:" + name, name);
  show_all_children();
  // The fields were created with placeholder values; this puts the real ones in.
  refresh();
}

void FontsPanel::addRow(const std::string& id, const std::string& label) {
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::FontsStylesMessages fonts(catalog);
  const std::string sizeLabel = panelText(l10n::SongSettingsMessages(catalog).sizeLabel());
  Row row{id};
  // The label beside the preview button and the size field, or on a line of its own above them
  // when it does not fit in two lines into the room they leave.
  auto* controls = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  core::TextStyle labelStyle;
  labelStyle.size = 12;
  if (id == "all") labelStyle.weight = 600;
  auto* name = Gtk::make_managed<widgets::WrappingLabel>(label, std::vector<std::string>{}, labelStyle, 2);
  name->set_tooltip_text(id == "all" ? panelText(l10n::HelpFontsMessages(catalog).fontAttributeAllSectionsNote())
                                     : sizeLabel);
  row.preview = Gtk::make_managed<FontPreviewButton>(services_, styleOf(id));
  row.preview->signal_clicked().connect([this, id, label] { openEditor(id, label); });
  controls->pack_start(*row.preview, false, false);
  const double uiScale = widgets::uiScaleOf(*this);
  // Sizes run from 8 to 40 in steps of 1. The 16 is only a start value until refresh() sets the
  // style's size.
  if (id != "all") row.size = Gtk::make_managed<Gtk::SpinButton>(Gtk::Adjustment::create(16, 8, 40, 1, 2, 0), 1, 0);
  // The callback returns true when the label must go above the controls. It also adapts the size
  // field to the given width first, because the room left for the label depends on it.
  auto* line = Gtk::make_managed<SidebarStackingRow>(
      *name, *controls, [this, label, labelStyle, preview = row.preview, size = row.size, uiScale](int width) {
        const double field = size ? textStyleSizeFieldWidth(width, uiScale) : 0;
        if (size) {
          int requested = 0, unused = 0;
          size->get_size_request(requested, unused);
          // Setting a size request can queue another layout, so it is left alone when the width is
          // already right.
          if (requested != static_cast<int>(field)) size->set_size_request(static_cast<int>(field), -1);
        }
        const double room = textStyleLabelRoom(width, preview->previewWidth(), field);
        return !widgets::fitsVariant(label, 2, labelStyle, widgets::textContextOf(*this), room).fits;
      });
  line->set_spacing(4);
  row.line = line;
  if (row.size) {
    // A first width, worked out for a sidebar 300 wide; the callback above replaces it once the
    // real width is known.
    row.size->set_size_request(static_cast<int>(textStyleSizeFieldWidth(300, uiScale)), -1);
    row.size->set_width_chars(4);
    // Numeric mode would block the letters of the unit while typing.
    row.size->set_numeric(false);
    showWithUnit(*row.size, " pt", 1);
    widgets::setAccessible(*row.size, label + ": " + sizeLabel, ATK_ROLE_SPIN_BUTTON);
    row.size->signal_value_changed().connect([this, id, spin = row.size] {
      // refresh() also triggers this signal by setting the value; without the check, merely
      // showing a style would save it.
      if (updating_) return;
      // Read again at each change so that the font, colour and other attributes keep their latest
      // values.
      SongTextStyle style = styleOf(id);
      style.fontSize = spin->get_value();
      changeStyle(id, style);
    });
    controls->pack_start(*row.size, true, true);
  }
  pack_start(*line, false, false);
  const bool lineHeightField = id != "all" && !headingRow(id) && inlineLineHeight_;
  if (lineHeightField) {
    auto* second = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    second->set_margin_start(12);
    auto* caption = Gtk::make_managed<widgets::WrappingLabel>(
        panelText(l10n::HelpFontsMessages(catalog).lineSpacingLabel()),
        std::vector<std::string>{panelText(l10n::PaperMessages(catalog).lineSpacingShortLabel())}, std::nullopt, 1);
    // The field works in percent, and its range of 10 to 150 matches the clamp of 0.1 to 1.5 in
    // refresh().
    row.lineHeight = Gtk::make_managed<Gtk::SpinButton>(Gtk::Adjustment::create(100, 10, 150, 5, 10, 0), 1, 0);
    showWithUnit(*row.lineHeight, "%", 1);
    // Grows with the interface scale but never drops below 110: a scale of 1.5 gives 165, and 0.8
    // still gives 110.
    row.lineHeight->set_size_request(static_cast<int>(110 * std::max(1.0, widgets::uiScaleOf(*this))), -1);
    widgets::setAccessible(*row.lineHeight, label + ": " + panelText(l10n::HelpFontsMessages(catalog).lineSpacingLabel()),
                           ATK_ROLE_SPIN_BUTTON);
    row.lineHeight->signal_value_changed().connect([this, id, spin = row.lineHeight] {
      if (updating_) return;
      SongTextStyle style = styleOf(id);
      // Percent back to the stored factor: 120 becomes 1.2.
      style.lineHeight = spin->get_value() / 100.0;
      changeStyle(id, style);
    });
    second->pack_start(*caption, true, true);
    second->pack_start(*row.lineHeight, false, false);
    pack_start(*second, false, false);
  }
  rows_.push_back(row);
}

// Brings the rows in line with the current settings and song text. A custom block added, removed
// or renamed in the text changes the set of rows and needs a full build(), which calls back here
// to fill them.
void FontsPanel::refresh() {
  const auto names = customBlockNames(songText_ ? songText_() : std::string());
  if (names != customNames_) {
    build();
    return;
  }
  // Stays set for the whole loop, so the value handlers ignore the changes made here.
  updating_ = true;
  for (auto& r : rows_) {
    const SongTextStyle style = styleOf(r.id);
    r.preview->setStyle(style);
    if (r.size) {
      r.size->set_value(style.fontSize);
      l10n::SongSettingsMessages song(*widgets::catalogOf(*this));
      r.size->set_tooltip_text(std::to_string(std::lround(style.fontSize)) + " pt\n\n" + panelText(song.sizeLabel()));
    }
    if (r.lineHeight) {
      // A stored 1.75 shows as 150%, and so does the tooltip; the stored value stays until the
      // user changes the field.
      const double lh = std::clamp(style.lineHeight, 0.1, 1.5);
      r.lineHeight->set_value(lh * 100);
      r.lineHeight->set_tooltip_text(std::to_string(std::lround(lh * 100)) + "%\n\n" +
                                     panelText(l10n::HelpFontsMessages(*widgets::catalogOf(*this)).lineSpacingLabel()));
    }
  }
  updating_ = false;
}

void FontsPanel::openEditor(const std::string& row, const std::string& title) {
  // The editor is anchored to the row's preview button, so an id without a row opens nothing.
  FontPreviewButton* anchor = previewButton(row);
  if (!anchor) return;
  styles::StyleEditorOptions options;
  options.title = title;
  if (row == "all") {
    // For "all" the editor works on the complete settings and hands them back complete, bypassing
    // changeStyle().
    options.settingsMode = true;
    options.settings = current_();
    options.onSettings = [this](const DisplaySettings& s) { save_(s); };
  } else {
    options.style = styleOf(row);
    // Tablature depends on characters lining up in columns, so its row offers only monospaced
    // fonts.
    options.monospaceOnly = row == "tab";
    options.showColor = row != "sectionLabel";
    // Comments are stored with italic off, so a switch for it would have no effect.
    options.showItalic = row != "comment";
    // Title and metadata have no inline line-height field in the panel, but their line height can
    // be edited here.
    options.showLineHeight = !(row == "keyCapo" || row == "chordSymbol" || row == "sectionLabel");
    options.onStyle = [this, row](const SongTextStyle& style) { changeStyle(row, style); };
  }
  lifetime_.spawn(styles::showStyleEditor(*anchor, std::move(options)), "style editor", "ui");
}

}  // namespace qzv::song_view
