// The format sidebar's shared controls.
#include "song_view/ui/format_sidebar/sidebar_controls.h"

#include "l10n/messages/common.h"
#include "l10n/messages/song_settings.h"
#include "song_view/format_sidebar/format_sidebar_rules.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"

namespace qzv::song_view {

namespace {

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
  slider_ = Gtk::make_managed<widgets::SettingsSlider>(value, min, max, kind, std::move(texts),
                                                       [this, onChanged = std::move(onChanged)](double v) {
                                                         refreshTooltip(v);
                                                         onChanged(v);
                                                       });
  pack_start(*slider_, true, true);
  refreshTooltip(value);
}

void SidebarSlider::setValue(double value) {
  slider_->setValue(value);
  refreshTooltip(value);
}

void SidebarSlider::refreshTooltip(double value) {
  const std::string tip = sidebarSliderTooltip(value, min_, max_, kind_, help_);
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
  setSelected(selected);
  widgets::setAccessible(*this, name);
  signal_changed().connect([this] {
    if (setting_ || get_active_row_number() < 0) return;
    onChanged_(get_active_row_number());
  });
}

void SidebarChoice::setSelected(int index) {
  if (get_active_row_number() == index) return;
  setting_ = true;
  set_active(index);
  set_tooltip_text(get_active_text());
  setting_ = false;
}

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
  const bool side = allocation.get_width() - labelNatural - 10 >= 80;
  const auto wanted = side ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL;
  if (get_orientation() != wanted) {
    set_orientation(wanted);
    set_spacing(side ? 10 : 2);
    queue_resize();
  }
  Gtk::Box::on_size_allocate(allocation);
}

SidebarSwitchRow::SidebarSwitchRow(const std::string& label, bool value, std::function<void(bool)> onChanged,
                                   const std::string& help)
    : OnOffRow(label, value, std::move(onChanged)) {
  if (!help.empty()) set_tooltip_text(help);
  set_size_request(-1, 22);
}

}  // namespace qzv::song_view
