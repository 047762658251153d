// The account deletion's screens: the card, the flow, the owner transfer, the typed confirmation and the pending-deletion dialog.
#include "cloud/ui/account_deletion_dialogs.h"

#include <gtkmm/cssprovider.h>

#include "cloud/backend/auth_error.h"
#include "core/color.h"
#include "core/errors.h"
#include "core/report.h"
#include "core/required_parts.h"
#include "diagnostics/log.h"
#include "l10n/messages/common.h"
#include "l10n/messages/format_panel.h"
#include "l10n/messages/library_views.h"
#include "l10n/providers.h"
#include "settings/ui/settings_blocks.h"
#include "widgets/friendly_error.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/theme_service.h"

namespace qzv::cloud::ui {

namespace {

// Runs account deletion from the card's button to the sign-out, and offers restoration while a
// deletion is pending. The flow asks for a first confirmation, new owners for bands that need them
// and the typed address, and only then sends the request; cancelling a step ends it with nothing
// sent. Dialogs hand their answers back through their navigator route, where a missing answer
// counts as a cancel. Separately, a watcher follows the account's deletion status and keeps at
// most one pending dialog open, tracked by a raw pointer that the dialog's end must clear.
std::string deletionText(std::string_view s) { return std::string(s); }

// The user's text of a failure, classified as an account error first.
std::string friendlyText(const Gtk::Widget& context, std::exception_ptr error) {
  const auto& catalog = *widgets::catalogOf(context);
  const auto classified = AuthErrorMessage::fromError(error);
  // Both alternatives go through friendlyErrorText: a recognised account error is wrapped as an
  // exception again, and the other one is passed on as plain text.
  if (const auto* known = std::get_if<AuthErrorMessage>(&classified))
    return widgets::friendlyErrorText(catalog, std::make_exception_ptr(*known));
  return widgets::friendlyErrorText(catalog, std::get<std::string>(classified));
}

// The root screen's overlay layer (the snack bars outlive the dialog that shows them).
widgets::OverlayLayer* rootLayer(const Gtk::Widget& context) {
  if (auto* navigator = widgets::Navigator::of(context)) {
    // The layer is looked up from the navigator's own context, not from the calling widget, so the
    // search starts outside the dialog. The widget's own layer is the fallback when there is no
    // navigator or it has no layer.
    if (auto* layer = widgets::OverlayLayer::of(navigator->context())) return layer;
  }
  return widgets::OverlayLayer::of(context);
}

void showNotice(const Gtk::Widget& context, std::string text, std::chrono::milliseconds duration) {
  // Without a layer the notice is dropped silently, so nothing may depend on its having been seen.
  if (auto* layer = rootLayer(context)) layer->showSnackBar({std::move(text), duration, std::nullopt, nullptr});
}

// A failure the user must read: error colours, an OK action that hides it, shown for a day.
void showFailure(const Gtk::Widget& context, std::string text) {
  auto* layer = rootLayer(context);
  if (!layer) return;
  const auto& scheme = widgets::themeOf(context).scheme;
  const std::string ok = deletionText(l10n::CommonMessages(*widgets::catalogOf(context)).okAction());
  // The action captures the layer itself and not the calling widget, which may be gone long before
  // the user presses OK.
  layer->showSnackBar({std::move(text), std::chrono::hours(24), ok, [layer] { layer->hideSnackBar(); }},
                      {scheme.error, scheme.onError});
}

template <class T>
core::Task<std::optional<T>> resultOf(widgets::Route& route) {
  // The result is taken from the route before the wait and the route is not touched afterwards,
  // since it may no longer exist once its dialog has closed.
  auto result = route.result();
  const std::any answer = co_await std::move(result);
  // The pointer form of any_cast gives null instead of throwing when the answer is empty or of
  // another type. The type must match exactly what the dialog popped, or a real answer would read
  // as a cancel.
  if (const auto* value = std::any_cast<T>(&answer)) co_return *value;
  co_return std::nullopt;
}

}  // namespace

// ---- TypedDeletionConfirmDialog ----

// The dialog's texts are made before the dialog exists: the application's catalog (a dialog has no
// screen tree of its own).
TypedDeletionConfirmDialog::TypedDeletionConfirmDialog(const std::string& email)
    : widgets::TypeToConfirmDialog(
          email, deletionText(l10n::LibraryViewsMessages(*l10n::appLocalizationsProvider().state()).deleteAccountTitle()),
          l10n::LibraryViewsMessages(*l10n::appLocalizationsProvider().state()).typeEmailToConfirmDeletion(email)) {
  const l10n::LibraryViewsMessages texts(*widgets::catalogOf(*this));
  widgets::setAccessible(*this, deletionText(texts.deleteAccountTitle()), ATK_ROLE_DIALOG);
  field().set_placeholder_text(deletionText(texts.emailAddressLabel()));
  widgets::setAccessible(field(), deletionText(texts.emailAddressLabel()), ATK_ROLE_ENTRY);
  set_default_size(420, -1);
  signal_response().connect([this](int response) {
    // A response can arrive when the dialog has no route, and then there is nothing to pop. OK
    // pops true and any other response pops false.
    if (widgets::Navigator::routeOf(*this)) widgets::popRouteSafely(*this, response == Gtk::RESPONSE_OK);
  });
}

core::Task<bool> confirmTypedDeletion(Gtk::Widget& context, const std::string& email) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) co_return false;
  widgets::Route& route = navigator->pushDialog(std::make_unique<TypedDeletionConfirmDialog>(email));
  const auto confirmed = co_await resultOf<bool>(route);
  // Only a popped true confirms. A missing navigator, a cancel and a route closed without an
  // answer all count as no.
  co_return confirmed.value_or(false);
}

