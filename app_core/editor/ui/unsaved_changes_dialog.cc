// The unsaved-changes question.
#include "editor/ui/unsaved_changes_dialog.h"

#include "l10n/messages/autosave.h"
#include "l10n/messages/common.h"
#include "l10n/providers.h"
#include "widgets/ui/catalog.h"

namespace qzv::editor::ui {

using library::UnsavedChangesChoice;

namespace {

std::string messageFor(const l10n::AppLocalizations& catalog, const std::vector<std::string>& titles) {
  const l10n::AutosaveMessages text(catalog);
  return titles.size() == 1 ? text.songHasUnsavedChangesPrompt(titles.front())
                            : text.unsavedSongsPrompt(static_cast<int>(titles.size()));
}

}  // namespace

UnsavedChangesDialog::UnsavedChangesDialog(const l10n::AppLocalizations& catalog,
                                           const std::vector<std::string>& titles)
    : QuestionDialog(std::string(l10n::AutosaveMessages(catalog).unsavedChangesTitle()), messageFor(catalog, titles),
                     {{std::string(l10n::CommonMessages(catalog).cancelAction()), UnsavedChangesChoice::cancel},
                      {std::string(l10n::AutosaveMessages(catalog).dontSaveButton()), UnsavedChangesChoice::dontSave},
                      {std::string(titles.size() == 1 ? l10n::CommonMessages(catalog).saveAction()
                                                      : l10n::AutosaveMessages(catalog).saveAllButton()),
                       UnsavedChangesChoice::save}}) {}

core::Task<std::optional<UnsavedChangesChoice>> promptUnsavedChanges(Gtk::Widget* context,
                                                                     std::vector<std::string> titles) {
  const auto catalog = context ? widgets::catalogOf(*context) : l10n::appLocalizationsProvider().state();
  const std::any answer =
      co_await widgets::askQuestion(context, std::make_unique<UnsavedChangesDialog>(*catalog, titles));
  if (const auto* choice = std::any_cast<UnsavedChangesChoice>(&answer)) co_return *choice;
  co_return std::nullopt;
}

}  // namespace qzv::editor::ui
