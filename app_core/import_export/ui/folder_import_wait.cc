// The folder-import wait dialog.
#include "import_export/ui/folder_import_wait.h"

#include <any>

#include "l10n/messages/common.h"
#include "l10n/messages/import.h"
#include "l10n/providers.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"

namespace qzv::import_export {

namespace {

widgets::WaitDialogTexts folderWaitTexts(const l10n::AppLocalizations& catalog) {
  const l10n::ImportMessages m(catalog);
  return {.title = std::string(m.folderImportWaitTitle()),
          .message = std::string(m.folderImportWaitMessage()),
          .cancelLabel = std::string(l10n::CommonMessages(catalog).cancelAction()),
          .waitLabel = std::string(m.folderImportWaitProceed()),
          .waitingLabel = std::string(m.folderImportWaitWaiting()),
          .answers = {}};
}

}  // namespace

FolderImportWaitDialog::FolderImportWaitDialog(SongImportController& imports)
    : widgets::WaitDialog(folderWaitTexts(*l10n::appLocalizationsProvider().state()),
                          std::optional<FolderImportWaitResult>()),
      imports_(imports) {
  watch_ = imports_.watch([this](const SongImportStatus&) { statusChanged(); });
}

FolderImportWaitDialog::~FolderImportWaitDialog() { watch_.disconnect(); }

std::optional<FolderImportWaitResult> FolderImportWaitDialog::result() const {
  // any_cast matches the exact stored type, so the value handed to the base class and the one
  // given to finish() are both the optional itself, not a bare enum value. An answer of another
  // type gives a null pointer here and reads as none.
  const auto* value = std::any_cast<std::optional<FolderImportWaitResult>>(&answer());
  return value ? *value : std::nullopt;
}

void FolderImportWaitDialog::statusChanged() {
  // Runs on each import status and once when the waiting starts. An import that ends before the
  // button was pressed leaves the dialog open, since waiting() is still false; pressing the button
  // then closes it at once.
  if (waiting() && !closed() && !imports_.inProgress()) {
    // Disconnected first, so a later status cannot finish the dialog a second time.
    watch_.disconnect();
    finish(std::optional<FolderImportWaitResult>(FolderImportWaitResult::proceed));
  }
}

core::Task<std::optional<FolderImportWaitResult>> waitForFolderImport(Gtk::Widget& context,
                                                                      SongImportController& imports) {
  if (!imports.inProgress()) co_return FolderImportWaitResult::proceed;
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) co_return std::nullopt;
  auto& route = navigator->pushDialog(std::make_unique<FolderImportWaitDialog>(imports));
  auto result = route.result();
  const std::any answer = co_await std::move(result);
  // A route that closes with another kind of value, or with an empty any, counts as cancelled.
  if (const auto* value = std::any_cast<std::optional<FolderImportWaitResult>>(&answer)) co_return *value;
  co_return std::nullopt;
}

}  // namespace qzv::import_export
