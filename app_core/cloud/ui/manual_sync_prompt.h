// The permission prompt of manual sync mode: once requests wait in the manual-mode gate, and the
// interface is free (no dialog open, up to 15 s), one dialog asks for all of them: sync now (each
// request runs, in order, as the user's), not now, never ask (the interval becomes "never ask"), or
// the sync settings. Declined requests never run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cloud/sync_schedule/sync_scheduler.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "widgets/ui/question_dialog.h"

namespace qzv::core {
class Container;
}
namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::cloud::ui {

// The body text: by the trigger of the one pending request, else the general text.
std::string manualSyncReasonText(const std::vector<ManualSyncRequest>& pending, const l10n::AppLocalizations& catalog);

// The question, answered with a `SyncPermissionChoice`; Sync now is the primary answer.
class ManualSyncPromptDialog : public widgets::QuestionDialog {
 public:
  ManualSyncPromptDialog(const l10n::AppLocalizations& catalog, const std::string& body);
};

class ManualSyncPrompt {
 public:
  static std::shared_ptr<ManualSyncPrompt> create(core::Container& c) { return std::make_shared<ManualSyncPrompt>(c); }
  explicit ManualSyncPrompt(core::Container& c) : c_(c) {}
  // Starts following the gate.
  void start();
  bool scheduled() const { return scheduled_; }
  // The dialog while it is shown.
  ManualSyncPromptDialog* dialog() const { return dialog_; }

 private:
  void onPending(const std::vector<ManualSyncRequest>& pending);
  void schedule();
  core::Task<void> runPasses();
  // True when the prompt was shown.
  core::Task<bool> pass();
  core::Task<void> answer(SyncPermissionChoice choice);

  core::Container& c_;
  bool started_ = false;
  bool scheduled_ = false;
  bool hadPending_ = false;
  ManualSyncPromptDialog* dialog_ = nullptr;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::cloud::ui
