// The shape filter's small controls.
#include "chords/ui/voicing_filter_bar.h"

#include <gtkmm/image.h>

#include <cmath>

#include "l10n/messages/band_player.h"
#include "l10n/messages/chord_library.h"
#include "widgets/ui/accessibility.h"
#include "widgets/color_input.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/theme_service.h"

namespace qzv::chords {

// Lets the user edit a chord shape filter through toggle chips and a fret range button whose
// popover holds two sliders, gathered in one bar. Changes travel in a circle: a control reports
// the wanted filter or range through its callback, and the owner answers with setFilter(), which
// updates the stored filter and all controls. The bar does not store a change on its own. While
// values are set from code, updating_ is raised in the chip and the panel, so that the resulting
// GTK signals are not reported as the user's.
FilterChip::FilterChip(const char* icon, const std::string& label, bool selected, std::function<void()> onTap,
                       const std::string& tooltip) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  image->set_pixel_size(13);
  set_image(*image);
  if (!label.empty()) set_label(label);
  set_always_show_image(true);
  set_tooltip_text(tooltip);
  get_style_context()->add_class("qzv-filter-chip");
  // A chip without a label takes its tooltip as its accessible name, so it still has one.
  widgets::setAccessible(*this, label.empty() ? tooltip : label, std::nullopt, tooltip);
  setSelected(selected);
  signal_toggled().connect([this, onTap] {
    if (!updating_) onTap();
  });
}

// set_active raises the toggled signal when the value changes. Without the flag, showing a new
// filter would call onTap, which flips the same field again.
void FilterChip::setSelected(bool selected) {
  updating_ = true;
  set_active(selected);
  updating_ = false;
}

// Rounds each end to the nearest whole fret, halves upwards: 2.5 and 6.4 become 3 and 6.
std::pair<int, int> fretRangeLabelEnds(double start, double end) {
  return {static_cast<int>(std::lround(start)), static_cast<int>(std::lround(end))};
}

FretRangePanel::FretRangePanel(double start, double end, std::function<void(double, double)> onChange)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), onChange_(std::move(onChange)) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::ChordLibraryMessages texts(*catalog);
  set_size_request(220, -1);
  set_spacing(4);
  set_margin_start(12);
  set_margin_end(12);
  set_margin_top(8);
  set_margin_bottom(8);
  for (Gtk::Scale* s : {&lowest_, &highest_}) {
    s->set_range(0, 24);
    s->set_increments(1, 1);
    s->set_draw_value(false);
    s->signal_value_changed().connect([this] {
      if (updating_) return;
      // Whole frets; the ends keep their order.
      const double lo = std::round(lowest_.get_value()), hi = std::round(highest_.get_value());
      // The sliders may cross: with the lowest at 9 and the highest at 5, the range reported is 5
      // to 9. The sliders themselves stay where they are until setRange() is called.
      onChange_(std::min(lo, hi), std::max(lo, hi));
    });
  }
  widgets::setAccessible(lowest_, std::string(texts.lowestFret()));
  widgets::setAccessible(highest_, std::string(texts.highestFret()));
  label_.set_xalign(0);
  pack_start(label_, Gtk::PACK_SHRINK);
  pack_start(lowest_, Gtk::PACK_SHRINK);
  pack_start(highest_, Gtk::PACK_SHRINK);
  setRange(start, end);
}

// Both sliders move under one flag. Otherwise setting the first would report the new lower end
// together with the old upper end.
void FretRangePanel::setRange(double start, double end) {
  updating_ = true;
  lowest_.set_value(start);
  highest_.set_value(end);
  const auto [from, to] = fretRangeLabelEnds(start, end);
  label_.set_text(l10n::ChordLibraryMessages(*widgets::catalogOf(*this)).chordTabFretRange(from, to));
  updating_ = false;
}

FretRangeIndicator::FretRangeIndicator(double start, double end, std::function<void(double, double)> onChange)
    : panel_(start, end, std::move(onChange)) {
  auto* pin = Gtk::make_managed<Gtk::Image>();
  pin->set_from_icon_name("mark-location-symbolic", Gtk::ICON_SIZE_BUTTON);
  pin->set_pixel_size(13);
  content_.pack_start(*pin, Gtk::PACK_SHRINK);
  content_.pack_start(label_, Gtk::PACK_SHRINK);
  // The button holds a single child, so the arrow has to go before the content is added.
  if (auto* arrow = get_child()) widgets::deleteChild(*this, *arrow);  // the default arrow
  add(content_);
  get_style_context()->add_class("qzv-filter-chip");
  popover_.add(panel_);
  // The panel sits in the popover, not among the button's children, so showing the bar would not
  // reach it.
  panel_.show_all();
  set_popover(popover_);
  setRange(start, end);
}

