// The print dialogs' option controls.
#include "printing/ui/print_option_controls.h"

#include <glibmm/markup.h>
#include <gtkmm/menuitem.h>

#include <algorithm>
#include <cmath>

#include "l10n/messages/chord_library.h"
#include "l10n/messages/common.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/paper.h"
#include "l10n/messages/playback_strip.h"
#include "l10n/messages/print_dialog.h"
#include "l10n/messages/print_hints.h"
#include "l10n/messages/print_share.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialog_heading.h"

namespace qzv::printing {

using settings::ChordDiagramPosition;
using settings::PaperSize;

namespace {

// Builds the option controls of the print dialogs out of GTK widgets, the simpler ones nested in
// the larger: a label in a switch row, a switch row in a tile, a menu button in a menu row. Values
// come in through constructors and setters, and the user's edits leave through callbacks. Some GTK
// signals used here also fire when the program changes a widget, so those controls raise a
// setting_ flag around their own updates and their handlers then return early. The segments and
// the more-options expander go further and undo GTK's own toggle until the host answers.
Gtk::Image* icon(const std::string& name, int size) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(name, Gtk::ICON_SIZE_BUTTON);
  image->set_pixel_size(size);
  return image;
}

// The tooltip is also the accessible name, because a button that shows only an icon has no text
// for a screen reader. Both calls get their own string, so the view need only last for this call.
void iconButton(Gtk::Button& button, const std::string& iconName, std::string_view tooltip) {
  button.set_image(*icon(iconName, 16));
  button.set_relief(Gtk::RELIEF_NONE);
  button.set_tooltip_text(std::string(tooltip));
  widgets::setAccessible(button, std::string(tooltip));
}

}  // namespace

namespace {
// Shared by build() and OrientationToggle, which attaches its own tooltips, so both kinds of
// segment wait equally long.
constexpr std::chrono::milliseconds kSegmentTooltipDelay{400};
// An option's title takes a second line before it shortens with an ellipsis: the column is narrow
// and some languages' titles run to two or three words.
constexpr int kOptionLabelLines = 2;
// Counted in UTF-8 characters, not bytes; showFace() uses it as the upper limit of the width a
// face asks for.
constexpr int kWholeFaceLetters = 12;
}  // namespace

// An empty alternative becomes nullopt, so the fitting text is told that there is no shorter title
// rather than being given an empty one. The hint decides two things: whether the icon is visible
// and whether a tooltip is attached.
OptionLabel::OptionLabel(const std::string& title, const std::string& alternative, const std::string& hint)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4),
      title_(widgets::buildFittingText(title, alternative.empty() ? std::nullopt : std::optional(alternative),
                                        std::nullopt, kOptionLabelLines)) {
  title_.set_hexpand(true);
  title_.set_halign(Gtk::ALIGN_FILL);
  content_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  info_.set_from_icon_name("dialog-information-symbolic", Gtk::ICON_SIZE_MENU);
  info_.set_pixel_size(14);
  info_.get_style_context()->add_class("qzv-muted");
  content_.pack_start(info_, Gtk::PACK_SHRINK);
  // Panels call show_all on everything they hold, and that would also reveal the icon of a label
  // without a hint. The no-show-all flag keeps the visibility set on the next line in force.
  info_.set_no_show_all(true);
  info_.set_visible(!hint.empty());
  // Without a visible window the event box still receives pointer crossings but draws no
  // background of its own over the panel behind it.
  hover_.set_visible_window(false);
  hover_.add(content_);
  pack_start(hover_, Gtk::PACK_EXPAND_WIDGET);
  if (!hint.empty()) widgets::DelayedTooltip::attach(hover_, hint, std::chrono::milliseconds(300));
}

// The section's body starts empty; a host fills it through rows(), as HeaderFooterSection does
// after this constructor has run.
OptionSection::OptionSection(const std::string& title, bool initiallyExpanded) : section_(title) {
  get_style_context()->add_class("qzv-card");
  section_.set_expanded(initiallyExpanded);
  add(section_);
}

