// The dialogs of the backup card: what a backup will hold (with the choices to leave out deleted
// songs and audio), what a picked backup holds before it replaces the library (with the choices to
// keep its deleted songs and take its preferences), the progress and result of the wipe, and the
// restore of an automatic backup.
#pragma once

#include <gtkmm/checkbutton.h>
#include <gtkmm/dialog.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/task.h"
#include "maintenance/backup_restore.h"

namespace qzv::maintenance::ui {

struct BackupChoices {
  bool includeDeleted = true;
  bool includeAudio = true;
};

// The backup dialog: the library's counts, and a checkbox for the deleted songs (when there are
// any) and one for the audio (when there is some, with its size). Both start ticked.
class BackupDialog : public Gtk::Dialog {
 public:
  BackupDialog(const std::map<BackupCategory, std::int64_t>& counts, std::int64_t deletedSongs, std::int64_t audioBytes);
  BackupChoices choices() const;
  Gtk::CheckButton* deletedCheck() { return deleted_; }
  Gtk::CheckButton* audioCheck() { return audio_; }

 private:
  Gtk::CheckButton* deleted_ = nullptr;
  Gtk::CheckButton* audio_ = nullptr;
};

struct RestoreChoices {
  bool includeDeleted = true;
  bool restorePreferences = true;
};

// The restore dialog: the explanation, the backup's counts, and a checkbox to keep its deleted
// songs (when it has any) and one to restore its preferences (when it has them).
class RestoreDialog : public Gtk::Dialog {
 public:
  RestoreDialog(const std::map<BackupCategory, std::int64_t>& counts, std::int64_t deletedSongs, bool hasPreferences);
  RestoreChoices choices() const;
  Gtk::CheckButton* deletedCheck() { return deleted_; }
  Gtk::CheckButton* preferencesCheck() { return preferences_; }

 private:
  Gtk::CheckButton* deleted_ = nullptr;
  Gtk::CheckButton* preferences_ = nullptr;
};

// Shows the dialogs over the context's navigator; the choices when confirmed, none when cancelled.
core::Task<std::optional<BackupChoices>> askBackupChoices(Gtk::Widget& context, std::map<BackupCategory, std::int64_t> counts,
                                                          std::int64_t deletedSongs, std::int64_t audioBytes);
core::Task<std::optional<RestoreChoices>> askRestoreChoices(Gtk::Widget& context, std::map<BackupCategory, std::int64_t> counts,
                                                            std::int64_t deletedSongs, bool hasPreferences);

// The wipe's result: the check-circle icon with the done title and text, or the error icon with the
// failed title and the message; one button that closes it.
class WipeResultDialog : public Gtk::Dialog {
 public:
  explicit WipeResultDialog(std::optional<std::string> failure);
  Gtk::Button& okButton() { return *ok_; }

 private:
  Gtk::Button* ok_ = nullptr;
};

// The wipe's progress: a modal dialog that neither Escape nor its close button ends.
class WipeProgressDialog : public Gtk::Dialog {
 public:
  WipeProgressDialog();

 protected:
  bool on_delete_event(GdkEventAny*) override { return true; }
  bool on_key_press_event(GdkEventKey* event) override;
};

}  // namespace qzv::maintenance::ui
