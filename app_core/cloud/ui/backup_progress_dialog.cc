// The progress of a backup or restore.
#include "cloud/ui/backup_progress_dialog.h"

#include <gtkmm/box.h>

#include <algorithm>
#include <string>

#include "l10n/messages/backup.h"
#include "l10n/messages/common.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"

namespace qzv::cloud {

BackupProgressDialog::BackupProgressDialog(bool isBackup) {
  set_modal(true);
  set_resizable(false);
  set_default_size(380, -1);
  auto* box = get_content_area();
  box->set_spacing(12);
  box->set_margin_start(24);
  box->set_margin_end(24);
  box->set_margin_top(20);
  box->set_margin_bottom(12);
  title_.set_xalign(0);
  phase_.set_xalign(0);
  phase_.set_line_wrap(true);
  phase_.get_style_context()->add_class("qzv-muted");
  bar_.set_show_text(true);
  box->pack_start(title_, Gtk::PACK_SHRINK);
  box->pack_start(phase_, Gtk::PACK_SHRINK);
  box->pack_start(bar_, Gtk::PACK_SHRINK);
  const auto catalog = widgets::catalogOf(*this);
  close_ = add_button(std::string(l10n::CommonMessages(*catalog).closeAction()), Gtk::RESPONSE_CLOSE);
  widgets::setAccessible(*close_, close_->get_label(), ATK_ROLE_PUSH_BUTTON);
  signal_response().connect([this](int) { hide(); });
  showProgress(isBackup, 0, 0, "database");
  show_all_children();
}

void BackupProgressDialog::showProgress(bool isBackup, std::int64_t done, std::int64_t total, std::string_view phase) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::BackupMessages texts(*catalog);
  const std::string title(isBackup ? texts.creatingBackupTitle() : texts.restoringBackupTitle());
  title_.set_markup("<span size='large' weight='bold'>" + Glib::Markup::escape_text(title) + "</span>");
  set_title(title);
  std::string what(phase == "database"      ? texts.savingDatabaseProgress()
                   : phase == "attachments" ? texts.copyingSheetAttachmentsProgress()
                                            : texts.copyingAudioProgress());
  phase_.set_text(what);
  const double fraction = total > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0) : 0.0;
  bar_.set_fraction(fraction);
  bar_.set_text(std::to_string(done) + " / " + std::to_string(total));
  widgets::setAccessible(bar_, title + ": " + what, ATK_ROLE_PROGRESS_BAR);
  widgets::setAccessible(*this, title, ATK_ROLE_DIALOG);
}

bool BackupProgressDialog::on_delete_event(GdkEventAny*) {
  hide();
  return true;
}

}  // namespace qzv::cloud
