// The controls every settings page is built from.
#include "settings/ui/settings_rows.h"

#include <glibmm/main.h>
#include <pangomm/attrlist.h>
#include <sigc++/adaptors/track_obj.h>

#include <algorithm>
#include <cmath>

#include "l10n/messages/common.h"
#include "l10n/messages/display_options.h"
#include "settings/settings_page_rules.h"
#include "settings/ui/settings_ui_text.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/color_picker.h"
#include "widgets/ui/theme_service.h"

namespace qzv::settings {

using widgets::themeOf;
using ui_text::schemeOf;

namespace {

// Builds the widgets settings pages are composed of. Values flow in at construction or through a
// setter, and a user's action flows out through a callback, which leaves the caller to decide what
// is shown next. Setters that move a GTK control raise a guard flag first, so that the control's
// change signal is not taken for the user's choice. A labelled row computes its height request and
// its allocation with the same layout function, so the two agree. Frames, swatches and marks look
// up the colour scheme at each draw and so follow the theme.
core::TextStyle sized(double size, std::optional<core::Argb> color = std::nullopt, std::optional<int> weight = std::nullopt) {
  core::TextStyle s;
  s.size = size;
  s.color = color;
  s.weight = weight;
  return s;
}

// A hidden widget counts as zero high. The width is cut to whole pixels, so 199.6 asks for 199,
// and is raised to at least 1, which keeps the request valid in a row narrower than its label
// column.
double naturalHeight(Gtk::Widget& w, double width) {
  if (!w.get_visible()) return 0;
  int minH = 0, natH = 0;
  w.get_preferred_height_for_width(std::max(1, static_cast<int>(width)), minH, natH);
  return natH;
}

// Gives the label's text the colour a role has in the theme in force, now and after every change
// of theme (a colour taken once would stay the previous theme's: dark text on a dark dialog).
void keepThemeColor(widgets::FittingLabel& label, core::Argb (*role)(const AppThemeData&)) {
  // Reads the label's text back on each run and changes only the colour, so a text set in the
  // meantime keeps its variants, size and weight. The colour lives in the style, so a text without
  // one gets an empty style first.
  auto apply = [&label, role] {
    widgets::FittingText text = label.text();
    if (!text.style) text.style = core::TextStyle{};
    text.style->color = role(widgets::themeService().current());
    label.setText(std::move(text));
  };
  apply();
  // The lambda holds the label by reference; track_obj ends the connection when the label is
  // destroyed, so a later change of theme cannot reach a dead label.
  widgets::themeService().signalChanged().connect(sigc::track_obj(apply, label));
}

core::Argb onSurfaceVariantOf(const AppThemeData& theme) { return theme.scheme.onSurfaceVariant; }

// Space above and below a row's content; kStackGap separates label and control when they are
// stacked.
constexpr double kRowSpace = 5;
constexpr double kStackGap = 4;

}  // namespace

// ---- SettingsPage ----

SettingsPage::SettingsPage() {
  // The page does not scroll sideways, so its content has to fit the width: rows stack and notes
  // wrap instead.
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  column_.set_border_width(20);
  add(column_);
  column_.show();
}

void SettingsPage::gap(int height) {
  auto* g = Gtk::make_managed<Gtk::Box>();
  g->set_size_request(-1, height);
  column_.pack_start(*g, Gtk::PACK_SHRINK);
  g->show();
}

// ---- Headers and notes ----

SettingsSectionHeader::SettingsSectionHeader(std::vector<std::string> variants) {
  // The style carries no colour here; keepThemeColor fills it in.
  core::TextStyle style = sized(11, std::nullopt, 700);
  style.letterSpacing = 0.6;
  setText(widgets::FittingText{std::move(variants), style, 1});
  // Has to come after setText, because it reads the label's text back and recolours it; a text set
  // afterwards would bring its own style without the colour.
  keepThemeColor(*this, widgets::mutedSchemeColor);
  set_margin_bottom(8);
}

SettingsNote::SettingsNote(const std::string& text) {
  core::TextStyle style = sized(11);
  style.lineHeight = 1.35;
  setText(widgets::FittingText{{text}, style, 1000});
  keepThemeColor(*this, widgets::mutedSchemeColor);
  // There is only one variant, so no shorter text to fall back on: a long note grows in height.
  setAlwaysWrap(true);
}

// ---- SettingsRow ----

SettingsRow::SettingsRow(Texts texts, Gtk::Widget& control, double minControlWidth)
    : control_(control), minControl_(minControlWidth) {
  // The short label counts only when it is there, not empty and different, so a row whose two
  // labels are equal has one variant.
  std::vector<std::string> variants{texts.label};
  if (texts.shortLabel && !texts.shortLabel->empty() && *texts.shortLabel != texts.label) {
    variants.push_back(*texts.shortLabel);
  }
  label_.setText(widgets::FittingText{variants, sized(12), 2});
  if (texts.tooltip) label_.set_tooltip_text(*texts.tooltip);
  // The control is the row's one node: it carries the label and the tooltip.
  widgets::setAccessible(control_, texts.label, std::nullopt, texts.tooltip.value_or(""));
  add(label_);
  add(control_);
  label_.show();
  control_.show();
}

// The label is a member: a row deleted on its own takes it out before it is destroyed, or the row
// would list it after it is gone. A row that GTK destroys with its parent has lost it already.
SettingsRow::~SettingsRow() {
  // The parent test tells the two cases apart, and the gobj() checks come first because the casts
  // need live C objects. The control is only referenced, so it is left alone here.
  if (label_.gobj() && gobj() && gtk_widget_get_parent(GTK_WIDGET(label_.gobj())) == GTK_WIDGET(gobj())) remove(label_);
}

// Works out both rectangles relative to the row's own corner without moving anything. The height
// request and the allocation both call it, so a change here keeps them in step.
SettingsRow::Placement SettingsRow::layoutAt(double width) const {
  Placement p{};
  // The UI scale is read on each layout, so the width at which the row stacks can follow a change
  // of scale.
  const double minControl = settingsRowMinControlWidth(minControl_, widgets::uiScaleOf(*this));
  p.sideBySide = settingsRowSideBySide(width, minControl);
  // The cast only serves naturalHeight's non-const parameter: the label is measured, not changed.
  auto& label = const_cast<widgets::FittingLabel&>(label_);
  if (p.sideBySide) {
    const double controlW = width - kSettingsRowLabelWidth;
    const double labelH = naturalHeight(label, kSettingsRowLabelWidth);
    const double controlH = naturalHeight(control_, controlW);
    const double inner = std::max(labelH, controlH);
    // The lower of the two is centred against the higher. With a label 16 high and a control 28
    // high, inner is 28, the label starts at 5 + 6 = 11, the control at 5, and the row is 38 high.
    p.label = {0, kRowSpace + (inner - labelH) / 2, kSettingsRowLabelWidth, labelH};
    p.control = {kSettingsRowLabelWidth, kRowSpace + (inner - controlH) / 2, controlW, controlH};
    p.height = inner + 2 * kRowSpace;
  } else {
    // Both get the full width, so the label may need fewer lines than in its column. With heights
    // 16 and 28 the control starts at 5 + 16 + 4 = 25 and the row is 58 high.
    const double labelH = naturalHeight(label, width);
    const double controlH = naturalHeight(control_, width);
    p.label = {0, kRowSpace, width, labelH};
    p.control = {0, kRowSpace + labelH + kStackGap, width, controlH};
    p.height = labelH + kStackGap + controlH + 2 * kRowSpace;
  }
  if (get_direction() == Gtk::TEXT_DIR_RTL) {
    // Mirrors each rectangle within the row. In a row 400 wide, a label at 0 and 180 wide moves to
    // 220, and the control at 180 and 220 wide moves to 0. Stacked rectangles fill the width and
    // stay where they are.
    for (widgets::Rect* r : {&p.label, &p.control}) r->x = width - r->x - r->width;
  }
  return p;
}

void SettingsRow::get_preferred_width_vfunc(int& minimum, int& natural) const {
  int labelMin = 0, labelNat = 0, controlMin = 0, controlNat = 0;
  label_.get_preferred_width(labelMin, labelNat);
  control_.get_preferred_width(controlMin, controlNat);
  // Stacked, the row needs only the wider of its two children, so that is the minimum.
  minimum = std::max(labelMin, controlMin);
  // The natural width asks for room to sit side by side: with a 180 label column, a control of
  // natural width 100 and a minimum of 140, that is 320. The outer max keeps it from falling below
  // the minimum, which GTK requires.
  natural = std::max(minimum, static_cast<int>(kSettingsRowLabelWidth) + std::max(controlNat, static_cast<int>(minControl_)));
}

void SettingsRow::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  // Rounded up, so a fractional height such as 38.5 becomes 39 and the bottom of the row is not
  // cut off.
  minimum = natural = static_cast<int>(std::ceil(layoutAt(width).height));
}

