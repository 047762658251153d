// Texts of the account's screens drawn in the theme's error colour, following a change of theme.
#pragma once

#include <gtkmm/cssprovider.h>
#include <gtkmm/widget.h>

#include <initializer_list>

#include "core/connections.h"

namespace qzv::cloud::ui {

class ErrorColour {
 public:
  explicit ErrorColour(std::initializer_list<Gtk::Widget*> widgets);
  void refresh();

 private:
  Glib::RefPtr<Gtk::CssProvider> css_ = Gtk::CssProvider::create();
  core::Connections watches_;
};

}  // namespace qzv::cloud::ui
