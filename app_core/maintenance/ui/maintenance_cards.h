// The maintenance page's cards that change many songs at once share one look: a tinted danger
// frame with the card's title and explanation on the left and a small filled button on the right
// (the card's action followed by "…", named by the card's title). While busy the button is
// disabled, fades and shows a small spinner in place of its label.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/container.h"
#include "core/lifetime.h"

namespace qzv::database {
template <class T>
class WatchedQuery;
struct DisplayLayout;
}  // namespace qzv::database

namespace qzv::maintenance::ui {

class BulkChangeCard : public Gtk::Box {
 public:
  BulkChangeCard(const std::string& title, const std::string& explanation, const std::string& action,
                  std::function<void()> press);
  ~BulkChangeCard() override;
  void setBusy(bool busy);
  bool busy() const { return busy_; }
  Gtk::Button& button() { return button_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void restyle();
  bool busy_ = false;
  std::function<void()> press_;
  Gtk::Box text_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label title_, explanation_;
  Gtk::Button button_;
  Gtk::Stack face_;
  Gtk::Label label_;
  Gtk::Spinner spinner_;
  Glib::RefPtr<Gtk::CssProvider> css_;
  sigc::connection themeWatch_;
};

// Applies one saved layout to every song (the choice dialog asks which); busy while the apply runs
// or while the page says so, and a press while busy does nothing.
class ApplyLayoutToAllCard : public BulkChangeCard {
 public:
  explicit ApplyLayoutToAllCard(core::Container& services, bool busy = false);
  ~ApplyLayoutToAllCard() override;

 private:
  core::Task<void> apply();
  core::Container& services_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::DisplayLayout>>> layouts_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::maintenance::ui
