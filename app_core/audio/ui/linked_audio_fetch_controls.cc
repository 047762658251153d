// The linked-audio pane's link section and nearby-device button.
#include "audio/ui/linked_audio_fetch_controls.h"

#include <glibmm/markup.h>
#include <glib.h>

#include <algorithm>

#include "audio/ui/audio_import_section.h"
#include "audio/ui/ui_texts.h"
#include "chordpro/text_util.h"
#include "l10n/messages/account_modes.h"
#include "l10n/messages/common.h"
#include "l10n/messages/feature_audio.h"
#include "l10n/messages/print_share.h"
#include "l10n/messages/wifi_audio.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialogs.h"

namespace qzv::audio::ui {

namespace {

void wrappedLine(Gtk::Label& label) {
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
}

}  // namespace

LinkedAudioFetchControls::LinkedAudioFetchControls(AudioImportController& imports, RecentAudioUrlsController& recent,
                                                   core::WifiFileSync& wifi, Actions actions)
    : imports_(imports), recent_(recent), wifi_(wifi), actions_(std::move(actions)) {
  // The widgets are built before the watches are added, because the handlers change them. Each
  // handler's work is then done once by hand, so the first view matches the current state without
  // waiting for a change.
  buildLinkSection();
  buildNearbyDevice();
  watches_.push_back(imports_.watch([this](const AudioImportState& s) { onImportState(s); }));
  watches_.push_back(recent_.watch([this](const std::vector<std::string>& links) { rebuildRecent(links); }));
  watches_.push_back(wifi_.changed.watch([this](int) { refreshNearby(); }));
  rebuildRecent(recent_.state());
  onImportState(imports_.state());
  // The link area, closed at first, is marked no-show-all and therefore stays hidden here.
  linkSection_.show_all_children();
  refreshNearby();
}

// Spawned runs hold their own share of this flag and test it after each wait, before they use the
// raw pointer to these controls.
LinkedAudioFetchControls::~LinkedAudioFetchControls() { *alive_ = false; }

// Builds the link row and the area that opens under it. Parts marked no-show-all depend on state:
// setLinkAreaOpen shows the area, rebuildRecent the heading, and onImportState the progress, the
// error row and the browser button.
void LinkedAudioFetchControls::buildLinkSection() {
  l10n::FeatureAudioMessages audio{audioCatalog()};
  linkIcon_.set_from_icon_name("insert-link-symbolic", Gtk::ICON_SIZE_BUTTON);
  linkLabel_.set_text(std::string(audio.audioFromPublicLink()));
  linkLabel_.set_xalign(0);
  linkToggle_.set_label(std::string(audio.pasteAudioLink()));
  linkToggle_.signal_clicked().connect([this] { setLinkAreaOpen(!linkAreaOpen_); });
  linkRow_.pack_start(linkIcon_, false, false);
  linkRow_.pack_start(linkLabel_, true, true);
  linkRow_.pack_start(linkToggle_, false, false);
  linkSection_.pack_start(linkRow_, false, false);

  field_.set_placeholder_text(std::string(audio.audioLinkFieldHint()));
  widgets::setAccessible(field_, std::string(audio.audioLinkFieldHint()));
  field_.set_input_purpose(Gtk::INPUT_PURPOSE_URL);
  // Enter in the field and the download button both go through submit(), so the same checks hold
  // for both.
  field_.signal_activate().connect([this] { submit(); });
  linkArea_.pack_start(field_, false, false);
  // The catalog text is placed inside markup, so it must be escaped; a bare ampersand would make
  // the markup invalid.
  recentHeading_.set_markup("<small>" + Glib::Markup::escape_text(std::string(audio.recentAudioLinks())) + "</small>");
  recentHeading_.set_xalign(0);
  recentHeading_.set_no_show_all(true);
  linkArea_.pack_start(recentHeading_, false, false);
  linkArea_.pack_start(recentRows_, false, false);
  progressText_.set_text(std::string(l10n::WifiAudioMessages(audioCatalog()).downloadingProgress()));
  progressText_.set_xalign(0);
  progressBox_.pack_start(downloadProgress_, false, false);
  progressBox_.pack_start(progressText_, false, false);
  progressBox_.set_no_show_all(true);
  linkArea_.pack_start(progressBox_, false, false);
  download_.set_label(std::string(audio.downloadAudioLink()));
  download_.set_halign(Gtk::ALIGN_END);
  download_.signal_clicked().connect([this] { submit(); });
  linkArea_.pack_start(download_, false, false);
  errorIcon_.set_from_icon_name("dialog-error-symbolic", Gtk::ICON_SIZE_BUTTON);
  wrappedLine(error_);
  error_.get_style_context()->add_class("error");
  openInBrowser_.set_label(std::string(audio.openInBrowser()));
  openInBrowser_.set_no_show_all(true);
  openInBrowser_.set_valign(Gtk::ALIGN_START);
  openInBrowser_.signal_clicked().connect([this] {
    // Opens what the field holds now, which may have been edited since the failure. The check
    // accepts absolute URIs only, so empty text or text without a scheme does nothing.
    const std::string text = chordpro::trim(field_.get_text().raw());
    if (text.empty() || !g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr)) return;
    core::spawn(widgets::openExternalUrl(text), "open audio link in browser", "media");
  });
  errorRow_.pack_start(errorIcon_, false, false);
  errorRow_.pack_start(error_, true, true);
  errorRow_.pack_start(openInBrowser_, false, false);
  errorRow_.set_no_show_all(true);
  linkArea_.pack_start(errorRow_, false, false);
  linkArea_.set_no_show_all(true);
  linkSection_.pack_start(linkArea_, false, false);
}

