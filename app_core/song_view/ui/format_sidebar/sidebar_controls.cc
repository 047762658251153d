// The format sidebar's shared controls.
#include "song_view/ui/format_sidebar/sidebar_controls.h"

#include <gtkmm/image.h>

#include <algorithm>

#include "l10n/messages/common.h"
#include "l10n/messages/song_settings.h"
#include "song_view/format_sidebar/format_sidebar_rules.h"
#include "widgets/ui/accessibility.h"
#include "widgets/text_measure.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/theme_service.h"

namespace qzv::song_view {

namespace {

// Builds the small controls of the sidebar, which pass the user's changes on through callbacks.
// The rows that can stack decide in on_size_allocate: they compare the width they are given with
// what their content needs, switch orientation if the answer has changed, and then let Gtk::Box
// place the children. A switch also queues another resize, because the height requested for the
// old orientation no longer applies. Queuing it only on a switch keeps layout from repeating
// without end.
core::TextStyle sidebarSmallBody() {
  core::TextStyle style;
  style.size = 12;
  return style;
}

}  // namespace

SidebarLabel::SidebarLabel(std::vector<std::string> alternatives, const std::string& help)
    : FittingLabel(widgets::FittingText{std::move(alternatives), sidebarSmallBody(), 2}) {
  set_margin_bottom(2);
  if (!help.empty()) set_tooltip_text(help);
}

SidebarSlider::SidebarSlider(const std::string& name, double value, double min, double max,
                             widgets::SliderValueKind kind, std::function<void(double)> onChanged, std::string help)
    : min_(min), max_(max), kind_(kind), help_(std::move(help)) {
  const auto& catalog = *widgets::catalogOf(*this);
  l10n::CommonMessages common(catalog);
  l10n::SongSettingsMessages song(catalog);
  widgets::SliderTexts texts{name,
                             std::string(common.sliderIncrease()),
                             std::string(common.sliderDecrease()),
                             std::string(common.sliderExactValue()),
                             std::string(song.fivePercentIncrements()),
                             std::string(song.snapFivePercentHint())};
  // The caller's callback is wrapped so that the tooltip already shows the new value when the
  // caller hears of it.
  slider_ = Gtk::make_managed<widgets::SettingsSlider>(value, min, max, kind, std::move(texts),
                                                       [this, onChanged = std::move(onChanged)](double v) {
                                                         refreshTooltip(v);
                                                         onChanged(v);
                                                       });
  pack_start(*slider_, true, true);
  refreshTooltip(value);
}

// Refreshes the tooltip itself, so it is right whether or not the slider reports a value set by
// code.
void SidebarSlider::setValue(double value) {
  slider_->setValue(value);
  refreshTooltip(value);
}

void SidebarSlider::refreshTooltip(double value) {
  const std::string tip = sidebarSliderTooltip(value, min_, max_, kind_, help_);
  // An empty tip means there is nothing to show at this value, so the tooltip is switched off; a
  // later value can bring it back.
  if (tip.empty()) {
    set_has_tooltip(false);
  } else {
    set_tooltip_text(tip);
  }
}

SidebarChoice::SidebarChoice(const std::string& name, std::vector<std::string> labels, int selected,
                             std::function<void(int)> onChanged)
    : onChanged_(std::move(onChanged)) {
  for (const auto& label : labels) append(label);
  // Runs after the labels are appended, since only an existing row can be made active, and before
  // the signal is connected, so the first selection is not reported as a choice.
  setSelected(selected);
  widgets::setAccessible(*this, name);
  signal_changed().connect([this] {
    // Skips changes made by setSelected and the state where no row is active, so the callback
    // never gets a negative index.
    if (setting_ || get_active_row_number() < 0) return;
    onChanged_(get_active_row_number());
  });
}

void SidebarChoice::setSelected(int index) {
  if (get_active_row_number() == index) return;
  // GTK emits the changed signal inside set_active. With row 0 active, setSelected(2) therefore
  // enters the handler while the flag is true, and onChanged_ is not called. Without the flag,
  // showing a stored value would look like a user's choice.
  setting_ = true;
  set_active(index);
  set_tooltip_text(get_active_text());
  setting_ = false;
}

// The choice is held by reference and stays the caller's object; only the label belongs to this
// row.
SidebarLabelledChoice::SidebarLabelledChoice(std::vector<std::string> labelAlternatives, const std::string& help,
                                             SidebarChoice& choice)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), label_(std::move(labelAlternatives), help), choice_(choice) {
  set_spacing(10);
  pack_start(label_, false, false);
  pack_start(choice_, true, true);
}

void SidebarLabelledChoice::on_size_allocate(Gtk::Allocation& allocation) {
  int labelMin = 0, labelNatural = 0;
  label_.get_preferred_width(labelMin, labelNatural);
  // The 10 is the gap between the two, and 80 the least width left for the choice. With a label
  // 100 wide, a row of 190 leaves 80 and goes side by side; at 189 the label goes above.
  const bool side = allocation.get_width() - labelNatural - 10 >= 80;
  const auto wanted = side ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL;
  if (get_orientation() != wanted) {
    set_orientation(wanted);
    set_spacing(side ? 10 : 2);
    queue_resize();
  }
  Gtk::Box::on_size_allocate(allocation);
}

