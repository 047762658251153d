// The account tab of the settings panel.
#include "cloud/ui/account_page.h"
#include "cloud/ui/sync_notices_views.h"

#include "cloud/backend/trim_blanks.h"
#include <gtkmm/frame.h>
#include <gtkmm/separator.h>

#include <ctime>

#include "cloud/backend/auth_error.h"
#include "cloud/account/auth_service.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/sync_schedule/sync_scheduler.h"
#include "cloud/ui/sync_notices.h"
#include "commands/commands.h"
#include "setlists/band_operation_error.h"
#include "cloud/ui/password_views.h"
#include "cloud/ui/busy_button.h"
#include "cloud/ui/device_roster.h"
#include "cloud/ui/sync_direction_dialogs.h"
#include "core/container.h"
#include "core/report.h"
#include "database/library_database.h"
#include "diagnostics/log.h"
#include "l10n/messages/account_devices.h"
#include "l10n/messages/account_modes.h"
#include "l10n/messages/account_page.h"
#include "l10n/messages/common.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/password.h"
#include "l10n/messages/preferences.h"
#include "l10n/messages/print_hints.h"
#include "l10n/messages/setlist_panel.h"
#include "l10n/messages/sync_status.h"
#include "cloud/sync_schedule/edit_guards.h"
#include "settings/ui/settings_parts.h"
#include "settings/ui/settings_rows.h"
#include "widgets/friendly_error.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/theme_service.h"

namespace qzv::cloud::ui {

namespace {

std::string s(std::string_view v) { return std::string(v); }

// Breaking inside words as well as between them lets an unbroken text, such as a long address,
// fold instead of widening the page. The 60-character limit caps the width the label asks for.
void wrapLabel(Gtk::Label& label, bool muted = false) {
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.set_max_width_chars(60);
  if (muted) label.get_style_context()->add_class("qzv-muted");
}

// Pango reads a bare `font_size` number in 1024ths of a point, so a `px` of 18 is written as
// 18432. The text is escaped because a "&" or "<" in a translation would otherwise be parsed as
// markup and the label could not be set.
void markup(Gtk::Label& label, const std::string& text, int px, int weight) {
  label.set_markup("<span font_size=\"" + std::to_string(px * 1024) + "\" font_weight=\"" + std::to_string(weight) +
                   "\">" + Glib::Markup::escape_text(text) + "</span>");
}

// A password entry: obscured with "•" and a show/hide icon at its end.
void passwordEntry(Gtk::Entry& entry, const l10n::AppLocalizations& catalog) {
  entry.set_visibility(false);
  entry.set_invisible_char(U'•');
  entry.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  const l10n::AccountDevicesMessages m(catalog);
  // Picks the icon and tooltip for what the next click will do: while the text is readable the
  // icon offers to conceal it. The entry's own visibility is the only state, so no separate flag
  // can drift from it.
  auto show = [&entry, m] {
    const bool shown = entry.get_visibility();
    entry.set_icon_from_icon_name(shown ? "view-conceal-symbolic" : "view-reveal-symbolic", Gtk::ENTRY_ICON_SECONDARY);
    entry.set_icon_tooltip_text(s(shown ? m.hidePasswordTooltip() : m.showPasswordTooltip()), Gtk::ENTRY_ICON_SECONDARY);
  };
  show();
  // Flips the visibility first and then repaints, because `show` reads the new state back from the
  // entry.
  entry.signal_icon_release().connect([&entry, show](Gtk::EntryIconPosition, const GdkEventButton*) {
    entry.set_visibility(!entry.get_visibility());
    show();
  });
}

// Turns an empty box into a framed note with an icon and a wrapping text. The icon is managed by
// the box, while `text` stays owned by the caller. Aligning the icon to the top keeps it beside
// the first line when the text folds.
void note(Gtk::Box& box, Gtk::Label& text, const char* icon) {
  box.get_style_context()->add_class("frame");
  box.set_border_width(8);
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  image->set_valign(Gtk::ALIGN_START);
  box.pack_start(*image, Gtk::PACK_SHRINK);
  wrapLabel(text);
  box.pack_start(text, Gtk::PACK_EXPAND_WIDGET);
}

// The overlay layer of the window the panel belongs to.
widgets::OverlayLayer* layerFor(Gtk::Widget& w) {
  // Looks for a layer from the widget itself first. When there is none and the page sits in a
  // window that is transient for another, the parent window's layer is used. Null means that there
  // is nowhere to show an overlay, which `snack` checks.
  if (auto* layer = widgets::OverlayLayer::of(w)) return layer;
  auto* window = dynamic_cast<Gtk::Window*>(w.get_toplevel());
  if (window && window->get_transient_for()) return widgets::OverlayLayer::of(*window->get_transient_for());
  return nullptr;
}

// Reads an ISO 8601 time. Absent, empty and unparseable text all give nullopt, so callers treat a
// broken time just like a missing one. A text without a zone is taken as UTC; one with its own
// offset keeps it.
std::optional<std::chrono::system_clock::time_point> parseTime(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  GTimeZone* utc = g_time_zone_new_utc();
  GDateTime* parsed = g_date_time_new_from_iso8601(text->c_str(), utc);
  // The parsed time holds its own reference to the zone, so this one can be released before the
  // result is checked, which covers the failing path too.
  g_time_zone_unref(utc);
  if (!parsed) return std::nullopt;
  // The Unix time has whole seconds only, so the fraction is added separately: 1.5 seconds after
  // the epoch gives 1 * 1000000 + 500000 = 1500000 microseconds.
  const auto micros = g_date_time_to_unix(parsed) * 1000000 + g_date_time_get_microsecond(parsed);
  g_date_time_unref(parsed);
  return std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
}

}  // namespace

// Words the age of `t` in the largest fitting unit, and from 24 hours on as a local date. The
// casts cut off the remainder: 119 seconds read as 1 minute and 90 minutes as 1 hour. A `t` later
// than `now` gives a negative age, which falls into the first case and reads as just now.
std::string relativeSyncTime(const l10n::AppLocalizations& catalog, std::chrono::system_clock::time_point t,
                             std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const l10n::SyncStatusMessages m(catalog);
  const auto d = now - t;
  if (d < seconds(15)) return s(m.relativeTimeJustNow());
  if (d < seconds(60)) return m.relativeTimeSecondsAgo(duration_cast<seconds>(d).count());
  if (d < minutes(60)) return m.relativeTimeMinutesAgo(duration_cast<minutes>(d).count());
  if (d < hours(24)) return m.relativeTimeHoursAgo(duration_cast<hours>(d).count());
  // The date is in the machine's time zone. `tm_mon` counts from 0 and `tm_year` from 1900, hence
  // the additions below. Only the minute is padded, so five past nine on 7 March 2024 becomes
  // "7.3.2024 9:05".
  const std::time_t tt = system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&tt, &local);
  // Two digits and the terminating zero.
  char minute[3];
  std::snprintf(minute, sizeof minute, "%02d", local.tm_min);
  return std::to_string(local.tm_mday) + "." + std::to_string(local.tm_mon + 1) + "." +
         std::to_string(local.tm_year + 1900) + " " + std::to_string(local.tm_hour) + ":" + minute;
}

