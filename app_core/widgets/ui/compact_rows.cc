// The compact row controls.
#include "widgets/ui/compact_rows.h"

#include <glibmm/markup.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/image.h>

#include <algorithm>
#include <cmath>

#include "chordpro/text_util.h"
#include "settings/diagram_colors.h"
#include "l10n/messages/chord_library.h"
#include "l10n/messages/diagrams_notes.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/fitting_label.h"
#include "widgets/ui/markdown_markup.h"
#include "widgets/ui/theme_service.h"

namespace qzv::widgets {

namespace {

// The alpha is left out, so a translucent colour comes out opaque: red 255, green 128, blue 0
// gives "#FF8000" at any alpha.
std::string rgbaText(core::Argb c) {
  char text[32];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", core::redOf(c), core::greenOf(c), core::blueOf(c));
  return text;
}

// Wraps the text in a Pango span that carries just the attributes the style sets; the rest are
// inherited from the label. The text goes in as it is, so callers must pass escaped text or
// finished markup. Pango takes a numeric size in 1024ths of a point, so a size of 10 is written as
// 10240.
std::string styledMarkup(const std::string& text, const core::TextStyle& style) {
  std::string span = "<span";
  if (style.size) span += " size=\"" + std::to_string(static_cast<int>(std::lround(*style.size * 1024))) + "\"";
  if (style.weight) span += " weight=\"" + std::to_string(*style.weight) + "\"";
  if (style.italic.value_or(false)) span += " style=\"italic\"";
  if (style.color) span += " foreground=\"" + rgbaText(*style.color) + "\"";
  return span + ">" + text + "</span>";
}

// A widget has a GDK window only once it is realized, so the cursor is set from the realize
// handler, which also covers a later unrealize and realize. The handler keeps the bare `cursor`
// pointer, so pass a literal or other text that outlives the widget.
void setPointer(Gtk::Widget& widget, const char* cursor) {
  widget.signal_realize().connect([&widget, cursor] {
    if (auto w = widget.get_window()) w->set_cursor(Gdk::Cursor::create(widget.get_display(), cursor));
  });
}

}  // namespace

// ---- SideIconButton ----

SideIconButton::SideIconButton(const std::string& icon, const std::string& tooltip, std::function<void()> onPress) {
  set_image_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
  // The pixel size overrides the menu icon size given above.
  if (auto* image = dynamic_cast<Gtk::Image*>(get_image())) image->set_pixel_size(13);
  set_relief(Gtk::RELIEF_NONE);
  set_size_request(20, 20);
  // Compact density: no padding, so the 13 icon sits in the 20 × 20 area.
  static const Glib::RefPtr<Gtk::CssProvider> compact = [] {
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data("button { padding: 0; min-width: 0; min-height: 0; }");
    return provider;
  }();
  // A provider added to a style context styles that widget alone, not its children or siblings, so
  // each button adds the one shared provider itself.
  get_style_context()->add_provider(compact, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  set_tooltip_text(tooltip);
  setAccessible(*this, tooltip);
  signal_clicked().connect(std::move(onPress));
}

// ---- ColorDotLabel ----

ColorDotLabel::ColorDotLabel(core::Argb color, const std::string& label, const core::TextStyle& style)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4), color_(color) {
  dot_.set_size_request(8, 8);
  // The circle is drawn from the top left corner of the area, so the area must stay 8 high;
  // filling a taller label's height would leave the dot at the top instead of beside the text.
  dot_.set_valign(Gtk::ALIGN_CENTER);
  dot_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    cr->arc(4, 4, 4, 0, 2 * M_PI);
    setSourceColor(cr, color_);
    cr->fill();
    return true;
  });
  // The label is plain text: unescaped, a "&" or "<" in it would make the markup fail to parse.
  label_.set_markup(styledMarkup(Glib::Markup::escape_text(label).raw(), style));
  label_.set_xalign(0);
  pack_start(dot_, false, false);
  pack_start(label_, false, false);
}

// ---- ChordColorPreview ----

namespace {
// The general tab's section that holds the chord-diagram colours.
constexpr int kChordColorsSection = 4;
}  // namespace

void openPreferencesDialog(Gtk::Widget& context, int tab, std::optional<int> section) {
  core::seams().get<PreferencesDialogOpener>().openPreferencesDialog(context, tab, section);
}