// Builds the button and the panel below it with search row, progress bar and run status. The outer
// box is marked no-show-all, so all of this stays hidden until refreshNearby() shows it.
void LinkedAudioFetchControls::buildNearbyDevice() {
  // Without this, GTK settings may hide the image of a button that also has a label.
  nearbyButton_.set_always_show_image(true);
  nearbyButton_.set_halign(Gtk::ALIGN_START);
  nearbyButton_.get_style_context()->add_class("suggested-action");
  nearbyButton_.signal_clicked().connect([this] { pressNearby(); });
  nearby_.pack_start(nearbyButton_, false, false);
  searchSpinner_.set_size_request(16, 16);
  searchText_.set_text(std::string(l10n::WifiAudioMessages(audioCatalog()).searchingPairedDesktop()));
  wrappedLine(searchText_);
  searchText_.get_style_context()->add_class("qzv-muted");
  searchRow_.pack_start(searchSpinner_, false, false);
  searchRow_.pack_start(searchText_, true, true);
  searchRow_.set_no_show_all(true);
  panel_.pack_start(searchRow_, false, false);
  progress_.set_no_show_all(true);
  panel_.pack_start(progress_, false, false);
  panel_.pack_start(status_, false, false);
  panel_.set_no_show_all(true);
  nearby_.pack_start(panel_, false, false);
  nearby_.set_no_show_all(true);
}

// Once the file is there, the panel closes and the result of the last run goes with it. A flag
// that is still true leaves an open panel alone.
void LinkedAudioFetchControls::setFileMissing(bool missing) {
  fileMissing_ = missing;
  if (!missing) panelShown_ = false;
  refreshNearby();
}

// Derives the whole nearby part from the sync job and the three flags fileMissing_, searching_ and
// panelShown_. Code that changes one of the flags must call this afterwards; calling it more often
// than needed does no harm.
void LinkedAudioFetchControls::refreshNearby() {
  const core::WifiSyncJob job = wifi_.job();
  const bool running = wifi_.syncRunning() || job.state == core::WifiSyncJob::State::running;
  const bool usable = wifi_.syncAvailable() || wifi_.canSwitchOn();
  // A missing file is required in every case. An open panel then keeps the part visible even if
  // syncing is no longer possible, so that the outcome of a run can still be read.
  nearby_.set_visible(fileMissing_ && (usable || running || panelShown_));
  const bool busy = searching_ || running;
  const std::string label(busy ? l10n::AccountModesMessages(audioCatalog()).syncingStatus()
                               : l10n::PrintShareMessages(audioCatalog()).syncOverWifiNow());
  nearbyButton_.set_label(label);
  nearbyButton_.set_image_from_icon_name(busy ? "emblem-synchronizing-symbolic" : "folder-download-symbolic",
                                         Gtk::ICON_SIZE_BUTTON);
  // The image is new on each call and sits inside a box that show_all skips, so it has to be shown
  // by hand.
  nearbyButton_.get_image()->show();
  nearbyButton_.set_sensitive(!busy);
  widgets::setAccessible(nearbyButton_, label, ATK_ROLE_PUSH_BUTTON);
  if (nearby_.get_visible()) nearbyButton_.show();

  panel_.set_visible(panelShown_);
  searchRow_.set_visible(searching_);
  if (searching_) {
    searchRow_.show_all_children();
    searchSpinner_.start();
  } else {
    searchSpinner_.stop();
  }
  // Requiring at least one file also protects the division below from a zero total.
  const bool totals = !searching_ && job.state == core::WifiSyncJob::State::running && job.filesTotal >= 1;
  progress_.set_visible(totals);
  if (totals) {
    // The cast avoids whole-number division: 3 of 12 files gives 0.25, not 0. The clamp keeps the
    // bar full if more files are done than the total says.
    progress_.set_fraction(std::clamp(static_cast<double>(job.filesDone) / job.filesTotal, 0.0, 1.0));
    widgets::setAccessible(progress_, std::to_string(job.filesDone) + " / " + std::to_string(job.filesTotal),
                           ATK_ROLE_PROGRESS_BAR);
  }
  // During a search the status gets a blank job, so the outcome of an earlier run does not linger.
  status_.set(searching_ ? core::WifiSyncJob{} : job);
  status_.set_visible(panelShown_ && !searching_);
}