void SettingsRow::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const auto p = layoutAt(allocation.get_width());
  // Updated only here, so sideBySide() tells how the row was last allocated, and is true before
  // the first allocation.
  sideBySide_ = p.sideBySide;
  place(label_, allocation, p.label);
  place(control_, allocation, p.control);
}

// ---- ScaleDownLabel ----

ScaleDownLabel::ScaleDownLabel(const std::string& text) : Gtk::Label(text) {
  set_xalign(0);
  set_yalign(0.5);
  set_line_wrap(false);
  set_lines(2);
}

// Only the minimum is changed. A parent may then give the label less than its text needs, and
// on_size_allocate makes up for it by scaling.
void ScaleDownLabel::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::Label::get_preferred_width_vfunc(minimum, natural);
  minimum = 0;  // shrinks instead of asking for room
}

void ScaleDownLabel::on_size_allocate(Gtk::Allocation& allocation) {
  // The text's width at full size, then one scale that makes it fit.
  auto layout = create_pango_layout(get_text());
  // This fresh layout does not carry the scale attribute set below, so the measure is of the
  // unscaled text and one shrink does not feed into the next.
  int w = 0, h = 0;
  layout->get_pixel_size(w, h);
  // A text 200 wide in 150 gets 0.75. The scale stops at 0.1 however little room there is, never
  // exceeds 1, and stays 1 for an empty text.
  const double next = w > allocation.get_width() && w > 0 ? std::max(0.1, allocation.get_width() / static_cast<double>(w)) : 1.0;
  // Setting attributes makes the label ask for a new size, which leads back here; ignoring tiny
  // differences lets the layout settle.
  if (std::abs(next - scale_) > 1e-3) {
    scale_ = next;
    Pango::AttrList attrs;
    auto scale = Pango::Attribute::create_attr_scale(scale_);
    attrs.insert(scale);
    set_attributes(attrs);
  }
  Gtk::Label::on_size_allocate(allocation);
}