// The start value is set before the signal is connected, so building a row reports nothing.
OptionSwitchRow::OptionSwitchRow(const std::string& title, const std::string& hint, bool value,
                                 std::function<void(bool)> onChanged)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), label_(title, "", hint), onChanged_(std::move(onChanged)) {
  pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  switch_.set_valign(Gtk::ALIGN_CENTER);
  switch_.set_active(value);
  pack_end(switch_, Gtk::PACK_SHRINK);
  widgets::setAccessible(switch_, title, std::nullopt, hint);
  // The active property changes both when the user flips the switch and when setValue() does;
  // setting_ tells the two apart. The value is read after the change, so it is the new state.
  switch_.property_active().signal_changed().connect([this] {
    if (setting_) return;
    const bool reported = switch_.get_active();
    if (onChanged_) onChanged_(reported);
  });
}

// Moves the switch without reporting back. When a host echoes the value the user has just chosen,
// the switch already shows it and the method returns at once.
void OptionSwitchRow::setValue(bool value) {
  if (switch_.get_active() == value) return;
  setting_ = true;
  switch_.set_active(value);
  setting_ = false;
}

// Two copies of the callback exist: row_ has one for the switch itself, and the tile keeps the
// other for taps. row_ is initialised first, so its copy is made before the parameter is moved
// from.
OptionSwitchTile::OptionSwitchTile(const std::string& title, const std::string& hint, bool value,
                                   std::function<void(bool)> onChanged)
    : row_(title, hint, value, onChanged), onChanged_(std::move(onChanged)) {
  add(row_);
  row_.set_margin_top(2);
  row_.set_margin_bottom(2);
  add_events(Gdk::BUTTON_RELEASE_MASK);
}

// Leaves the switch as it is and reports the opposite: with the switch off, the host is told true.
// The switch moves once the host answers through setValue(), which does not report again.
void OptionSwitchTile::tap() {
  if (onChanged_) onChanged_(!row_.value());
}

bool OptionSwitchTile::on_button_release_event(GdkEventButton* event) {
  // Presses on the switch are the switch's own.
  Gtk::Switch& control = row_.control();
  // Converts the switch's top-left corner into the tile's coordinates. The test below includes the
  // near edges and excludes the far ones: a switch at x 200 with a width of 50 covers 200 up to
  // but not including 250.
  int x = 0, y = 0;
  control.translate_coordinates(*this, 0, 0, x, y);
  const bool onSwitch = event->x >= x && event->x < x + control.get_allocated_width() && event->y >= y &&
                        event->y < y + control.get_allocated_height();
  if (!onSwitch) tap();
  // Returning true ends the event here, so containers around the tile do not handle the same
  // release as well.
  return true;
}

// setSelected() runs last because it touches both buttons. An index other than 0 or 1 would leave
// neither segment active.
SegmentedChoice::SegmentedChoice(Segment first, Segment second, int selected, std::function<void(int)> onChanged)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), selected_(selected), onChanged_(std::move(onChanged)) {
  get_style_context()->add_class("linked");
  set_homogeneous(true);
  build(first_, first, 0);
  build(second_, second, 1);
  setSelected(selected);
}

// Fills one of the two member buttons and ties it to its index. The box, icon and label are
// managed, so the containers they are packed into delete them. A segment without a label passes
// its empty label as the accessible name, which OrientationToggle replaces afterwards.
void SegmentedChoice::build(Gtk::ToggleButton& button, const Segment& segment, int index) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  box->set_halign(Gtk::ALIGN_CENTER);
  if (!segment.iconName.empty()) box->pack_start(*icon(segment.iconName, 18), Gtk::PACK_SHRINK);
  if (segment.showLabel) {
    auto* label = Gtk::make_managed<Gtk::Label>();
    widgets::setBoldText(*label, segment.label);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    label->set_single_line_mode(true);
    box->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
  }
  button.add(*box);
  if (!segment.tooltip.empty()) widgets::DelayedTooltip::attach(button, segment.tooltip, kSegmentTooltipDelay);
  widgets::setAccessible(button, segment.label);
  // GTK has already flipped the clicked button when this handler runs, and set_active() itself
  // emits clicked. With segment 0 selected, a click on 1 first puts 0 back as the shown state and
  // then reports 1; the clicks emitted while putting it back stop at the setting_ check.
  button.signal_clicked().connect([this, index] {
    if (setting_) return;
    // The shown state stays the host's until it passes a new one.
    setSelected(selected_);
    if (onChanged_) onChanged_(index);
  });
  pack_start(button, Gtk::PACK_EXPAND_WIDGET);
}