// Rounds up to whole seconds, so that a wait which is still running never reads as 0: 1 ms gives
// 1, 1000 ms gives 1 and 1001 ms gives 2.
int cooldownSeconds(std::chrono::milliseconds remaining) {
  return static_cast<int>((remaining.count() + 999) / 1000);
}

// Builds both faces of the page once, the form for signed-out users and the panel for signed-in
// ones. After that only `render` decides what is visible. The widgets must exist before the
// watches are set, since their callbacks draw into them.
AccountPage::AccountPage(core::Container& services)
    : services_(services) {
  // Without horizontal scrolling the content takes the width of the page, and the wrapping labels
  // fold to it.
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  set_name("accountPage");
  content_.set_border_width(16);
  add(content_);
  content_.pack_start(title_, Gtk::PACK_SHRINK);
  title_.set_xalign(0);
  buildForm();
  buildPanel();
  content_.pack_start(form_, Gtk::PACK_SHRINK);
  content_.pack_start(panel_, Gtk::PACK_SHRINK);
  // Must come before the no-show-all marks below. GTK's `show_all` skips a marked widget together
  // with its children, so marking first would leave the contents of `form_` and `panel_` hidden
  // even after `render` shows the boxes themselves.
  show_all();
  // What the page shows by its state stays as the state says when its window shows everything.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&form_, &panel_, &returningNote_, &fields_, &error_,
                                                             &unconfirmedResend_,
                                                             &confirmation_, &artistSpinner_, &statusSpinner_,
                                                             &statusIcon_, &syncNow_, &advanced_})
    w->set_no_show_all(true);
  errorColour_ = std::make_unique<ErrorColour>(std::initializer_list<Gtk::Widget*>{&error_});

  // Compares ids because a notice can also come for the same user. Only a real change, including
  // signing in or out, wipes the typed password, so it does not linger for the next account.
  watches_ += currentUserProvider().watch([this](const std::optional<AuthUser>& user) {
    const auto id = user ? std::optional<std::string>(user->id) : std::nullopt;
    if (id != shownUserId_) {
      shownUserId_ = id;
      if (!password_.get_text().empty()) password_.set_text("");
    }
    // Both follow a user change: `render` swaps form and panel, and the refresh timer runs only
    // while someone is signed in.
    render();
    restartRefresh();
  });
  // Only a repaint: the timer's conditions do not depend on the running sign-in, sign-up or reset
  // operation.
  watches_ += authService().watch([this](const AuthOperationState&) { render(); });
  // The engine state is optional in the container. Without it the page still works, but it is not
  // told about sync changes.
  if (services_.has<cloud::SyncEngineState>()) {
    watches_ += services_.get<cloud::SyncEngineState>().state.watch(
        [this](const settings::SyncState&) {
          render();
          restartRefresh();
        });
  }
  watches_ += services_.get<DeviceRegistrationState>().signedOutRemotely.watch(
      [this](const bool&) { render(); });
  const auto user = currentUserProvider().state();
  // Seeds the id with the current user, so that a later notice for the same user is not mistaken
  // for a change that clears the password.
  shownUserId_ = user ? std::optional<std::string>(user->id) : std::nullopt;
  render();
  restartRefresh();
}

AccountPage::~AccountPage() = default;

std::shared_ptr<const l10n::AppLocalizations> AccountPage::catalog() const { return widgets::catalogOf(*this); }

