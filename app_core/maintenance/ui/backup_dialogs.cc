// The dialogs of the backup card and the wipe.
#include "maintenance/ui/backup_dialogs.h"

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include "l10n/messages/backup.h"
#include "l10n/messages/common.h"
#include "l10n/messages/maintenance.h"
#include "maintenance/backup_bundle.h"
#include "settings/ui/settings_blocks.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"

namespace qzv::maintenance::ui {

namespace {

// GTK's predefined response ids are negative, so a positive id cannot be mistaken for cancel or
// for closing the window.
constexpr int kAccept = 1;
// Used twice in contentOf(): as the scroller's limit and as the cap on the height it asks for.
// Both must agree.
constexpr int kMaxContentHeight = 520;

// The category is converted by its number, so BackupCategory and LibraryDataKind must give the
// same number to the same kind. Reordering one enum alone would put counts under the wrong
// heading. The counts are narrowed from 64 bits to int for the summary.
std::map<settings::LibraryDataKind, int> summaryCounts(const std::map<BackupCategory, std::int64_t>& counts) {
  std::map<settings::LibraryDataKind, int> out;
  for (const auto& [c, n] : counts) out[static_cast<settings::LibraryDataKind>(static_cast<int>(c))] = static_cast<int>(n);
  return out;
}

// A dialog's title in its content: bold and larger.
Gtk::Label& headingLabel(const std::string& title) {
  // A managed widget belongs to the container it is packed into, so the returned reference is good
  // only as long as that container keeps it.
  auto* heading = Gtk::make_managed<Gtk::Label>();
  widgets::setTitleText(*heading, title);
  heading->set_xalign(0);
  heading->set_line_wrap(true);
  return *heading;
}

Gtk::Label& caption(Gtk::Box& box, const std::string& text) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_xalign(0);
  label->set_line_wrap(true);
  label->set_max_width_chars(52);
  label->get_style_context()->add_class("qzv-muted");
  box.pack_start(*label, Gtk::PACK_SHRINK);
  return *label;
}

// Adds a ticked checkbox to the box. The dialogs keep its address and read its state later in
// choices().
Gtk::CheckButton& choice(Gtk::Box& box, const std::string& text) {
  auto* check = Gtk::make_managed<Gtk::CheckButton>(text);
  check->set_active(true);
  // GTK makes the button's inner label itself, and by default it does not wrap. The cast yields
  // null if the child is something else, and the text then stays on one line.
  if (auto* label = dynamic_cast<Gtk::Label*>(check->get_child())) {
    label->set_line_wrap(true);
    label->set_max_width_chars(48);
  }
  widgets::setAccessible(*check, text, ATK_ROLE_CHECK_BOX);
  box.pack_start(*check, Gtk::PACK_SHRINK);
  return *check;
}

// The dialog's scrollable content, at most 420 wide.
Gtk::Box& contentOf(Gtk::Dialog& dialog, const std::string& title) {
  dialog.set_title(title);
  dialog.set_modal(true);
  dialog.set_default_size(460, -1);
  widgets::setAccessible(dialog, title, ATK_ROLE_DIALOG);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  // No sideways scrolling: the content's width sets the scroller's width, and only height can
  // overflow.
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_propagate_natural_height(true);
  scroller->set_max_content_height(kMaxContentHeight);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  box->set_size_request(std::min(420, 420), -1);
  box->set_margin_start(20);
  box->set_margin_end(20);
  box->set_margin_top(18);
  box->set_margin_bottom(8);
  box->pack_start(headingLabel(title), Gtk::PACK_SHRINK);
  // The scroller takes the height the content needs at the width it is given: its wrapped notes
  // are taller there than at their natural width, and would end under the buttons.
  box->signal_size_allocate().connect([box, scroller](Gtk::Allocation& allocation) {
    int least = 0, natural = 0;
    // Asks for the height at the width really given. With margins of 18 and 8, a reported 300
    // gives 326, while 600 gives 626 and is capped at 520, after which the content scrolls.
    box->get_preferred_height_for_width(allocation.get_width(), least, natural);
    const int wanted = std::min(natural + box->get_margin_top() + box->get_margin_bottom(), kMaxContentHeight);
    // Setting the height causes another allocation, which comes back here. Without this test each
    // pass would schedule the next and the layout would never settle.
    if (scroller->get_min_content_height() != wanted) {
      // A size request made in the middle of an allocation may be lost, so it waits for the main
      // loop to be idle. track_obj drops the call if the scroller is destroyed first.
      Glib::signal_idle().connect_once(sigc::track_obj([scroller, wanted] { scroller->set_min_content_height(wanted); }, *scroller));
    }
  });
  scroller->add(*box);
  dialog.get_content_area()->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  return *box;
}

// Adds cancel, then the accept button with kAccept, the one response that ask() takes as a
// confirmation.
void addActions(Gtk::Dialog& dialog, const std::string& acceptLabel) {
  const auto catalog = widgets::catalogOf(dialog);
  auto* cancel = dialog.add_button(std::string(l10n::CommonMessages(*catalog).cancelAction()), Gtk::RESPONSE_CANCEL);
  auto* accept = dialog.add_button(acceptLabel, kAccept);
  accept->get_style_context()->add_class("suggested-action");
  widgets::setAccessible(*cancel, cancel->get_label(), ATK_ROLE_PUSH_BUTTON);
  widgets::setAccessible(*accept, acceptLabel, ATK_ROLE_PUSH_BUTTON);
}

// Shows a dialog as a route and waits for its answer. D must have a choices() that returns exactly
// R. Cancelling, closing and having no navigator all give nullopt, so callers cannot tell them
// apart.
template <class D, class R>
core::Task<std::optional<R>> ask(Gtk::Widget& context, std::unique_ptr<D> dialog) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) co_return std::nullopt;
  // Taken before the dialog is moved into the navigator, since the unique_ptr is empty after that.
  D* raw = dialog.get();
  raw->signal_response().connect([raw](int response) {
    // A response can still arrive once the dialog has left its route, such as from a second click;
    // it must not pop anything again.
    if (!widgets::Navigator::routeOf(*raw)) return;
    if (response == kAccept) {
      // The choices are read here, while the checkboxes still exist, and travel as the route's
      // result.
      widgets::popRouteSafely(*raw, raw->choices());
    } else {
      widgets::popRouteSafely(*raw);
    }
  });
  raw->show_all_children();
  widgets::Route& route = navigator->pushDialog(std::move(dialog));
  // The result is taken from the route before waiting. After the wait neither route nor raw is
  // used, as the dialog may be gone by then.
  auto result = route.result();
  const std::any answer = co_await std::move(result);
  // The pointer form of any_cast gives null for an empty or differently typed answer, where the
  // reference form would throw.
  if (const R* r = std::any_cast<R>(&answer)) co_return *r;
  co_return std::nullopt;
}

}  // namespace