// ---- SettingsDropdownBox and SettingsDropdown ----

SettingsDropdownBox::SettingsDropdownBox(Gtk::Widget& dropdown) {
  // Without a window of its own, the box shows only what the handler below paints.
  set_visible_window(false);
  set_size_request(-1, 28);
  dropdown.set_margin_start(8);
  dropdown.set_margin_end(8);
  add(dropdown);
  dropdown.show();
  // Connected ahead of the default handler and returning false, so the frame is painted first and
  // the drop-down is then drawn over it.
  signal_draw().connect(
      [this](const Cairo::RefPtr<Cairo::Context>& cr) {
        const auto& s = schemeOf(*this);
        const double w = get_allocated_width(), h = get_allocated_height();
        // Half a pixel in on each side, so that the 1-wide rim covers whole pixels: at a width of
        // 200 the path runs from 0.5 to 199.5 and the stroke from 0 to 200.
        widgets::roundedRectPath(cr, 0.5, 0.5, w - 1, h - 1, 5);
        widgets::setSourceColor(cr, s.surfaceContainerHighest);
        cr->fill_preserve();
        widgets::setSourceColor(cr, s.outlineVariant);
        cr->set_line_width(1);
        cr->stroke();
        return false;
      },
      false);
}

SettingsDropdown& dropdownRow(Gtk::Box& body, SettingsRow::Texts texts, const std::vector<std::string>& labels,
                              std::optional<std::size_t> selected, std::function<void(std::size_t)> onChosen,
                              const std::string& tooltip) {
  // Copies the label for its accessible name before texts is moved into the row below. The
  // drop-down, its frame and the row are managed by their parents, so the returned reference lasts
  // only as long as the row stays in place.
  auto* dropdown = Gtk::make_managed<SettingsDropdown>(texts.label, labels, selected, std::move(onChosen), tooltip);
  auto* box = Gtk::make_managed<SettingsDropdownBox>(*dropdown);
  body.pack_start(*Gtk::make_managed<SettingsRow>(std::move(texts), *box, 140), Gtk::PACK_SHRINK);
  return *dropdown;
}