// Creates the signed-out face. `fields_` and `confirmation_` are both packed here, one below the
// other, and `renderForm` shows exactly one of them. Texts that depend on the mode, such as the
// heading and the submit label, are left to `renderForm`.
void AccountPage::buildForm() {
  const auto cat = catalog();
  const l10n::AccountPageMessages page(*cat);
  const l10n::CommonMessages common(*cat);
  const l10n::PasswordMessages pw(*cat);
  const l10n::PrintHintsMessages hints(*cat);
  const l10n::AccountModesMessages modes(*cat);
  const l10n::ControlRowsMessages rows(*cat);
  markup(title_, s(page.accountPageTitle()), 18, 700);
  wrapLabel(description_, true);
  description_.set_text(s(page.accountFormDescription()));
  form_.pack_start(description_, Gtk::PACK_SHRINK);
  returningText_.set_text(s(page.returningUserNote()));
  note(returningNote_, returningText_, "dialog-information-symbolic");
  form_.pack_start(returningNote_, Gtk::PACK_SHRINK);
  heading_.set_xalign(0);
  form_.pack_start(heading_, Gtk::PACK_SHRINK);

  email_.set_placeholder_text(s(common.emailLabel()));
  email_.set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
  // A placeholder disappears as soon as something is typed and there is no label beside the entry,
  // so the name is also given to assistive technology.
  widgets::setAccessible(email_, s(common.emailLabel()));
  email_.set_name("accountEmail");
  passwordEntry(password_, *cat);
  password_.set_placeholder_text(s(rows.passwordLabel()));
  widgets::setAccessible(password_, s(rows.passwordLabel()));
  password_.set_name("accountPassword");
  // Enter walks through the form: from the e-mail to the password, and from the password to the
  // submission.
  password_.signal_activate().connect([this] { submit(); });
  email_.signal_activate().connect([this] { password_.grab_focus(); });
  fields_.pack_start(email_, Gtk::PACK_SHRINK);
  fields_.pack_start(password_, Gtk::PACK_SHRINK);
  wrapLabel(error_);
  error_.set_name("accountError");
  fields_.pack_start(error_, Gtk::PACK_SHRINK);
  // Shared by the two resend buttons, which look alike but take their address from different
  // places. It is called only within this method, so capturing the locals by reference is enough.
  auto resendButton = [&](Gtk::Button& b) {
    b.set_label(s(hints.sendEmailAgainAction()));
    b.set_image_from_icon_name("mail-send-symbolic", Gtk::ICON_SIZE_BUTTON);
    b.set_always_show_image(true);
    b.set_relief(Gtk::RELIEF_NONE);
    b.set_halign(Gtk::ALIGN_START);
    b.set_tooltip_text(s(hints.resendConfirmationHint()));
    widgets::setAccessible(b, s(hints.sendEmailAgainAction()));
  };
  resendButton(unconfirmedResend_);
  // Uses the address of the sign-in that was refused, not what the entry holds now, since the user
  // may have edited it in the meantime.
  unconfirmedResend_.signal_clicked().connect([this] {
    if (unconfirmedEmail_) resend(*unconfirmedEmail_);
  });
  fields_.pack_start(unconfirmedResend_, Gtk::PACK_SHRINK);

  submit_.set_name("accountSubmit");
  submit_.signal_clicked().connect([this] { submit(); });
  toggleMode_.set_relief(Gtk::RELIEF_NONE);
  toggleMode_.signal_clicked().connect([this] { toggleMode(); });
  forgot_.set_relief(Gtk::RELIEF_NONE);
  forgot_.set_label(s(modes.forgotPasswordLink()));
  widgets::setAccessible(forgot_, s(modes.forgotPasswordLink()));
  forgot_.signal_clicked().connect([this] { forgotPassword(); });
  actions_.pack_start(submit_, Gtk::PACK_SHRINK);
  actions_.pack_start(toggleMode_, Gtk::PACK_SHRINK);
  actions_.pack_start(forgot_, Gtk::PACK_SHRINK);
  fields_.pack_start(actions_, Gtk::PACK_SHRINK);
  form_.pack_start(fields_, Gtk::PACK_SHRINK);

  auto* confirmationNote = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  note(*confirmationNote, confirmationText_, "mail-read-symbolic");
  confirmation_.pack_start(*confirmationNote, Gtk::PACK_SHRINK);
  wrapLabel(confirmationHelp_, true);
  confirmationHelp_.set_text(s(hints.noEmailCheckSpam()));
  confirmation_.pack_start(confirmationHelp_, Gtk::PACK_SHRINK);
  resendButton(confirmationResend_);
  // Here the entry itself is the source: it is hidden while the confirmation is shown, so it still
  // holds the address that was signed up.
  confirmationResend_.signal_clicked().connect([this] { resend(trimBlanks(email_.get_text().raw())); });
  confirmation_.pack_start(confirmationResend_, Gtk::PACK_SHRINK);
  backToSignIn_.set_label(s(pw.backToSignInAction()));
  backToSignIn_.set_relief(Gtk::RELIEF_NONE);
  backToSignIn_.set_halign(Gtk::ALIGN_START);
  widgets::setAccessible(backToSignIn_, s(pw.backToSignInAction()));
  // Both flags have to go. The confirmation is reached from sign-up mode, so clearing only the
  // first would bring the user back to the sign-up form.
  backToSignIn_.signal_clicked().connect([this] {
    confirmationSent_ = false;
    signUpMode_ = false;
    render();
  });
  confirmation_.pack_start(backToSignIn_, Gtk::PACK_SHRINK);
  form_.pack_start(confirmation_, Gtk::PACK_SHRINK);
}

