// The progress of a backup being written or restored: its title, what it does now (the database,
// the sheet attachments or the audio), a bar with the files done of all, and a close button that
// only hides the dialog (the work goes on and its result still shows).
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>

#include <cstdint>
#include <string_view>

namespace qzv::cloud {

class BackupProgressDialog : public Gtk::Dialog {
 public:
  explicit BackupProgressDialog(bool isBackup);
  // Shows `done` of `total` in `phase` ("database", "attachments" or "audio").
  void showProgress(bool isBackup, std::int64_t done, std::int64_t total, std::string_view phase);
  Gtk::ProgressBar& bar() { return bar_; }
  Gtk::Button& closeButton() { return *close_; }
  const Gtk::Label& phaseLabel() const { return phase_; }

 protected:
  bool on_delete_event(GdkEventAny* event) override;

 private:
  Gtk::Label title_;
  Gtk::Label phase_;
  Gtk::ProgressBar bar_;
  Gtk::Button* close_ = nullptr;
};

}  // namespace qzv::cloud