SettingsDropdown::SettingsDropdown(const std::string& accessibleName, const std::vector<std::string>& labels,
                                   std::optional<std::size_t> selected, std::function<void(std::size_t)> onChosen,
                                   const std::string& tooltip)
    : onChosen_(std::move(onChosen)) {
  for (const auto& l : labels) append(l);
  // Done before the signal is connected, so the first choice is not reported.
  showChoice(selected);
  widgets::setAccessible(*this, accessibleName, std::nullopt, tooltip);
  if (!tooltip.empty()) set_tooltip_text(tooltip);
  signal_changed().connect([this] {
    if (updating_) return;
    // Read now and carried by value, so the report names the row picked even if showChoice moves
    // the selection before the idle call. A negative row means nothing is selected and is not
    // reported.
    const int row = get_active_row_number();
    if (row < 0 || !onChosen_) return;
    // The choice takes effect once GTK has finished with the drop-down's change: a choice that
    // rebuilds the page (the language) would otherwise free the drop-down while GTK still tells of
    // its new choice, and a screen reader would read the freed control.
    Glib::signal_idle().connect_once(sigc::track_obj(
        [this, row] {
          // Tied to the drop-down by track_obj: if it is destroyed before the idle call, the
          // pending report is dropped.
          if (onChosen_) onChosen_(static_cast<std::size_t>(row));
        },
        *this));
  });
}

void SettingsDropdown::showChoice(std::optional<std::size_t> selected) {
  // GTK emits the change inside set_active, so the flag needs to be up only for that call. No
  // selection is passed as -1.
  updating_ = true;
  set_active(selected ? static_cast<int>(*selected) : -1);
  updating_ = false;
}

// ---- QuickColorSwatch and ColorPairRow ----

QuickColorSwatch::QuickColorSwatch(const std::string& accessibleName, core::Argb color, bool isSet,
                                   std::function<void(core::Argb)> onChanged)
    : color_(color), set_(isSet), onChanged_(std::move(onChanged)) {
  set_relief(Gtk::RELIEF_NONE);
  area_.set_size_request(24, 24);
  area_.signal_draw().connect(sigc::mem_fun(*this, &QuickColorSwatch::drawSwatch), false);
  add(area_);
  area_.show();
  widgets::setAccessible(*this, accessibleName, ATK_ROLE_PUSH_BUTTON, core::cssColor(color_));
  // press_ is looked up at each click, not now, which lets the other constructor set it after this
  // one has connected the handler.
  signal_clicked().connect([this] { lifetime_.spawn(press_ ? press_() : pick(), "pick swatch colour", "ui"); });
}

