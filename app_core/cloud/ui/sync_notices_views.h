// The account page's notes on this device's sync: the direction in force (nothing for
// bidirectional; the send-only text; the receive-only text with the synced preferences' lock; the
// paused note), and the banner of rows held back from sync because this device's key cannot open
// them.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <map>
#include <string>
#include <utility>

#include "core/connections.h"
#include "core/container.h"
#include "settings/state_holders.h"

namespace qzv::cloud::ui {

// The withheld rows of every table: the sum of both counts.
int withheldRowsTotal(const std::map<std::string, std::pair<int, int>>& withheld);

class SyncDirectionNotice : public Gtk::Box {
 public:
  explicit SyncDirectionNotice(core::Container& services);
  void render(const settings::SyncState& state);
  Gtk::Label& text() { return text_; }
  Gtk::Label& lockText() { return lockText_; }
  bool lockShown() const { return lockRow_.get_visible(); }

 private:
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Image icon_;
  Gtk::Label text_;
  Gtk::Box lockRow_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Image lockIcon_;
  Gtk::Label lockText_;
  core::Connections watches_;
};

// Reads the per-table counts the pull publishes in the engine's state (`SyncState::unreadableRows`).
class WithheldRowsBanner : public Gtk::Box {
 public:
  explicit WithheldRowsBanner(core::Container& services);
  void render(int total);
  void restyle();
  int total() const { return total_; }
  Gtk::Label& title() { return title_; }

 private:
  int total_ = 0;
  Gtk::Box card_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Image icon_;
  Gtk::Label title_;
  Gtk::Label explanation_;
  Glib::RefPtr<Gtk::CssProvider> look_ = Gtk::CssProvider::create();
  core::Connections watches_;
};

}  // namespace qzv::cloud::ui
