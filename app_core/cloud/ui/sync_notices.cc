// The sync notice hub and the backlog banner.
#include "cloud/ui/sync_notices.h"

#include <glibmm/main.h>

#include "cloud/backend/utc_now.h"
#include "cloud/push/outbox_owner_ledger.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/engine/sync_providers.h"
#include "cloud/engine/sync_row_codec.h"
#include "cloud/engine/unknown_column_registry.h"
#include "commands/commands.h"
#include "core/container.h"
#include "core/required_parts.h"
#include "database/library_database.h"
#include "diagnostics/log.h"
#include "l10n/messages/account_devices.h"
#include "l10n/messages/account_errors.h"
#include "l10n/messages/account_modes.h"
#include "l10n/messages/account_page.h"
#include "l10n/messages/common.h"
#include "l10n/messages/conflicts.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/diagrams_notes.h"
#include "l10n/messages/fonts_styles.h"
#include "l10n/messages/format_panel.h"
#include "l10n/messages/notices.h"
#include "l10n/messages/preferences.h"
#include "l10n/messages/problem_reports.h"
#include "l10n/messages/reachability.h"
#include "l10n/messages/sync_notices.h"
#include "l10n/messages/sync_schedule.h"
#include "l10n/messages/wifi_audio.h"
#include "cloud/sync_schedule/edit_guards.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/compact_rows.h"
#include "widgets/ui/file_chooser.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::cloud::ui {

namespace {

std::string noticeString(std::string_view v) { return std::string(v); }

// Turns a notice's plain minute count back into an interval so that it can be labelled. The first
// interval whose own minutes equal the count wins; a count that matches none of the six gives
// `off`.
settings::SyncInterval intervalOfMinutes(int minutes) {
  for (auto interval : {settings::SyncInterval::min5, settings::SyncInterval::hour1, settings::SyncInterval::day1,
                        settings::SyncInterval::week1, settings::SyncInterval::month1, settings::SyncInterval::offNeverAsk})
    if (settings::syncIntervalMinutes(interval) == minutes) return interval;
  return settings::SyncInterval::off;
}

// The number of a sequence or counter that tells a new announcement from a rebuild.
template <class T, class Key>
void onAnnouncement(core::Connections& watches, core::Notifier<T>& notifier, Key key, std::function<void(const T&)> fn) {
  // The number standing at registration is the baseline, so what was announced earlier is not
  // shown. With 3 at registration, a rebuild that still carries 3 does nothing and a 4 runs `fn`
  // once. The callback cannot change its own captures, hence the shared counter.
  auto last = std::make_shared<int>(key(notifier.state()));
  watches += notifier.watch([last, key, fn = std::move(fn)](const T& value) {
    const int now = key(value);
    // Any difference counts, a lower number too. The new number is stored before `fn` runs, so an
    // announcement that `fn` drops because no layer is mounted does not come back with the next
    // rebuild.
    if (now == *last) return;
    *last = now;
    fn(value);
  });
}

}  // namespace

// Sorts the raw status into one of four kinds and takes that kind's localized sentence; the raw
// text itself does not reach the user. "push failed: constraint 0" becomes the general "Sync
// failed. See diagnostics for details." followed by the pointer to the help.
std::string syncErrorNoticeText(const l10n::AppLocalizations& catalog, std::string_view statusText) {
  const l10n::ControlRowsMessages rows(catalog);
  std::string message;
  switch (syncErrorMessageOf(statusText)) {
    case SyncErrorMessage::serverNotAnswering:
      message = noticeString(l10n::SyncNoticesMessages(catalog).syncServerNotAnswering());
      break;
    case SyncErrorMessage::network: message = noticeString(l10n::AccountErrorsMessages(catalog).authErrorNetwork()); break;
    case SyncErrorMessage::encryptionLocked: message = noticeString(l10n::AccountPageMessages(catalog).syncLockedStatus()); break;
    case SyncErrorMessage::generic: message = noticeString(rows.syncFailedSeeDiagnostics()); break;
  }
  // Compares the finished sentence and not the kind, so a message that reads the same as one of
  // these two general texts gets the pointer as well. The more specific messages stay as they are.
  if (message == rows.syncFailedSeeDiagnostics() || message == rows.somethingWentWrong())
    message += " " + noticeString(l10n::SyncNoticesMessages(catalog).syncHelpPointer()) + ": " + noticeString(rows.helpLabel()) +
               " -> " + noticeString(l10n::ProblemReportsMessages(catalog).helpTopicSyncSettings());
  return message;
}