// With syncing available the run starts at once; otherwise Wi-Fi sync is switched on and a device
// looked for first.
void LinkedAudioFetchControls::pressNearby() {
  if (wifi_.syncAvailable()) {
    syncAudioOverLan();
  } else {
    enableLanAudioSyncFlow();
  }
}

namespace {

// The run and the look at the song's file; every step ends when the controls are gone.
core::Task<void> runAndRecheck(LinkedAudioFetchControls* self, std::shared_ptr<bool> alive, core::WifiFileSync& wifi,
                               std::function<core::Task<void>()> recheck) {
  // The look at the song's file is handed to the sync as a callback, which tests the flag itself
  // because the controls may be gone by the time it runs. The sync object is held by reference and
  // must outlive the run.
  co_await core::syncMissingAudioOverLan(wifi, [alive, recheck]() -> core::Task<void> {
    if (*alive && recheck) co_await recheck();
  });
  if (*alive) self->refreshNearby();
}

}  // namespace

void LinkedAudioFetchControls::enableLanAudioSyncFlow() {
  // Keeps a second search or run from starting while one is under way.
  if (searching_ || wifi_.syncRunning()) return;
  // Set before the refresh, so the button is already disabled and the search row visible when the
  // coroutine starts.
  searching_ = true;
  panelShown_ = true;
  refreshNearby();
  // The lambda captures nothing on purpose: the closure is a temporary, while parameters live in
  // the coroutine's own frame and remain valid after a suspension.
  core::spawn(
      [](LinkedAudioFetchControls* self, std::shared_ptr<bool> alive, core::WifiFileSync& wifi,
         Actions actions) -> core::Task<void> {
        if (wifi.switchOnAndFindPeer) co_await wifi.switchOnAndFindPeer();
        // The controls may have been destroyed during the search; from here on the raw pointer is
        // used, so this test has to come first.
        if (!*alive) co_return;
        // Cleared before the run so that the panel changes from the search row to progress and
        // status. The run follows whatever the search found, as its result is not looked at.
        self->searching_ = false;
        self->refreshNearby();
        co_await runAndRecheck(self, alive, wifi, actions.recheckAudio);
      }(this, alive_, wifi_, actions_),
      "fetch linked audio from a nearby device", "media");
}

// The same run without the search; the panel opens first so that the status has a place to appear.
void LinkedAudioFetchControls::syncAudioOverLan() {
  if (searching_ || wifi_.syncRunning()) return;
  panelShown_ = true;
  refreshNearby();
  core::spawn(runAndRecheck(this, alive_, wifi_, actions_.recheckAudio), "sync linked audio over Wi-Fi", "media");
}

// The flag is set first because rebuildRecent() reads it for the heading. On opening, the import
// state and the recent links are applied again, since showing all children knows nothing of
// either.
void LinkedAudioFetchControls::setLinkAreaOpen(bool open) {
  linkAreaOpen_ = open;
  l10n::FeatureAudioMessages audio{audioCatalog()};
  l10n::CommonMessages common{audioCatalog()};
  linkToggle_.set_label(std::string(open ? common.closeAction() : audio.pasteAudioLink()));
  linkArea_.set_visible(open);
  if (open) {
    linkArea_.show_all_children();
    onImportState(imports_.state());
    rebuildRecent(recent_.state());
  }
}

// Passes on the trimmed text without checking that it is a link. Blank text and presses during a
// download are ignored.
void LinkedAudioFetchControls::submit() {
  if (imports_.state().stage == AudioImportStage::downloading) return;
  const std::string text = chordpro::trim(field_.get_text().raw());
  if (text.empty()) return;
  if (actions_.importFromLink) actions_.importFromLink(text);
}

