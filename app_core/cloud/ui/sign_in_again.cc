// The sign-in-again prompt.
#include "cloud/ui/sign_in_again.h"
#include "cloud/ui/busy_button.h"

#include "cloud/backend/trim_blanks.h"
#include "cloud/account/auth_service.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "core/report.h"
#include "core/timeout.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "l10n/messages/account_devices.h"
#include "l10n/messages/account_page.h"
#include "l10n/messages/common.h"
#include "l10n/messages/control_rows.h"
#include "widgets/friendly_error.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"

namespace qzv::cloud::ui {

namespace {
std::string text(std::string_view v) { return std::string(v); }
}  // namespace

// The email is prefilled but stays editable.
SignInAgainDialog::SignInAgainDialog(std::string email) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::AccountDevicesMessages devices(*catalog);
  const l10n::AccountPageMessages page(*catalog);
  const l10n::CommonMessages common(*catalog);
  const l10n::ControlRowsMessages rows(*catalog);
  set_name("signInAgainDialog");
  set_title(text(devices.signedOutDialogTitle()));
  set_resizable(false);
  auto* area = get_content_area();
  area->set_border_width(18);
  area->set_spacing(10);
  area->set_size_request(420, -1);
  area->pack_start(*Gtk::make_managed<widgets::DialogHeading>(text(devices.signedOutDialogTitle()),
                                                            text(page.signInAgainExplanation()), 52, 10),
                   Gtk::PACK_SHRINK);
  email_.set_text(email);
  email_.set_placeholder_text(text(common.emailLabel()));
  email_.set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
  widgets::setAccessible(email_, text(common.emailLabel()));
  password_.set_visibility(false);
  password_.set_invisible_char(U'•');
  password_.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  password_.set_placeholder_text(text(rows.passwordLabel()));
  password_.set_icon_from_icon_name("view-reveal-symbolic", Gtk::ENTRY_ICON_SECONDARY);
  password_.set_icon_tooltip_text(text(devices.showPasswordTooltip()), Gtk::ENTRY_ICON_SECONDARY);
  // The current visibility is the toggle's state, so icon, tooltip and field are all set from one
  // value and can't drift apart.
  password_.signal_icon_release().connect([this, devices](Gtk::EntryIconPosition, const GdkEventButton*) {
    const bool show = !password_.get_visibility();
    password_.set_visibility(show);
    password_.set_icon_from_icon_name(show ? "view-conceal-symbolic" : "view-reveal-symbolic", Gtk::ENTRY_ICON_SECONDARY);
    password_.set_icon_tooltip_text(text(show ? devices.hidePasswordTooltip() : devices.showPasswordTooltip()),
                                    Gtk::ENTRY_ICON_SECONDARY);
  });
  widgets::setAccessible(password_, text(rows.passwordLabel()));
  // Enter in the password field takes the same path as the button, including the checks for empty
  // fields and a running attempt.
  password_.signal_activate().connect([this] { submit(); });
  area->pack_start(email_, Gtk::PACK_SHRINK);
  area->pack_start(password_, Gtk::PACK_SHRINK);
  error_.set_xalign(0);
  error_.set_line_wrap(true);
  error_.set_max_width_chars(52);
  area->pack_start(error_, Gtk::PACK_SHRINK);
  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  actions->set_halign(Gtk::ALIGN_END);
  dismiss_.set_label(text(devices.signedOutNotNowButton()));
  dismiss_.set_relief(Gtk::RELIEF_NONE);
  widgets::setAccessible(dismiss_, text(devices.signedOutNotNowButton()));
  dismiss_.signal_clicked().connect([this] { close(); });
  signIn_.setText(text(common.signInAction()));
  widgets::setAccessible(signIn_, text(common.signInAction()));
  signIn_.signal_clicked().connect([this] { submit(); });
  actions->pack_start(dismiss_, Gtk::PACK_SHRINK);
  actions->pack_start(signIn_, Gtk::PACK_SHRINK);
  area->pack_start(*actions, Gtk::PACK_SHRINK);
  area->show_all();
  // Set after show_all, which would otherwise have skipped the label. From here on a later
  // show_all leaves it alone, and render decides whether it is visible.
  error_.set_no_show_all(true);
  // A user signed in meanwhile (here or anywhere) closes the dialog.
  watches_ += currentUserProvider().watch([this](const std::optional<AuthUser>& user) {
    if (user) close();
  });
  // Needed at the end, because show_all has just shown the still empty error label; this hides it.
  render();
}

