// The question shown when saving a song meets a newer stored version of its text: decide later,
// take the newer text and copy mine to the clipboard, take the newer text, or keep mine.
#pragma once

#include <optional>
#include <string>

#include "core/task.h"
#include "l10n/app_localizations.h"
#include "library/save_operation.h"
#include "widgets/ui/question_dialog.h"

namespace qzv::library::ui {

class SaveConflictDialog : public widgets::QuestionDialog {
 public:
  SaveConflictDialog(const l10n::AppLocalizations& catalog, const std::string& songTitle);
};

// Puts the text on the clipboard and hands it to the desktop's clipboard manager, so that it stays
// there after the program has quit.
void copyToClipboardAndStore(const std::string& text);

// Shows the question over the context's navigator; none when the user decides later or closes it.
core::Task<std::optional<SaveConflictChoice>> showSaveConflictDialog(Gtk::Widget& context, std::string songTitle);

}  // namespace qzv::library::ui