// Creates the signed-in face, even when nobody is signed in yet. Only fixed texts are set here;
// address, artist name, sync status and the deletion section are filled in by `renderPanel` and
// the methods it calls.
void AccountPage::buildPanel() {
  const auto cat = catalog();
  const l10n::AccountPageMessages page(*cat);
  const l10n::AccountDevicesMessages devices(*cat);
  const l10n::PreferencesMessages prefs(*cat);
  const l10n::SyncStatusMessages status(*cat);

  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("avatar-default-symbolic", Gtk::ICON_SIZE_DND);
  header->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  accountEmail_.set_xalign(0);
  // A long address is cut with an ellipsis instead of pushing the sign-out button out of the row.
  accountEmail_.set_ellipsize(Pango::ELLIPSIZE_END);
  accountEmail_.set_name("accountAddress");
  accountSubtitle_.set_xalign(0);
  accountSubtitle_.get_style_context()->add_class("qzv-muted");
  accountSubtitle_.set_text(s(page.signedInSubtitle()));
  lines->pack_start(accountEmail_, Gtk::PACK_SHRINK);
  lines->pack_start(accountSubtitle_, Gtk::PACK_SHRINK);
  header->pack_start(*lines, Gtk::PACK_EXPAND_WIDGET);
  signOut_.set_label(s(devices.signOutButton()));
  signOut_.set_relief(Gtk::RELIEF_NONE);
  signOut_.set_valign(Gtk::ALIGN_CENTER);
  widgets::setAccessible(signOut_, s(devices.signOutButton()));
  signOut_.signal_clicked().connect([this] { signOut(); });
  header->pack_start(signOut_, Gtk::PACK_SHRINK);
  panel_.pack_start(*header, Gtk::PACK_SHRINK);

  auto* artistBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  artistName_.set_hexpand(true);
  widgets::setAccessible(artistName_, s(prefs.artistNameLabel()));
  artistName_.set_name("artistName");
  // The name is saved on Enter and on leaving the entry. Doing both in a row is harmless, because
  // `saveDisplayName` returns while a save is running or when the name equals the last saved one.
  artistName_.signal_activate().connect([this] { saveDisplayName(); });
  artistName_.signal_focus_out_event().connect([this](GdkEventFocus*) {
    saveDisplayName();
    // False lets GTK go on with its own focus-out handling of the entry.
    return false;
  });
  artistBox->pack_start(artistName_, Gtk::PACK_EXPAND_WIDGET);
  artistBox->pack_start(artistSpinner_, Gtk::PACK_SHRINK);
  panel_.pack_start(*Gtk::make_managed<settings::SettingsRow>(
                        settings::SettingsRow::Texts{s(prefs.artistNameLabel()), std::nullopt, std::nullopt}, *artistBox, 180),
                    Gtk::PACK_SHRINK);
  auto* artistHint = Gtk::make_managed<Gtk::Label>(s(prefs.artistNameHint()));
  wrapLabel(*artistHint, true);
  panel_.pack_start(*artistHint, Gtk::PACK_SHRINK);

  markup(syncTitle_, s(prefs.syncHeader()), 12, 700);
  syncTitle_.set_xalign(0);
  syncTitle_.get_style_context()->add_class("qzv-muted");
  panel_.pack_start(syncTitle_, Gtk::PACK_SHRINK);
  // This device's sync interval and direction.
  panel_.pack_start(*Gtk::make_managed<AccountPageSyncControls>(services_), Gtk::PACK_SHRINK);
  auto* statusBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  statusBox->pack_start(statusSpinner_, Gtk::PACK_SHRINK);
  statusBox->pack_start(statusIcon_, Gtk::PACK_SHRINK);
  statusIcon_.set_valign(Gtk::ALIGN_START);
  wrapLabel(statusText_);
  statusText_.set_name("syncStatusText");
  statusBox->pack_start(statusText_, Gtk::PACK_EXPAND_WIDGET);
  panel_.pack_start(*Gtk::make_managed<settings::SettingsRow>(
                        settings::SettingsRow::Texts{s(status.syncStatusLabel()), std::nullopt, std::nullopt}, *statusBox,
                        180),
                    Gtk::PACK_SHRINK);
  // Under the status: the update notice, this device's sync direction, and the rows its key cannot
  // open; each shows nothing while it has nothing to say.
  if (services_.get<core::Seams>().has<AccountUpdateNotice>()) {
    // The factory may return null, and then the panel simply has no such row. `Gtk::manage` passes
    // the ownership of the widget to the box it is packed into.
    if (auto* notice = services_.get<core::Seams>().get<AccountUpdateNotice>().makeUpdateNotice())
      panel_.pack_start(*Gtk::manage(notice), Gtk::PACK_SHRINK);
  }
  panel_.pack_start(*Gtk::make_managed<SyncDirectionNotice>(services_), Gtk::PACK_SHRINK);
  panel_.pack_start(*Gtk::make_managed<WithheldRowsBanner>(services_), Gtk::PACK_SHRINK);
  panel_.pack_start(*Gtk::make_managed<DeviceRelinkCard>(services_), Gtk::PACK_SHRINK);
  const std::string syncNowText = s(l10n::CommonMessages(*cat).syncNowAction());
  syncNow_.set_label(syncNowText);
  syncNow_.set_image_from_icon_name("view-refresh-symbolic", Gtk::ICON_SIZE_BUTTON);
  syncNow_.set_always_show_image(true);
  syncNow_.set_halign(Gtk::ALIGN_START);
  syncNow_.set_name("accountSyncNow");
  widgets::setAccessible(syncNow_, syncNowText, ATK_ROLE_PUSH_BUTTON);
  syncNow_.signal_clicked().connect([this] { syncNow(); });
  panel_.pack_start(syncNow_, Gtk::PACK_SHRINK);
  // The account's devices.
  panel_.pack_start(*Gtk::make_managed<DevicesSection>(services_), Gtk::PACK_SHRINK);
  // The Wi-Fi sync between this account's devices, below its devices.
  if (auto* wifi = services_.get<AccountPageWifiSyncSlot>().makeCard()) panel_.pack_start(*wifi, Gtk::PACK_SHRINK);
  buildManagement();
}

