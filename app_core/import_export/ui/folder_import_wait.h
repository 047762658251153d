// The folder-import wait: a dialog for a step that must not start while a folder import is still
// reading files or waiting for the user's choices. Its primary button sets it to proceed; from
// then on it closes itself with proceed as soon as the import has nothing pending.
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/label.h>

#include <optional>

#include "core/task.h"
#include "import_export/import_run.h"

namespace qzv::import_export {

enum class FolderImportWaitResult { proceed };

class FolderImportWaitDialog : public Gtk::Dialog {
 public:
  explicit FolderImportWaitDialog(SongImportController& imports);
  ~FolderImportWaitDialog() override;
  // Set by the primary button; the dialog then closes at the first moment nothing is pending
  // (at once when nothing is).
  void proceed();
  bool proceeding() const { return proceeding_; }
  // Proceed, or none when it was cancelled; none while it is open.
  std::optional<FolderImportWaitResult> result() const { return result_; }
  bool closed() const { return closed_; }
  Gtk::Button& proceedButton() { return *proceed_; }
  Gtk::Button& cancelButton() { return *cancel_; }

 private:
  void statusChanged();
  void finish(std::optional<FolderImportWaitResult> result);
  SongImportController& imports_;
  Gtk::Label message_;
  Gtk::Button* cancel_ = nullptr;
  Gtk::Button* proceed_ = nullptr;
  bool proceeding_ = false;
  bool closed_ = false;
  std::optional<FolderImportWaitResult> result_;
  sigc::connection watch_;
};

// Proceed at once when no import is pending; otherwise the dialog over `context`'s screen answers
// (none when it is cancelled or there is no screen to ask on).
core::Task<std::optional<FolderImportWaitResult>> waitForFolderImport(Gtk::Widget& context,
                                                                      SongImportController& imports);

}  // namespace qzv::import_export