// Asks for availability first, so a false result means that nothing was performed. True says that
// the command was given, not that a sync has finished or succeeded.
bool requestManualSync() {
  auto& registry = commands::commandRegistry();
  if (!registry.available(commands::CommandId::syncNow)) return false;
  registry.perform(commands::CommandId::syncNow);
  return true;
}

std::shared_ptr<SyncNoticeHub> SyncNoticeHub::create(core::Container& container) {
  return std::make_shared<SyncNoticeHub>(container);
}

// Sets defaults for two of the five actions and leaves the other three empty until `setActions`.
// The container is held by reference here and in the default action below, so it must outlive the
// hub.
SyncNoticeHub::SyncNoticeHub(core::Container& container)
    : container_(container), now_([] { return Clock::now(); }) {
  actions_.openSettings = [](int tab) {
    if (Gtk::Window* window = widgets::applicationWindow()) widgets::openPreferencesDialog(*window, tab, std::nullopt);
  };
  // The links are looked up when the button is pressed, not when the hub is built, because
  // `setSyncInterval` may be filled in or empty depending on whether the engine runs at that
  // moment.
  actions_.switchToManual = [&container] {
    auto& links = container.get<cloud::ReceiveOnlyLinks>();
    if (!links.setSyncInterval) {
      diagnostics::logToChannel("sync", "switch to manual: the sync engine is not running");
      return;
    }
    core::spawn(links.setSyncInterval(settings::SyncInterval::off), "switch sync to manual", "sync");
  };
}

// The registry is one instance for the process and its listener holds `this`, so it has to be
// removed here. A call that the listener has already posted to the main loop is stopped by
// `alive_` instead. An id of 0 means `start` never registered one.
SyncNoticeHub::~SyncNoticeHub() {
  if (registryListener_) UnknownColumnRegistry::instance().unlisten(registryListener_);
}

// Runs from `start`, after each idle sync state and when the registry reports data, so whichever
// comes last, the sighting or the end of the cycle, triggers the announcement. The flag stays set
// afterwards; repeated calls lead to a new notice only if the announced number moves.
void SyncNoticeHub::evaluateNewerData() {
  // Announced once the server shows data this build does not know, and no cycle is running.
  if (!newerDataSeen_ || cloud::currentSyncState(container_).syncing) return;
  container_.get<SyncProviders>().announceNewerData();
}

// The hub keeps a bare pointer and does not own the layer, so the root screen must pass null
// before the layer is destroyed. Waiting notices are dropped then, because their turn was tied to
// that layer's snack bar.
void SyncNoticeHub::setRootLayer(widgets::OverlayLayer* layer) {
  layer_ = layer;
  if (!layer) queued_.clear();
}

// Merges instead of replacing: an empty field keeps the action already there, so a caller can give
// three actions and keep the two defaults. The notices look the action up when their button is
// pressed, so a later change also reaches a notice already on screen.
void SyncNoticeHub::setActions(Actions actions) {
  if (actions.openCopy) actions_.openCopy = std::move(actions.openCopy);
  if (actions.openSettings) actions_.openSettings = std::move(actions.openSettings);
  if (actions.switchToManual) actions_.switchToManual = std::move(actions.switchToManual);
  if (actions.receiveOnlyDetails) actions_.receiveOnlyDetails = std::move(actions.receiveOnlyDetails);
  if (actions.openUpdate) actions_.openUpdate = std::move(actions.openUpdate);
}

// A layer that is set but not mapped counts as absent, so a notice is not put on a screen the user
// cannot see.
widgets::OverlayLayer* SyncNoticeHub::mountedLayer() const {
  return layer_ && layer_->get_mapped() ? layer_ : nullptr;
}