// The empty callback is spelled out with its type so that the call picks the constructor above; a
// bare empty value would fit both.
QuickColorSwatch::QuickColorSwatch(const std::string& accessibleName, core::Argb color, bool isSet,
                                   std::function<core::Task<void>()> press)
    : QuickColorSwatch(accessibleName, color, isSet, std::function<void(core::Argb)>()) {
  press_ = std::move(press);
}

// For the caller's use: no callback runs. The accessible name is read back from the widget because
// the swatch keeps no copy, and the description is renewed to match the colour.
void QuickColorSwatch::setColor(core::Argb color, bool isSet) {
  color_ = color;
  set_ = isSet;
  widgets::setAccessible(*this, widgets::accessibleName(*this), ATK_ROLE_PUSH_BUTTON, core::cssColor(color_));
  area_.queue_draw();
}

core::Task<void> QuickColorSwatch::pick() {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::CommonMessages common(*catalog);
  // The texts are copied into strings of their own, to be handed over to the dialog.
  widgets::ColorPickerTexts texts;
  texts.title = std::string(l10n::DisplayOptionsMessages(*catalog).pickColourTitle());
  texts.colorArea = std::string(common.colorAreaLabel());
  texts.cancel = std::string(common.cancelAction());
  texts.ok = std::string(common.applyAction());
  const auto picked = co_await widgets::pickThemeColor(*this, color_, std::move(texts));
  // The swatch does not take on the picked colour itself; it shows the old one until the caller
  // answers with setColor.
  if (picked && onChanged_) onChanged_(*picked);
}

bool QuickColorSwatch::drawSwatch(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto& s = schemeOf(*this);
  // The path is inset by half the rim so that the stroke ends at the edge: a rim of 1.5 starts at
  // 0.75 with a side of 22.5, and its outer edge spans 0 to 24.
  const double rim = set_ ? 1.5 : 1.0;
  widgets::roundedRectPath(cr, rim / 2, rim / 2, 24 - rim, 24 - rim, 5);
  widgets::setSourceColor(cr, color_);
  cr->fill_preserve();
  widgets::setSourceColor(cr, set_ ? s.primary : s.outlineVariant);
  cr->set_line_width(rim);
  cr->stroke();
  return true;
}

ColorPairRow::ColorPairRow(const std::string& label, Swatch first, Swatch second)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6),
      label_(label, {}, sized(11), 2),
      first_(first.accessibleName, first.color, first.isSet, std::move(first.onChanged)),
      second_(second.accessibleName, second.color, second.isSet, std::move(second.onChanged)) {
  set_margin_top(3);
  set_margin_bottom(3);
  pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  // Each swatch is centred in a cell of fixed minimum width and the label takes the spare room, so
  // swatches line up across rows with labels of different length.
  for (QuickColorSwatch* s : {&first_, &second_}) {
    auto* cell = Gtk::make_managed<Gtk::Box>();
    cell->set_size_request(54, -1);
    cell->set_center_widget(*s);
    pack_start(*cell, Gtk::PACK_SHRINK);
  }
  show_all_children();
}

// ---- SwitchSettingRow and SettingsSwitchLine ----

SwitchSettingRow::SwitchSettingRow(const std::string& title, const std::string& subtitle, bool value,
                                   std::function<void(bool)> onChanged)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12),
      title_(title, {}, sized(13), 3),
      subtitle_(subtitle, {}, sized(11), 6),
      onChanged_(std::move(onChanged)) {
  keepThemeColor(subtitle_, onSurfaceVariantOf);
  set_margin_top(4);
  set_margin_bottom(4);
  texts_.pack_start(title_, Gtk::PACK_SHRINK);
  // An empty subtitle is left out of the box, so show_all_children below does not give it a blank
  // line.
  if (!subtitle.empty()) texts_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
  // Set before the handler is connected, so the initial value is not reported.
  switch_.set_active(value);
  switch_.set_valign(Gtk::ALIGN_CENTER);
  scaled_ = std::make_unique<widgets::ScaledControl>(switch_, title, std::function<void()>{}, 1.0);
  scaled_->set_valign(Gtk::ALIGN_CENTER);
  pack_end(*scaled_, Gtk::PACK_SHRINK);
  widgets::setAccessible(switch_, title, std::nullopt, subtitle);
  // The property changes for a user's press and for showValue alike; updating_ tells them apart.
  switch_.property_active().signal_changed().connect([this] {
    if (!updating_ && onChanged_) onChanged_(switch_.get_active());
  });
  show_all_children();
}