// The folded management section: its header, the password card and the deletion's place.
void AccountPage::buildManagement() {
  const auto cat = catalog();
  const l10n::AccountPageMessages page(*cat);
  const l10n::AccountModesMessages modes(*cat);
  const l10n::PasswordMessages pw(*cat);
  panel_.pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
  auto* headerFace = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  advancedLabel_.set_text(s(page.accountManagementSection()));
  advancedLabel_.set_xalign(0);
  headerFace->pack_start(advancedLabel_, Gtk::PACK_EXPAND_WIDGET);
  headerFace->pack_start(advancedIcon_, Gtk::PACK_SHRINK);
  advancedHeader_.add(*headerFace);
  advancedHeader_.set_relief(Gtk::RELIEF_NONE);
  widgets::setAccessible(advancedHeader_, s(page.accountManagementSection()), ATK_ROLE_TOGGLE_BUTTON);
  // Only flips the flag and repaints; `renderPanel` turns it into the arrow, the accessible value
  // and the visibility of `advanced_`.
  advancedHeader_.signal_clicked().connect([this] {
    advancedExpanded_ = !advancedExpanded_;
    render();
  });
  panel_.pack_start(advancedHeader_, Gtk::PACK_SHRINK);

  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  card->get_style_context()->add_class("frame");
  card->set_border_width(10);
  auto* lockIcon = Gtk::make_managed<Gtk::Image>();
  lockIcon->set_from_icon_name("dialog-password-symbolic", Gtk::ICON_SIZE_DND);
  lockIcon->set_valign(Gtk::ALIGN_START);
  card->pack_start(*lockIcon, Gtk::PACK_SHRINK);
  auto* cardText = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  auto* cardTitle = Gtk::make_managed<Gtk::Label>();
  markup(*cardTitle, s(modes.changePasswordTitle()), 13, 600);
  cardTitle->set_xalign(0);
  auto* cardBody = Gtk::make_managed<Gtk::Label>(s(pw.setNewPasswordDescription()));
  wrapLabel(*cardBody, true);
  cardText->pack_start(*cardTitle, Gtk::PACK_SHRINK);
  cardText->pack_start(*cardBody, Gtk::PACK_SHRINK);
  changePassword_.set_label(s(page.changePasswordButton()));
  changePassword_.set_halign(Gtk::ALIGN_START);
  widgets::setAccessible(changePassword_, s(page.changePasswordButton()));
  changePassword_.signal_clicked().connect([this] { openChangePassword(); });
  cardText->pack_start(changePassword_, Gtk::PACK_SHRINK);
  card->pack_start(*cardText, Gtk::PACK_EXPAND_WIDGET);
  advanced_.pack_start(*card, Gtk::PACK_SHRINK);
  // Stays empty until the section is first unfolded; `renderPanel` then puts the deletion section
  // for the current address here.
  deletionPlace_.set_name("accountDeletionPlace");
  advanced_.pack_start(deletionPlace_, Gtk::PACK_SHRINK);
  panel_.pack_start(advanced_, Gtk::PACK_SHRINK);
}

// Redraws the page from the current state, so any watcher or action may call it at any time and as
// often as it likes. The two reads that drawing can start, `prefill` and `loadArtistName`, guard
// themselves against being repeated by the next call.
void AccountPage::render() {
  const bool signedIn = currentUserProvider().state().has_value();
  form_.set_visible(!signedIn);
  panel_.set_visible(signedIn);
  if (signedIn) {
    renderPanel();
  } else {
    renderForm();
  }
}

// Derives the whole form from the page's flags and the auth state. While an operation is busy the
// inputs are disabled, so the address and the mode cannot be changed under a running request.
void AccountPage::renderForm() {
  prefill();
  const auto cat = catalog();
  const l10n::AccountDevicesMessages devices(*cat);
  const l10n::CommonMessages common(*cat);
  const l10n::PasswordMessages pw(*cat);
  const l10n::AccountModesMessages modes(*cat);
  const auto& state = authService().state();
  const bool busy = state.busy();
  returningNote_.set_visible(returningUserHint_);
  // The sent confirmation wins over the mode: `signUpMode_` is still true at that point, but the
  // heading asks the user to check the inbox.
  markup(heading_,
         s(confirmationSent_ ? devices.authCheckYourEmailHeading()
                             : (signUpMode_ ? devices.authCreateAccountHeading() : common.signInAction())),
         15, 600);
  fields_.set_visible(!confirmationSent_);
  confirmation_.set_visible(confirmationSent_);
  confirmationText_.set_text(devices.accountCreatedCheckInbox(trimBlanks(email_.get_text().raw())));
  email_.set_sensitive(!busy);
  password_.set_sensitive(!busy);
  // The error belongs to the last auth operation, so it disappears as soon as the state no longer
  // counts as failed.
  if (state.failed()) {
    error_.set_text(widgets::friendlyErrorText(*cat, state.error));
    error_.show();
  } else {
    error_.hide();
  }
  // Offered only in sign-in mode, after an attempt was refused because the address is not
  // confirmed yet.
  unconfirmedResend_.set_visible(unconfirmedEmail_.has_value() && !signUpMode_);
  unconfirmedResend_.set_sensitive(!busy);
  confirmationResend_.set_sensitive(!busy);
  const std::string submitText = s(signUpMode_ ? modes.signUpButton() : common.signInAction());
  submit_.setText(submitText);
  submit_.setBusy(busy);
  widgets::setAccessible(submit_, submitText);
  const std::string toggleText = s(signUpMode_ ? pw.alreadyHaveAccountPrompt() : pw.noAccountSignUpLink());
  toggleMode_.set_label(toggleText);
  widgets::setAccessible(toggleMode_, toggleText);
  toggleMode_.set_sensitive(!busy);
  // A reset makes sense only for an existing account, so the link is disabled in sign-up mode.
  forgot_.set_sensitive(!busy && !signUpMode_);
}