void SyncNoticeHub::start() {
  if (started_) return;
  // Checked before `started_` is set and before any listener is added, so a start that does not
  // get past this point leaves nothing half registered.
  core::requireParts("sync notices", {{"conflict copy action", static_cast<bool>(actions_.openCopy)},
                                      {"receive-only details action", static_cast<bool>(actions_.receiveOnlyDetails)},
                                      {"update action", static_cast<bool>(actions_.openUpdate)}});
  started_ = true;
  auto& c = container_;
  // An error status already standing at the start becomes the previous one. `syncStateChanged`
  // then treats its repetition as old news and not as a first sighting.
  previous_ = cloud::currentSyncState(c);
  if (c.has<cloud::SyncEngineState>())
    watches_ += c.get<cloud::SyncEngineState>().state.watch([this](const settings::SyncState& s) { syncStateChanged(s); });
  auto& p = c.get<SyncProviders>();
  // Looked up anew for each announcement, so the texts come from the catalog in use at that time.
  // Null means that no layer is mounted, and the handlers below then drop their notice.
  const auto catalog = [this]() -> std::shared_ptr<const l10n::AppLocalizations> {
    auto* layer = mountedLayer();
    return layer ? widgets::catalogOf(*layer) : nullptr;
  };
  onAnnouncement<int>(watches_, p.offlineCounter(), [](int n) { return n; }, [this, catalog](const int&) {
    const auto l10n = catalog();
    if (!l10n) return;
    show({"sync_snackbar", noticeString(l10n::ReachabilityMessages(*l10n).bandServiceOffline()), std::nullopt,
          std::chrono::seconds(7), true});
    diagnostics::logUserVisible("sync_snackbar", "offline: no network");
  });
  // With `replace` false this notice waits behind a snack bar on screen instead of pushing it
  // away, and it leaves other waiting notices in the queue.
  onAnnouncement<ConflictCopyNotice>(
      watches_, p.conflictCopyNotice(), [](const ConflictCopyNotice& n) { return n.sequence; },
      [this, catalog](const ConflictCopyNotice& n) {
        const auto l10n = catalog();
        if (!l10n) return;
        const l10n::ConflictsMessages conflicts(*l10n);
        Notice notice{"sync_snackbar", conflicts.conflictCopiesKept(n.count, n.songTitle, n.copyTitle), std::nullopt,
                      std::chrono::seconds(10), false};
        std::function<void()> action;
        // The button exists only when the announcement names a copy. The id is captured by value
        // because `n` refers to the notifier's state, which may have changed by the time the
        // button is pressed.
        if (n.copyId) {
          notice.actionLabel = noticeString(conflicts.conflictCopiesShow());
          action = [this, id = *n.copyId] { actions_.openCopy(id); };
        }
        show(std::move(notice), std::move(action));
      });
  onAnnouncement<ReceiveOnlyResetNotice>(
      watches_, p.resetNotice(), [](const ReceiveOnlyResetNotice& n) { return n.sequence; },
      [this, catalog](const ReceiveOnlyResetNotice& n) {
        const auto l10n = catalog();
        if (!l10n) return;
        const l10n::AccountDevicesMessages devices(*l10n);
        if (n.automatic) {
          show({"sync_snackbar", devices.temporaryChangesResetByAutoSync(n.removed),
                noticeString(l10n::FormatPanelMessages(*l10n).switchToManualSync()), std::chrono::seconds(10), true},
               [this] { actions_.switchToManual(); });
        } else {
          show({"sync_snackbar", devices.temporaryChangesResetToServer(n.removed),
                noticeString(l10n::PreferencesMessages(*l10n).settingsTitle()), std::chrono::seconds(10), true},
               [this] { actions_.openSettings(1); });
        }
      });
  onAnnouncement<ReceiveOnlyLocalWriteNotice>(
      watches_, p.localWriteNotice(), [](const ReceiveOnlyLocalWriteNotice& n) { return n.sequence; },
      [this, catalog](const ReceiveOnlyLocalWriteNotice& n) {
        const auto l10n = catalog();
        if (!l10n) return;
        const l10n::AccountDevicesMessages devices(*l10n);
        if (n.autoSyncOn) {
          show({"sync_snackbar",
                devices.temporaryChangeAutoSyncNotice(settings::syncIntervalLabel(intervalOfMinutes(n.intervalMinutes))),
                noticeString(l10n::FormatPanelMessages(*l10n).switchToManualSync()), std::chrono::seconds(10), true},
               [this] { actions_.switchToManual(); });
        } else {
          Notice notice{"sync_snackbar", noticeString(devices.temporaryChangeNotice()), std::nullopt,
                        std::chrono::seconds(10), true};
          notice.actionLabel = noticeString(devices.temporaryChangeDetailsAction());
          show(std::move(notice), [this] { actions_.receiveOnlyDetails(); });
        }
      });
  // Builds the handler for both kinds of Wi-Fi sync failure; `storage` is fixed at registration
  // and picks the sentence. Each registration below keeps its own last number, so a storage
  // failure does not hide a transfer failure that carries the same sequence.
  const auto lanNotice = [this, catalog](bool storage) {
    return [this, catalog, storage](const LanFailureNotice& n) {
      const auto l10n = catalog();
      if (!l10n) return;
      const l10n::DiagramsNotesMessages notes(*l10n);
      show({"lan_sync_snackbar", storage ? notes.wifiSyncCouldNotSave(n.count) : notes.wifiSyncLostConnection(n.count),
            noticeString(l10n::WifiAudioMessages(*l10n).wifiSyncSettingsTitle()), std::chrono::seconds(10), true},
           [this] { actions_.openSettings(2); });
    };
  };
  const auto sequence = [](const LanFailureNotice& n) { return n.sequence; };
  onAnnouncement<LanFailureNotice>(watches_, p.lanStorageFailureNotice(), sequence, lanNotice(true));
  onAnnouncement<LanFailureNotice>(watches_, p.lanTransferFailureNotice(), sequence, lanNotice(false));
  // The registry tells from the thread that met the data; the notice follows on the main loop.
  std::weak_ptr<int> alive = alive_;
  // The listener touches no member of the hub on the reporting thread; it only posts. `alive` is
  // checked on the main loop before `this` is used, so a hub destroyed in between is left alone.
  // Returning false makes the posted call run once.
  registryListener_ = UnknownColumnRegistry::instance().listen([this, alive](const UnknownColumnRegistry::Snapshot& s) {
    if (s.columnsWithValues.empty()) return;
    Glib::MainContext::get_default()->invoke([this, alive] {
      if (alive.lock()) {
        newerDataSeen_ = true;
        evaluateNewerData();
      }
      return false;
    });
  });
  // Covers data reported before the hub started. Reading the snapshot after adding the listener
  // leaves no gap: a report that comes between the two steps is caught by both.
  newerDataSeen_ = !UnknownColumnRegistry::instance().snapshot().columnsWithValues.empty();
  onAnnouncement<int>(watches_, p.newerDataNotice(), [](int n) { return n; }, [this, catalog](const int&) {
    const auto l10n = catalog();
    if (!l10n) return;
    show({"sync_snackbar", noticeString(l10n::AccountModesMessages(*l10n).newerVersionDataNotice()),
          noticeString(l10n::AccountModesMessages(*l10n).updateAction()), std::chrono::seconds(10), false},
         [this] { actions_.openUpdate(); });
  });
  // Must come after the watch above. If the number moved earlier, `onAnnouncement` would take the
  // moved number as its baseline and the notice for data already known at the start would be lost.
  evaluateNewerData();
}