// Both buttons are set explicitly, because plain toggle buttons do not release each other as radio
// buttons would. The style class follows the index in the same call, so the colour and the pressed
// state change together.
void SegmentedChoice::setSelected(int index) {
  selected_ = index;
  setting_ = true;
  first_.set_active(index == 0);
  second_.set_active(index == 1);
  setting_ = false;
  for (int i = 0; i < 2; ++i) {
    auto style = segment(i).get_style_context();
    if (i == index) style->add_class("suggested-action"); else style->remove_class("suggested-action");
  }
}

// The segments start with icons only; their translated names need the catalog found through the
// widget and are attached in the body. Index 1 means landscape in both directions: true selects 1,
// and a report of 1 becomes true. The callback is called unchecked, so the host has to supply one.
OrientationToggle::OrientationToggle(bool landscape, std::function<void(bool)> onChanged)
    : SegmentedChoice(
          [] {
            Segment s{"x-office-document-symbolic", "", "", false};
            return s;
          }(),
          Segment{"object-rotate-right-symbolic", "", "", false}, landscape ? 1 : 0,
          [onChanged = std::move(onChanged)](int index) { onChanged(index == 1); }) {
  l10n::PaperMessages text(*widgets::catalogOf(*this));
  const std::string portrait(text.portraitOption()), land(text.landscapeOption());
  widgets::DelayedTooltip::attach(segment(0), portrait, kSegmentTooltipDelay);
  widgets::DelayedTooltip::attach(segment(1), land, kSegmentTooltipDelay);
  widgets::setAccessible(segment(0), portrait);
  widgets::setAccessible(segment(1), land);
  set_size_request(108, 36);
  set_valign(Gtk::ALIGN_CENTER);
}

// current is matched against the entries' member values, not their positions. The face is passed
// separately, so the button can show a text even when current has no entry.
OptionMenuButton::OptionMenuButton(std::vector<Entry> entries, int current, std::string face,
                                   std::function<void(int)> onSelected, const std::string& accessibleName, bool compact)
    : entries_(std::move(entries)), current_(current), onSelected_(std::move(onSelected)),
      faceBox_(Gtk::ORIENTATION_HORIZONTAL, 4) {
  face_.set_ellipsize(Pango::ELLIPSIZE_END);
  showFace(face);
  arrow_.set_from_icon_name("pan-down-symbolic", Gtk::ICON_SIZE_MENU);
  faceBox_.pack_start(face_, Gtk::PACK_EXPAND_WIDGET);
  faceBox_.pack_start(arrow_, Gtk::PACK_SHRINK);
  add(faceBox_);
  if (compact) get_style_context()->add_class("qzv-compact");
  set_valign(Gtk::ALIGN_CENTER);
  widgets::setAccessible(*this, accessibleName);
  widgets::setAccessibleValue(*this, face);
  rebuildMenu();
  show_all_children();
}

// g_utf8_strlen counts characters, so an accented letter stored in several bytes still counts
// once. A face of 6 characters asks for a width of 6, one of 20 characters for 12, and the
// ellipsis set in the constructor shortens what does not fit.
void OptionMenuButton::showFace(const std::string& face) {
  face_.set_text(face);
  // A short face is shown whole; a long one gives way to the row's title first, down to a dozen letters.
  face_.set_width_chars(std::min(static_cast<int>(g_utf8_strlen(face.c_str(), -1)), kWholeFaceLetters));
}

// The face and its accessible value are refreshed even when the member stays the same. The menu is
// rebuilt only for a different member, as its emphasis is the one thing in it that depends on
// current_. Nothing is reported to the host.
void OptionMenuButton::setCurrent(int current, std::string face) {
  showFace(face);
  widgets::setAccessibleValue(*this, face);
  if (current == current_ && menu_) return;
  current_ = current;
  rebuildMenu();
}