void SwitchSettingRow::showValue(bool value) {
  // The property's change signal arrives within set_active, so the flag covers exactly that call.
  updating_ = true;
  switch_.set_active(value);
  updating_ = false;
}

SettingsSwitchLine::SettingsSwitchLine(const std::string& text, bool value, std::function<void(bool)> onChanged)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12), text_(text, {}, sized(12), 3) {
  pack_start(text_, Gtk::PACK_EXPAND_WIDGET);
  switch_.set_active(value);
  switch_.set_valign(Gtk::ALIGN_CENTER);
  pack_end(switch_, Gtk::PACK_SHRINK);
  widgets::setAccessible(switch_, text);
  // Reports each change of the switch, including one made in code through toggle(). The initial
  // value was set earlier and is not reported.
  switch_.property_active().signal_changed().connect(
      [this, onChanged = std::move(onChanged)] { onChanged(switch_.get_active()); });
  show_all_children();
}

// ---- RadioOptionRow ----

RadioOptionRow::RadioOptionRow(const std::string& label, bool selected, std::function<void()> onTap)
    : box_(Gtk::ORIENTATION_HORIZONTAL, 6), label_(label), selected_(selected), onTap_(std::move(onTap)) {
  set_size_request(-1, 32);
  set_relief(Gtk::RELIEF_NONE);
  mark_.set_size_request(14, 14);
  mark_.set_valign(Gtk::ALIGN_CENTER);
  mark_.signal_draw().connect(sigc::mem_fun(*this, &RadioOptionRow::drawMark), false);
  label_.set_xalign(0);
  const auto& s = schemeOf(*this);
  // Pango takes sizes in units of 1/1024 point, so 12 becomes 12288. The label is escaped because
  // an ampersand or angle bracket in it would otherwise be read as markup.
  label_.set_markup("<span size=\"" + std::to_string(12 * PANGO_SCALE) + "\" weight=\"" +
                    (selected_ ? "600" : "400") + "\" " + ui_text::pangoColor(selected_ ? s.primary : s.onSurface) + ">" + Glib::Markup::escape_text(label).raw() + "</span>");
  box_.set_margin_start(10);
  box_.set_margin_end(10);
  box_.pack_start(mark_, Gtk::PACK_SHRINK);
  box_.pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  add(box_);
  // Setting a selected row active emits toggled; the flag keeps that from calling onTap_ during
  // construction.
  restoring_ = true;
  set_active(selected_);
  restoring_ = false;
  widgets::setAccessible(*this, label, ATK_ROLE_RADIO_BUTTON);
  show_all_children();
}

void RadioOptionRow::on_toggled() {
  Gtk::ToggleButton::on_toggled();
  // The set_active below emits toggled again and re-enters this method; the flag ends that second
  // pass here. Pressing an unselected row thus goes active, back to inactive, and then calls
  // onTap_ once.
  if (restoring_) return;
  // The caller decides what is selected: the row shows its given state until rebuilt.
  restoring_ = true;
  set_active(selected_);
  restoring_ = false;
  // Comes last, so no member is used after the caller's code has run, which may rebuild the page.
  if (onTap_) onTap_();
}