void SyncNoticeHub::syncStateChanged(const settings::SyncState& next) {
  // The previous state is replaced for running cycles too. A cycle that clears the status at its
  // start therefore makes the same error at its end count as a new sighting, while an error left
  // standing through the cycle does not.
  const settings::SyncState previous = std::exchange(previous_, next);
  // Leaving here also protects the throttle: the empty status of a cycle that has just begun must
  // not reach the reset below, or the count of sightings would start again with each cycle.
  if (next.syncing) return;
  evaluateNewerData();
  const auto& status = next.statusText;
  // An idle state without an error ends the series, so the next error has to build up its
  // sightings from the beginning.
  if (!status || status->empty()) {
    throttle_.reset();
    return;
  }
  // The offline status has its own notice through the offline counter. It returns before the
  // throttle, so it neither counts as a sighting nor resets the count.
  if (status == previous.statusText || *status == kOfflineStatusText) return;
  auto* layer = mountedLayer();
  if (!layer) return;
  const auto catalog = widgets::catalogOf(*layer);
  const std::string message = syncErrorNoticeText(*catalog, *status);
  // The throttle is given the localized message, not the raw status. "push failed: constraint 0"
  // and then "push failed: constraint 1" are thus two sightings of one message. Errors met without
  // a mounted layer do not get this far and are not counted.
  if (!throttle_.sighted(message, isTransientSyncError(*status), now_())) return;
  show({"sync_snackbar", message, std::nullopt, std::chrono::seconds(7), true});
  // The shown sentence is one of a few general ones, so the raw status goes to the log, where the
  // actual cause can still be read.
  diagnostics::logUserVisible("sync_snackbar", "raw status: " + *status);
}

// Keeps the last result for each source. The same failure twice in a row shows once; failure,
// success (no value), then the same failure shows twice, because the success overwrites the stored
// text. A source seen for the first time starts with no failure.
void SyncNoticeHub::operationStateChanged(const std::string& source, const std::optional<std::string>& failure) {
  auto& last = lastFailures_[source];
  const auto previous = std::exchange(last, failure);
  if (!failure || failure == previous) return;
  auto* layer = mountedLayer();
  if (!layer) return;
  show({"async_snackbar", *failure, std::nullopt, std::chrono::seconds(4), true});
}

