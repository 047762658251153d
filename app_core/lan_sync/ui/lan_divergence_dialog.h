// The review of files that differ between this device and another of the account: one row per
// divergence (the song, the kind, the other device's name), with "Keep mine" (the other copy is
// declined and not offered again) and "Take theirs" (the other copy replaces the local file).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include "core/connections.h"
#include "core/task.h"
#include "lan_sync/lan_sync_assembly.h"

namespace qzv::lan_sync::ui {

class LanDivergenceDialog : public Gtk::Dialog {
 public:
  explicit LanDivergenceDialog(LanSync& lanSync);
  ~LanDivergenceDialog() override;
  Gtk::Box& rows() { return rows_; }
  void render();

 private:
  void resolve(const LanBlobDivergence& divergence, bool takeTheirs);
  LanSync& lan_;
  Gtk::Label hint_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box rows_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label error_;
  core::Connections watches_;
};

// Shows the review over the context's navigator; completes when it closed.
core::Task<void> openLanDivergenceDialog(Gtk::Widget& context, LanSync& lanSync);

}  // namespace qzv::lan_sync::ui
