// The account page's sync settings actions, the leave dialog and the direction control's making.
#include "cloud/ui/sync_direction_dialogs.h"

#include "cloud/engine/sync_providers.h"

#include <gtkmm/cellrenderertext.h>
#include <gtkmm/image.h>
#include <gtkmm/liststore.h>

#include "cloud/backend/backend_bootstrap.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_engine_host.h"
#include "cloud/engine/sync_tables.h"
#include "cloud/engine/sync_cycle_state.h"
#include "cloud/ui/device_roster.h"
#include "cloud/ui/sync_notices.h"
#include "core/container.h"
#include "core/seams.h"
#include "core/enums.h"
#include "core/lifecycle_steps.h"
#include "core/report.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"
#include "l10n/messages/account_devices.h"
#include "l10n/messages/account_page.h"
#include "l10n/messages/common.h"
#include "l10n/messages/setlist_panel.h"
#include "l10n/messages/sync_schedule.h"
#include "l10n/messages/sync_status.h"
#include "l10n/providers.h"
#include "cloud/sync_schedule/edit_guards.h"
#include "settings/stored_settings.h"
#include "settings/ui/settings_blocks.h"
#include "settings/ui/settings_rows.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/file_chooser.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/question_dialog.h"

namespace qzv::cloud::ui {

namespace {

using settings::SyncDirection;
using settings::SyncInterval;

// Row order of the direction drop-down: the constructor fills the rows from this array, the change
// handler uses the row number as an index into it (row 1 is `sendOnly`), and `render` searches it
// for the row to select. Reordering it moves all three together.
constexpr std::array kDirections{SyncDirection::bidirectional, SyncDirection::sendOnly, SyncDirection::receiveOnly};
// Works the same way for the interval drop-down; row 2 is `min5`. An interval that is not listed
// here matches nothing in `render`, so the drop-down would keep the row it had.
constexpr std::array kIntervals{SyncInterval::offNeverAsk, SyncInterval::off,   SyncInterval::min5,  SyncInterval::hour1,
                                SyncInterval::day1,        SyncInterval::week1, SyncInterval::month1};

// Null until the bootstrap has been initialized, so users of the link have to allow for having no
// client yet.
std::shared_ptr<BackendClient> containerClient(core::Container& container) {
  auto& bootstrap = container.get<BackendBootstrap>();
  return bootstrap.initialized() ? bootstrap.requireClient() : nullptr;
}

// A missing user and a user with an empty id both come out as `nullopt`, so callers have a single
// test for "no account".
std::optional<std::string> signedInUser(core::Container& container) {
  const auto& user = container.get<CurrentUserProvider>().state();
  if (!user || user->id.empty()) return std::nullopt;
  return user->id;
}

// The snack bar of the window the context belongs to (the application window without one).
void showSnack(Gtk::Widget* context, std::string text, std::chrono::milliseconds duration) {
  // The layer is looked up from near to far: the context's own, then that of the window its window
  // is transient for, then the application window's. A dialog without a layer thus shows its
  // message on the window it sits over.
  widgets::OverlayLayer* layer = context ? widgets::OverlayLayer::of(*context) : nullptr;
  if (!layer && context) {
    auto* window = dynamic_cast<Gtk::Window*>(context->get_toplevel());
    if (window && window->get_transient_for()) layer = widgets::OverlayLayer::of(*window->get_transient_for());
  }
  if (!layer) {
    if (auto* window = widgets::applicationWindow()) layer = widgets::OverlayLayer::of(*window);
  }
  // With no layer found anywhere the text is dropped silently; callers get no sign of it.
  if (layer) layer->showSnackBar({std::move(text), duration, std::nullopt, {}});
}

// The catalog of the context's screen (the application's without one); held while in use.
std::shared_ptr<const l10n::AppLocalizations> catalogFor(Gtk::Widget* context) {
  if (context) return widgets::catalogOf(*context);
  if (auto* window = widgets::applicationWindow()) return widgets::catalogOf(*window);
  return l10n::appLocalizationsProvider().state();
}

// Until the sync engine publishes its own state, this direction control does: the stored
// direction, interval and (per account) effect, and the account flag.
core::Task<void> publishStoredState(core::Container& container) {
  // The user id is taken once, before the first suspension, so the stored state that is read and
  // the account flag set at the end concern the same account.
  auto& engine = container.get<cloud::SyncEngineState>();
  auto& database = container.get<database::LibraryDatabase>();
  const auto userId = signedInUser(container);
  try {
    // Both reads finish before the state is touched. If either throws, neither the state nor the
    // account flag is changed, and `loaded` keeps its old value.
    const auto stored = co_await cloud::readStoredSyncState(database, userId);
    const auto minutes = co_await database::AppMetaDao(database).getValue("sync_interval");
    engine.state.update([&](settings::SyncState s) {
      s.direction = stored.direction;
      s.receiveOnlyEffect = stored.receiveOnlyEffect;
      // No stored interval leaves the present one alone. A stored "60" is passed on as 60 minutes,
      // while text that `std::stoi` rejects, such as "abc", or a number too large for an int turns
      // the interval to `off` without losing the direction and effect set above.
      if (minutes) {
        try {
          s.interval = syncIntervalFromMinutes(std::stoi(*minutes));
        } catch (...) {
          s.interval = SyncInterval::off;
        }
      }
      s.loaded = true;
      return s;
    });
    // Only a signed-in account syncs, so only its library is locked.
    engine.accountSyncFlag.set(userId.has_value());
  } catch (...) {
    // The exception ends here, so `settleEffect` still goes on to refresh the effect after a
    // failed read.
    diagnostics::logWarning("sync", "stored sync state not read", std::current_exception());
  }
}

// At start and after each change of account: the effect is undecided until the stored one is read
// and, when none is stored, settled from the roster.
core::Task<void> settleEffect(core::Container& container, SyncDirectionControl& control, bool publish) {
  // Publishing has to come first: it writes the stored effect into the same state, and run after
  // the refresh it could overwrite what the refresh had settled.
  if (publish) co_await publishStoredState(container);
  co_await control.refreshReceiveOnlyEffect();
}

}  // namespace

// Makes the service, wires its links to objects from the container and starts the first settling
// of the effect in the background. The result is returned before that settling has to be finished.
// The links and lambdas hold pointers and references into the container, which therefore has to
// outlive the service.
std::shared_ptr<SyncDirectionService> SyncDirectionService::create(core::Container& container) {
  // Asked before the `get` below, which brings the state into being when it is absent; asked
  // afterwards, the answer would no longer tell whether someone else had already provided it.
  const bool publishesState = !container.has<cloud::SyncEngineState>();
  auto& engineState = container.get<cloud::SyncEngineState>();
  auto& registry = container.get<DeviceRegistry>();
  // The application version as the sync engine's host reports it (the program's: the build
  // manifest's).
  registry.setVersionReader([&container]() -> core::Task<std::optional<std::string>> {
    // The host is looked up at each call, not when the reader is installed, so making this service
    // does not need the host.
    co_return co_await container.get<core::Seams>().get<SyncEngineHost>().appVersion();
  });
  SyncDirectionControl::Links links;
  links.database = &container.get<database::LibraryDatabase>();
  // A function instead of a pointer: the backend may not be initialized yet when the service is
  // made, and this way a later call finds the client.
  links.client = [&container] { return containerClient(container); };
  links.state = &engineState.state;
  links.resetDeferred = &engineState.receiveOnlyResetDeferred;
  links.registry = &registry;
  links.registration = &container.get<DeviceRegistrationState>();
  links.resetNotice = &container.get<SyncProviders>().resetNotice();  // the notices announce it
  links.neverAsk = &container.get<settings::SyncManualPermissionNeverAsk>();
  links.cycle = &container.get<SyncCycleState>();
  // A device re-linked, or leaving receive-only, asks for a sync as the user's Sync now does.
  links.requestManualSync = [] { requestManualSync(); };
  auto service = std::make_shared<SyncDirectionService>(std::move(links));
  auto* raw = service.get();
  // The task works on `control_`, a member of the service. `lifetime_` is declared after
  // `control_` and so is destroyed before it; keep that order of members.
  raw->lifetime_.spawn(settleEffect(container, raw->control_, publishesState), "settle the receive-only effect", "sync");
  // After a change of account the state has set the effect back to undecided and read the new
  // account's stored settings: the effect is settled again.
  raw->watches_ += engineState.accountSettled.connect([raw, &container] {
    // `publish` is false here because the new account's settings are already in the state; just
    // the effect is left to settle.
    raw->lifetime_.spawn(settleEffect(container, raw->control_, false), "settle the receive-only effect", "sync");
  });
  return service;
}

// Stores the links and does nothing more. Settling the effect and following account changes are
// set up in `create`, so a service constructed directly has neither.
SyncDirectionService::SyncDirectionService(SyncDirectionControl::Links links) : control_(std::move(links)) {}

// The reference points into the service held by the container; callers that keep it, as the
// account page's rows do, must not outlive that service.
SyncDirectionControl& syncDirectionControl(core::Container& services) {
  return services.get<SyncDirectionService>().control();
}

core::Task<ReceiveOnlyFlipChoice> askReceiveOnlyFlipChoice(Gtk::Widget* context, std::int64_t count) {
  const auto held = catalogFor(context);
  const auto& catalog = *held;
  const l10n::AccountDevicesMessages m(catalog);
  // Each answer carries its enum value in a `std::any`. The cast below has to name exactly this
  // enum type, or a real answer would be read as a cancel.
  std::vector<std::pair<std::string, std::any>> answers{
      {std::string(l10n::CommonMessages(catalog).cancelAction()), ReceiveOnlyFlipChoice::cancel},
      {std::string(m.temporaryChangesKeepAndSendButton()), ReceiveOnlyFlipChoice::keepAndSend},
      {std::string(m.temporaryChangesDiscardButton()), ReceiveOnlyFlipChoice::discard}};
  auto dialog = std::make_unique<widgets::QuestionDialog>(std::string(m.temporaryChangesOnDeviceTitle()),
                                                          m.temporaryChangesKeepOrDiscardBody(count), std::move(answers));
  dialog->set_name("receiveOnlyFlipDialog");
  const std::any answer = co_await widgets::askQuestion(context, std::move(dialog));
  // The pointer form of `any_cast` gives null, not an exception, when the answer is empty or of
  // another type. Such an answer falls through to `cancel`, the choice that changes nothing.
  if (const auto* choice = std::any_cast<ReceiveOnlyFlipChoice>(&answer)) co_return *choice;
  co_return ReceiveOnlyFlipChoice::cancel;
}

core::Task<UnsentChangesChoice> askUnsentChangesChoice(Gtk::Widget* context, std::int64_t count) {
  const auto held = catalogFor(context);
  const l10n::AccountDevicesMessages m(*held);
  std::vector<std::pair<std::string, std::any>> answers{
      {std::string(l10n::CommonMessages(*held).cancelAction()), UnsentChangesChoice::cancel},
      {std::string(m.sendFirstButton()), UnsentChangesChoice::sendFirst}};
  answers.emplace_back(std::string(m.temporaryChangesDiscardButton()), UnsentChangesChoice::discard);
  auto dialog = std::make_unique<widgets::QuestionDialog>(std::string(m.unsentChangesTitle()),
                                                          m.unsentChangesBeforeReceiveOnly(count), std::move(answers));
  dialog->set_name("unsentChangesDialog");
  const std::any answer = co_await widgets::askQuestion(context, std::move(dialog));
  // As in the other question, an answer that holds no choice ends as `cancel`, so the caller
  // leaves direction and changes as they are.
  if (const auto* choice = std::any_cast<UnsentChangesChoice>(&answer)) co_return *choice;
  co_return UnsentChangesChoice::cancel;
}

// With a count of 0 no question is asked and the direction is set at once. With 3 waiting changes,
// cancel returns false with nothing touched, keep and send goes straight to setting the direction,
// and discard first resets the changes.
core::Task<bool> leaveReceiveOnly(SyncDirectionControl& control, Gtk::Widget* context, SyncDirection direction) {
  const auto count = co_await control.temporaryChangesCount();
  if (count > 0) {
    const auto choice = co_await askReceiveOnlyFlipChoice(context, count);
    if (choice == ReceiveOnlyFlipChoice::cancel) co_return false;
    if (choice == ReceiveOnlyFlipChoice::discard) {
      // The reset has to precede the change of direction: leaving receive-only requests a sync,
      // which would otherwise send the very changes the user chose to discard.
      co_await control.receiveOnlyReset(ReceiveOnlyResetOccasion::flip, {.automatic = false, .notice = false, .drop = true});
      // Read after the reset, this tells that it was put off. The direction then stays as it is,
      // so the changes are not sent against the user's choice, and false is returned.
      if (control.links().resetDeferred->state()) {
        showSnack(context, std::string(l10n::AccountDevicesMessages(*catalogFor(context)).receiveOnlyDiscardUnreachable()),
                  std::chrono::seconds(6));
        co_return false;
      }
    }
  }
  co_await control.setSyncDirection(direction);
  co_return true;
}

core::Task<void> onSyncDirectionChosen(SyncDirectionControl& control, Gtk::Widget* context,
                                       std::optional<SyncDirection> direction) {
  if (!direction) co_return;
  // Tests whether receive-only is in force, not whether it is the stored direction. If it is
  // chosen but not in force, a switch to two-way sync takes this branch and asks nothing; if it is
  // in force, the same switch goes to `leaveReceiveOnly` below.
  if (!control.receiveOnlyInForce() || *direction == SyncDirection::receiveOnly) {
    // Turning receive-only while another device sends resets the changes not sent yet: ask first.
    if (*direction == SyncDirection::receiveOnly && control.links().state->state().direction != SyncDirection::receiveOnly) {
      // Counted just when the direction really turns to receive-only; choosing it again skips the
      // question. A count of 0 also goes straight on to setting the direction.
      if (const auto count = co_await control.temporaryChangesCount(); count > 0) {
        const auto& send = control.links().sendPendingChanges;
        const auto choice = co_await askUnsentChangesChoice(context, count);
        if (choice == UnsentChangesChoice::cancel) co_return;
        if (choice == UnsentChangesChoice::sendFirst) {
          co_await send();
          if (co_await control.temporaryChangesCount() > 0) {
            showSnack(context, std::string(l10n::AccountDevicesMessages(*catalogFor(context)).unsentChangesNotSent()),
                      std::chrono::seconds(6));
            co_return;
          }
        }
      }
    }
    // The result is how many changes the switch removed. The user is told about them afterwards,
    // and a result of 0 shows no message.
    const auto removed = co_await control.setSyncDirection(*direction);
    if (removed > 0)
      showSnack(context, l10n::AccountDevicesMessages(*catalogFor(context)).receiveOnlyChangesDiscarded(removed),
                std::chrono::seconds(6));
    co_return;
  }
  // The returned flag is not needed: the account page renders from the state afterwards, whether
  // or not the direction changed.
  co_await leaveReceiveOnly(control, context, *direction);
}

void registerSyncDirectionStartupSteps(core::Container& services, core::StartupSteps& startup) {
  // After the stored state's first reader and the outbox owners ledger have started.
  startup.add({"settle the receive-only effect", core::startup_order::receiveOnlyEffect,
               [&services](core::StartupContext&) -> core::Task<void> {
                 // Called for its side effect: the first `get` makes the service, which starts
                 // settling the effect. The step does not wait for that, so later steps cannot
                 // count on a settled effect.
                 services.get<SyncDirectionService>();
                 co_return;
               }});
}

// Each link looks the control up when it is called, so installing the links does not make the
// service. The lambdas hold the container by reference and must not be called after it is gone.
void installReceiveOnlyLinks(core::Container& container) {
  auto& links = container.get<cloud::ReceiveOnlyLinks>();
  links.setSyncInterval = [&container](SyncInterval interval) -> core::Task<void> {
    co_await syncDirectionControl(container).setSyncInterval(interval);
  };
  // The notices' switch to two-way sync: the temporary changes stay queued and go out with the
  // sync that leaving receive-only requests.
  links.setSyncDirection = [&container](SyncDirection direction) -> core::Task<void> {
    co_await syncDirectionControl(container).setSyncDirection(direction);
  };
  links.discardTemporaryChanges = [&container]() -> core::Task<void> {
    auto& control = syncDirectionControl(container);
    // The reset runs first because the baseline call takes its outcome: 4 removed changes pass
    // true, 0 pass false.
    const auto removed = co_await control.receiveOnlyReset(ReceiveOnlyResetOccasion::explicitReset, {});
    co_await control.receiveOnlyBaseline(removed > 0);
  };
}

void FittingChoiceBox::setItems(std::vector<Item> items) {
  // Replaces all rows and starts each one with its full label; the next allocation that finds a
  // different room decides which go short.
  items_ = std::move(items);
  shortShown_.assign(items_.size(), false);
  remove_all();
  for (const auto& item : items_) append(item.label);
  // The cell may be narrower than its text: what does not fit is cut at its end.
  for (auto* cell : get_cells())
    if (auto* text = dynamic_cast<Gtk::CellRendererText*>(cell)) text->property_ellipsize() = Pango::ELLIPSIZE_END;
}

// Decides from the allocated width which items need their short form. Suppose the box draws 50 px
// around its text and the widest label is 110: natural width 160, allocation 140, room 140 - (160
// - 110) = 90, so that label goes short.
void FittingChoiceBox::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::ComboBoxText::on_size_allocate(allocation);
  if (items_.empty()) return;
  // The room of the texts: the allocation less what the drop-down draws around its text (its
  // natural width less that of its widest text shown).
  int minimum = 0, natural = 0;
  get_preferred_width(minimum, natural);
  const auto widthOf = [this](const std::string& text) {
    int w = 0, h = 0;
    create_pango_layout(text)->get_pixel_size(w, h);
    return w;
  };
  // Measures the forms on show now, since the natural width is based on them. If the widest short
  // form is 60 and the natural width 110, the surroundings still come out as 50 and the room as
  // 90, so switching forms does not make the result swing back and forth.
  int widestShown = 0;
  for (std::size_t i = 0; i < items_.size(); ++i)
    widestShown = std::max(widestShown, widthOf(shortShown_[i] ? items_[i].shortLabel : items_[i].label));
  const int room = allocation.get_width() - std::max(0, natural - widestShown);
  if (room == textRoom_) return;
  textRoom_ = room;
  std::vector<bool> wanted(items_.size());
  // The full label is measured even while the short form is shown, which is how a label returns
  // once the box has grown wide enough.
  for (std::size_t i = 0; i < items_.size(); ++i) wanted[i] = widthOf(items_[i].label) > room;
  if (wanted == shortShown_) return;
  // Not while allocating: the texts change at the next turn of the loop.
  Glib::signal_idle().connect_once(sigc::bind(sigc::mem_fun(*this, &FittingChoiceBox::show), wanted));
}

