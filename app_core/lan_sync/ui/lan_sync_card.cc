// The Wi-Fi sync section of the synchronisation tab.
#include "lan_sync/ui/lan_sync_card.h"

#include <algorithm>

#include "core/task.h"
#include "diagnostics/log.h"
#include "l10n/messages/account_modes.h"
#include "l10n/messages/common.h"
#include "l10n/messages/diagrams_notes.h"
#include "l10n/messages/print_share.h"
#include "l10n/messages/setlist_panel.h"
#include "l10n/messages/wifi_audio.h"
#include "l10n/messages/wifi_logging.h"
#include "lan_sync/ui/lan_divergence_dialog.h"
#include "song_view/sheet_viewer/sheet_rules.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/dialog_heading.h"

namespace qzv::lan_sync::ui {

namespace {

// Draws the Wi-Fi sync section from the state LanSync holds and sends the user's actions back to
// it. The constructor lays out all widgets once, connects the controls, then ties every watched
// state to one `render`. That sets the switches, hides the body while sync is off, and otherwise
// lets separate steps draw server, peers, run and stored files. Actions start tasks through
// `lifetime_`, and their effect comes back through the watches. The free functions above the card
// turn a client state into the job and the text its result line shows.
void wrap(Gtk::Label& label) {
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
}

void muted(Gtk::Label& label) {
  wrap(label);
  label.get_style_context()->add_class("qzv-muted");
}

// Styles and packs only; the caller sets the texts. The text column takes the spare width, which
// keeps the switch at the end of the row at its natural size.
void titled(Gtk::Box& row, Gtk::Box& texts, Gtk::Label& title, Gtk::Label& hint, Gtk::Switch& toggle) {
  wrap(title);
  muted(hint);
  texts.pack_start(title, false, false);
  texts.pack_start(hint, false, false);
  row.pack_start(texts, true, true);
  toggle.set_valign(Gtk::ALIGN_CENTER);
  row.pack_start(toggle, false, false);
}

// Gives all digits the same width, so a changing number does not shift its neighbours.
// `set_attributes` replaces the label's whole attribute list, so attributes set that way earlier
// are lost.
void tabular(Gtk::Label& label) {
  auto attributes = Pango::AttrList();
  auto features = Pango::Attribute::create_attr_font_features("tnum");
  attributes.insert(features);
  label.set_attributes(attributes);
}

}  // namespace

namespace {

// Picks one message, and the order of the tests is the priority. With nothing copied, open
// divergences hide storage failures, and these hide transport failures: 0 copied, 2 divergences
// and 1 storage failure gives only the divergence count. Once a file was copied the progress text
// wins, with failures in the total: 3 copied and 1 failed reads as 3 of 4.
std::string runCounts(const l10n::AppLocalizations& catalog, const LanSyncResult& r, std::size_t divergences) {
  const l10n::DiagramsNotesMessages notes(catalog);
  if (r.copied == 0 && divergences > 0) return l10n::WifiLoggingMessages(catalog).divergedFilesCount(static_cast<std::int64_t>(divergences));
  if (r.copied == 0 && r.storageFailures > 0) return notes.wifiSyncCouldNotSave(r.storageFailures);
  if (r.copied == 0 && r.transportFailures > 0) return notes.wifiSyncLostConnection(r.transportFailures);
  if (r.copied == 0) return std::string(l10n::SetlistPanelMessages(catalog).upToDate());
  return notes.wifiSyncFileProgress(r.copied, r.copied + r.failures, formatMiB(r.bytesCopied), formatMiB(r.bytesWanted));
}

}  // namespace

std::string lanSyncRunSummary(const l10n::AppLocalizations& catalog, const LanSyncResult& r, std::size_t divergences) {
  if (r.unwritable.empty()) return runCounts(catalog, r, divergences);
  // Each file that can never be written where it belongs, named with its reason (the counts only
  // when something else happened too).
  const bool more = r.copied > 0 || r.failures > static_cast<int>(r.unwritable.size()) || divergences > 0;
  // The comparison takes the unwritable files as part of `failures`. With 2 failures, both
  // unwritable, and nothing copied or divergent, the names stand alone; with 3 failures one has
  // another cause, and the counts come first.
  std::string out = more ? runCounts(catalog, r, divergences) : std::string();
  for (const LanUnwritableFile& file : r.unwritable) {
    // Separates entries without a leading line break when the counts were left out.
    if (!out.empty()) out += "\n";
    out += l10n::DiagramsNotesMessages(catalog).wifiSyncFileNotSaved(file.filename, file.reason);
  }
  return out;
}

// Translates the client state without touching a widget. A phase other than running or done gives
// the default job. A done state without a result gives a done job with neither failure nor
// summary.
core::WifiSyncJob lanSyncJob(const l10n::AppLocalizations& catalog, const LanSyncClientState& state, std::size_t divergences) {
  core::WifiSyncJob job;
  if (state.phase == SyncPhase::running) {
    job.state = core::WifiSyncJob::State::running;
    // A run that has not reported progress yet yields a running job without a current item, which
    // `setState` relies on to show its preparing text.
    if (state.progress) {
      job.currentItem = state.progress->currentItem;
      job.filesDone = state.progress->filesDone;
      job.filesTotal = state.progress->filesTotal;
    }
  } else if (state.phase == SyncPhase::done) {
    job.state = core::WifiSyncJob::State::done;
    // An error outranks the counts: a run that ended with one shows only the failure message, even
    // if files were copied before.
    if (state.result && state.result->error) {
      job.failure = song_view::lanSyncFailureMessage(catalog, state.result->error);
    } else if (state.result) {
      job.summary = lanSyncRunSummary(catalog, *state.result, divergences);
    }
  }
  return job;
}

LanSyncResultLine::LanSyncResultLine() { setRunningLines(2); }

// Fills the gap at the start of a run, before a file is named, with the preparing text. The
// divergence count is passed in because the client state does not carry it.
void LanSyncResultLine::setState(const LanSyncClientState& state, std::size_t divergences) {
  const auto catalog = widgets::catalogOf(*this);
  core::WifiSyncJob job = lanSyncJob(*catalog, state, divergences);
  if (job.state == core::WifiSyncJob::State::running && !job.currentItem) {
    job.currentItem = std::string(l10n::WifiAudioMessages(*catalog).preparingProgress());
  }
  set(job);
}

// The order of packing is the order on screen. Everything but the header goes into `body_`, so
// hiding that one box leaves just the main switch. Handlers and watches are connected after the
// layout, and the closing `render` sets the first visible state.
LanSyncCard::LanSyncCard(LanSync& lanSync) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10), lan_(lanSync), divergence_(lanSync) {
  set_name("lan-sync-card");
  get_style_context()->add_class("qzv-card");
  set_margin_top(12);
  set_margin_bottom(12);
  const auto catalog = widgets::catalogOf(*this);
  const l10n::WifiLoggingMessages wifi(*catalog);

  widgets::setBoldText(title_, std::string(wifi.wifiSyncTitle()));
  hint_.set_text(std::string(wifi.wifiSyncOfferLinkedAudioHint()));
  titled(header_, headerTexts_, title_, hint_, enabled_);
  widgets::setAccessible(enabled_, std::string(wifi.wifiSyncTitle()), ATK_ROLE_TOGGLE_BUTTON);
  pack_start(header_, false, false);

  automaticTitle_.set_text(std::string(wifi.wifiSyncAutomatically()));
  automaticHint_.set_text(std::string(wifi.wifiSyncAutomaticallyHint()));
  titled(automaticRow_, automaticTexts_, automaticTitle_, automaticHint_, automatic_);
  widgets::setAccessible(automatic_, std::string(wifi.wifiSyncAutomatically()), ATK_ROLE_TOGGLE_BUTTON);
  body_.pack_start(automaticRow_, false, false);
  askTitle_.set_text(std::string(wifi.wifiSyncAskWhenFilesWaiting()));
  askHint_.set_text(std::string(wifi.wifiSyncAskWhenFilesWaitingHint()));
  titled(askRow_, askTexts_, askTitle_, askHint_, ask_);
  widgets::setAccessible(ask_, std::string(wifi.wifiSyncAskWhenFilesWaiting()), ATK_ROLE_TOGGLE_BUTTON);
  body_.pack_start(askRow_, false, false);

  // The banner watches the divergences by itself and ignores `show_all`, so the card never has to
  // show or hide it.
  body_.pack_start(divergence_, false, false);

  wrap(serverText_);
  tabular(port_);
  server_.pack_start(serverIcon_, false, false);
  server_.pack_start(serverSpinner_, false, false);
  server_.pack_start(serverText_, true, true);
  server_.pack_start(port_, false, false);
  body_.pack_start(server_, false, false);

  pausedIcon_.set_from_icon_name("media-playback-pause-symbolic", Gtk::ICON_SIZE_BUTTON);
  wrap(pausedText_);
  paused_.pack_start(pausedIcon_, false, false);
  paused_.pack_start(pausedText_, true, true);
  body_.pack_start(paused_, false, false);
  body_.pack_start(peerList_, false, false);

  // GTK leaves button images out by default when there is a label; without this the icon set in
  // `renderRun` may not appear.
  sync_.set_always_show_image(true);
  sync_.set_valign(Gtk::ALIGN_START);
  runRow_.pack_start(sync_, false, false);
  runRow_.pack_start(result_, true, true);
  body_.pack_start(runRow_, false, false);
  body_.pack_start(progress_, false, false);
  muted(progressText_);
  tabular(progressText_);
  body_.pack_start(progressText_, false, false);
  body_.pack_start(divider_, false, false);
  wrap(filesText_);
  clear_.set_relief(Gtk::RELIEF_NONE);
  clear_.set_valign(Gtk::ALIGN_CENTER);
  filesRow_.pack_start(filesText_, true, true);
  filesRow_.pack_start(clear_, false, false);
  body_.pack_start(filesRow_, false, false);
  pack_start(body_, false, false);

  // The body is shown by `render`, which then hides what the state leaves out.
  body_.set_no_show_all(true);

  // The active property also changes when `render` sets the switch, so the handler needs to tell
  // the two apart. `rendering_` drops those changes, and the comparison drops a change that
  // already agrees with the stored state.
  enabled_.property_active().signal_changed().connect([this] {
    if (rendering_ || enabled_.get_active() == lan_.lanSyncEnabledProvider.state()) return;
    lifetime_.spawn(lan_.setLanAudioSyncEnabled(enabled_.get_active()), "wifi sync switch", "lan_sync");
  });
  // Together with the switch below this maps two switches to three modes. Off means ask here, not
  // never: from always, turning this off gives ask, and turning the second one off then gives
  // never. Going from never to always and back ends at ask, as the earlier choice is not kept.
  automatic_.property_active().signal_changed().connect([this] {
    if (rendering_) return;
    lifetime_.spawn(lan_.setLanSyncAutoMode(automatic_.get_active() ? LanSyncAutoMode::always : LanSyncAutoMode::ask),
                    "wifi sync mode", "lan_sync");
  });
  ask_.property_active().signal_changed().connect([this] {
    if (rendering_) return;
    lifetime_.spawn(lan_.setLanSyncAutoMode(ask_.get_active() ? LanSyncAutoMode::ask : LanSyncAutoMode::never),
                    "wifi sync mode", "lan_sync");
  });
  sync_.signal_clicked().connect([this] { lifetime_.spawn(lan_.syncNow(), "wifi sync now", "lan_sync"); });
  clear_.signal_clicked().connect([this] { confirmClearLanSyncedFiles(); });

  // Each watched state gets a copy of the same callback and redraws the whole card. A new state
  // read by one of the render steps needs its own watch here, or the card shows it late.
  const auto again = [this](const auto&) { render(); };
  watches_.push_back(lan_.lanSyncEnabledProvider.watch(again));
  watches_.push_back(lan_.lanSyncAutoModeProvider.watch(again));
  watches_.push_back(lan_.lanSyncActiveProvider.watch(again));
  watches_.push_back(lan_.lanSyncedFileStoreProvider.watch(again));
  watches_.push_back(lan_.lanSyncServerProvider.watch(again));
  watches_.push_back(lan_.lanPeersProvider.watch(again));
  watches_.push_back(lan_.lanSyncClient.watch(again));
  watches_.push_back(lan_.syncedFilesSummary.watch(again));
  watches_.push_back(lan_.lanBlobDivergences.watch(again));
  watches_.push_back(lan_.peerSearch().watch(again));
  // Shows the header and passes `body_` by, which `render` then shows or keeps hidden.
  show_all_children();
  render();
}