// ---- BandTransferRow ----

BandTransferRow::BandTransferRow(BandTransferNeed band, std::string chosen,
                                 std::function<void(const std::string&)> changed, CandidateLoader load)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8),
      band_(std::move(band)),
      chosen_(std::move(chosen)),
      changed_(core::required("band transfer row", "choice listener", std::move(changed))) {
  name_.set_text(band_.bandName);
  name_.set_size_request(160, -1);
  // Equal minimum and maximum widths keep the name column alike in each row, so the choice boxes
  // line up. A longer name wraps to at most four lines and is then cut with an ellipsis.
  name_.set_width_chars(16);
  name_.set_max_width_chars(16);
  name_.set_line_wrap(true);
  name_.set_lines(4);
  name_.set_ellipsize(Pango::ELLIPSIZE_END);
  name_.set_xalign(0);
  Pango::AttrList attrs;
  auto weight = Pango::Attribute::create_attr_weight(Pango::Weight(600));
  attrs.insert(weight);
  // An absolute size is in device units rather than points, so the name stays at 12 units whatever
  // the font resolution.
  auto size = Pango::Attribute::create_attr_size_absolute(12 * PANGO_SCALE);
  attrs.insert(size);
  name_.set_attributes(attrs);
  progress_.set_size_request(-1, 2);
  progress_.set_valign(Gtk::ALIGN_CENTER);
  progress_.pulse();
  widgets::setAccessible(progress_, band_.bandName, ATK_ROLE_PROGRESS_BAR);
  error_.set_line_wrap(true);
  error_.set_width_chars(24);
  error_.set_max_width_chars(24);
  error_.set_xalign(0);
  error_.get_style_context()->add_class("error");
  choices_.set_valign(Gtk::ALIGN_CENTER);
  widgets::setAccessible(choices_, band_.bandName.empty() ? band_.bandId : band_.bandName, ATK_ROLE_COMBO_BOX);
  choices_.signal_changed().connect([this] {
    const int at = choices_.get_active_row_number();
    // Filling the box and setting its first selection also emit this signal; filling_ keeps those
    // from being reported as the user's choice. The range check covers the state with nothing
    // selected, where the row number is -1.
    if (filling_ || at < 0 || at >= static_cast<int>(candidates_.size())) return;
    chosen_ = candidates_[at].userId;
    widgets::setAccessibleValue(choices_, candidates_[at].label);
    changed_(chosen_);
  });
  state_.add(progress_, "loading");
  state_.add(error_, "failed");
  state_.add(choices_, "choices");
  state_.set_visible_child("loading");
  set_margin_top(6);
  set_margin_bottom(6);
  pack_start(name_, Gtk::PACK_SHRINK);
  pack_start(state_, Gtk::PACK_EXPAND_WIDGET);
  show_all_children();
  if (!load) load = [](std::string bandId) { return accountDeletionServiceProvider().transferCandidates(std::move(bandId)); };
  // The parameter hides the method of the same name, hence `this->`. The loader is moved into the
  // coroutine's own parameter, so it lives as long as the load does, past the end of this
  // constructor.
  lifetime_.spawn(this->load(std::move(load)), "band transfer candidates", "account_deletion");
}