void FittingChoiceBox::show(const std::vector<bool>& shortForms) {
  // The items may have been replaced between the allocation and this idle call; a list of another
  // length belongs to the old items and is dropped.
  if (shortForms.size() != items_.size()) return;
  shortShown_ = shortForms;
  auto store = Glib::RefPtr<Gtk::ListStore>::cast_dynamic(get_model());
  if (!store) return;
  std::size_t i = 0;
  for (auto row : store->children()) {
    if (i >= items_.size()) break;
    const auto& item = items_[i];
    // Changing the text column in place keeps the rows and the selected one. Clearing and
    // appending again would lose the selection.
    row.set_value(0, Glib::ustring(shortShown_[i] ? item.shortLabel : item.label));
    ++i;
  }
}

AccountPageSyncControls::AccountPageSyncControls(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), control_(syncDirectionControl(services)) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::SyncStatusMessages status(*catalog);
  const l10n::AccountPageMessages page(*catalog);

  // Each row's label gives way to its short form where the row is narrow.
  auto addRow = [this](const std::string& label, const std::string& shortLabel, Gtk::ComboBoxText& control) {
    auto* row = Gtk::make_managed<settings::SettingsRow>(settings::SettingsRow::Texts{label, shortLabel, std::nullopt},
                                                         control, 140);
    widgets::setAccessible(control, label, ATK_ROLE_COMBO_BOX);
    pack_start(*row, Gtk::PACK_SHRINK);
  };
  std::vector<FittingChoiceBox::Item> intervals, directions;
  for (const auto interval : kIntervals)
    intervals.push_back({settings::syncIntervalText(*catalog, interval), settings::syncIntervalShortText(*catalog, interval)});
  // A direction has one text for both forms, so in a narrow box it is cut at its end instead of
  // shortened.
  for (const auto direction : kDirections)
    directions.push_back({directionLabel(*catalog, direction), directionLabel(*catalog, direction)});
  // The rows are filled before the change handlers are connected, so filling them cannot be taken
  // for a choice by the user.
  interval_.setItems(std::move(intervals));
  direction_.setItems(std::move(directions));
  addRow(std::string(page.syncIntervalLabel()), std::string(page.syncIntervalShortLabel()), interval_);
  addRow(std::string(status.syncDirectionLabel()), std::string(status.syncDirectionShortLabel()), direction_);

  direction_.signal_changed().connect([this] {
    // Ignores the changes `render` makes itself, and the row number -1 of an empty selection,
    // which as an unsigned index would make `at` throw.
    if (rendering_ || direction_.get_active_row_number() < 0) return;
    const auto chosen = kDirections.at(static_cast<std::size_t>(direction_.get_active_row_number()));
    // The coroutine gets what it needs as parameters, which are copied into its frame. Captures
    // would live in the lambda object, which is gone once the handler returns, while the task may
    // still be suspended.
    auto run = [](AccountPageSyncControls* self, SyncDirection direction) -> core::Task<void> {
      try {
        co_await onSyncDirectionChosen(self->control_, self, direction);
      } catch (...) {
        core::report(core::ReportLevel::warning, "user_visible", "sync direction not changed", std::current_exception());
      }
      // Runs after success, cancel and failure alike. If two-way sync is set and the user picks
      // receive-only but cancels the question, the state has not changed, yet the box shows row 2;
      // this puts it back to row 0.
      self->render();
    };
    lifetime_.spawn(run(this, chosen), "sync direction chosen", "sync");
  });
  interval_.signal_changed().connect([this] {
    // Same guards as for the direction. This choice asks no question and goes directly to the
    // control.
    if (rendering_ || interval_.get_active_row_number() < 0) return;
    const auto chosen = kIntervals.at(static_cast<std::size_t>(interval_.get_active_row_number()));
    auto run = [](AccountPageSyncControls* self, SyncInterval interval) -> core::Task<void> {
      try {
        co_await self->control_.setSyncInterval(interval);
      } catch (...) {
        core::report(core::ReportLevel::warning, "user_visible", "sync interval not changed", std::current_exception());
      }
      // Puts the drop-down back to the interval in the state when setting the new one failed.
      self->render();
    };
    lifetime_.spawn(run(this, chosen), "sync interval chosen", "sync");
  });

  // Changes made elsewhere, such as through the receive-only links, reach the rows through this
  // watch.
  watches_ += control_.links().state->watch([this](const settings::SyncState&) { render(); });
  show_all_children();
  render();
}