LanSyncCard::~LanSyncCard() = default;

void LanSyncCard::render() {
  // `set_active` emits the change signal at once, inside this call. Without the guard, a mode that
  // went from always to never elsewhere would switch `automatic_` off, and its handler would store
  // ask over it. The flag must therefore enclose all three calls.
  rendering_ = true;
  const auto& mode = lan_.lanSyncAutoModeProvider.state();
  enabled_.set_active(lan_.lanSyncEnabledProvider.state());
  automatic_.set_active(mode == LanSyncAutoMode::always);
  // A mode not chosen yet counts as ask: this switch is on, and the automatic one is off because
  // an empty optional equals no value.
  ask_.set_active(!mode || *mode == LanSyncAutoMode::ask);
  rendering_ = false;
  body_.set_visible(lan_.lanSyncEnabledProvider.state());
  // While sync is off the hidden body keeps its old content; it is redrawn in full on the next
  // `render` with sync on.
  if (!lan_.lanSyncEnabledProvider.state()) return;
  // Shows every child that allows it, so it has to come before the steps below: each of them hides
  // what its state leaves out. A widget that should be hidden at times must be hidden again on
  // every run.
  body_.show_all_children();
  serverSpinner_.set_visible(false);
  askRow_.set_visible(mode != LanSyncAutoMode::always);
  renderServer();
  renderPeers();
  renderRun();
  renderStore();
}