BackupDialog::BackupDialog(const std::map<BackupCategory, std::int64_t>& counts, std::int64_t deletedSongs,
                           std::int64_t audioBytes) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::BackupMessages texts(*catalog);
  auto& box = contentOf(*this, std::string(texts.createBackupConfirmTitle()));
  box.pack_start(*Gtk::make_managed<settings::LibraryDataSummary>(summaryCounts(counts),
                                                                  std::string(texts.libraryContentsHeader())),
                 Gtk::PACK_SHRINK);
  // With no deleted songs the checkbox is not made and deleted_ stays null, which choices() relies
  // on. The audio checkbox below works the same way.
  if (deletedSongs > 0) {
    caption(box, std::string(texts.backupTombstonesDescription()));
    deleted_ = &choice(box, texts.backupTombstonesOption(deletedSongs));
  }
  if (audioBytes > 0) {
    caption(box, std::string(texts.backupAudioDescription()));
    audio_ = &choice(box, texts.backupAudioOption(formatByteSize(audioBytes)));
  }
  addActions(*this, std::string(texts.createBackupAction()));
  show_all_children();
}

// The values are given by position, so their order must match the fields of BackupChoices. A box
// in the mixed state counts as ticked; only a plainly unticked one gives false. With no deleted
// songs and the audio unticked, the result is {true, false}.
BackupChoices BackupDialog::choices() const {
  // A choice that is not offered stays on.
  return {!deleted_ || deleted_->get_active() || deleted_->get_inconsistent(),
          !audio_ || audio_->get_active() || audio_->get_inconsistent()};
}

RestoreDialog::RestoreDialog(const std::map<BackupCategory, std::int64_t>& counts, std::int64_t deletedSongs,
                             bool hasPreferences) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::BackupMessages texts(*catalog);
  auto& box = contentOf(*this, std::string(texts.restoreBackupConfirmTitle()));
  caption(box, std::string(texts.restoreBackupConfirmBody()));
  box.pack_start(*Gtk::make_managed<settings::LibraryDataSummary>(summaryCounts(counts),
                                                                  std::string(texts.backupContainsHeader())),
                 Gtk::PACK_SHRINK);
  // Here each checkbox comes before its explanation; in the backup dialog the explanation comes
  // first.
  if (deletedSongs > 0) {
    deleted_ = &choice(box, texts.restoreTombstonesOption(deletedSongs));
    caption(box, std::string(texts.restoreTombstonesDescription()));
  }
  if (hasPreferences) {
    preferences_ = &choice(box, std::string(texts.restorePreferencesOption()));
    caption(box, std::string(texts.restorePreferencesDescription()));
  }
  addActions(*this, std::string(texts.restoreFromBackupAction()));
  show_all_children();
}

// Read by position as in the backup dialog. restorePreferences is also true when the backup has no
// preferences and so no checkbox, so true does not show that there are any to restore.
RestoreChoices RestoreDialog::choices() const {
  return {!deleted_ || deleted_->get_active() || deleted_->get_inconsistent(),
          !preferences_ || preferences_->get_active() || preferences_->get_inconsistent()};
}