std::vector<core::SeamKey> widgetKitSeams() { return {core::seamKey<PreferencesDialogOpener>()}; }

// Colours and names are read once, here, and handed to the dots; nothing in this class reads the
// theme again afterwards.
ChordColorPreview::ChordColorPreview(bool withRootAndBass) : row_(Gtk::ORIENTATION_HORIZONTAL, 12) {
  const auto& theme = themeOf(*this);
  const auto& catalog = *catalogOf(*this);
  const l10n::DiagramsNotesMessages names(catalog);
  const settings::DiagramColorSet colors = settings::chordDiagramColors(theme.brightness, theme.scheme);
  core::TextStyle small;
  small.size = 10;
  small.color = mutedSchemeColor(theme);
  std::vector<std::pair<core::Argb, std::string>> entries;
  if (withRootAndBass) {
    entries.emplace_back(colors.root, std::string(names.diagramLegendRoot()));
    entries.emplace_back(colors.bass, std::string(names.diagramLegendBass()));
  }
  entries.emplace_back(colors.dot, std::string(names.diagramLegendChordTone()));
  for (const auto& [color, label] : entries) {
    auto* dot = Gtk::make_managed<ColorDotLabel>(color, label, small);
    // These pointers do not own the dots: the managed widgets belong to `row_` once packed and
    // live as long as it does. The order is that of `entries`.
    dots_.push_back(dot);
    row_.pack_start(*dot, false, false);
  }
  add(row_);
  const std::string title(l10n::ChordLibraryMessages(catalog).diagramColoursTitle());
  set_tooltip_text(title);
  setAccessible(*this, title, ATK_ROLE_PUSH_BUTTON);
  add_events(Gdk::BUTTON_RELEASE_MASK);
  setPointer(*this, "pointer");
  show_all_children();
}

void ChordColorPreview::open() { openPreferencesDialog(*this, 0, kChordColorsSection); }

// Just the primary button opens the dialog, but a release of any button counts as handled and goes
// no further up the widget tree.
bool ChordColorPreview::on_button_release_event(GdkEventButton* event) {
  if (event->button == 1) open();
  return true;
}

namespace {
// The smallest the row is drawn at: below it the names can no longer be read.
constexpr double kSmallestPreviewScale = 0.5;
}  // namespace

Gtk::SizeRequestMode ChordColorPreview::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

// The minimum is half the natural width, rounded up (201 gives 101), which lets a container make
// this widget narrower than its row; reporting the row's own minimum would defeat the scaling.
void ChordColorPreview::get_preferred_width_vfunc(int& minimum, int& natural) const {
  int rowMin = 0, rowNat = 0;
  row_.get_preferred_width(rowMin, rowNat);
  natural = rowNat;
  minimum = static_cast<int>(std::ceil(rowNat * kSmallestPreviewScale));
}

// For a row 200 wide, a width of 150 gives 0.75, while 80 would give 0.4 and is raised to 0.5. The
// row is never enlarged, and the first test also keeps an empty row from dividing by zero.
double ChordColorPreview::scaleAt(int width) const {
  int rowMin = 0, rowNat = 0;
  row_.get_preferred_width(rowMin, rowNat);
  if (rowNat <= 0 || width >= rowNat) return 1.0;
  return std::max(kSmallestPreviewScale, static_cast<double>(width) / rowNat);
}

// With no width to go by, the answer is the unscaled height.
void ChordColorPreview::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int rowMin = 0;
  row_.get_preferred_height(rowMin, natural);
  minimum = natural;
}

// The height shrinks with the width: a row 200 × 21 given a width of 150 scales by 0.75 to 15.75,
// rounded up to 16 so that the last pixel line is not cut.
void ChordColorPreview::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  int rowMin = 0, rowNat = 0;
  row_.get_preferred_height(rowMin, rowNat);
  minimum = natural = static_cast<int>(std::ceil(rowNat * scaleAt(width)));
}