bool RadioOptionRow::drawMark(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto& s = schemeOf(*this);
  // Centred in the 14 by 14 area: radius 6 plus half the 1.5 line reaches 6.75, just inside the
  // edge at 7.
  cr->arc(7, 7, 6, 0, 2 * M_PI);
  widgets::setSourceColor(cr, selected_ ? s.primary : s.onSurfaceVariant);
  cr->set_line_width(1.5);
  cr->stroke();
  if (selected_) {
    // The stroke has cleared the path, so this starts a new one; the dot keeps the source colour
    // set for the ring.
    cr->arc(7, 7, 3.5, 0, 2 * M_PI);
    cr->fill();
  }
  return true;
}

// ---- IncludeExcludeChip ----

namespace {
// Opaque ARGB colours that stay the same in every theme, shared by the chip's sign, fill and rim.
constexpr core::Argb kIncludeGreen = 0xFF34C759;
constexpr core::Argb kExcludeRed = 0xFFFF3B30;
}  // namespace

IncludeExcludeChip::IncludeExcludeChip(const std::string& label, ChipState state, std::function<void()> onTap)
    : state_(state) {
  set_relief(Gtk::RELIEF_NONE);
  const auto& s = schemeOf(*this);
  std::string markup;
  // Only the sign takes the state's colour; the label keeps the scheme's text colour and turns
  // bolder instead.
  if (state_ != ChipState::neutral) {
    const core::Argb c = state_ == ChipState::include ? kIncludeGreen : kExcludeRed;
    markup = "<span " + ui_text::pangoColor(c) + ">" + sign() + "</span> ";
  }
  markup += "<span weight=\"" + std::string(state_ == ChipState::neutral ? "400" : "600") + "\" " + ui_text::pangoColor(s.onSurface) + ">" + Glib::Markup::escape_text(label).raw() + "</span>";
  // The outer span gives sign and label one size.
  text_.set_markup("<span size=\"" + std::to_string(11 * PANGO_SCALE) + "\">" + markup + "</span>");
  text_.set_margin_start(8);
  text_.set_margin_end(8);
  text_.set_margin_top(4);
  text_.set_margin_bottom(4);
  add(text_);
  text_.show();
  signal_draw().connect(
      [this](const Cairo::RefPtr<Cairo::Context>& cr) {
        const auto& sc = schemeOf(*this);
        const double w = get_allocated_width(), h = get_allocated_height();
        // A neutral chip keeps these scheme colours; the other states replace both with a tint of
        // their own colour, faint for the fill and stronger for the rim.
        core::Argb fill = sc.surfaceContainerHighest, rim = sc.outlineVariant;
        if (state_ != ChipState::neutral) {
          const core::Argb c = state_ == ChipState::include ? kIncludeGreen : kExcludeRed;
          fill = core::withAlpha(c, 0.2);
          rim = core::withAlpha(c, 0.65);
        }
        widgets::roundedRectPath(cr, 0.5, 0.5, w - 1, h - 1, 10);
        widgets::setSourceColor(cr, fill);
        cr->fill_preserve();
        widgets::setSourceColor(cr, rim);
        cr->set_line_width(1);
        cr->stroke();
        return false;
      },
      false);
  // Puts the state into words for the accessible description, as the colour and sign are only
  // visual.
  const std::string stateText = state_ == ChipState::include ? "include" : state_ == ChipState::exclude ? "exclude" : "";
  widgets::setAccessible(*this, label, ATK_ROLE_PUSH_BUTTON, stateText);
  // A press leaves state_ as it is. The class has no setter for it, so a new state is shown by
  // building a new chip.
  signal_clicked().connect([onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
}

// Used by the constructor, which is possible because state_ is already initialised by then. The
// exclude sign is the Unicode minus, not a hyphen; neutral falls through to an empty string.
std::string IncludeExcludeChip::sign() const {
  switch (state_) {
    case ChipState::include: return "+";
    case ChipState::exclude: return "\u2212";
    case ChipState::neutral: break;
  }
  return {};
}

}  // namespace qzv::settings