// Returns the first match. rebuildMenu() uses the same comparison for the bold entry, so the two
// agree as long as the members are unique.
std::optional<std::size_t> OptionMenuButton::emphasisedEntry() const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].member == current_) return i;
  }
  return std::nullopt;
}

// The button does not mark the chosen entry itself: the face and the emphasis change when the host
// calls setCurrent().
void OptionMenuButton::choose(int member) {
  if (onSelected_) onSelected_(member);
}

// The emphasis is written into the labels' markup, so a new current_ means a new menu. The items
// and labels are managed and go with their menu, while the menu itself belongs to menu_.
void OptionMenuButton::rebuildMenu() {
  auto menu = std::make_unique<Gtk::Menu>();
  for (const Entry& entry : entries_) {
    auto* item = Gtk::make_managed<Gtk::MenuItem>();
    auto* label = Gtk::make_managed<Gtk::Label>();
    const bool current = entry.member == current_;
    // The text is parsed as Pango markup, so a label containing & or < has to be escaped or it
    // would break the parse.
    label->set_markup(std::string("<span weight=\"") + (current ? "600" : "400") + "\">" +
                      Glib::Markup::escape_text(entry.label) + "</span>");
    label->set_halign(Gtk::ALIGN_START);
    if (current) label->get_style_context()->add_class("accent");
    item->add(*label);
    const int member = entry.member;
    item->signal_activate().connect([this, member] { choose(member); });
    menu->append(*item);
  }
  menu->show_all();
  // The button gets the new menu before the assignment below destroys the old one, so it does not
  // refer to a deleted menu in between.
  set_popup(*menu);
  menu_ = std::move(menu);
}

namespace {
// This list fixes both the sizes offered and their order. The enum value serves as the member,
// which PaperSizeMenu's callback casts back.
std::vector<OptionMenuButton::Entry> paperEntries() {
  std::vector<OptionMenuButton::Entry> entries;
  for (PaperSize p : {PaperSize::a4, PaperSize::letter, PaperSize::legal}) {
    entries.push_back({static_cast<int>(p), std::string(paperSizeName(p))});
  }
  return entries;
}
}  // namespace

// The base gets an empty accessible name, and the body then sets the translated one, with the same
// text as the tooltip.
PaperSizeMenu::PaperSizeMenu(PaperSize paper, std::function<void(PaperSize)> onSelected)
    : OptionMenuButton(paperEntries(), static_cast<int>(paper), std::string(paperSizeName(paper)),
                       [onSelected = std::move(onSelected)](int member) { onSelected(static_cast<PaperSize>(member)); },
                       "", false) {
  const std::string label(l10n::PaperMessages(*widgets::catalogOf(*this)).paperSizeLabel());
  set_tooltip_text(label);
  widgets::setAccessible(*this, label);
}

void PaperSizeMenu::setPaper(PaperSize paper) { setCurrent(static_cast<int>(paper), std::string(paperSizeName(paper))); }

// The title serves twice, as the visible label and as the button's accessible name.
OptionMenuRow::OptionMenuRow(const std::string& title, const std::string& alternative, const std::string& hint,
                             std::vector<OptionMenuButton::Entry> entries, int current, std::string face,
                             std::function<void(int)> onSelected)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), label_(title, alternative, hint),
      button_(std::move(entries), current, std::move(face), std::move(onSelected), title, true) {
  pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  pack_end(button_, Gtk::PACK_SHRINK);
}

namespace {
// Member and label are the same number, so choosing 2 reports 2 without a lookup.
std::vector<OptionMenuButton::Entry> columnEntries() {
  std::vector<OptionMenuButton::Entry> entries;
  for (int n = 1; n <= settings::kColumnCountMax; ++n) entries.push_back({n, std::to_string(n)});
  return entries;
}
}  // namespace

ColumnCountMenu::ColumnCountMenu(int count, std::function<void(int)> onSelected)
    : OptionMenuRow(std::string(l10n::PaperMessages(*widgets::catalogOf(*this)).pageColumnsLabel()), "",
                    std::string(l10n::PrintHintsMessages(*widgets::catalogOf(*this)).printColumnsHint()),
                    columnEntries(), count, std::to_string(count), std::move(onSelected)) {}

void ColumnCountMenu::setCount(int count) { button().setCurrent(count, std::to_string(count)); }

