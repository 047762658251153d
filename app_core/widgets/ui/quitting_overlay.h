// Wraps the whole application: while the quitting flag is on, a scrim covers the window, takes
// every input, and shows a card with a spinner and the quitting message.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <string>

#include "core/notifier.h"

namespace qzv::widgets {

class QuittingOverlay : public Gtk::Overlay {
 public:
  // `message` gives the catalog's quitting text in the current language, asked each time it shows.
  QuittingOverlay(core::Notifier<bool>& quitting, std::function<std::string()> message);
  ~QuittingOverlay() override;

  bool scrimShown() const { return scrim_.get_visible(); }
  // Reads the message again (after a change of language).
  void refreshMessage();
  std::string messageShown() const { return label_.get_text(); }

 private:
  void show(bool quitting);
  std::function<std::string()> message_;
  Gtk::EventBox scrim_;
  Gtk::Box card_;
  Gtk::Spinner spinner_;
  Gtk::Label label_;
  sigc::connection watch_;
};

}  // namespace qzv::widgets
