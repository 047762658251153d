// The account screens' main buttons: a label that gives way to a turning spinner while the
// button's work runs (the button then takes no clicks), in the suggested-action look.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

namespace qzv::cloud::ui {

class BusyButton : public Gtk::Button {
 public:
  explicit BusyButton(int spinnerSize = 16) : face_(Gtk::ORIENTATION_HORIZONTAL, 0) {
    spinner_.set_size_request(spinnerSize, spinnerSize);
    face_.pack_start(label_, Gtk::PACK_SHRINK);
    face_.pack_start(spinner_, Gtk::PACK_SHRINK);
    // A dialog's show_all leaves the face as the busy state says.
    label_.set_no_show_all(true);
    spinner_.set_no_show_all(true);
    label_.show();
    face_.show();
    add(face_);
    get_style_context()->add_class("suggested-action");
  }

  void setText(const Glib::ustring& text) { label_.set_text(text); }
  Glib::ustring text() const { return label_.get_text(); }

  void setBusy(bool busy) {
    set_sensitive(!busy);
    label_.set_visible(!busy);
    spinner_.set_visible(busy);
    if (busy) {
      spinner_.start();
    } else {
      spinner_.stop();
    }
  }
  bool busy() const { return spinner_.get_visible(); }

 private:
  Gtk::Box face_;
  Gtk::Label label_;
  Gtk::Spinner spinner_;
};

}  // namespace qzv::cloud::ui