// Takes a widget because the catalog is found through it. A value outside the listed positions,
// for instance from a cast, leaves the switch without a match and gets the off label from the last
// return.
std::string chordDiagramPositionLabel(const Gtk::Widget& context, ChordDiagramPosition position) {
  l10n::PrintShareMessages text(*widgets::catalogOf(context));
  switch (position) {
    case ChordDiagramPosition::off: return std::string(text.chordDiagramsOff());
    case ChordDiagramPosition::topOfLine: return std::string(text.chordDiagramsInline());
    case ChordDiagramPosition::topOfSong: return std::string(text.chordDiagramsTopOfSong());
    case ChordDiagramPosition::topOfPage: return std::string(text.chordDiagramsTopOfPage());
    case ChordDiagramPosition::bottomOfPage: return std::string(text.chordDiagramsBottomOfPage());
    case ChordDiagramPosition::bottomOfSong: return std::string(text.chordDiagramsBottomOfSong());
    case ChordDiagramPosition::leftOfPage: return std::string(text.chordDiagramsLeftOfPage());
    case ChordDiagramPosition::rightOfPage: return std::string(text.chordDiagramsRightOfPage());
    case ChordDiagramPosition::leftOfFirstPage: return std::string(text.chordDiagramsLeftOfFirstPage());
    case ChordDiagramPosition::rightOfFirstPage: return std::string(text.chordDiagramsRightOfFirstPage());
  }
  return std::string(text.chordDiagramsOff());
}

namespace {
// Only the size of EnumNames is used: the indexes from 0 to size - 1 are cast to the enumeration,
// so the enumerators have to run from 0 without gaps. A gap would produce an entry with the
// fallback off label.
std::vector<OptionMenuButton::Entry> positionEntries(const Gtk::Widget& context) {
  std::vector<OptionMenuButton::Entry> entries;
  for (std::size_t i = 0; i < core::EnumNames<ChordDiagramPosition>::names.size(); ++i) {
    entries.push_back({static_cast<int>(i), chordDiagramPositionLabel(context, static_cast<ChordDiagramPosition>(i))});
  }
  return entries;
}
}  // namespace

// The short title goes in as the label's alternative for narrow columns. The callback casts the
// menu's int back to a position, reversing the cast made in positionEntries().
ChordDiagramPositionMenu::ChordDiagramPositionMenu(ChordDiagramPosition position,
                                                   std::function<void(ChordDiagramPosition)> onSelected)
    : OptionMenuRow(std::string(l10n::ControlRowsMessages(*widgets::catalogOf(*this)).chordDiagramsLabel()),
                    std::string(l10n::PrintDialogMessages(*widgets::catalogOf(*this)).chordDiagramsShort()),
                    std::string(l10n::PrintHintsMessages(*widgets::catalogOf(*this)).printChordDiagramsHint()),
                    positionEntries(*this), static_cast<int>(position), chordDiagramPositionLabel(*this, position),
                    [onSelected = std::move(onSelected)](int member) {
                      onSelected(static_cast<ChordDiagramPosition>(member));
                    }) {}

void ChordDiagramPositionMenu::setPosition(ChordDiagramPosition position) {
  button().setCurrent(static_cast<int>(position), chordDiagramPositionLabel(*this, position));
}

// The braces fill SliderTexts by position, so the order here has to follow the order of its
// fields.
widgets::SliderTexts printSliderTexts(const Gtk::Widget& context, const std::string& name) {
  l10n::CommonMessages common(*widgets::catalogOf(context));
  return {name,
          std::string(common.sliderIncrease()),
          std::string(common.sliderDecrease()),
          std::string(common.sliderExactValue()),
          std::string(common.sliderSnapLabel()),
          std::string(common.sliderSnapLabel())};
}

// Values are rounded on the way into the slider and again before a report, so host and slider stay
// on one grid. The label is handed to the slider by address and is not packed here; label_ is
// declared before slider_ so that it exists by then.
BorderInsetRow::BorderInsetRow(const std::string& label, double inset, std::function<void(double)> onChanged)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
      slider_(settings::roundBorderInset(inset), 0, settings::kBorderInsetMax, widgets::SliderValueKind::points,
              printSliderTexts(*this, label),
              [onChanged](double reported) { onChanged(settings::roundBorderInset(reported)); }, &label_) {
  label_.set_text(label);
  label_.set_xalign(0);
  label_.set_size_request(56, -1);
  pack_start(slider_, Gtk::PACK_EXPAND_WIDGET);
}