core::Task<void> BandTransferRow::load(CandidateLoader loader) {
  try {
    candidates_ = co_await loader(band_.bandId);
  } catch (...) {
    // A failed load stays within its row: the error text takes the place of the progress bar, and
    // the other rows go on loading.
    shown_ = Shown::failed;
    error_.set_text(friendlyText(*this, std::current_exception()));
    state_.set_visible_child("failed");
    co_return;
  }
  filling_ = true;
  // -1 means no selection, which is what the box shows when the chosen user is not among the
  // candidates.
  int active = -1;
  for (std::size_t i = 0; i < candidates_.size(); ++i) {
    choices_.append(candidates_[i].label);
    if (candidates_[i].userId == chosen_) active = static_cast<int>(i);
  }
  choices_.set_active(active);
  // The change listener returned early because filling_ was set, so the accessible value of the
  // first selection has to be set here.
  if (active >= 0) widgets::setAccessibleValue(choices_, candidates_[active].label);
  filling_ = false;
  shown_ = Shown::choices;
  state_.set_visible_child("choices");
}

// ---- BandOwnerTransferDialog ----

BandOwnerTransferDialog::BandOwnerTransferDialog(std::vector<BandTransferNeed> bands, Transfers initial,
                                                 CandidateLoader load)
    : transfers_(std::move(initial)) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::LibraryViewsMessages texts(*catalog);
  set_title(deletionText(texts.transferBandOwnership()));
  widgets::setAccessible(*this, deletionText(texts.transferBandOwnership()), ATK_ROLE_DIALOG);
  set_default_size(480, -1);
  explanation_.set_text(deletionText(texts.transferSharedBandsBody()));
  explanation_.set_line_wrap(true);
  // Wrapped texts in a scrolled list ask for their height at their narrowest: keep that wide.
  explanation_.set_width_chars(48);
  explanation_.set_max_width_chars(48);
  explanation_.set_xalign(0);
  explanation_.set_margin_bottom(12);
  list_.pack_start(explanation_, Gtk::PACK_SHRINK);
  for (auto& band : bands) {
    // Looking with count first keeps the map free of empty entries. A default taken from the band
    // is shown but not stored in transfers_, so a caller that wants it back unless changed must
    // pass it in `initial`, as deleteAccountFlow does.
    const auto chosen = transfers_.count(band.bandId) ? transfers_[band.bandId] : band.defaultNewOwner;
    // The row's callback outlives this constructor and with it the vector that `band` refers to,
    // so it captures a copy of the id.
    const std::string id = band.bandId;
    auto* row = Gtk::make_managed<BandTransferRow>(
        band, chosen, [this, id](const std::string& userId) { transfers_[id] = userId; }, load);
    list_.pack_start(*row, Gtk::PACK_SHRINK);
    rows_.push_back(row);
  }
  // With no horizontal scrolling the dialog must be as wide as the rows need. The list takes its
  // natural height up to 420 and scrolls beyond that.
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.set_propagate_natural_height(true);
  scroll_.set_max_content_height(420);
  scroll_.add(list_);
  auto* area = get_content_area();
  area->set_border_width(16);
  area->pack_start(scroll_, Gtk::PACK_EXPAND_WIDGET);
  add_button(deletionText(l10n::CommonMessages(*catalog).cancelAction()), Gtk::RESPONSE_CANCEL);
  continue_ = add_button(deletionText(texts.transferBandOwnership()), Gtk::RESPONSE_OK);
  signal_response().connect([this](int response) {
    if (!widgets::Navigator::routeOf(*this)) return;
    if (response == Gtk::RESPONSE_OK) {
      // The value popped must be a Transfers, the type chooseNewBandOwners asks for. The other
      // branch pops no value, which the caller receives as none; that differs from an empty map,
      // which is a valid answer.
      widgets::popRouteSafely(*this, transfers_);
    } else {
      widgets::popRouteSafely(*this);
    }
  });
  area->show_all();
}