// Shows one of four server states. A failed file store is treated like a failed server and tested
// first, so the error shows even while the server reports running.
void LanSyncCard::renderServer() {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::DiagramsNotesMessages notes(*catalog);
  // The reason is read from the file store alone; when just the server failed, the text is the
  // general one unless the store reports an occupied root.
  const auto problemText = [&] {
    const auto& s = lan_.lanSyncedFileStoreProvider.state();
    return std::string(s.problem == LanSyncStorageProblem::rootOccupied ? notes.syncedAudioFolderBlocked() : notes.wifiSyncUnavailable());
  };
  // Returns the row to a plain baseline, so each branch sets only what differs and no spinner,
  // port or error colour survives from the previous state.
  serverSpinner_.set_visible(false);
  serverSpinner_.stop();
  port_.set_visible(false);
  serverIcon_.set_visible(true);
  serverText_.get_style_context()->remove_class("error");
  const auto& server = lan_.lanSyncServerProvider.state();
  if (lan_.lanSyncedFileStoreProvider.state().phase == LanStoreStatus::Phase::failed || server.phase == LanServerStatus::Phase::failed) {
    serverIcon_.set_from_icon_name("dialog-error-symbolic", Gtk::ICON_SIZE_BUTTON);
    serverText_.set_text(problemText());
    serverText_.get_style_context()->add_class("error");
  } else if (server.phase == LanServerStatus::Phase::starting) {
    serverIcon_.set_visible(false);
    serverSpinner_.set_visible(true);
    serverSpinner_.start();
    serverText_.set_text(std::string(notes.wifiSyncStartingServer()));
  } else if (server.phase == LanServerStatus::Phase::running) {
    serverIcon_.set_from_icon_name("network-wireless-symbolic", Gtk::ICON_SIZE_BUTTON);
    serverText_.set_text(std::string(notes.wifiSyncBroadcasting()));
    port_.set_text("port " + std::to_string(server.port));
    port_.set_visible(true);
  } else {
    serverIcon_.set_from_icon_name("network-offline-symbolic", Gtk::ICON_SIZE_BUTTON);
    serverText_.set_text(std::string(notes.wifiSyncIdle()));
  }
  // Comes last because the accessible name is taken from the text the chosen branch set.
  widgets::setAccessible(serverText_, serverText_.get_text().raw(), ATK_ROLE_LABEL);
}

