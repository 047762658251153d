// The folder-import wait dialog.
#include "import_export/ui/folder_import_wait.h"

#include <any>

#include "l10n/messages/common.h"
#include "l10n/messages/import.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"

namespace qzv::import_export {

FolderImportWaitDialog::FolderImportWaitDialog(SongImportController& imports) : imports_(imports) {
  const auto& catalog = *widgets::catalogOf(*this);
  const l10n::ImportMessages m(catalog);
  const std::string title(m.folderImportWaitTitle());
  set_title(title);
  set_modal(true);
  set_resizable(false);
  get_style_context()->add_class("qzv-dialog");
  auto* box = get_content_area();
  box->set_spacing(8);
  box->set_border_width(16);
  message_.set_text(std::string(m.folderImportWaitMessage()));
  message_.set_line_wrap(true);
  message_.set_max_width_chars(48);
  message_.set_xalign(0);
  box->pack_start(message_, Gtk::PACK_SHRINK);
  cancel_ = add_button(std::string(l10n::CommonMessages(catalog).cancelAction()), 0);
  proceed_ = add_button(std::string(m.folderImportWaitProceed()), 1);
  proceed_->get_style_context()->add_class("suggested-action");
  // The buttons answer through the dialog's response, before the navigator's own handler (which
  // closes the route empty on any response): proceeding keeps the dialog open, so its response
  // goes no further; Cancel, Escape and the window's close answer none.
  signal_response().connect([this](int response) {
    if (response == 1) {
      g_signal_stop_emission_by_name(gobj(), "response");
      proceed();
    } else {
      finish(std::nullopt);
    }
  });
  widgets::setAccessible(*this, title, ATK_ROLE_ALERT, message_.get_text());
  watch_ = imports_.watch([this](const SongImportStatus&) { statusChanged(); });
  show_all_children();
}

FolderImportWaitDialog::~FolderImportWaitDialog() { watch_.disconnect(); }

void FolderImportWaitDialog::proceed() {
  if (proceeding_ || closed_) return;
  proceeding_ = true;
  proceed_->set_sensitive(false);
  proceed_->set_label(std::string(l10n::ImportMessages(*widgets::catalogOf(*this)).folderImportWaitWaiting()));
  statusChanged();
}

void FolderImportWaitDialog::statusChanged() {
  if (proceeding_ && !closed_ && !imports_.inProgress()) finish(FolderImportWaitResult::proceed);
}

void FolderImportWaitDialog::finish(std::optional<FolderImportWaitResult> result) {
  if (closed_) return;
  closed_ = true;
  result_ = result;
  watch_.disconnect();
  if (widgets::Navigator::routeOf(*this)) widgets::popRouteSafely(*this, result);
}

core::Task<std::optional<FolderImportWaitResult>> waitForFolderImport(Gtk::Widget& context,
                                                                      SongImportController& imports) {
  if (!imports.inProgress()) co_return FolderImportWaitResult::proceed;
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) co_return std::nullopt;
  auto& route = navigator->pushDialog(std::make_unique<FolderImportWaitDialog>(imports));
  auto result = route.result();
  const std::any answer = co_await std::move(result);
  if (const auto* value = std::any_cast<std::optional<FolderImportWaitResult>>(&answer)) co_return *value;
  co_return std::nullopt;
}

}  // namespace qzv::import_export