void ChordColorPreview::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::EventBox::on_size_allocate(allocation);
  // Kept for `on_draw`, which must use the same scale as this allocation.
  scale_ = scaleAt(allocation.get_width());
  if (scale_ >= 1.0) return;
  // The row keeps its natural size; drawing scales it into this box.
  int rowMin = 0, rowW = 0, rowH = 0;
  row_.get_preferred_width(rowMin, rowW);
  row_.get_preferred_height(rowMin, rowH);
  // A child's allocation is relative to the window it is drawn in: the origin when the event box
  // has its own window, otherwise the box's position in its parent's window.
  const bool ownWindow = get_has_window();
  Gtk::Allocation inner(ownWindow ? 0 : allocation.get_x(), ownWindow ? 0 : allocation.get_y(), rowW, rowH);
  row_.size_allocate(inner);
}

bool ChordColorPreview::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // At full size the base class draws the row. Below that it is bypassed, since it would paint the
  // row unscaled and past the edge.
  if (scale_ >= 1.0) return Gtk::EventBox::on_draw(cr);
  cr->save();
  cr->scale(scale_, scale_);
  propagate_draw(row_, cr);
  cr->restore();
  return true;
}

// ---- AccountRow ----

std::string AccountRow::badgeText(const AccountRowData& account) {
  // A blank e-mail trims to nothing and yields the name alone, not a pair of empty brackets.
  const std::string email = chordpro::trim(account.email);
  return email.empty() ? account.name : account.name + " <" + email + ">";
}

AccountRow::AccountRow(const AccountRowData& account) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8) {
  const auto& theme = themeOf(*this);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("avatar-default-symbolic", Gtk::ICON_SIZE_MENU);
  icon->set_pixel_size(16);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  name_.set_text(account.name);
  name_.set_xalign(0);
  name_.set_ellipsize(Pango::ELLIPSIZE_END);
  const std::string email = chordpro::trim(account.email);
  const bool hasEmail = !email.empty();
  core::TextStyle small = smallBodyTextStyle(theme);
  small.color = mutedSchemeColor(theme);
  email_.set_markup(styledMarkup(Glib::Markup::escape_text(email).raw(), small));
  email_.set_xalign(0);
  email_.set_ellipsize(Pango::ELLIPSIZE_END);
  // Keeps `show_all_children` below, or a `show_all` on a parent, from revealing the label when
  // there is no e-mail.
  email_.set_no_show_all(true);
  email_.set_visible(hasEmail);
  column->pack_start(name_, false, false);
  column->pack_start(email_, false, false);
  pack_start(*icon, false, false);
  pack_start(*column, true, true);
  // The test is for presence, so an empty identifier still makes a badge; without one `badge_`
  // stays null, which callers of `badge()` must expect.
  if (account.connectionId) {
    badge_ = Gtk::make_managed<Gtk::Label>(*account.connectionId);
    badge_->get_style_context()->add_class("connection-badge");
    badge_->set_tooltip_text(badgeText(account));
    pack_start(*badge_, false, false);
  }
  setAccessible(*this, badgeText(account), ATK_ROLE_LIST_ITEM);
  show_all_children();
}

// ---- ExpandableTextSection ----

ExpandableTextSection::ExpandableTextSection(const std::string& title, std::optional<std::string> markdown,
                                             const core::TextStyle& style)
    : body_(Gtk::ORIENTATION_VERTICAL, 0) {
  auto* heading = Gtk::make_managed<Gtk::Label>();
  core::TextStyle titleStyle;
  titleStyle.size = 12;
  heading->set_markup(styledMarkup(Glib::Markup::escape_text(title).raw(), titleStyle));
  set_label_widget(*heading);
  spinner_.set_size_request(16, 16);
  spinner_.set_halign(Gtk::ALIGN_START);
  // Spinner and text are both packed, and their visibility alone says which state the section is
  // in; `loading()` reads it. Without this flag a parent's `show_all` would show both.
  spinner_.set_no_show_all(true);
  text_.set_selectable(false);
  text_.set_line_wrap(true);
  text_.set_xalign(0);
  text_.set_no_show_all(true);
  // An empty string counts as text that has arrived: it shows an empty label, not the spinner.
  if (markdown) {
    // The converter's result is already markup, so it is not escaped here as the title is;
    // escaping would show its tags as text.
    text_.set_markup(styledMarkup(markdownMarkup(*markdown), style));
    text_.show();
  } else {
    spinner_.show();
    spinner_.start();
  }
  body_.pack_start(spinner_, false, false);
  body_.pack_start(text_, false, false);
  add(body_);
  get_style_context()->add_class("expandable-text-section");
  setAccessible(*this, title);
  body_.show();
}

}  // namespace qzv::widgets