// A failed store replaces the device list with the paused notice. Otherwise known peers get a row
// each, and the search phase matters only while there are none.
void LanSyncCard::renderPeers() {
  const auto catalog = widgets::catalogOf(*this);
  const bool storeFailed = lan_.lanSyncedFileStoreProvider.state().phase == LanStoreStatus::Phase::failed;
  paused_.set_visible(storeFailed);
  if (storeFailed) pausedText_.set_text(std::string(l10n::DiagramsNotesMessages(*catalog).wifiSyncPausedForAudioFolder()));
  // Done before the early return, so that peers from before a store failure do not linger in the
  // hidden list.
  widgets::deleteChildren(peerList_);
  peerList_.set_visible(!storeFailed);
  if (storeFailed) return;
  const auto& peers = lan_.lanPeersProvider.state();
  // Builds one line of the list. `iconName` is read only without a spinner, so the searching row
  // may pass null. An empty address leaves out the second label and the comma in the accessible
  // name.
  const auto row = [this](const char* iconName, const std::string& text, const std::string& address, bool spinner) {
    auto* box = new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8);
    if (spinner) {
      auto* spin = Gtk::make_managed<Gtk::Spinner>();
      spin->start();
      box->pack_start(*spin, false, false);
    } else {
      auto* icon = Gtk::make_managed<Gtk::Image>();
      icon->set_from_icon_name(iconName, Gtk::ICON_SIZE_BUTTON);
      box->pack_start(*icon, false, false);
    }
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    wrap(*label);
    box->pack_start(*label, true, true);
    if (!address.empty()) {
      auto* where = Gtk::make_managed<Gtk::Label>(address);
      tabular(*where);
      where->get_style_context()->add_class("qzv-muted");
      box->pack_start(*where, false, false);
    }
    widgets::setAccessible(*box, address.empty() ? text : text + ", " + address, ATK_ROLE_LIST_ITEM);
    peerList_.pack_start(*box, false, false);
    // Needed for each row, as the body's children were shown before these existed.
    box->show_all();
  };
  if (!peers.empty()) {
    for (const auto& peer : peers) {
      row("computer-symbolic", lanPeerDisplayName(peer.name), peer.host + ":" + std::to_string(peer.port), false);
    }
    return;
  }
  const l10n::WifiAudioMessages wifi(*catalog);
  // Reached only with an empty peer list, so `found` is shown as still searching until a peer is
  // actually listed. There is no default case, which lets the compiler warn about a phase added
  // later.
  switch (lan_.peerSearch().state()) {
    case LanSyncPeerSearchPhase::noPeerYet:
      row("network-wireless-no-route-symbolic", std::string(wifi.wifiSyncNoDeviceAnswered()), {}, false);
      break;
    case LanSyncPeerSearchPhase::outdatedPeerOnly:
      row("software-update-available-symbolic", std::string(wifi.wifiSyncVersionMismatch()), {}, false);
      break;
    case LanSyncPeerSearchPhase::searching:
    case LanSyncPeerSearchPhase::found:
      row(nullptr, std::string(wifi.searchingPairedDesktop()), {}, true);
      break;
  }
}