core::Task<std::optional<Transfers>> chooseNewBandOwners(Gtk::Widget& context, std::vector<BandTransferNeed> bands,
                                                        Transfers initial) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  // Without a navigator no dialog can be shown, and the caller gets the same none as for a cancel.
  if (!navigator) co_return std::nullopt;
  widgets::Route& route =
      navigator->pushDialog(std::make_unique<BandOwnerTransferDialog>(std::move(bands), std::move(initial)));
  co_return co_await resultOf<Transfers>(route);
}

// ---- deleteAccountFlow ----

core::Task<void> deleteAccountFlow(Gtk::Widget& context, std::string email) {
  // `context` is used again after each wait, so the caller must keep that widget alive until the
  // flow ends; the card does so by running it under its own lifetime_.
  if (!co_await settings::confirmAccountDeletion(context)) co_return;
  std::vector<BandTransferNeed> bands;
  try {
    bands = co_await accountDeletionServiceProvider().bandsNeedingTransfer();
  } catch (...) {
    // The flow goes on after a failed lookup with `bands` still empty, so the owner step is
    // skipped and the request carries an empty map.
    core::ignoreFailure("account_deletion", "bands needing a new owner");
  }
  Transfers transfers;
  // Each band starts with its default owner, so a band the user leaves alone in the dialog still
  // has an entry in the result.
  for (const auto& band : bands) transfers[band.bandId] = band.defaultNewOwner;
  if (!bands.empty()) {
    auto chosen = co_await chooseNewBandOwners(context, bands, transfers);
    if (!chosen) co_return;
    transfers = std::move(*chosen);
  }
  // This is the last point at which the user can back out before the request is sent.
  if (!co_await confirmTypedDeletion(context, email)) co_return;
  TimePoint scheduled;
  try {
    scheduled = co_await accountDeletionServiceProvider().requestAccountDeletion(std::move(transfers));
  } catch (...) {
    const auto error = std::current_exception();
    diagnostics::logUserVisible("account_deletion", "schedule failed: " + core::errorText(error));
    showFailure(context, l10n::LibraryViewsMessages(*widgets::catalogOf(context))
                             .scheduleDeletionFailed(friendlyText(context, error)));
    // After a failed request the user stays signed in and can start again from the card.
    co_return;
  }
  showNotice(context, l10n::LibraryViewsMessages(*widgets::catalogOf(context)).accountDeletionScheduled(formatIsoDate(scheduled)),
             std::chrono::seconds(8));
  // Signing out comes only after the request has succeeded and its notice is up. A failure here is
  // not caught by the flow and goes to whatever runs the task.
  co_await signOutAfterDeletionChoice();
}

// ---- AccountDeletionCard ----