// The counts are passed by value so that the coroutine holds its own copy, however late it runs.
// The context is a reference and must live until the dialog has been pushed.
core::Task<std::optional<BackupChoices>> askBackupChoices(Gtk::Widget& context, std::map<BackupCategory, std::int64_t> counts,
                                                          std::int64_t deletedSongs, std::int64_t audioBytes) {
  co_return co_await ask<BackupDialog, BackupChoices>(context, std::make_unique<BackupDialog>(counts, deletedSongs, audioBytes));
}

core::Task<std::optional<RestoreChoices>> askRestoreChoices(Gtk::Widget& context, std::map<BackupCategory, std::int64_t> counts,
                                                            std::int64_t deletedSongs, bool hasPreferences) {
  co_return co_await ask<RestoreDialog, RestoreChoices>(context,
                                                        std::make_unique<RestoreDialog>(counts, deletedSongs, hasPreferences));
}

// The presence of a failure decides title, icon and text, not its content: an empty string still
// counts as a failed wipe.
WipeResultDialog::WipeResultDialog(std::optional<std::string> failure) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::MaintenanceMessages texts(*catalog);
  const std::string title(failure ? texts.wipeFailedTitle() : texts.localDatabaseWipedTitle());
  set_title(title);
  set_modal(true);
  set_default_size(420, -1);
  widgets::setAccessible(*this, title, ATK_ROLE_ALERT);
  auto* box = get_content_area();
  box->set_spacing(10);
  box->set_margin_start(20);
  box->set_margin_end(20);
  box->set_margin_top(16);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name(failure ? "dialog-error-symbolic" : "emblem-ok-symbolic", Gtk::ICON_SIZE_DIALOG);
  box->pack_start(*icon, Gtk::PACK_SHRINK);
  box->pack_start(headingLabel(title), Gtk::PACK_SHRINK);
  auto* message = Gtk::make_managed<Gtk::Label>(failure ? texts.localDatabaseWipeIncomplete(*failure)
                                                        : std::string(texts.localDatabaseWipedBody()));
  message->set_line_wrap(true);
  message->set_max_width_chars(50);
  // Only a failure's text can be selected, so that it can be copied.
  message->set_selectable(failure.has_value());
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_propagate_natural_height(true);
  // A long failure message scrolls beyond this height instead of pushing the button off the
  // screen.
  scroller->set_max_content_height(300);
  scroller->add(*message);
  box->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  ok_ = add_button(std::string(l10n::CommonMessages(*catalog).okAction()), Gtk::RESPONSE_OK);
  ok_->get_style_context()->add_class("suggested-action");
  widgets::setAccessible(*ok_, ok_->get_label(), ATK_ROLE_PUSH_BUTTON);
  // The response id is ignored: the button, Escape and the window's close all end the dialog
  // alike. The route check keeps a late response from popping twice.
  signal_response().connect([this](int) {
    if (widgets::Navigator::routeOf(*this)) widgets::popRouteSafely(*this);
  });
  show_all_children();
}

// Has no buttons and no response handler, so whoever shows it must also take it down when the wipe
// ends.
WipeProgressDialog::WipeProgressDialog() {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::MaintenanceMessages texts(*catalog);
  const std::string title(texts.wipingLocalDatabaseTitle());
  set_title(title);
  set_modal(true);
  // This is only a hint to the window manager. A close request that comes anyway is swallowed by
  // on_delete_event().
  set_deletable(false);
  set_default_size(420, -1);
  widgets::setAccessible(*this, title, ATK_ROLE_DIALOG);
  auto* box = get_content_area();
  box->set_spacing(12);
  box->set_margin_start(20);
  box->set_margin_end(20);
  box->set_margin_top(16);
  box->set_margin_bottom(20);
  box->pack_start(headingLabel(title), Gtk::PACK_SHRINK);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* spinner = Gtk::make_managed<Gtk::Spinner>();
  spinner->start();
  widgets::setAccessible(*spinner, title, ATK_ROLE_ANIMATION);
  row->pack_start(*spinner, Gtk::PACK_SHRINK);
  auto* text = Gtk::make_managed<Gtk::Label>(std::string(texts.wipingLocalDatabaseBody()));
  text->set_line_wrap(true);
  text->set_max_width_chars(44);
  text->set_xalign(0);
  row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  box->pack_start(*row, Gtk::PACK_SHRINK);
  show_all_children();
}

// GtkDialog treats Escape as a request to close, so the key is reported as handled before the base
// class sees it. Other keys go on to the base class, which keeps keyboard focus movement working.
bool WipeProgressDialog::on_key_press_event(GdkEventKey* event) {
  if (event->keyval == GDK_KEY_Escape) return true;
  return Gtk::Dialog::on_key_press_event(event);
}

}  // namespace qzv::maintenance::ui