void LanSyncCard::renderRun() {
  const auto catalog = widgets::catalogOf(*this);
  const auto& state = lan_.lanSyncClient.state();
  const bool running = state.phase == SyncPhase::running;
  const bool storeFailed = lan_.lanSyncedFileStoreProvider.state().phase == LanStoreStatus::Phase::failed;
  const std::string label(running ? l10n::AccountModesMessages(*catalog).syncingStatus()
                                  : l10n::PrintShareMessages(*catalog).syncOverWifiNow());
  sync_.set_label(label);
  sync_.set_image_from_icon_name(running ? "emblem-synchronizing-symbolic" : "folder-download-symbolic", Gtk::ICON_SIZE_BUTTON);
  // One run at a time, and none without a working store to write to.
  sync_.set_sensitive(!storeFailed && !running);
  widgets::setAccessible(sync_, label, ATK_ROLE_PUSH_BUTTON);
  const l10n::DiagramsNotesMessages notes(*catalog);
  // Passes the divergences open now, not those at the end of the run. After a run that copied
  // nothing and left 2, settling one changes the line to a count of 1, and settling the other lets
  // the next message in `runCounts` through.
  result_.setState(state, lan_.lanBlobDivergences.state().size());
  result_.set_visible(!storeFailed);
  // A running state without progress shows neither bar nor numbers; the result line covers that
  // time.
  const bool showProgress = running && state.progress.has_value();
  progress_.set_visible(showProgress);
  progressText_.set_visible(showProgress);
  if (showProgress) {
    const auto& p = *state.progress;
    // The first test avoids a division by zero while the total is unknown or empty. 30 of 120
    // bytes gives 0.25, and 130 of 120 is held at 1.0, since the bar takes fractions from 0 to 1.
    progress_.set_fraction(p.bytesTotal < 1 ? 0.0 : std::clamp(static_cast<double>(p.bytesDone) / static_cast<double>(p.bytesTotal), 0.0, 1.0));
    progressText_.set_text(notes.wifiSyncFileProgress(p.filesDone, p.filesTotal, formatMiB(p.bytesDone), formatMiB(p.bytesTotal)));
    widgets::setAccessible(progress_, progressText_.get_text().raw(), ATK_ROLE_PROGRESS_BAR);
  }
}