void BorderInsetRow::setInset(double inset) { slider_.setValue(settings::roundBorderInset(inset)); }

// max selects the clamp: a limit above kPrintScaleMax takes clampScaleMax3, and a limit equal to
// it, as for the song scale, takes clampScaleMax2. The lambdas capture the parameter max, because
// max_ is initialised only after the base that receives them. Steps start from currentValue() and
// go through printScaleStep() instead of these clamps.
PrintScaleSlider::PrintScaleSlider(const std::string& name, double value, double max,
                                   std::function<void(double)> onChanged)
    : widgets::SettingsSlider(
          max > settings::kPrintScaleMax ? settings::clampScaleMax3(value) : settings::clampScaleMax2(value),
          settings::kPrintScaleMin, max, widgets::SliderValueKind::percent, printSliderTexts(*this, name),
          [onChanged, max](double reported) {
            onChanged(max > settings::kPrintScaleMax ? settings::clampScaleMax3(reported)
                                                     : settings::clampScaleMax2(reported));
          },
          nullptr, true,
          [this, onChanged, max](int step) { onChanged(printScaleStep(currentValue(), step, max)); }),
      max_(max) {}

// Chooses the clamp by the same test as the constructor, so the two have to change together.
void PrintScaleSlider::setScale(double value) {
  setValue(max_ > settings::kPrintScaleMax ? settings::clampScaleMax3(value) : settings::clampScaleMax2(value));
}

OptionCaption::OptionCaption(const std::string& text) {
  set_text(text);
  set_xalign(0);
  set_opacity(0.6);
  get_style_context()->add_class("qzv-caption");
  set_margin_top(8);
}

// The start state is set before the signal is connected, so it does not count as a tap.
MoreOptionsToggle::MoreOptionsToggle(const std::string& label, bool collapsed, std::function<void()> onTap)
    : onTap_(std::move(onTap)) {
  set_label(label);
  set_expanded(!collapsed);
  widgets::setAccessible(*this, label);
  property_expanded().signal_changed().connect([this] {
    if (setting_) return;
    // The host owns the flag: show its value until it passes a new one.
    const bool shown = get_expanded();
    // Puts the arrow back, with the flag keeping this second property change from counting as
    // another tap. Starting collapsed, a click makes shown true, expanded goes back to false, and
    // onTap_ runs; the line opens when the host calls setCollapsed(false).
    setting_ = true;
    set_expanded(!shown);
    setting_ = false;
    if (onTap_) onTap_();
  });
}

void MoreOptionsToggle::setCollapsed(bool collapsed) {
  setting_ = true;
  set_expanded(!collapsed);
  setting_ = false;
}