void LinkedAudioFetchControls::onImportState(const AudioImportState& s) {
  const bool downloading = s.stage == AudioImportStage::downloading;
  progressBox_.set_visible(downloading);
  if (downloading) {
    progressBox_.show_all_children();
    // A download that reports no progress yet shows an empty bar.
    downloadProgress_.set_fraction(s.progress.value_or(0.0));
  }
  download_.set_visible(!downloading);
  const bool failed = s.stage == AudioImportStage::error && s.error.has_value();
  errorRow_.set_visible(failed);
  if (failed) {
    errorRow_.show_all_children();
    error_.set_text(audioDownloadErrorText(*s.error));
    // Only a link that needs a sign-in gets the browser button; other failures show just their
    // text.
    openInBrowser_.set_visible(*s.error == AudioDownloadError::requiresSignIn);
  }
  // Acts on the change to ready, not on the stage itself. If the area is opened again while the
  // stage is still ready, lastStage_ is ready too and the area stays open. That is why lastStage_
  // is updated only after this test.
  if (s.stage == AudioImportStage::ready && lastStage_ != AudioImportStage::ready && linkAreaOpen_) {
    field_.set_text("");
    setLinkAreaOpen(false);
  }
  lastStage_ = s.stage;
  applyEnabled();
}

// Locks the toggle, the field and the recent links during a download. rebuildRecent() calls it as
// well, because freshly made rows start out enabled.
void LinkedAudioFetchControls::applyEnabled() {
  const bool downloading = imports_.state().stage == AudioImportStage::downloading;
  linkToggle_.set_sensitive(!downloading);
  field_.set_sensitive(!downloading);
  for (auto* child : recentRows_.get_children()) {
    if (auto* row = dynamic_cast<Gtk::Box*>(child)) {
      // Relies on rebuildRecent() packing the link button first in each row; a change of that
      // order would lock the wrong button.
      auto children = row->get_children();
      if (!children.empty()) children.front()->set_sensitive(!downloading);  // the link, not its forget icon
    }
  }
}

// Replaces all rows instead of comparing old and new. The heading needs both a link to list and an
// open area.
void LinkedAudioFetchControls::rebuildRecent(const std::vector<std::string>& links) {
  widgets::deleteChildren(recentRows_);
  l10n::FeatureAudioMessages audio{audioCatalog()};
  recentHeading_.set_visible(!links.empty() && linkAreaOpen_);
  for (const auto& link : links) {
    auto* row = new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4);
    auto* use = Gtk::make_managed<Gtk::Button>();
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    auto* history = Gtk::make_managed<Gtk::Image>();
    history->set_from_icon_name("document-open-recent-symbolic", Gtk::ICON_SIZE_BUTTON);
    auto* text = Gtk::make_managed<Gtk::Label>(link);
    text->set_xalign(0);
    // Long links wrap at any character onto at most two lines and end in an ellipsis; the
    // accessible name below keeps the full link.
    text->set_lines(2);
    text->set_line_wrap(true);
    text->set_line_wrap_mode(Pango::WRAP_CHAR);
    text->set_ellipsize(Pango::ELLIPSIZE_END);
    box->pack_start(*history, false, false);
    box->pack_start(*text, true, true);
    use->add(*box);
    use->set_relief(Gtk::RELIEF_NONE);
    widgets::setAccessible(*use, link);
    // The link is captured by value, as the list passed in need not outlive this call. A click
    // only fills the field and puts the cursor at its end; the download still has to be started.
    use->signal_clicked().connect([this, link] {
      if (imports_.state().stage == AudioImportStage::downloading) return;
      field_.set_text(link);
      field_.set_position(-1);
    });
    auto* forget = Gtk::make_managed<Gtk::Button>();
    forget->set_image_from_icon_name("window-close-symbolic");
    forget->set_relief(Gtk::RELIEF_NONE);
    forget->set_tooltip_text(std::string(audio.forgetAudioLink()));
    widgets::setAccessible(*forget, std::string(audio.forgetAudioLink()));
    forget->signal_clicked().connect([this, link] { forgetRecentAudioUrl(recent_, link); });
    row->pack_start(*use, true, true);
    row->pack_start(*forget, false, false);
    recentRows_.pack_start(*row, false, false);
    // Rows are also added long after the section was first shown, so each one must be shown here.
    row->show_all();
  }
  applyEnabled();
}

}  // namespace qzv::audio::ui
