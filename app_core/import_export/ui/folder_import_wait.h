// The folder-import wait: a dialog for a step that must not start while a folder import is still
// reading files or waiting for the user's choices. Its primary button sets it to proceed; from
// then on it closes itself with proceed as soon as the import has nothing pending.
#pragma once

#include <optional>

#include "core/task.h"
#include "import_export/import_run.h"
#include "widgets/ui/wait_dialog.h"

namespace qzv::import_export {

enum class FolderImportWaitResult { proceed };

class FolderImportWaitDialog : public widgets::WaitDialog {
 public:
  explicit FolderImportWaitDialog(SongImportController& imports);
  ~FolderImportWaitDialog() override;
  // Set by the primary button; the dialog then closes at the first moment nothing is pending
  // (at once when nothing is).
  void proceed() { startWaiting(); }
  bool proceeding() const { return waiting(); }
  // Proceed, or none when it was cancelled; none while it is open.
  std::optional<FolderImportWaitResult> result() const;
  Gtk::Button& proceedButton() { return waitButton(); }

 private:
  void waitStarted() override { statusChanged(); }
  void statusChanged();
  SongImportController& imports_;
  sigc::connection watch_;
};

// Proceed at once when no import is pending; otherwise the dialog over `context`'s screen answers
// (none when it is cancelled or there is no screen to ask on).
core::Task<std::optional<FolderImportWaitResult>> waitForFolderImport(Gtk::Widget& context,
                                                                      SongImportController& imports);

}  // namespace qzv::import_export