// Requires a signed-in user: `user` is dereferenced without a check, which `render` ensures by
// choosing this method only when there is one.
void AccountPage::renderPanel() {
  const auto cat = catalog();
  const l10n::AccountPageMessages page(*cat);
  const auto user = currentUserProvider().state();
  widgets::setBoldText(accountEmail_, user->email.empty() ? s(page.noEmailOnAccount()) : user->email);
  signOut_.set_sensitive(!authService().state().busy());
  artistSpinner_.set_visible(savingArtistName_);
  if (savingArtistName_) {
    artistSpinner_.start();
  } else {
    artistSpinner_.stop();
  }
  // Called on every repaint, but it reads the profile only when the user differs from the one
  // loaded last.
  loadArtistName(user->id);
  renderStatus(cloud::currentSyncState(services_));
  advancedIcon_.set_from_icon_name(advancedExpanded_ ? "pan-up-symbolic" : "pan-down-symbolic", Gtk::ICON_SIZE_BUTTON);
  widgets::setAccessibleValue(advancedHeader_, advancedExpanded_ ? "expanded" : "collapsed");
  advanced_.set_visible(advancedExpanded_);
  // The deletion section is made lazily, when the management part is unfolded, and made again only
  // when the address differs from the one it was built for. Ordinary repaints therefore keep the
  // existing widgets.
  if (advancedExpanded_ && deletionFor_ != user->email && services_.get<core::Seams>().has<AccountDeletionSection>()) {
    // The section of the previous address goes first, or both would stand below each other.
    widgets::deleteChildren(deletionPlace_);
    if (auto* section = services_.get<core::Seams>().get<AccountDeletionSection>().makeDeletionSection(user->email)) {
      deletionPlace_.pack_start(*Gtk::manage(section), Gtk::PACK_SHRINK);
      // The page's own `show_all` ran in the constructor, long before this widget existed, so the
      // section has to be shown separately.
      section->show_all();
    }
    // Remembered even when the factory returned null, so that it is not asked again on each
    // repaint for the same address.
    deletionFor_ = user->email;
  }
}

// Shows exactly one status, and the order of the checks is the priority: running sync, locked
// encryption, error text, device signed out remotely, never synced, last success. An older success
// therefore never hides a current problem. It is also called by the refresh timer, so it must not
// depend on the rest of `renderPanel`.
void AccountPage::renderStatus(const settings::SyncState& sync) {
  const auto cat = catalog();
  const l10n::AccountPageMessages page(*cat);
  const l10n::AccountModesMessages modes(*cat);
  const l10n::SyncStatusMessages status(*cat);
  const auto lastSuccess = parseTime(sync.lastSuccess);
  syncNow_.set_visible(commands::commandRegistry().available(commands::CommandId::syncNow));
  syncNow_.set_sensitive(!sync.syncing);
  statusSpinner_.set_visible(sync.syncing);
  statusIcon_.set_visible(!sync.syncing);
  // The line limit works only on a label that both wraps and ellipsizes. It is set back to 4 on
  // each call, because the error case below raises it to 6.
  statusText_.set_lines(4);
  statusText_.set_ellipsize(Pango::ELLIPSIZE_END);
  if (sync.syncing) {
    statusSpinner_.start();
    statusText_.set_text(s(modes.syncingStatus()));
    // The spinner and its text are the whole status while a sync runs; the icon is already hidden.
    return;
  }
  statusSpinner_.stop();
  if (sync.encryptionLocked) {
    statusIcon_.set_from_icon_name("changes-prevent-symbolic", Gtk::ICON_SIZE_BUTTON);
    statusText_.set_text(s(page.syncLockedStatus()));
  } else if (sync.statusText && !sync.statusText->empty()) {
    statusIcon_.set_from_icon_name("dialog-error-symbolic", Gtk::ICON_SIZE_BUTTON);
    // Error texts tend to be longer than the other statuses, so they get two more lines before
    // being cut.
    statusText_.set_lines(6);
    const std::string fallback = s(page.syncFailedStatus());
    // The sync state carries its failure as plain text, while the mapping takes an exception, so
    // the text is wrapped in one.
    statusText_.set_text(setlists::mapBandOperationError(
        *cat, std::make_exception_ptr(core::Exception(*sync.statusText)), fallback));
  } else if (services_.get<DeviceRegistrationState>().signedOutRemotely.state()) {
    statusIcon_.set_from_icon_name("phone-old-symbolic", Gtk::ICON_SIZE_BUTTON);
    statusText_.set_text(s(l10n::SetlistPanelMessages(*cat).localOnlyDeviceSignedOut()));
  } else if (!lastSuccess) {
    // Also reached when a last success is stored but cannot be parsed, since `parseTime` gives
    // nullopt for both.
    statusIcon_.set_from_icon_name("network-offline-symbolic", Gtk::ICON_SIZE_BUTTON);
    statusText_.set_text(s(status.notSyncedYet()));
  } else {
    statusIcon_.set_from_icon_name("emblem-ok-symbolic", Gtk::ICON_SIZE_BUTTON);
    statusText_.set_text(
        status.lastSyncAt(relativeSyncTime(*cat, *lastSuccess, services_.get<core::Clock>().wallNow())));
  }
}

// Fills in the address of the last sign-in, once per page, and turns on the returning-user note.
// If the read fails or finds nothing, the form stays as it is without any message.
void AccountPage::prefill() {
  if (prefillAttempted_) return;
  // Set before the read starts: the `render` at its end comes back through `renderForm` to this
  // method and would otherwise start another read.
  prefillAttempted_ = true;
  // The coroutine lambda captures nothing and gets the page as an argument. Arguments are copied
  // into the coroutine frame, whereas captures would live in the temporary lambda, which is gone
  // by the time the coroutine resumes. The other spawned lambdas in this class follow the same
  // pattern.
  lifetime_.spawn(
      [](AccountPage* self) -> core::Task<void> {
        std::optional<std::string> value;
        try {
          value = co_await appMetaDaoProvider().getValue("last_signed_in_email");
        } catch (...) {
          co_return;
        }
        if (!value || value->empty()) co_return;
        self->returningUserHint_ = true;
        // The read takes a while, so an address typed in the meantime is kept.
        if (trimBlanks(self->email_.get_text().raw()).empty()) self->email_.set_text(*value);
        self->render();
      }(this),
      "account page prefill", "auth");
}

