// Accessible names, roles and descriptions of controls. Every control that a user can operate
// carries a name (buttons with a text label get it from the label; icon buttons, fields, sliders
// and drawn controls are named here), so the whole application can be driven through the
// accessibility tree.
#pragma once

#include <algorithm>

#include <atk/atk.h>
#include <atkmm/object.h>
#include <gtkmm/label.h>
#include <gtkmm/notebook.h>
#include <gtkmm/widget.h>

#include <optional>
#include <string>

namespace qzv::widgets {

// Names the control, and gives it a role and a description when given. A widget that defers its
// accessible (below) keeps them until its accessible is first asked for.
void setAccessible(Gtk::Widget& widget, const std::string& name, std::optional<AtkRole> role = std::nullopt,
                   const std::string& description = {});
// The value a named control shows (a drop-down's chosen entry), read after its name: the
// accessible description.
void setAccessibleValue(Gtk::Widget& widget, const std::string& value);
// What a widget of a long list keeps of its accessible until one is asked for. GTK makes a
// widget's accessible when it is first asked for, and that accessible then follows every change of
// the widget (its state, size, place and children); naming a control would ask for it at once.
// A widget class derived from this (through `DeferringAccessible`) holds the name, role and
// description it is given and hands them to its accessible when the accessible is made: a
// screen reader, a test or a focus change asks, and reads what was set.
class DeferredAccessible {
 public:
  virtual ~DeferredAccessible() = default;

 protected:
  // The accessible was made (or asked for again): what is held goes into it.
  void accessibleMade(AtkObject* accessible);

 private:
  friend void setAccessible(Gtk::Widget&, const std::string&, std::optional<AtkRole>, const std::string&);
  friend void setAccessibleValue(Gtk::Widget&, const std::string&);
  bool made_ = false;
  std::optional<std::string> name_, description_;
  std::optional<AtkRole> role_;
};

// A widget class `Base` whose accessible waits until asked for.
template <class Base>
class DeferringAccessible : public Base, public DeferredAccessible {
 public:
  using Base::Base;

 protected:
  Glib::RefPtr<Atk::Object> get_accessible_vfunc() override {
    auto accessible = Base::get_accessible_vfunc();
    accessibleMade(accessible ? accessible->gobj() : nullptr);
    return accessible;
  }
};

// The control's accessible name ("" when it has none).
std::string accessibleName(Gtk::Widget& widget);
// A control that is read out when it appears (snack bars, notices).
void announce(Gtk::Widget& widget, const std::string& text);

// The place of a drawn part of a widget (`area` in the widget's own coordinates) as the part's
// accessible reports it: the widget's accessible extents in `coords`, moved by the area's origin
// (no place while the widget is not drawn).
void drawnPartExtents(Gtk::Widget& widget, const Gdk::Rectangle& area, gint* x, gint* y, gint* width, gint* height,
                      AtkCoordType coords);

// GTK's accessible of a notebook page asks the notebook for the page's tab while the page is being
// taken out (a critical warning per page whenever an assistive technology listens). A notebook
// marked here hides its tabs for that moment whenever a page goes, by any path (taken out, its
// widget destroyed by the C++ object that owns it, the notebook destroyed), and shows them again
// after; `removeNotebookPages` takes all its pages out with the tabs hidden once.
void quietPageRemoval(Gtk::Notebook& notebook);
void removeNotebookPages(Gtk::Notebook& notebook);

// GTK's accessible of a label whose text holds links makes an accessible per link, which reads its
// states from the label's. When the label's text changes, or the label is destroyed, GTK lets go of
// those links without telling that they are gone, and the accessibility bridge, which still lists
// them, reads them from no label or one that is gone (critical warnings at each read of the tree
// while a screen reader listens). A label shown through these has each link accessible it lets go
// told gone (defunct, which the bridge takes off its list), and gives up its links as its
// destruction begins, while it is whole.
void setLinkedMarkup(Gtk::Label& label, const std::string& markup);
void setLinkedText(Gtk::Label& label, const std::string& text);

// The face of a notebook tab that shows only an icon: a label that holds the tab's name and draws
// the icon (in the label's colour, which the theme gives the tab and its checked state) in place of
// the text. GTK's accessible of a notebook page takes its name, place on screen and showing state
// from the tab's label, so a tab made of an icon and a hidden label reports no place and is never
// showing; this one is the label, shown and sized to the icon.
class TabFace : public Gtk::Label {
 public:
  TabFace(std::string iconName, const std::string& name, int size);

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
  // The icon shrinks with a narrow tab (never wider than the tab less one pixel), down to half.
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    minimum = std::max(1, size_ / 2);
    natural = size_;
  }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override { minimum = natural = size_; }
  void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
    get_preferred_width_vfunc(minimum, natural);
  }
  void get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const override {
    minimum = natural = size_;
  }
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::string iconName_;
  int size_;
};

// True while animations are to be left out: the desktop's animation setting is off.
bool isReducedMotion();

}  // namespace qzv::widgets