// Selects the rows that match the state. `set_active` emits the changed signal at once, so
// `rendering_` has to be set around both loops; without it, showing the state would start a new
// change of direction or interval.
void AccountPageSyncControls::render() {
  const auto state = control_.links().state->state();
  rendering_ = true;
  for (std::size_t i = 0; i < kDirections.size(); ++i)
    if (kDirections[i] == state.direction) direction_.set_active(static_cast<int>(i));
  for (std::size_t i = 0; i < kIntervals.size(); ++i)
    if (kIntervals[i] == state.interval) interval_.set_active(static_cast<int>(i));
  rendering_ = false;
}

DeviceRelinkCard::DeviceRelinkCard(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4), services_(services) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::SetlistPanelMessages panel(*catalog);
  const l10n::AccountPageMessages page(*catalog);
  get_style_context()->add_class("qzv-notice-card");
  get_style_context()->add_class("warning");
  set_border_width(10);

  auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* phone = Gtk::make_managed<Gtk::Image>();
  phone->set_from_icon_name("phone-old-symbolic", Gtk::ICON_SIZE_BUTTON);
  head->pack_start(*phone, Gtk::PACK_SHRINK);
  auto* title = Gtk::make_managed<Gtk::Label>();
  const std::string titleText(panel.deviceSignedOut());
  widgets::setBoldText(*title, titleText);
  title->set_xalign(0);
  head->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*head, Gtk::PACK_SHRINK);
  auto* explanation = Gtk::make_managed<Gtk::Label>(std::string(page.deviceRemovedStatus()));
  explanation->set_xalign(0);
  explanation->set_line_wrap(true);
  pack_start(*explanation, Gtk::PACK_SHRINK);

  // The control's face: the link icon, or the spinner while the re-link runs, then the label.
  auto* face = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  icon_.set_from_icon_name("insert-link-symbolic", Gtk::ICON_SIZE_BUTTON);
  face->pack_start(icon_, Gtk::PACK_SHRINK);
  face->pack_start(spinner_, Gtk::PACK_SHRINK);
  face->pack_start(*Gtk::make_managed<Gtk::Label>(std::string(panel.useThisDeviceAgain())), Gtk::PACK_SHRINK);
  // The button holds a box instead of a plain label, which is why its accessible name is set
  // separately below.
  reconnect_.add(*face);
  reconnect_.set_relief(Gtk::RELIEF_NONE);
  reconnect_.set_halign(Gtk::ALIGN_START);
  reconnect_.get_style_context()->add_class("qzv-link");
  reconnect_.signal_clicked().connect([this] { lifetime_.spawn(reconnect(), "reconnect this device", "device_registry"); });
  widgets::setAccessible(reconnect_, std::string(panel.useThisDeviceAgain()), ATK_ROLE_PUSH_BUTTON);
  pack_start(reconnect_, Gtk::PACK_SHRINK);
  set_name("signedOutRemotelyNotice");
  widgets::setAccessible(*this, titleText, ATK_ROLE_NOTIFICATION, std::string(page.deviceRemovedStatus()));

  watches_ += services_.get<DeviceRegistrationState>().signedOutRemotely.watch(
      [this](const bool&) { render(); });
  // Shows the inner widgets once, before the flags below are set. From then on `show_all` on the
  // page passes over the card, the icon and the spinner, and `render` decides their visibility.
  show_all_children();
  // The card, the icon and the spinner show only while their state holds, also in a page shown whole.
  set_no_show_all(true);
  icon_.set_no_show_all(true);
  spinner_.set_no_show_all(true);
  render();
}

// Called both by the watch and around the re-link, so it sets everything from the current state
// and may run any number of times. The card's visibility follows the signed-out flag alone, even
// while a re-link is running.
void DeviceRelinkCard::render() {
  set_visible(services_.get<DeviceRegistrationState>().signedOutRemotely.state());
  reconnect_.set_sensitive(!busy_);
  icon_.set_visible(!busy_);
  spinner_.set_visible(busy_);
  if (busy_) spinner_.start();
  else spinner_.stop();
}

core::Task<void> DeviceRelinkCard::reconnect() {
  // The flag is set before the first suspension, so a second call during a running re-link returns
  // here and no two registrations overlap.
  if (busy_) co_return;
  busy_ = true;
  render();
  auto& control = syncDirectionControl(services_);
  const auto outcome = co_await control.reregisterDevice();
  busy_ = false;
  render();
  // Any outcome other than `ok` requests no sync; the button is enabled again by then, so the user
  // can retry while the card is shown.
  if (outcome == DeviceRegistrationOutcome::ok) control.links().requestManualSync();
}

}  // namespace qzv::cloud::ui