// The failed and closed phases come first, because the usage numbers are shown only outside them.
// Deleting needs more: a ready store and at least one entry.
void LanSyncCard::renderStore() {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::DiagramsNotesMessages notes(*catalog);
  const auto& store = lan_.lanSyncedFileStoreProvider.state();
  const auto& usage = lan_.syncedFilesSummary.state();
  if (store.phase == LanStoreStatus::Phase::failed) {
    filesText_.set_text(std::string(store.problem == LanSyncStorageProblem::rootOccupied ? notes.syncedAudioFolderBlocked()
                                                                                         : notes.wifiSyncUnavailable()));
  } else if (store.phase == LanStoreStatus::Phase::closed) {
    filesText_.set_text(std::string(notes.countingSyncedAudio()));
  } else {
    filesText_.set_text(notes.syncedAudioSummary(usage.entryCount, formatMiB(usage.bytes)));
  }
  const std::string label(notes.deleteSyncedAudioTitle());
  // Reuses the dialog's title as the button label without its closing question marks. For
  // "Delete?" the last other character is at index 5, so 6 characters remain. A text of nothing
  // but question marks gives npos, which plus one wraps to 0 and leaves an empty label.
  clear_.set_label(label.substr(0, label.find_last_not_of("?") + 1));
  clear_.set_sensitive(store.phase == LanStoreStatus::Phase::ready && usage.entryCount > 0);
  widgets::setAccessible(clear_, clear_.get_label(), ATK_ROLE_PUSH_BUTTON);
}

void LanSyncCard::confirmClearLanSyncedFiles() {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::DiagramsNotesMessages notes(*catalog);
  widgets::ConfirmDialogOptions options;
  options.title = std::string(notes.deleteSyncedAudioTitle());
  options.message = std::string(notes.deleteSyncedAudioBody());
  options.confirmLabel = std::string(l10n::CommonMessages(*catalog).deleteAction());
  options.destructive = true;
  // The lambda captures nothing on purpose: it is a temporary that is gone after this statement,
  // while its coroutine waits for the answer. Parameters are copied into the coroutine's frame and
  // last as long as it does. `self` is used after the wait, so the task is started through the
  // card's own `lifetime_`.
  lifetime_.spawn(
      [](LanSyncCard* self, widgets::ConfirmDialogOptions options) -> core::Task<void> {
        // Any answer but a confirmation ends the task with nothing deleted.
        if (!co_await widgets::showConfirmDialog(*self, std::move(options))) co_return;
        try {
          self->lan_.clearSyncedAudio();
        } catch (...) {
          // A failure goes to the log only. The card's text follows the watched store and summary
          // states, so it is not changed here in either case.
          diagnostics::logWarning("lan_sync", "synced audio not deleted", std::current_exception());
        }
      }(this, std::move(options)),
      "clear synced audio", "lan_sync");
}

}  // namespace qzv::lan_sync::ui
