// The progress of a backup or restore.
#include "cloud/ui/backup_progress_dialog.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/box.h>

#include <algorithm>
#include <string>

#include "core/required_parts.h"
#include "l10n/messages/backup.h"
#include "l10n/messages/common.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"

namespace qzv::cloud {

// Every visible state of the dialog comes from showProgress: the constructor calls it once with
// zero counts, so the bar starts out pulsing, and each later report goes through it again. A
// report either sets a measured fraction or keeps a timer-driven pulse going. The button, Escape
// and the window's close all meet in closeByUser, which does nothing while closable_ is false. The
// pulse_ connection doubles as the flag for the moving bar, so it has to be disconnected as soon
// as a total is known.
BackupProgressDialog::BackupProgressDialog(bool isBackup, std::function<void()> backToIdle)
    : backToIdle_(core::required("backup progress dialog", "back-to-idle action", std::move(backToIdle))) {
  set_modal(true);
  set_resizable(false);
  set_default_size(380, -1);
  auto* box = get_content_area();
  box->set_spacing(0);
  box->set_margin_start(24);
  box->set_margin_end(24);
  box->set_margin_top(20);
  box->set_margin_bottom(12);
  title_.set_xalign(0);
  title_.set_margin_bottom(12);
  phase_.set_xalign(0);
  phase_.set_line_wrap(true);
  phase_.set_margin_top(16);
  phase_.get_style_context()->add_class("qzv-muted");
  counter_.set_xalign(0);
  counter_.set_margin_top(4);
  counter_.get_style_context()->add_class("qzv-muted");
  // What it does now at 13 points over the counter at 12, both in the secondary colour.
  for (auto [label, points] : {std::pair{&phase_, 13}, std::pair{&counter_, 12}}) {
    Pango::AttrList attrs;
    auto size = Pango::Attribute::create_attr_size(points * PANGO_SCALE);
    attrs.insert(size);
    label->set_attributes(attrs);
  }
  box->pack_start(title_, Gtk::PACK_SHRINK);
  box->pack_start(bar_, Gtk::PACK_SHRINK);
  box->pack_start(phase_, Gtk::PACK_SHRINK);
  box->pack_start(counter_, Gtk::PACK_SHRINK);
  const auto catalog = widgets::catalogOf(*this);
  close_ = add_button(std::string(l10n::CommonMessages(*catalog).closeAction()), Gtk::RESPONSE_CLOSE);
  widgets::setAccessible(*close_, close_->get_label(), ATK_ROLE_PUSH_BUTTON);
  signal_response().connect([this](int) { closeByUser(); });
  // Has to come before showProgress, which hides the counter and, for a restore, the close button;
  // showing all children afterwards would bring them back.
  show_all_children();
  showProgress(isBackup, 0, 0, "database");
}

// The timeout captures this and keeps returning true, so it would go on pulsing a destroyed bar if
// it were left connected.
BackupProgressDialog::~BackupProgressDialog() { pulse_.disconnect(); }

void BackupProgressDialog::showProgress(bool isBackup, std::int64_t done, std::int64_t total, std::string_view phase) {
  // Taken anew from each report, so one dialog can turn from a backup's into a restore's and lose
  // its close button on the way.
  closable_ = isBackup;
  close_->set_visible(closable_);
  set_deletable(closable_);
  const auto catalog = widgets::catalogOf(*this);
  const l10n::BackupMessages texts(*catalog);
  const std::string title(closable_ ? texts.creatingBackupTitle() : texts.restoringBackupTitle());
  widgets::setTitleText(title_, title);
  set_title(title);
  // Any phase other than the two compared here gets the database text.
  std::string what(phase == "attachments" ? texts.copyingSheetAttachmentsProgress()
                   : phase == "audio"     ? texts.copyingAudioProgress()
                                          : texts.savingDatabaseProgress());
  phase_.set_text(what);
  // Also keeps the division below away from zero. With done 3 of 12 the bar stands at 0.25 and the
  // counter reads "3 / 12"; with 15 of 12 the bar is held at 1.0.
  const bool known = total >= 1;
  counter_.set_visible(known);
  if (known) {
    pulse_.disconnect();
    bar_.set_fraction(std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0));
    counter_.set_text(std::to_string(done) + " / " + std::to_string(total));
  } else if (!pulse_.connected()) {
    // Reached only while no timer runs, so repeated reports without a total do not stack timers.
    // The first pulse is immediate, the next ones follow every 120 ms.
    bar_.pulse();
    pulse_ = Glib::signal_timeout().connect([this] {
      bar_.pulse();
      return true;
    }, 120);
  }
  widgets::setAccessible(bar_, title + ": " + what + (known ? " " + counter_.get_text().raw() : std::string()),
                         ATK_ROLE_PROGRESS_BAR);
  widgets::setAccessible(*this, title, ATK_ROLE_DIALOG);
}

void BackupProgressDialog::closeByUser() {
  if (!closable_) return;
  hide();
  // The owner destroys the dialog when the progress turns idle: not inside the dialog's own signal.
  Glib::signal_idle().connect_once(backToIdle_);
}

bool BackupProgressDialog::on_delete_event(GdkEventAny*) {
  closeByUser();
  // True ends the event here; GTK's default would destroy the window, even that of a restore.
  return true;
}

bool BackupProgressDialog::on_key_press_event(GdkEventKey* event) {
  if (event->keyval == GDK_KEY_Escape) {
    // Escape is consumed in both cases, so a restore's dialog never passes it on to the base
    // class.
    closeByUser();
    return true;
  }
  return Gtk::Dialog::on_key_press_event(event);
}

}  // namespace qzv::cloud
