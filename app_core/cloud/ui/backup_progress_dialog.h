// The progress of a backup being written or restored: its title, what it does now (the database,
// the sheet attachments or the audio), a bar with the files done of all and a counter under it.
// A backup's dialog can be closed (its button, escape or the window's close), which only sets the
// progress back to idle: the backup goes on and its next report opens the dialog again. A
// restore's dialog cannot be closed and has no button.
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>

#include <cstdint>
#include <functional>
#include <string_view>

namespace qzv::cloud {

class BackupProgressDialog : public Gtk::Dialog {
 public:
  // `backToIdle` sets the progress back to idle; it runs after a close, outside the dialog's own
  // signal, so the owner may destroy the dialog in it.
  BackupProgressDialog(bool isBackup, std::function<void()> backToIdle);
  ~BackupProgressDialog() override;
  // Shows `done` of `total` in `phase` ("database", "attachments" or "audio"); a total below 1
  // shows a bar that only moves, without a counter.
  void showProgress(bool isBackup, std::int64_t done, std::int64_t total, std::string_view phase);
  bool closable() const { return closable_; }
  Gtk::ProgressBar& bar() { return bar_; }
  Gtk::Button& closeButton() { return *close_; }
  const Gtk::Label& phaseLabel() const { return phase_; }
  const Gtk::Label& counterLabel() const { return counter_; }
  // Whether the bar only moves (the total is not known yet).
  bool indeterminate() const { return pulse_.connected(); }

 protected:
  bool on_delete_event(GdkEventAny* event) override;
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  void closeByUser();
  bool closable_ = false;
  std::function<void()> backToIdle_;
  Gtk::Label title_;
  Gtk::Label phase_;
  Gtk::Label counter_;
  Gtk::ProgressBar bar_;
  Gtk::Button* close_ = nullptr;
  sigc::connection pulse_;
};

}  // namespace qzv::cloud