AccountDeletionCard::AccountDeletionCard(std::string email)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10), email_(std::move(email)) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::LibraryViewsMessages texts(*catalog);
  icon_.set_margin_start(12);
  button_.set_margin_end(12);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&icon_, &text_, &button_}) {
    w->set_margin_top(12);
    w->set_margin_bottom(12);
  }
  icon_.set_from_icon_name("user-trash-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
  icon_.set_pixel_size(22);
  icon_.set_valign(Gtk::ALIGN_CENTER);
  title_.set_text(deletionText(texts.deleteAccountTitle()));
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  explanation_.set_text(deletionText(texts.scheduleAccountDeletionHint()));
  explanation_.set_xalign(0);
  explanation_.set_line_wrap(true);
  explanation_.get_style_context()->add_class("qzv-muted");
  text_.pack_start(title_, Gtk::PACK_SHRINK);
  text_.pack_start(explanation_, Gtk::PACK_SHRINK);
  text_.set_valign(Gtk::ALIGN_CENTER);
  button_.set_label(deletionText(texts.deleteMyAccount()));
  button_.set_valign(Gtk::ALIGN_CENTER);
  widgets::setAccessible(button_, deletionText(texts.deleteMyAccount()), ATK_ROLE_PUSH_BUTTON,
                         deletionText(texts.scheduleAccountDeletionHint()));
  button_.signal_clicked().connect(
      [this] { lifetime_.spawn(deleteAccountFlow(*this, email_), "account deletion flow", "account_deletion"); });
  pack_start(icon_, Gtk::PACK_SHRINK);
  pack_start(text_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(button_, Gtk::PACK_SHRINK);
  css_ = Gtk::CssProvider::create();
  // A provider added to a style context applies to that widget alone and not to its children, so
  // each of the four widgets needs it.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&title_, &explanation_, &button_, &icon_})
    w->get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  title_.get_style_context()->add_class("qzv-deletion-title");
  explanation_.get_style_context()->add_class("qzv-deletion-text");
  button_.get_style_context()->add_class("qzv-deletion-button");
  icon_.get_style_context()->add_class("qzv-deletion-icon");
  // This needs css_ to exist and runs once by hand, because the theme signal reports only later
  // changes.
  restyle();
  themeWatch_ = widgets::themeService().signalChanged().connect([this] {
    restyle();
    // New CSS does not reach the card's background and outline, which on_draw paints from the
    // theme's colours, so the card has to be redrawn as well.
    queue_draw();
  });
  show_all_children();
}

void AccountDeletionCard::restyle() {
  const auto& scheme = widgets::themeOf(*this).scheme;
  const std::string error = core::cssColor(scheme.error);
  // Loading replaces the provider's earlier rules, so a theme change swaps the colours without
  // adding a second provider to the widgets.
  css_->load_from_data(".qzv-deletion-title { color: " + error + "; font-size: 12pt; font-weight: 600; }\n"
                       ".qzv-deletion-text { font-size: 11pt; }\n"
                       ".qzv-deletion-icon { color: " + error + "; }\n"
                       ".qzv-deletion-button { font-size: 11pt; color: " + error + "; background: none; "
                       "border: 1px solid " + core::cssColor(core::withAlpha(scheme.error, 0.7)) + "; }\n");
}

bool AccountDeletionCard::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto& scheme = widgets::themeOf(*this).scheme;
  // The card is painted before the base class draws the children; the other order would tint them.
  // A scheme whose errorContainer is zero falls back to the error colour.
  widgets::paintOutlinedCard(cr, get_allocated_width(), get_allocated_height(),
                             core::withAlpha(scheme.errorContainer ? scheme.errorContainer : scheme.error, 0.25),
                             core::withAlpha(scheme.error, 0.6));
  return Gtk::Box::on_draw(cr);
}

// ---- PendingDeletionDialog ----

