// The question asked when autosave is off and the user leaves unsaved songs (by switching songs
// or quitting): cancel, don't save, or save (one song or all of them).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/task.h"
#include "l10n/app_localizations.h"
#include "library/save_operation.h"
#include "widgets/ui/question_dialog.h"

namespace qzv::editor::ui {

class UnsavedChangesDialog : public widgets::QuestionDialog {
 public:
  // `titles`: one per unsaved song, the empty text for a song without one.
  UnsavedChangesDialog(const l10n::AppLocalizations& catalog, const std::vector<std::string>& titles);
};

// Shows the question over the context's navigator (or the root one); closing it without an
// answer gives none, which callers take as cancel.
core::Task<std::optional<library::UnsavedChangesChoice>> promptUnsavedChanges(Gtk::Widget* context,
                                                                              std::vector<std::string> titles);

}  // namespace qzv::editor::ui