SidebarStackingRow::SidebarStackingRow(Gtk::Widget& label, Gtk::Widget& controls, std::function<bool(int)> labelAbove,
                                       Gtk::Align stackedAlign)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), controls_(controls), rule_(std::move(labelAbove)), stackedAlign_(stackedAlign) {
  pack_start(label, true, true);
  pack_start(controls, false, false);
}

void SidebarStackingRow::on_size_allocate(Gtk::Allocation& allocation) {
  // An empty rule means the row never stacks.
  const bool above = rule_ && rule_(allocation.get_width());
  const auto wanted = above ? Gtk::ORIENTATION_VERTICAL : Gtk::ORIENTATION_HORIZONTAL;
  if (get_orientation() != wanted) {
    set_orientation(wanted);
    set_spacing(above ? 2 : 8);
    // In a vertical box halign decides whether the controls fill the width or stay at one side; on
    // one row they go back to filling their slot.
    controls_.set_halign(above ? stackedAlign_ : Gtk::ALIGN_FILL);
    queue_resize();
  }
  Gtk::Box::on_size_allocate(allocation);
}

SidebarSwitchRow::SidebarSwitchRow(const std::string& label, bool value, std::function<void(bool)> onChanged,
                                   const std::string& help)
    : OnOffRow(label, value, std::move(onChanged)) {
  if (!help.empty()) set_tooltip_text(help);
  // A minimum only: the width is left to the content, and taller content can still make the row
  // higher.
  set_size_request(-1, 22);
}

SidebarButtonPair::SidebarButtonPair(Gtk::Button& first, std::vector<std::string> firstLabels, Gtk::Button& second,
                                     std::vector<std::string> secondLabels)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6), first_{&first, std::move(firstLabels)}, second_{&second, std::move(secondLabels)} {
  // Equal shares make each button's real width match the (width - 6) / 2 worked out in
  // on_size_allocate.
  set_homogeneous(true);
  pack_start(first, true, true);
  pack_start(second, true, true);
}

// Gives the bare text widths in the order of the labels, so an index into the result is also an
// index into item.labels. The style here should match the font the buttons draw with, or the
// chosen label may not fit.
std::vector<double> SidebarButtonPair::widthsOf(const Item& item) {
  core::TextStyle style;
  style.size = 11;
  style.weight = 500;
  const auto ctx = widgets::textContextOf(*this);
  std::vector<double> out;
  for (const auto& label : item.labels) out.push_back(widgets::measureLineWidth(ctx, style, label));
  return out;
}

void SidebarButtonPair::on_size_allocate(Gtk::Allocation& allocation) {
  const auto a = widthsOf(first_), b = widthsOf(second_);
  // With an empty label list min_element would give the end iterator, which must not be
  // dereferenced; the pair then keeps its labels and orientation.
  if (!a.empty() && !b.empty()) {
    const double width = allocation.get_width();
    // The shortest labels decide the orientation; only then is the label for each button chosen,
    // from the room that orientation gives.
    const bool side = buttonPairSideBySide(width, *std::min_element(a.begin(), a.end()), *std::min_element(b.begin(), b.end()));
    // For a width of 206 each button has 100 side by side, or the full 206 when stacked.
    const double room = side ? (width - 6) / 2 : width;
    for (auto [item, widths] : {std::pair{&first_, &a}, std::pair{&second_, &b}}) {
      const std::string& label = item->labels[fittingButtonLabel(*widths, room)];
      // Set only when it differs, so that a layout pass which changes nothing does not touch the
      // button's content again.
      if (item->button->get_label() != label) item->button->set_label(label);
    }
    const auto wanted = side ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL;
    if (get_orientation() != wanted) {
      set_orientation(wanted);
      set_spacing(side ? 6 : 4);
      queue_resize();
    }
  }
  Gtk::Box::on_size_allocate(allocation);
}

SidebarInfoBox::SidebarInfoBox(const std::string& value, const std::string& tooltip) {
  get_style_context()->add_class("sidebar-info-box");
  set_size_request(-1, 28);
  label_.set_text(value);
  label_.set_xalign(0);
  // The two-line limit works only together with wrapping and an ellipsis, so these three settings
  // belong together.
  label_.set_line_wrap(true);
  label_.set_lines(2);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  label_.set_margin_start(6);
  label_.set_margin_end(6);
  add(label_);
  set_tooltip_text(tooltip);
}

// The value is set as plain text, so characters such as "&" or "<" appear as they are and are not
// read as markup.
void SidebarInfoBox::setValue(const std::string& value) { label_.set_text(value); }

SidebarIconButton::SidebarIconButton(const std::string& icon, const std::string& tooltip, const std::string& name,
                                     std::function<void()> action) {
  set_image_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
  // The pixel size overrides the menu icon size given above. The cast gives null if the button's
  // image is not a Gtk::Image, and the size is then left alone.
  if (auto* image = dynamic_cast<Gtk::Image*>(get_image())) image->set_pixel_size(14);
  set_relief(Gtk::RELIEF_NONE);
  set_size_request(24, 26);
  set_tooltip_text(tooltip);
  // The button has no text, so the name for assistive tools has to be given explicitly.
  widgets::setAccessible(*this, name);
  signal_clicked().connect(std::move(action));
}

}  // namespace qzv::song_view