PreviewZoomBar::PreviewZoomBar(double zoom, Actions actions)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4), actions_(std::move(actions)) {
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::PrintShareMessages share(catalog);
  iconButton(zoomOut_, "zoom-out-symbolic", share.previewZoomOut());
  iconButton(zoomIn_, "zoom-in-symbolic", share.previewZoomIn());
  iconButton(fit_, "zoom-fit-best-symbolic", share.previewFitWholePage());
  iconButton(actual_, "zoom-original-symbolic", l10n::PrintDialogMessages(catalog).previewActualSize());
  // The range has to be in place before setZoom() runs at the end, because GTK clamps a slider's
  // value to its range.
  slider_.set_range(kPreviewZoomMin, kPreviewZoomMax);
  // A small step is one percentage point of zoom and a page step is ten.
  slider_.set_increments(0.01, 0.1);
  slider_.set_draw_value(false);
  slider_.set_hexpand(true);
  widgets::setAccessible(slider_, std::string(l10n::PlaybackStripMessages(catalog).theaterZoomSlider()));
  pack_start(zoomOut_, Gtk::PACK_SHRINK);
  pack_start(slider_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(zoomIn_, Gtk::PACK_SHRINK);
  // Reserving this width keeps the slider from changing length when the percentage gains or loses
  // a digit.
  percent_.set_width_chars(5);
  pack_start(percent_, Gtk::PACK_SHRINK);
  pack_start(fit_, Gtk::PACK_SHRINK);
  pack_start(actual_, Gtk::PACK_SHRINK);
  zoomOut_.signal_clicked().connect([this] { if (actions_.zoomOut) actions_.zoomOut(); });
  zoomIn_.signal_clicked().connect([this] { if (actions_.zoomIn) actions_.zoomIn(); });
  fit_.signal_clicked().connect([this] { if (actions_.fitPage) actions_.fitPage(); });
  actual_.signal_clicked().connect([this] { if (actions_.actualSize) actions_.actualSize(); });
  // This signal fires for drags, keys and setZoom() alike; the flag lets only the user's changes
  // through to the host.
  slider_.signal_value_changed().connect([this] {
    if (!setting_ && actions_.setZoom) actions_.setZoom(slider_.get_value());
  });
  setZoom(zoom);
}

// The slider, the percentage and the state of three buttons are derived from the same zoom in one
// call. Fit page has no such condition here and stays enabled.
void PreviewZoomBar::setZoom(double zoom) {
  const PreviewZoomBarState s = previewZoomBarState(zoom);
  zoomOut_.set_sensitive(s.canZoomOut);
  zoomIn_.set_sensitive(s.canZoomIn);
  actual_.set_sensitive(s.canActualSize);
  setting_ = true;
  slider_.set_value(s.sliderValue);
  setting_ = false;
  percent_.set_text(l10n::PrintShareMessages(*widgets::catalogOf(*this)).previewZoomPercent(s.percent));
}

PrintErrorPanel::PrintErrorPanel(Variant variant, const std::string& message, std::function<void()> onClose,
                                 std::optional<std::string> iconName)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), iconName_(iconName.value_or("dialog-error-symbolic")) {
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  icon_.set_from_icon_name(iconName_, Gtk::ICON_SIZE_DIALOG);
  icon_.set_pixel_size(variant == Variant::list ? 40 : 36);
  // Tests whether the caller gave an icon, not which one: naming the default icon explicitly still
  // yields the muted style, and only leaving it out yields the error style.
  icon_.get_style_context()->add_class(iconName ? "qzv-muted" : "error");
  message_.set_text(message);
  message_.set_line_wrap(true);
  message_.set_justify(Gtk::JUSTIFY_CENTER);
  message_.set_max_width_chars(48);
  const std::string close(l10n::CommonMessages(*widgets::catalogOf(*this)).closeAction());
  close_.set_label(close);
  close_.set_halign(Gtk::ALIGN_CENTER);
  if (variant == Variant::list) close_.get_style_context()->add_class("suggested-action");
  else close_.set_relief(Gtk::RELIEF_NONE);
  widgets::setAccessible(close_, close);
  // The callback moves into the handler, which checks it, so without one the close button does
  // nothing.
  close_.signal_clicked().connect([onClose = std::move(onClose)] { if (onClose) onClose(); });
  pack_start(icon_, Gtk::PACK_SHRINK);
  pack_start(message_, Gtk::PACK_SHRINK);
  pack_start(close_, Gtk::PACK_SHRINK);
}

// Icon and text are fixed at construction, so a different notice needs a new widget.
DroppedEntriesNotice::DroppedEntriesNotice(const std::string& iconName, const std::string& text)
    : row_(Gtk::ORIENTATION_HORIZONTAL, 8) {
  get_style_context()->add_class("qzv-notice");
  icon_.set_from_icon_name(iconName, Gtk::ICON_SIZE_BUTTON);
  icon_.get_style_context()->add_class("qzv-muted");
  text_.set_text(text);
  text_.set_xalign(0);
  text_.set_line_wrap(true);
  text_.get_style_context()->add_class("qzv-muted");
  row_.set_border_width(8);
  row_.pack_start(icon_, Gtk::PACK_SHRINK);
  row_.pack_start(text_, Gtk::PACK_EXPAND_WIDGET);
  add(row_);
}

}  // namespace qzv::printing
