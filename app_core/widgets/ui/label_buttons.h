// Buttons that carry a label: the toolbar button that drops its icon when narrow (DMX editors,
// metronome panel) and the sort-order chip of the song picker.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>

namespace qzv::widgets {

class LabelledToolbarButton : public Gtk::Button {
 public:
  LabelledToolbarButton(const std::string& label, const std::string& icon, std::function<void()> action);
  bool iconShown() const { return icon_.get_visible(); }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  Gtk::Box box_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Image icon_;
  Gtk::Label label_;
};

class SortOrderChip : public Gtk::Button {
 public:
  SortOrderChip(const std::string& label, bool active, bool ascending, std::function<void()> action);
  // The list's order changed: the chip shows whether it is the order in use, and its direction.
  void setOrder(bool active, bool ascending);
  bool active() const { return active_; }
  bool arrowShown() const { return arrow_.get_visible(); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Gtk::Box box_{Gtk::ORIENTATION_HORIZONTAL, 2};
  Gtk::Label label_;
  Gtk::Image arrow_;
  bool shown_ = false, active_ = false, ascending_ = true;
};

}  // namespace qzv::widgets