SignInAgainDialog::~SignInAgainDialog() = default;

// Derives the whole visible state from busy_ and errorText_. Code that changes either must call
// this afterwards, or the fields stay locked or an old error stays on screen.
void SignInAgainDialog::render() {
  email_.set_sensitive(!busy_);
  password_.set_sensitive(!busy_);
  signIn_.setBusy(busy_);
  error_.set_visible(errorText_.has_value());
  error_.set_text(errorText_.value_or(""));
}

void SignInAgainDialog::submit() {
  // The email is trimmed and the password is not, since blanks can be part of a password. An email
  // of blanks becomes empty and the attempt ends silently on the check below.
  const std::string email = trimBlanks(email_.get_text().raw());
  const std::string password = password_.get_text();
  if (email.empty() || password.empty() || busy_) return;
  // Set before the task starts, so a second Enter or click during the attempt returns early. The
  // old error is removed at the same time.
  busy_ = true;
  errorText_.reset();
  render();
  // The lambda captures nothing and takes its data as parameters, because a coroutine copies its
  // parameters into its frame, while captures would go away with the temporary lambda.
  lifetime_.spawn(
      [](SignInAgainDialog* self, std::string email, std::string password) -> core::Task<void> {
        bool timedOut = false;
        try {
          // The sign-in runs on by itself past the limit; a late success closes the dialog.
          co_await core::withTimeout(authService().signIn(email, password), kSignInLimit);
        } catch (const core::TimeoutException&) {
          // A timeout isn't a refusal, so it gets a text of its own and the service's state isn't
          // consulted.
          timedOut = true;
        }
        // Cleared before the outcomes are told apart, so both error paths render an editable form
        // again for the next attempt.
        self->busy_ = false;
        const auto catalog = widgets::catalogOf(*self);
        if (timedOut) {
          self->errorText_ = text(l10n::AccountPageMessages(*catalog).signInTimedOut());
          self->render();
          co_return;
        }
        // A refused sign-in is read from the service's state after the wait. On this path the
        // dialog stays open with the typed email and password still in place.
        const auto& state = authService().state();
        if (state.failed()) {
          self->errorText_ = widgets::friendlyErrorText(*catalog, state.error);
          self->render();
          co_return;
        }
        self->close();
      }(this, email, password),
      "sign in again", "auth");
}

// Popping the route completes the wait in showSignInAgainDialog; without a route there is nothing
// to complete and hiding is enough. The result carries no value, so the caller doesn't learn
// whether the user signed in.
void SignInAgainDialog::close() {
  if (widgets::Navigator::routeOf(*this)) {
    widgets::popRouteSafely(*this);
  } else {
    hide();
  }
}

// Prefers the navigator around the context and falls back to the root one; with neither it returns
// without asking. Otherwise it finishes when the dialog's route does. The context isn't used after
// the wait begins, so it needn't outlive the dialog.
core::Task<void> showSignInAgainDialog(Gtk::Widget& context, std::string email) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) navigator = widgets::Navigator::root();
  if (!navigator) co_return;
  widgets::Route& route = navigator->pushDialog(std::make_unique<SignInAgainDialog>(std::move(email)));
  auto result = route.result();
  co_await std::move(result);
}

SignedOutPromptChecker::SignedOutPromptChecker(core::Container& services) : services_(services) {
  set_no_show_all(true);
  watches_ += authSettledProvider().watch([this](const bool&) { evaluate(); });
  // The sign-in state may already be settled by now, so it is checked once directly as well as on
  // each change.
  evaluate();
}

SignedOutPromptChecker::~SignedOutPromptChecker() = default;

// Returns without marking anything while the state is unsettled, so a later change tries again.
// Once settled, done_ is set before the check starts, which limits each checker to one check
// however often the state changes.
void SignedOutPromptChecker::evaluate() {
  if (done_ || !authSettledProvider().state()) return;
  done_ = true;
  lifetime_.spawn(check(), "signed-out prompt check", "auth");
}

// Without an email there is no prompt to show and the check ends quietly.
core::Task<void> SignedOutPromptChecker::check() {
  const auto email = co_await takeSignInAgainPrompt(services_);
  if (email) co_await showSignInAgainDialog(*this, *email);
}

}  // namespace qzv::cloud::ui