PendingDeletionDialog::PendingDeletionDialog(AccountDeletionStatus status, Actions actions)
    : actions_(std::move(actions)) {
  // An action left empty gets the real service call, so a caller can replace either one alone.
  if (!actions_.restore) actions_.restore = [] { return accountDeletionServiceProvider().restoreAccount(); };
  if (!actions_.signOut) actions_.signOut = [] { return signOutAfterDeletionChoice(); };
  const auto catalog = widgets::catalogOf(*this);
  const l10n::LibraryViewsMessages texts(*catalog);
  set_title(deletionText(texts.restoreAccountTitle()));
  widgets::setAccessible(*this, deletionText(texts.restoreAccountTitle()), ATK_ROLE_DIALOG);
  set_default_size(440, -1);
  set_deletable(false);
  const auto date = status.scheduledFor ? formatIsoDate(*status.scheduledFor) : std::string();
  message_.set_text(texts.accountDeletionPendingBody(date));
  message_.set_line_wrap(true);
  // The limit keeps a long message from asking for one wide line. The label still fills the width
  // the dialog gives it and wraps there.
  message_.set_max_width_chars(1);
  message_.set_xalign(0);
  auto* area = get_content_area();
  area->set_border_width(16);
  area->pack_start(message_, Gtk::PACK_SHRINK);
  signOut_.set_label(deletionText(texts.signOutLetDeletionProceed()));
  signOut_.set_relief(Gtk::RELIEF_NONE);
  widgets::setAccessible(signOut_, deletionText(texts.signOutLetDeletionProceed()), ATK_ROLE_PUSH_BUTTON);
  restoreLabel_.set_text(deletionText(texts.restoreMyAccount()));
  spinner_.set_size_request(16, 16);
  // Both faces live in one stack inside the button, so switching between text and spinner keeps
  // the button itself in place.
  restoreFace_.add(restoreLabel_, "label");
  restoreFace_.add(spinner_, "busy");
  restore_.add(restoreFace_);
  restore_.get_style_context()->add_class("suggested-action");
  widgets::setAccessible(restore_, deletionText(texts.restoreMyAccount()), ATK_ROLE_PUSH_BUTTON);
  auto* actionsBox = get_action_area();
  actionsBox->pack_start(signOut_, Gtk::PACK_SHRINK);
  actionsBox->pack_start(restore_, Gtk::PACK_SHRINK);
  signOut_.signal_clicked().connect(
      [this] { lifetime_.spawn(signOutFromDeletionNotice(), "pending deletion sign-out", "account_deletion"); });
  restore_.signal_clicked().connect(
      [this] { lifetime_.spawn(restoreScheduledAccount(), "pending deletion restore", "account_deletion"); });
  // Only the buttons close it: neither Escape nor the window's close.
  signal_delete_event().connect([](GdkEventAny*) { return true; }, false);
  signal_response().connect([this](int response) {
    // GtkDialog turns a close request into a response of its own. Stopping the emission here keeps
    // handlers that come later in it from taking that response as an answer.
    if (response == Gtk::RESPONSE_DELETE_EVENT) g_signal_stop_emission_by_name(gobj(), "response");
  });
  // Connected ahead of the default handler, so Escape is used up before GtkDialog's own key
  // binding can close the dialog. Other keys pass on.
  signal_key_press_event().connect([](GdkEventKey* key) { return key->keyval == GDK_KEY_Escape; }, false);
  area->show_all();
  actionsBox->show_all();
  // GtkStack ignores a request for a child that is not shown yet, so this has to follow show_all.
  restoreFace_.set_visible_child("label");
}

// This runs however the dialog ends. PendingDeletionWatcher depends on such a notice, given
// through onGone, to drop its raw pointer.
PendingDeletionDialog::~PendingDeletionDialog() { gone_(); }

// Both buttons are locked together, and busy_ also guards the two actions, so a restore and a
// sign-out cannot overlap.
void PendingDeletionDialog::setBusy(bool busy) {
  busy_ = busy;
  signOut_.set_sensitive(!busy);
  restore_.set_sensitive(!busy);
  restoreFace_.set_visible_child(busy ? "busy" : "label");
  if (busy) {
    spinner_.start();
  } else {
    spinner_.stop();
  }
  // The accessible name is set from the label's text again after the switch, so the button keeps
  // its name while only the spinner is visible.
  widgets::setAccessible(restore_, restoreLabel_.get_text(), ATK_ROLE_PUSH_BUTTON);
}

void PendingDeletionDialog::reportFailure(const std::string& logText, std::exception_ptr error, bool restoring) {
  // The buttons are released first: with Escape and the window's close blocked, they are the
  // user's only way to retry or leave.
  setBusy(false);
  diagnostics::logUserVisible("account_deletion", logText + core::errorText(error));
  const auto friendly = friendlyText(*this, error);
  showFailure(*this, restoring ? l10n::LibraryViewsMessages(*widgets::catalogOf(*this)).restoreAccountFailed(friendly)
                               : friendly);
}

