// The shape filter's small controls: `FilterChip`, the compact toggle chip; `FretRangePanel`, the
// fret range's caption and its sliders in whole frets; `FretRangeIndicator`, the chip that names
// the range and opens that panel; and `VoicingFilterBar`, the row above a chord's fingering list
// (favourites, no barre, own shapes, the fret range, and an optional button that adds a shape).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>
#include <gtkmm/scale.h>
#include <gtkmm/togglebutton.h>

#include <array>
#include <functional>

#include "chords/chord_shape_filter.h"

namespace qzv::chords {

class FilterChip : public Gtk::ToggleButton {
 public:
  FilterChip(const char* icon, const std::string& label, bool selected, std::function<void()> onTap,
             const std::string& tooltip);
  void setSelected(bool selected);

 private:
  bool updating_ = false;
};

// The range's ends rounded to whole frets for its label.
std::pair<int, int> fretRangeLabelEnds(double start, double end);

class FretRangePanel : public Gtk::Box {
 public:
  FretRangePanel(double start, double end, std::function<void(double, double)> onChange);
  void setRange(double start, double end);
  Gtk::Label& label() { return label_; }
  Gtk::Scale& lowest() { return lowest_; }
  Gtk::Scale& highest() { return highest_; }

 private:
  Gtk::Label label_;
  Gtk::Scale lowest_, highest_;
  std::function<void(double, double)> onChange_;
  bool updating_ = false;
};

// Shows the filter's fret range beside a location pin: the catalog's any-position text (plain,
// muted) for the full neck, else the range with both frets (semi-bold, in the primary colour). A
// press opens the range's sliders.
class FretRangeIndicator : public Gtk::MenuButton {
 public:
  FretRangeIndicator(double start, double end, std::function<void(double, double)> onChange);
  void setRange(double start, double end);
  Gtk::Label& label() { return label_; }
  FretRangePanel& panel() { return panel_; }
  Gtk::Popover& popover() { return popover_; }

 private:
  Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Label label_;
  Gtk::Popover popover_;
  FretRangePanel panel_;
};

class VoicingFilterBar : public Gtk::Box {
 public:
  VoicingFilterBar(ChordShapeFilter filter, std::function<void(ChordShapeFilter)> onChange,
                   std::function<void()> onAdd = nullptr);
  void setFilter(ChordShapeFilter filter);
  FilterChip& chip(int index) { return *chips_[static_cast<std::size_t>(index)]; }
  Gtk::Button* addButton() { return add_; }
  FretRangeIndicator& range() { return *range_; }

 private:
  ChordShapeFilter filter_;
  std::function<void(ChordShapeFilter)> onChange_;
  // The chips and the fret range wrap onto further rows when the bar is narrow.
  Gtk::FlowBox wrap_;
  std::array<FilterChip*, 3> chips_{};
  FretRangeIndicator* range_ = nullptr;
  Gtk::Button* add_ = nullptr;
};

}  // namespace qzv::chords