// Every notice of the hub enters here. With `replace` it clears the queue and takes the place of
// the snack bar on screen; without it, it goes up at once if the layer is free and is queued if
// not. The id plays no part in that choice.
void SyncNoticeHub::show(Notice notice, std::function<void()> action) {
  auto* layer = mountedLayer();
  if (!layer) return;
  diagnostics::logUserVisible(notice.id, notice.text);
  if (!notice.replace && layer->snackBarShown()) {
    // Added after the one on screen: shown once that one has gone.
    const bool waiting = !queued_.empty();
    queued_.emplace_back(std::move(notice), std::move(action));
    // Starts the timer for the first entry of an empty queue; later entries are served by the
    // timer that is already running.
    if (!waiting) showQueued();
    return;
  }
  if (notice.replace) queued_.clear();
  // A queued notice is added to `shown_` by `showQueued` when its turn comes, so this list holds
  // what reached the layer, in that order.
  shown_.push_back(notice);
  layer->showSnackBar({notice.text, notice.duration, notice.actionLabel, std::move(action)});
}

// Works through the queue on a main loop timer. The timer ends when the hub is gone, the layer is
// no longer mounted, the queue is empty or the tries are used up; except in the first case it
// leaves an empty queue behind.
void SyncNoticeHub::showQueued() {
  // Looks again every quarter second, for at most a minute, while the layer is shown.
  auto alive = std::weak_ptr<int>(alive_);
  auto tries = std::make_shared<int>(0);
  Glib::signal_timeout().connect(
      [this, alive, tries] {
        if (alive.expired()) return false;
        auto* layer = mountedLayer();
        // 240 tries at 250 ms make 60 seconds. The count belongs to the timer and not to one
        // notice, so all entries it serves share that minute, and what is left after it is
        // discarded.
        if (!layer || queued_.empty() || ++*tries > 240) {
          queued_.clear();
          return false;
        }
        if (layer->snackBarShown()) return true;
        // One notice is taken per tick and removed before it is shown. The timer goes on only
        // while others wait, and these wait for this snack bar to go in turn.
        auto [notice, action] = std::move(queued_.front());
        queued_.erase(queued_.begin());
        shown_.push_back(notice);
        layer->showSnackBar({notice.text, notice.duration, notice.actionLabel, std::move(action)});
        return !queued_.empty();
      },
      250);
}

BacklogBanner::BacklogBanner(core::Container& services) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10), services_(services) {
  set_name("backlogBanner");
  // A `show_all` on the window skips this widget, so `render` alone decides whether the banner is
  // visible.
  set_no_show_all(true);
  set_border_width(8);
  const auto catalog = widgets::catalogOf(*this);
  icon_.set_valign(Gtk::ALIGN_CENTER);
  message_.set_xalign(0);
  message_.set_line_wrap(true);
  // GTK applies the line limit only to a label that both wraps and ellipsizes, so these three
  // settings belong together.
  message_.set_lines(2);
  message_.set_ellipsize(Pango::ELLIPSIZE_END);
  message_.set_max_width_chars(200);  // takes the row's width before it wraps
  pack_start(icon_, Gtk::PACK_SHRINK);
  pack_start(message_, Gtk::PACK_EXPAND_WIDGET);
  const std::string syncNow = noticeString(l10n::CommonMessages(*catalog).syncNowAction());
  sync_.set_label(syncNow);
  sync_.set_relief(Gtk::RELIEF_NONE);
  sync_.set_valign(Gtk::ALIGN_CENTER);
  widgets::setAccessible(sync_, syncNow);
  sync_.signal_clicked().connect([] {
    if (!requestManualSync()) diagnostics::logToChannel("sync", "sync now: no scheduler to ask");
  });
  const std::string dismiss = noticeString(l10n::NoticesMessages(*catalog).noticeDismiss());
  dismiss_.set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
  dismiss_.set_relief(Gtk::RELIEF_NONE);
  dismiss_.set_valign(Gtk::ALIGN_CENTER);
  dismiss_.set_tooltip_text(dismiss);
  widgets::setAccessible(dismiss_, dismiss);
  // Stores the count of the last `render`, the one the user saw. The watch on this value then
  // renders again, which is what hides the banner.
  dismiss_.signal_clicked().connect([this] {
    services_.get<BacklogBannerDismissedAt>().set(pending_);
  });
  // Widgets packed from the end are placed inwards, so the dismiss button is the outermost and the
  // sync button sits beside it.
  pack_end(dismiss_, Gtk::PACK_SHRINK);
  pack_end(sync_, Gtk::PACK_SHRINK);
  // Because of `set_no_show_all` no `show_all` reaches these children, so each is shown here once;
  // after that, showing or hiding the box is enough.
  for (auto* child : std::vector<Gtk::Widget*>{&icon_, &message_, &sync_, &dismiss_}) child->show();

  auto& c = services_;
  if (c.has<cloud::SyncEngineState>())
    watches_ += c.get<cloud::SyncEngineState>().state.watch([this](const settings::SyncState&) { render(); });
  watches_ += c.get<BacklogBannerDismissedAt>().watch([this](const auto&) { render(); });
  watches_ += currentUserProvider().watch([this](const auto&) { render(); });
  auto& database = c.get<database::LibraryDatabase>();
  using State = database::LibraryDatabase::State;
  // A database that is closing or closed gets no new query. `pendingQuery_` then stays null and
  // `render` works with a count of 0.
  if (database.state() != State::closing && database.state() != State::closed) {
    pendingQuery_ = outboxOwnersLedgerQuery(database);
    watches_ += pendingQuery_->notifier().watch([this](const auto&) { render(); });
  }
  render();
}

