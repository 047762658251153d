// The account screens' main buttons: a label with a spinner beside it that turns while the button's
// work runs, in the suggested-action look.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

namespace qzv::cloud::ui {

// Puts `label` and `spinner` side by side as `button`'s face and gives it the suggested look.
inline void makeBusyButton(Gtk::Button& button, Gtk::Label& label, Gtk::Spinner& spinner) {
  auto* face = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  face->pack_start(label, Gtk::PACK_SHRINK);
  face->pack_start(spinner, Gtk::PACK_SHRINK);
  button.add(*face);
  button.get_style_context()->add_class("suggested-action");
}

}  // namespace qzv::cloud::ui