core::Task<void> PendingDeletionDialog::restoreScheduledAccount() {
  if (busy_) co_return;
  setBusy(true);
  try {
    co_await actions_.restore();
  } catch (...) {
    reportFailure("restore failed: ", std::current_exception(), true);
    co_return;
  }
  // The notice is shown while the dialog still exists, because its texts and its overlay layer are
  // found through the dialog.
  showNotice(*this, deletionText(l10n::LibraryViewsMessages(*widgets::catalogOf(*this)).accountRestored()),
             std::chrono::seconds(8));
  // The watcher may have removed the route already if the status stopped being pending during the
  // wait. On success the dialog stays busy until it goes.
  if (widgets::Navigator::routeOf(*this)) widgets::popRouteSafely(*this);
}

core::Task<void> PendingDeletionDialog::signOutFromDeletionNotice() {
  if (busy_) co_return;
  setBusy(true);
  try {
    co_await actions_.signOut();
  } catch (...) {
    // A dialog left busy could never be closed again.
    reportFailure("sign-out failed: ", std::current_exception(), false);
    co_return;
  }
  if (widgets::Navigator::routeOf(*this)) widgets::popRouteSafely(*this);
}

// ---- PendingDeletionWatcher ----

PendingDeletionWatcher::PendingDeletionWatcher(widgets::Navigator& root) : root_(root) {
  auto& status = accountDeletionStatusProvider();
  watch_ = status.watch([this](const AsyncRead<AccountDeletionStatus>& s) { follow(s); });
  // A status already known when the watcher is made is handled here. Should the watch report it
  // too, the checks on dialog_ and opening_ prevent a second dialog.
  follow(status.state());
}

PendingDeletionWatcher::~PendingDeletionWatcher() {
  watch_.disconnect();
  // The dialog may outlive the watcher, and its callback holds a pointer to the watcher, so the
  // callback is taken away here. Disconnecting first keeps a status change from opening another
  // dialog.
  if (dialog_) dialog_->onGone(nullptr);
}

void PendingDeletionWatcher::follow(const AsyncRead<AccountDeletionStatus>& status) {
  // Other phases carry no answer, so an open dialog stays open while the status is being read
  // again or a read has failed.
  if (status.phase != AsyncRead<AccountDeletionStatus>::Phase::data) return;
  if (status.value.pending()) {
    if (dialog_ || opening_) return;
    // dialog_ is still null until the coroutine has run, so this flag stops a second pending
    // status in between from starting another dialog.
    opening_ = true;
    // After the current frame, so that the dialog goes over the screen it belongs to.
    lifetime_.spawn(
        [](PendingDeletionWatcher* self) -> core::Task<void> {
          // The watcher comes in as a parameter and not as a capture: parameters are kept in the
          // coroutine's frame, while captures would die with the temporary lambda before the wait
          // is over.
          co_await core::sleepFor(std::chrono::milliseconds(0));
          // Cleared ahead of the checks, so that giving up below still leaves a later pending
          // status free to open the dialog.
          self->opening_ = false;
          // The status is read afresh, because it may have changed during the wait; an account
          // restored meanwhile gets no dialog.
          const auto& now = accountDeletionStatusProvider().state();
          if (self->dialog_ || !now.value.pending()) co_return;
          auto dialog = std::make_unique<PendingDeletionDialog>(now.value);
          self->dialog_ = dialog.get();
          dialog->onGone([self, shown = dialog.get()] {
            // The comparison keeps a late notice from an earlier dialog from clearing the pointer
            // to a newer one.
            if (self->dialog_ == shown) self->dialog_ = nullptr;
          });
          self->root_.pushDialog(std::move(dialog));
        }(this),
        "pending deletion dialog", "account_deletion");
    return;
  }
  if (dialog_) {
    // The dialog is taken off through its route, wherever it lies in the navigator. dialog_ is not
    // cleared here; the onGone callback does that.
    if (auto* route = widgets::Navigator::routeOf(*dialog_)) route->navigator().remove(*route);
  }
}

std::shared_ptr<AccountDeletionSection> accountDeletionSectionPart() {
  struct Part : AccountDeletionSection {
    // The card is created with plain `new` and not as a managed widget, so the caller has to take
    // ownership of it.
    Gtk::Widget* makeDeletionSection(const std::string& email) override { return new AccountDeletionCard(email); }
  };
  return std::make_shared<Part>();
}

}  // namespace qzv::cloud::ui