void FretRangeIndicator::setRange(double start, double end) {
  panel_.setRange(start, end);
  const auto catalog = widgets::catalogOf(*this);
  const l10n::ChordLibraryMessages texts(*catalog);
  const auto [from, to] = fretRangeLabelEnds(start, end);
  // True when the rounded ends cover the sliders' whole span of 0 to 24, so 0.4 to 23.6 also reads
  // as any position. The text is then drawn in the muted colour and normal weight.
  const bool anywhere = from <= 0 && to >= 24;
  const std::string text = anywhere ? std::string(texts.fretRangeAnyPosition()) : texts.chordTabFretRange(from, to);
  const auto& scheme = widgets::themeOf(*this).scheme;
  label_.set_markup("<span weight=\"" + std::string(anywhere ? "normal" : "600") + "\" foreground=\"" +
                    widgets::formatHexColor(anywhere ? scheme.onSurfaceVariant : scheme.primary) + "\">" +
                    Glib::Markup::escape_text(text) + "</span>");
  // Passes on the tooltip as it is at this moment, so a tooltip set later needs another setRange()
  // to reach the accessible description.
  widgets::setAccessible(*this, text, std::nullopt, get_tooltip_text());
}

// The filter passed in is both stored and shown; from then on only setFilter() replaces the stored
// one.
VoicingFilterBar::VoicingFilterBar(ChordShapeFilter filter, std::function<void(ChordShapeFilter)> onChange,
                                   std::function<void()> onAdd)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6), filter_(filter), onChange_(std::move(onChange)) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::ChordLibraryMessages texts(*catalog);
  const l10n::BandPlayerMessages tips(*catalog);
  set_margin_start(16);
  set_margin_end(16);
  set_margin_top(10);
  set_margin_bottom(4);
  set_halign(Gtk::ALIGN_CENTER);
  wrap_.set_selection_mode(Gtk::SELECTION_NONE);
  wrap_.set_column_spacing(6);
  wrap_.set_row_spacing(6);
  wrap_.set_homogeneous(false);
  // Two per line at the least: GTK sizes a wrapping box's minimum height for its fewest items per
  // line, and one per line would make the bar's minimum taller than the dialogs it sits in allow.
  wrap_.set_min_children_per_line(2);
  wrap_.set_max_children_per_line(4);
  wrap_.set_halign(Gtk::ALIGN_CENTER);
  pack_start(wrap_, Gtk::PACK_EXPAND_WIDGET);
  // Takes the field as a pointer to member, so that one function serves all three chips. It flips
  // the field in a copy and leaves filter_ alone; unless the owner answers with setFilter(), the
  // next tap starts from the old filter again.
  const auto toggle = [this](bool ChordShapeFilter::*field) {
    ChordShapeFilter next = filter_;
    next.*field = !(filter_.*field);
    onChange_(next);
  };
  chips_[0] = Gtk::make_managed<FilterChip>("starred-symbolic", std::string(texts.favouritesOnly()), filter.favouritesOnly,
                                            [toggle] { toggle(&ChordShapeFilter::favouritesOnly); },
                                            std::string(tips.starredShapesFilterTooltip()));
  chips_[1] = Gtk::make_managed<FilterChip>("action-unavailable-symbolic", std::string(texts.noBarreChords()),
                                            filter.noBarre, [toggle] { toggle(&ChordShapeFilter::noBarre); },
                                            std::string(tips.hideBarreShapesTooltip()));
  chips_[2] = Gtk::make_managed<FilterChip>("avatar-default-symbolic", std::string(texts.ownShapesOnly()),
                                            filter.ownShapesOnly, [toggle] { toggle(&ChordShapeFilter::ownShapesOnly); },
                                            std::string(tips.ownShapesFilterTooltip()));
  for (FilterChip* chip : chips_) wrap_.add(*chip);
  range_ = Gtk::make_managed<FretRangeIndicator>(filter.minFret, filter.maxFret, [this](double start, double end) {
    // Reads filter_ at the time of the change, so the other fields keep what was last set.
    onChange_(onPositionRangeChanged(filter_, start, end));
  });
  range_->set_tooltip_text(std::string(tips.fretsFilterTooltip()));
  // Repeated although the constructor has already set the range, because the tooltip was not there
  // yet when the accessible text was made.
  range_->setRange(filter.minFret, filter.maxFret);
  wrap_.add(*range_);
  // Without a callback there is no add button at all.
  if (onAdd) {
    add_ = Gtk::make_managed<Gtk::Button>();
    auto* plus = Gtk::make_managed<Gtk::Image>();
    plus->set_from_icon_name("list-add-symbolic", Gtk::ICON_SIZE_BUTTON);
    add_->set_image(*plus);
    add_->set_margin_start(8);
    add_->set_tooltip_text(std::string(texts.newShape()));
    widgets::setAccessible(*add_, std::string(texts.newShape()));
    add_->signal_clicked().connect([onAdd] { onAdd(); });
    pack_start(*add_, Gtk::PACK_SHRINK);
  }
}

void VoicingFilterBar::setFilter(ChordShapeFilter filter) {
  filter_ = filter;
  // The indexes have to match the order in which the constructor fills chips_. None of these calls
  // reports back, so the owner can call this from within onChange.
  chips_[0]->setSelected(filter.favouritesOnly);
  chips_[1]->setSelected(filter.noBarre);
  chips_[2]->setSelected(filter.ownShapesOnly);
  range_->setRange(filter.minFret, filter.maxFret);
}

}  // namespace qzv::chords
