// The save-conflict question.
#include "library/ui/save_conflict_dialog.h"

#include <gtkmm/clipboard.h>

#include "l10n/messages/conflicts.h"
#include "widgets/ui/catalog.h"

namespace qzv::library::ui {

// Each button carries the value that the question returns. "Decide later" carries an empty
// std::any, which showSaveConflictDialog turns into no choice, the same as an answer of another
// type.
SaveConflictDialog::SaveConflictDialog(const l10n::AppLocalizations& catalog, const std::string& songTitle)
    : widgets::QuestionDialog(std::string(l10n::ConflictsMessages(catalog).conflictTitle()),
                     l10n::ConflictsMessages(catalog).conflictNewerArrived(songTitle),
                     {{std::string(l10n::ConflictsMessages(catalog).conflictDecideLater()), std::any()},
                      {std::string(l10n::ConflictsMessages(catalog).conflictUseNewerCopyMine()),
                       SaveConflictChoice::takeNewerCopyMine},
                      {std::string(l10n::ConflictsMessages(catalog).conflictUseNewer()), SaveConflictChoice::takeNewer},
                      {std::string(l10n::ConflictsMessages(catalog).conflictKeepMine()), SaveConflictChoice::keepMine}}) {}

void copyToClipboardAndStore(const std::string& text) {
  auto clipboard = Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD);
  // The text must be set before store(), which hands over what the clipboard holds at that moment.
  clipboard->set_text(text);
  clipboard->store();
}

// The title is taken by value because the coroutine outlives the call that starts it.
core::Task<std::optional<SaveConflictChoice>> showSaveConflictDialog(Gtk::Widget& context, std::string songTitle) {
  const auto catalog = widgets::catalogOf(context);
  const std::any answer = co_await widgets::askQuestion(&context, std::make_unique<SaveConflictDialog>(*catalog, songTitle));
  // Anything but a SaveConflictChoice gives null here and so ends as nullopt; the caller must
  // treat that as undecided, not as keepMine.
  if (const auto* choice = std::any_cast<SaveConflictChoice>(&answer)) co_return *choice;
  co_return std::nullopt;
}

}  // namespace qzv::library::ui