// Signs in or up, depending on the mode. The address is trimmed, but the password is taken exactly
// as typed, since blanks can be part of it. Enter in the password entry gets here even without the
// button, so the busy check is needed here as well.
void AccountPage::submit() {
  const std::string email = trimBlanks(email_.get_text().raw());
  const std::string password = password_.get_text();
  if (email.empty() || password.empty() || authService().state().busy()) return;
  // Forgets the previous refusal, so that its resend button does not stay visible for a new
  // attempt.
  unconfirmedEmail_.reset();
  lifetime_.spawn(
      [](AccountPage* self, std::string email, std::string password, bool signUp) -> core::Task<void> {
        auto& auth = authService();
        if (signUp) {
          co_await auth.signUp(email, password);
        } else {
          co_await auth.signIn(email, password);
        }
        // The outcome is read from the auth state after the wait. `signUp` is the mode in which
        // the request was sent, so the result is judged by that and not by the current value of
        // `signUpMode_`.
        if (signUp && !auth.state().failed()) self->confirmationSent_ = true;
        if (!signUp && authErrorKindOf(auth.state()) == AuthErrorKind::emailNotConfirmed) self->unconfirmedEmail_ = email;
        // The auth watcher may have drawn the finished state before the two flags above were set,
        // so the form is drawn once more.
        self->render();
      }(this, email, password, signUpMode_),
      "account page submit", "auth");
}

// Sends the confirmation mail again for either resend button. The address comes by value, because
// `unconfirmedEmail_` may be reset while the request is running.
void AccountPage::resend(std::string email) {
  if (email.empty()) return;
  const auto cat = catalog();
  const auto remaining = authService().confirmationCooldownRemaining();
  // During the cooldown no request is sent; the user is told the wait instead. With 29001 ms left
  // the message says 30 seconds.
  if (remaining.count() > 0) {
    snack(l10n::PrintHintsMessages(*cat).resendWaitSeconds(cooldownSeconds(remaining)));
    return;
  }
  lifetime_.spawn(
      [](AccountPage* self, std::string email) -> core::Task<void> {
        auto& auth = authService();
        co_await auth.resendConfirmation(email);
        const auto cat = self->catalog();
        if (auth.state().failed()) {
          diagnostics::logWarning("user_visible", "preferences_sign_up_resend: " + core::errorText(auth.state().error));
          self->snack(widgets::friendlyErrorText(*cat, auth.state().error));
        } else {
          // `from` tells the two buttons apart: the one of the confirmation view, or the one below
          // the refused sign-in.
          diagnostics::logToChannel(
              "auth", "sign_up confirmation resent", nullptr,
              {{"email", email}, {"from", self->confirmationSent_ ? "check_your_email" : "email_not_confirmed"}});
          self->snack(l10n::PrintHintsMessages(*cat).confirmationLinkResent(email));
        }
      }(this, std::move(email)),
      "account page resend", "auth");
}

// Takes the address at the time of the click, before the question is asked, so the reset goes to
// the address that was entered then. Without an address neither the question nor a request
// follows.
void AccountPage::forgotPassword() {
  const std::string email = trimBlanks(email_.get_text().raw());
  const auto cat = catalog();
  if (email.empty()) {
    snack(s(l10n::PasswordMessages(*cat).enterEmailFirst()));
    return;
  }
  lifetime_.spawn(
      [](AccountPage* self, std::string email) -> core::Task<void> {
        if (!co_await askResetQuestion(*self)) co_return;
        auto& auth = authService();
        co_await auth.requestPasswordReset(email);
        const auto cat = self->catalog();
        if (auth.state().failed()) {
          diagnostics::logWarning("user_visible", "preferences_forgot_password: " + core::errorText(auth.state().error));
          self->snack(widgets::friendlyErrorText(*cat, auth.state().error));
        } else {
          self->snack(s(l10n::AccountModesMessages(*cat).passwordResetEmailSent()));
        }
      }(this, email),
      "account page forgot password", "auth");
}

// Drops the unconfirmed address too; otherwise switching to sign-up and back would bring the
// resend button of an earlier attempt back.
void AccountPage::toggleMode() {
  signUpMode_ = !signUpMode_;
  unconfirmedEmail_.reset();
  render();
}

// Asks two things in turn, the confirmation and then whether unsaved changes may be left; a no to
// either ends it with nothing changed. The page is not switched here: the user watcher does that
// once the user is gone.
void AccountPage::signOut() {
  const auto cat = catalog();
  const l10n::AccountDevicesMessages m(*cat);
  widgets::ConfirmDialogOptions options{s(m.signOutConfirmButton()), s(m.signOutDialogBody()), std::nullopt, true,
                                        s(m.signOutDialogTitle())};
  lifetime_.spawn(
      [](AccountPage* self, widgets::ConfirmDialogOptions options) -> core::Task<void> {
        if (!co_await widgets::showConfirmDialog(*self, options)) co_return;
        if (!co_await self->services_.get<core::Seams>().get<AccountPageLinks>().mayLeaveUnsavedChanges()) co_return;
        co_await authService().signOut();
      }(this, std::move(options)),
      "account page sign out", "auth");
}