BacklogBanner::~BacklogBanner() = default;

// Works everything out again from the current state and keeps nothing from the last run but the
// widgets, so any watch may call it in any order and as often as it likes.
void BacklogBanner::render() {
  auto& c = services_;
  const auto sync = cloud::currentSyncState(c);
  const bool signedIn = currentUserProvider().state().has_value();
  const bool manual = sync.interval == settings::SyncInterval::off || sync.interval == settings::SyncInterval::offNeverAsk;
  const auto counted = pendingQuery_ ? pendingQuery_->current() : nullptr;
  pending_ = counted ? *counted : 0;
  auto& dismissed = c.get<BacklogBannerDismissedAt>();
  // Once the backlog is empty, the dismissal is forgotten: dismissed at 10, then all synced, the
  // next 10 changes bring the banner back. Setting the value right here would run `render` again
  // from inside itself through the watch, so it is left to an idle call.
  if (pending_ == 0 && dismissed.state()) {
    // After this turn, while the banner still exists (it is hidden then, so no frame of its own).
    Glib::signal_idle().connect_once([alive = std::weak_ptr<int>(alive_), held = &dismissed] {
      if (!alive.expired()) held->set(std::nullopt);
    });
  }
  const auto lastSuccess = sync.lastSuccess ? parseIsoMicros(*sync.lastSuccess) : std::nullopt;
  const auto now = utcNowMicros();
  // The level rules are asked only for a signed-in user with manual sync; otherwise the banner is
  // hidden whatever the count.
  level_ = signedIn && manual ? backlogBannerLevel(dismissed.state(), lastSuccess, now, pending_, sync.loaded, true)
                              : BacklogBannerLevel::hidden;
  if (level_ == BacklogBannerLevel::hidden) {
    hide();
    return;
  }
  const auto catalog = widgets::catalogOf(*this);
  const std::string text = level_ == BacklogBannerLevel::stale
                               ? l10n::FontsStylesMessages(*catalog).syncOverdueUnsyncedChanges(pending_)
                               : l10n::SyncScheduleMessages(*catalog).pendingChangesStayLocal(pending_);
  // The text is put into markup, so a "&" or "<" in a translation has to be escaped or Pango would
  // reject the string. The accessible name below takes the plain text.
  message_.set_markup("<span weight=\"600\">" + Glib::Markup::escape_text(text) + "</span>");
  widgets::setAccessible(message_, text, ATK_ROLE_LABEL);
  icon_.set_from_icon_name(level_ == BacklogBannerLevel::strong ? "dialog-warning-symbolic" : "network-offline-symbolic",
                           Gtk::ICON_SIZE_BUTTON);
  auto style = get_style_context();
  // The strong level in the error colours, the others on the neutral banner surface.
  style->remove_class("qzv-banner");
  style->remove_class("qzv-notice-strip");
  style->remove_class("critical");
  if (level_ == BacklogBannerLevel::strong) {
    style->add_class("qzv-notice-strip");
    style->add_class("critical");
  } else {
    style->add_class("qzv-banner");
  }
  sync_.set_sensitive(!sync.syncing);
  show();
}

}  // namespace qzv::cloud::ui