// Reads the stored artist name of a user into the entry.
void AccountPage::loadArtistName(const std::string& userId) {
  if (loadedProfileUserId_ == userId) return;
  // Noted before the read starts, because `render` may run several times while it is under way.
  // Without this each repaint would send another request, and its answer would overwrite what is
  // being typed.
  loadedProfileUserId_ = userId;
  lifetime_.spawn(
      [](AccountPage* self, std::string userId) -> core::Task<void> {
        std::string name;
        bool failed = false;
        try {
          auto client = co_await backendBootstrap().ensure();
          const auto rows = co_await client->from("profiles").select("display_name").eq("id", userId).limit(1).execute();
          // The column can be null, which is what `saveDisplayName` writes for an empty name; the
          // entry then stays empty.
          if (rows.is_array() && !rows.empty() && rows[0].contains("display_name") && rows[0]["display_name"].is_string())
            name = trimBlanks(rows[0]["display_name"].get<std::string>());
        } catch (...) {
          failed = true;
        }
        self->artistName_.set_text(failed ? "" : name);
        // Keeps the value in step with the entry, so that leaving it without an edit saves
        // nothing. This holds after a failed read as well, where both are empty.
        self->lastSavedArtistName_ = failed ? "" : trimBlanks(self->artistName_.get_text().raw());
      }(this, userId),
      "account page artist name", "auth");
}

// Saves the name in the account's local rows, the profile and the auth user's data, in that order;
// a failure in one step skips the rest. Names are compared trimmed, so adding blanks around the
// saved name writes nothing.
void AccountPage::saveDisplayName() {
  const std::string name = trimBlanks(artistName_.get_text().raw());
  const auto user = currentUserProvider().state();
  if (savingArtistName_ || name == lastSavedArtistName_ || !user) return;
  // Set before drawing, so the spinner appears at once, and before the wait, so that a focus-out
  // right after Enter does not start a second save.
  savingArtistName_ = true;
  render();
  lifetime_.spawn(
      [](core::Container& services, AccountPage* self, std::string userId, std::string name) -> core::Task<void> {
        std::exception_ptr failure;
        try {
          co_await services.get<core::Seams>().get<AccountPageLinks>().renameAccountRows(userId, name);
          auto client = co_await backendBootstrap().ensure();
          // An empty name is stored as null and not as an empty string.
          const nlohmann::json value = name.empty() ? nlohmann::json(nullptr) : nlohmann::json(name);
          // Asking for the ids makes the update return the rows it changed. An empty answer means
          // that the user has no profile row yet, and only then is one inserted.
          const auto updated = co_await client->from("profiles")
                                   .update({{"display_name", value}})
                                   .eq("id", userId)
                                   .select("id")
                                   .execute();
          if (!updated.is_array() || updated.empty())
            co_await client->from("profiles").insert({{"id", userId}, {"display_name", value}}).execute();
          co_await client->auth().updateUser(std::nullopt, std::nullopt, nlohmann::json{{"display_name", value}});
          // Reached only when all steps succeeded. After a failure the old value remains, so the
          // next Enter or focus-out with the same text tries again.
          self->lastSavedArtistName_ = name;
        } catch (...) {
          // Held instead of handled here, so that success and failure both run through the reset
          // below.
          failure = std::current_exception();
        }
        if (failure) {
          const std::string text = "Could not save artist name: " + core::errorText(failure);
          diagnostics::logWarning("user_visible", "preferences_artist_name: " + text);
          self->snack(text);
        }
        // Has to happen on both paths: if the flag stayed set, the spinner would go on and each
        // later save would return at once.
        self->savingArtistName_ = false;
        self->render();
      }(services_, this, user->id, name),
      "account page artist name save", "auth");
}

void AccountPage::openChangePassword() {
  lifetime_.spawn(showChangePasswordDialog(services_, *this, PasswordDialogMode::askCurrent), "change password dialog", "auth");
}

void AccountPage::syncNow() {
  // A locked library key prompts again on this sync.
  auto& links = services_.get<SyncScheduleLinks>();
  // Comes before the request, so that the sync started by it already finds the mark cleared.
  links.clearUnlockPromptMark();
  requestManualSync();
}

// Keeps a relative time such as "2 minutes ago" from going stale. The old timer is cancelled
// first, so repeated calls leave at most one running. It is started only for a signed-in user with
// a readable last success, no running sync and no error text, as the other statuses do not change
// with time.
void AccountPage::restartRefresh() {
  refreshTimer_.cancel();
  const auto sync = cloud::currentSyncState(services_);
  const bool runs = currentUserProvider().state().has_value() && !sync.syncing &&
                    !(sync.statusText && !sync.statusText->empty()) && parseTime(sync.lastSuccess).has_value();
  if (!runs) return;
  refreshTimer_.startPeriodic(std::chrono::seconds(10), [this] {
    // While the page is not on screen the tick does nothing; once it is visible again, the text
    // catches up within ten seconds.
    if (!get_mapped()) return;
    renderStatus(cloud::currentSyncState(services_));
  }, services_.get<core::Clock>());
}

// Shows a short message over the window that holds the page. When `layerFor` finds no layer,
// nothing is shown.
void AccountPage::snack(std::string text, std::chrono::milliseconds duration) {
  if (auto* layer = layerFor(*this)) layer->showSnackBar({std::move(text), duration, std::nullopt, {}});
}

// Lets the settings panel create the account page through an interface, without knowing its class.
// It keeps only a reference to the container, which must outlive the part and the pages made by
// it.
class AccountPagePart final : public settings::SettingsAccountPage {
 public:
  explicit AccountPagePart(core::Container& services) : services_(services) {}
  // Each call makes a new page. It is managed, so the container it is added to takes over its
  // ownership.
  Gtk::Widget* makeAccountPage() override { return Gtk::make_managed<AccountPage>(services_); }

 private:
  core::Container& services_;
};

// Names the seam this page uses without asking whether it is there, when signing out and when
// saving the artist name. The update notice and the deletion section are optional, checked with
// `has` before use, and so not listed.
std::vector<core::SeamKey> accountPageSeams() { return {core::seamKey<AccountPageLinks>()}; }

std::shared_ptr<settings::SettingsAccountPage> accountPagePart(core::Container& services) {
  return std::make_shared<AccountPagePart>(services);
}

}  // namespace qzv::cloud::ui
