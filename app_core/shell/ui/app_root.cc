// The application's one screen: the shell around the root navigator, and the home page.
#include "shell/ui/app_root.h"

#include <gdk/gdk.h>
#include <gtkmm/editable.h>
#include <gtkmm/settings.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include "chords/ui/chords_tab.h"
#include "bands/band_service.h"
#include "bands/ui/band_invite_dialogs.h"
#include "bands/ui/band_list.h"
#include "bands/ui/band_page.h"
#include "bands/ui/bands_section.h"
#include "cloud/ui/account_deletion_dialogs.h"
#include "cloud/ui/key_changed_dialog.h"
#include "cloud/ui/unlock_dialog.h"
#include "cloud/ui/received_shares_keep_alive.h"
#include "cloud/ui/auth_link_handler.h"
#include "cloud/ui/reconcile_prompt.h"
#include "cloud/ui/sign_in_again.h"
#include "cloud/ui/sync_notices.h"
#include "commands/commands.h"
#include "controls/control_actions.h"
#include "controls/footswitch.h"
#include "audio/playback_transport.h"
#include "audio/ui/playback_timing_panel.h"
#include "controls/ui/devices_tab.h"
#include "lighting/ui/dmx_page.h"
#include "core/app_state.h"
#include "core/container.h"
#include "core/lifecycle_steps.h"
#include "editor/chord_occurrences.h"
#include "editor/draft_flush.h"
#include "editor/editor_drafts.h"
#include "editor/ui/unsaved_changes_dialog.h"
#include "song_view/ui/song_screen.h"
#include "library/current_song.h"
#include "library/library_list.h"
#include "cloud/sync_schedule/edit_guards.h"
#include "library/song_actions.h"
#include "library/song_content.h"
#include "library/song_selection.h"
#include "shell/keep_awake.h"
#include "shell/ui/screen_wake_lock.h"
#include "shell/ui/notices_view.h"
#include "shell/ui/update_banner.h"
#include "song_view/ui/receive_only_chip.h"
#include "song_view/ui/format_sidebar/format_sidebar.h"
#include "song_view/screen/song_display_settings.h"
#include "song_view/sticky_notes/ui/sticky_note_layer.h"
#include "song_view/ui/library_status_indicator.h"
#include "song_view/ui/status_bar.h"
#include "song_view/ui/theater_controls.h"
#include "styles/display_layouts.h"
#include "editor/edit_history.h"
#include "engine/keys.h"
#include "l10n/messages/autosave.h"
#include "l10n/messages/live_bands.h"
#include "live/ui/live_badge.h"
#include "l10n/messages/root_shell.h"
#include "l10n/messages/setlist_panel.h"
#include "l10n/messages/sync_failures.h"
#include "library/song_list_seams.h"
#include "library/ui/song_list_controls.h"
#include "library/ui/song_list_pane.h"
#include "library/song_commands.h"
#include "library/song_selection.h"
#include "library/song_watchers.h"
#include "library/ui/receive_only_notice.h"
#include "library/ui/save_conflict_dialog.h"
#include "maintenance/chord_seed.h"
#include "maintenance/ui/recovery_dialog.h"
#include "database/library_folder.h"
#include "widgets/ui/frames.h"
#include "settings/persisted_flag.h"
#include "settings/preferences_notifier.h"
#include "settings/ui/help_links.h"
#include "settings/ui/settings_panel.h"
#include "shell/exit.h"
#include "shell/guarded_zone.h"
#include "shell/keyboard_state.h"
#include "shell/lifecycle.h"
#include "shell/platform.h"
#include "shell/shutdown.h"
#include "shell/shutdown_steps.h"
#include "shell/startup_tasks.h"
#include "shell/usage_tasks.h"
#include "shell/window_geometry.h"
#include "setlists/setlist_dao.h"
#include "setlists/setlist_list_filter.h"
#include "setlists/setlist_run.h"
#include "setlists/ui/setlist_band_filter.h"
#include "setlists/ui/setlist_bar.h"
#include "setlists/ui/setlist_screens.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/window_events.h"
#include "l10n/messages/first_steps.h"
#include "widgets/ui/tip_target.h"

namespace qzv::shell {

namespace {

widgets::OverlayLayer* rootLayer = nullptr;

core::Task<bool> quitThroughCoordinator() { co_return co_await orderlyQuit(shutdownCoordinator()); }

// The open song screen's save, while one is shown.
std::optional<library::SaveOperation> openSongSave(core::Container& services) {
  return services.get<library::SaveHandlerRegistry>().state();
}

std::string librarySongTitle(core::Container& services, const std::string& id) {
  if (auto list = services.get<library::SongWatchers>().libraryWithBandCopies().state()) {
    for (const auto& song : *list) {
      if (song.id == id) return song.title;
    }
  }
  return {};
}

bool isTextEntry(GtkWidget* w) { return GTK_IS_EDITABLE(w) || GTK_IS_TEXT_VIEW(w); }

// The focus is in an editable text field, one of its ancestors is one, or one of its children.
bool hasTextFocus(GtkWidget* focus) {
  if (!focus) return false;
  for (GtkWidget* w = focus; w; w = gtk_widget_get_parent(w)) {
    if (isTextEntry(w)) return true;
  }
  if (GTK_IS_CONTAINER(focus)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(focus));
    bool found = false;
    for (GList* l = children; l; l = l->next) found = found || isTextEntry(GTK_WIDGET(l->data));
    g_list_free(children);
    return found;
  }
  return false;
}

// The key without Shift (Shift+slash is slash), as the shortcut table names it.
std::int64_t unshiftedLogicalKey(GdkEventKey* e) {
  guint keyval = e->keyval;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(e->window));
  guint plain = 0;
  if (gdk_keymap_translate_keyboard_state(keymap, e->hardware_keycode, static_cast<GdkModifierType>(0), e->group,
                                          &plain, nullptr, nullptr, nullptr)) {
    // Keypad keys keep their own value (Num Lock decides what they type).
    if (!(keyval >= GDK_KEY_KP_Space && keyval <= GDK_KEY_KP_9)) keyval = plain;
  }
  return engine::logicalKeyForKeyval(keyval);
}

KeyEvent keyEventOf(GdkEventKey* e, bool repeat) {
  KeyEvent k;
  k.logical = unshiftedLogicalKey(e);
  k.phase = e->type == GDK_KEY_RELEASE ? KeyPhase::up : (repeat ? KeyPhase::repeat : KeyPhase::down);
  k.mods.ctrl = (e->state & GDK_CONTROL_MASK) != 0;
  k.mods.shift = (e->state & GDK_SHIFT_MASK) != 0;
  k.mods.alt = (e->state & GDK_MOD1_MASK) != 0;
  k.mods.meta = (e->state & (GDK_SUPER_MASK | GDK_META_MASK)) != 0;
  const gunichar ch = gdk_keyval_to_unicode(e->keyval);
  if (ch != 0) {
    char buf[8] = {};
    buf[g_unichar_to_utf8(ch, buf)] = 0;
    k.character = buf;
  }
  k.serial = static_cast<std::uint64_t>(e->time) << 16 | e->hardware_keycode;
  return k;
}

std::string pressedLabels() {
  std::string out;
  for (const auto& [physical, logical] : keyboardState().pressed()) {
    const char* name = nullptr;
    if (logical >= engine::kKeyvalLogicalKeyPlane) {
      name = gdk_keyval_name(static_cast<guint>(logical - engine::kKeyvalLogicalKeyPlane));
    } else {
      name = gdk_keyval_name(gdk_unicode_to_keyval(static_cast<guint32>(logical)));
    }
    if (!out.empty()) out += "+";
    out += name ? name : std::to_string(logical);
  }
  return out;
}

}  // namespace

std::vector<core::SeamKey> shellSeams() { return {core::seamKey<MenuBarMaker>()}; }

void hideCurrentBanner() {
  if (rootLayer) rootLayer->hideBanner();
}

// --- AppRoot ----------------------------------------------------------------------------------

namespace {
AppRoot* shownRoot = nullptr;
}

AppRoot* AppRoot::shown() { return shownRoot; }

AppRoot::AppRoot(engine::Engine& engine, core::Container& services)
    : engine_(engine), services_(services), veil_(Gtk::ORIENTATION_VERTICAL, 12) {
  set_name("app-root");
  shownRoot = this;
  // The menu bar, the layout, and the status bar as the window's last row.
  auto* rows = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  if ((menuBar_ = services_.get<core::Seams>().get<MenuBarMaker>().makeMenuBar(*this))) {
    // Shown while the main-menu preference is on, except on stage: theater mode gives the screen
    // to the song.
    menuBar_->show_all();
    menuBar_->set_no_show_all(true);
    rows->pack_start(*menuBar_, false, false);
    auto showMenuBar = [this] {
      const bool shown = services_.get<settings::PreferencesNotifier>().state().showMainMenu &&
                         !services_.get<core::TheaterMode>().state();
      if (menuBar_->get_visible() != shown) menuBar_->set_visible(shown);
    };
    showMenuBar();
    watches_.push_back(services_.get<settings::PreferencesNotifier>().watch(
        &settings::AppPreferences::showMainMenu, [showMenuBar](const settings::AppPreferences&) { showMenuBar(); }));
    watches_.push_back(services_.get<core::TheaterMode>().watch([showMenuBar](const bool&) { showMenuBar(); }));
  }
  // Above the layout: the update banner, the blocked services, the notice banner, and the
  // presenter of critical notices (no size of its own).
  rows->pack_start(*Gtk::make_managed<UpdateBannerSlot>(services_), false, false);
  rows->pack_start(*Gtk::make_managed<BlockedServiceRows>(services_), false, false);
  rows->pack_start(*Gtk::make_managed<NoticeBanner>(services_), false, false);
  rows->pack_start(*Gtk::make_managed<NoticeDialogPresenter>(services_), false, false);
  rows->pack_start(layout_, true, true);
  // Offers to sign the account in again after a sign-out the user did not ask for (draws nothing).
  rows->pack_start(*Gtk::make_managed<cloud::ui::SignedOutPromptChecker>(services_), false, false);
  rows->pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), false, false);
  rows->pack_start(*Gtk::make_managed<song_view::StatusBar>(services_), false, false);
  // The auth links: the one this start was given, and those later starts hand over.
  services_.get<cloud::ui::AuthLinkHandler>().setRoot(this);
  services_.get<cloud::ui::AuthLinkHandler>().start(appMessenger(), engine.entrypointArguments());
  add(*rows);
  // Keeps the received shares of the signed-in account current while the home screen exists.
  add_overlay(*Gtk::make_managed<cloud::ui::ReceivedSharesKeepAlive>());
  // Queues the question about another account's rows once per newly signed-in account (draws
  // nothing, and as an overlay takes no room from the layout).
  auto* reconcileWatcher = Gtk::make_managed<cloud::ui::AccountReconcileWatcher>(services_);
  reconcileWatcher->set_halign(Gtk::ALIGN_START);
  reconcileWatcher->set_valign(Gtk::ALIGN_START);
  add_overlay(*reconcileWatcher);
  set_overlay_pass_through(*reconcileWatcher, true);
  // The songs section's list, searched through the sidebar's search field.
  auto* songList = Gtk::make_managed<library::ui::SongListPane>(services_);
  songList->followSearchField(layout_.sidebar().filterBar().field());
  layout_.sidebar().setSectionContent(settings::TabType::songs, *songList);
  layout_.sidebar().filterBar().controls().pack_start(*Gtk::make_managed<library::ui::LibraryHeaderControls>(services_), false,
                                                      false);
  auto* libraryStatus = Gtk::make_managed<song_view::LibraryStatusIndicator>(services_);
  libraryStatus->set_halign(Gtk::ALIGN_END);  // on a line of its own, at the end
  layout_.sidebar().filterBar().controls().pack_end(*libraryStatus, false, false);
  libraryStatus->show_all();
  libraryStatus->set_no_show_all(true);  // its section decides (below)
  layout_.center().setChordsTab([this] { return chords::buildChordsTab(services_); });
  // The chords and set-list sections' contents carry their one-time tips; the chords panel is
  // built when its section first shows.
  layout_.sidebar().setSectionContent(settings::TabType::chords, [this]() -> Gtk::Widget* {
    auto* chordsPanel = chords::buildChordsTabPanel(services_);
    widgets::TipTarget::attach(*chordsPanel, "chordsTab",
                               std::string(l10n::FirstStepsMessages(*widgets::catalogOf(*this)).firstStepsHintChords()));
    return chordsPanel;
  });
  layout_.center().setSongScreen(*Gtk::make_managed<song_view::SongScreen>(services_));
  layout_.center().setStickyNoteLayer(*Gtk::make_managed<song_view::StickyNoteLayer>(services_));
  layout_.center().setTheaterControls(*Gtk::make_managed<song_view::TheaterZoomAndMargin>(services_),
                                      *Gtk::make_managed<song_view::PageIndicatorPill>(services_));
  // The overlays follow the song on screen and whether it plays.
  auto songState = [this] {
    const auto& song = services_.get<library::CurrentSong>().state();
    const auto phase = audio::playbackTransport().state().phase;
    layout_.center().setSongState(song.has_value(), song && song->songContentKind == "sheet",
                                  phase == audio::PlaybackPhase::playing || phase == audio::PlaybackPhase::leadIn);
  };
  watches_.push_back(services_.get<library::CurrentSong>().watch(
      [songState](const std::optional<library::Song>&) { songState(); }));
  watches_.push_back(audio::playbackTransport().watch([songState](const audio::PlaybackTransportState&) { songState(); }));
  songState();
  // The format sidebar under the songs list while a song is selected, built when a song is first
  // selected (none is before the first frame); its split button cycles the list's split, and a tab
  // tapped while only the list shows brings the sidebar back.
  auto& split = layout_.sidebar().songsSplit();
  watches_.push_back(split.signalModeChanged().connect([this] { showFormatSplit(); }));
  auto formatPane = [this] {
    const bool song = services_.get<library::CurrentSong>().state().has_value();
    layout_.sidebar().setSongSettingsPane(song ? &formatSidebar() : nullptr);
  };
  watches_.push_back(services_.get<library::CurrentSong>().watch(
      [formatPane](const std::optional<library::Song>&) { formatPane(); }));
  formatPane();
  // The format sidebar's panels set their texts when they are built: a new language builds the
  // sidebar again (its tab and open sections are preferences, its values the song's settings).
  widgets::followLanguage(*this, [this, formatPane] {
    if (!formatSidebar_) return;
    layout_.sidebar().setSongSettingsPane(nullptr);
    formatSidebar_.reset();
    formatPane();
  });
  // A tab asked for before the sidebar was built: the new sidebar answers it.
  watches_.push_back(services_.get<core::FormatTabRequest>().watch([this](const core::FormatTabRequestValue& r) {
    if (!formatSidebar_) formatSidebar().showTab(r.tab);
  }));
  // The loading veil: opaque, covering the live layout until the chord library is ready.
  veil_.get_style_context()->add_class("qzv-loading-veil");
  veil_.get_style_context()->add_class("background");
  // Shown and hidden by the seeding phase alone: a hidden veil that a `show_all` above it showed
  // again would take every click meant for the layout.
  veil_.set_no_show_all(true);
  veil_.set_halign(Gtk::ALIGN_FILL);
  veil_.set_valign(Gtk::ALIGN_FILL);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
  column->set_halign(Gtk::ALIGN_CENTER);
  column->set_valign(Gtk::ALIGN_CENTER);
  column->set_vexpand(true);
  column->pack_start(spinner_, false, false);
  column->pack_start(veilText_, false, false);
  veil_.pack_start(*column, true, true);
  column->show_all();
  add_overlay(veil_);
  show_all_children();

  auto& c = services_;
  setlistList_ = std::make_unique<setlists::SetlistListPanel>(services_);
  widgets::TipTarget::attach(*setlistList_, "setlists",
                             std::string(l10n::FirstStepsMessages(*widgets::catalogOf(*this)).firstStepsHintSetlists()));
  layout_.sidebar().setSectionContent(settings::TabType::setlists, *setlistList_);
  // The set-list screen is built when its page first shows; the set-list edits' errors show from
  // the start.
  setlistErrors_ = std::make_unique<setlists::SetlistErrorNotices>(services_, *this);
  layout_.center().setPage(settings::TabType::setlists, [this]() -> Gtk::Widget* {
    setlistScreen_ = std::make_unique<setlists::SetlistScreen>(services_, false);
    return setlistScreen_.get();
  });
  layout_.center().setSetlistBar(*Gtk::make_managed<setlists::SetlistBar>(services_));
  // The set-lists section's header controls; their reset empties the search field too.
  layout_.sidebar().filterBar().controls().pack_start(*Gtk::make_managed<setlists::SetlistHeaderControls>(services_), false,
                                                      false);
  watches_.push_back(c.get<setlists::SetlistListState>().searchText.watch([this](const std::string& text) {
    auto& field = layout_.sidebar().filterBar().field();
    if (text.empty() && !field.get_text().empty() &&
        services_.get<settings::MainTabHolder>().state().tab == settings::TabType::setlists)
      field.set_text("");
  }));
  watches_ += c.get<maintenance::ChordSeedPhaseNotifier>().watch([this](const maintenance::ChordSeedPhase&) { showPhase(); });
  showPhase();

  // The bands section: under "bands" the band list beside the selected band's page, under
  // "people" the connected musicians beside the incoming shares; the sidebar's search field
  // searches the band names while that section is shown, and its join button joins a band by code.
  layout_.sidebar().setSectionContent(settings::TabType::bands, [this]() -> Gtk::Widget* {
    return bands::ui::makeBandsSectionSidebar(services_, Gtk::make_managed<bands::ui::BandList>(services_));
  });
  layout_.center().setPage(settings::TabType::bands, [this]() -> Gtk::Widget* {
    return bands::ui::makeBandsSectionMain(services_, Gtk::make_managed<bands::ui::BandOverviewPanel>(services_));
  });
  // The bands section's header row: the deleted-bands switch, and the join button at its end.
  auto* bandControls = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  bandControls->pack_start(*Gtk::make_managed<bands::ui::DeletedBandsToggle>(services_), false, false);
  bandControls->pack_end(*Gtk::make_managed<bands::ui::JoinBandButton>(services_), false, false);
  layout_.sidebar().filterBar().controls().pack_start(*bandControls, false, false);
  // Outside the band list the row takes no room in the header (the people sub-tab has neither a
  // deleted-bands switch nor a band to join); the library's counts are not the bands' either.
  bandControls->set_no_show_all(true);
  const auto showBandControls = [bandControls, libraryStatus, &c] {
    const bool bands = c.get<settings::MainTabHolder>().state().tab == settings::TabType::bands;
    bandControls->set_visible(bands && c.get<settings::BandsSubTabHolder>().state() == settings::BandsSubTab::bands);
    libraryStatus->set_visible(!bands);
  };
  watches_ += c.get<settings::MainTabHolder>().watch([showBandControls](const auto&) { showBandControls(); });
  watches_ += c.get<settings::BandsSubTabHolder>().watch([showBandControls](const auto&) { showBandControls(); });
  showBandControls();
  // The sidebar's search field is read here alone: what is typed searches the section shown (the
  // songs, the set lists or the band names); an emptied field also clears the songs' search,
  // whatever the section.
  watches_ += layout_.sidebar().filterBar().field().signal_changed().connect([this] {
    const std::string text = layout_.sidebar().filterBar().field().get_text().raw();
    const auto tab = services_.get<settings::MainTabHolder>().state().tab;
    if (text.empty() || tab == settings::TabType::songs)
      services_.get<library::LibraryFilters>().filters(library::SongListScope::library).searchText.set(text);
    if (tab == settings::TabType::setlists) services_.get<setlists::SetlistListState>().searchText.set(text);
    if (tab == settings::TabType::bands) services_.get<bands::BandSelection>().bandSearchText.set(text);
  });

  router_ = std::make_unique<AppShellKeyRouter>(KeyRouterOwners{
      [this] { return keyContext(); }, [this](const KeyDecision& d) { applyKeyDecision(d); }, [] { return pressedLabels(); },
      [] { runGuardedTask("release stuck modifier keys", releaseStuckModifierKeys(), "lifecycle"); }});
  signal_hierarchy_changed().connect([this](Gtk::Widget*) { attachToWindow(); });
  attachToWindow();
  // The devices section's panels and mapping screens are built when the section first shows.
  layout_.sidebar().setSectionContent(settings::TabType::devices, [this]() -> Gtk::Widget* {
    return &controls::makeDevicesSidebar(services_, [this] { return lighting::makeDmxSidebar(services_); });
  });
  layout_.center().setPage(settings::TabType::devices, [this]() -> Gtk::Widget* {
    return Gtk::make_managed<controls::DevicesSubTabView>(services_,
                                                          [this] { return lighting::makeDmxEditorArea(services_); });
  });
  layout_.bannerRows().pack_start(*lighting::makeDmxOutputStalledBanner(services_), false, false);
  layout_.bannerRows().pack_start(*Gtk::make_managed<cloud::ui::BacklogBanner>(services_), false, false);
  mediaKeys_ = std::make_shared<std::function<void()>>([] { controls::dispatchControlAction(commands::CommandId::playPause); });
  controls::registerMediaKeysChannel(appMessenger(), mediaKeys_);

  watches_ += countRenderedSongs(c.get<library::SongSelection>());
  // The song selected last is remembered for the next start.
  watches_ += c.get<library::SongSelection>().watch([alive = std::weak_ptr<int>(alive_), &services = services_](
                                                    const std::optional<std::string>& id) {
    core::detail::postToMainLoop([alive, id, &services] {
      if (alive.expired()) return;
      runGuardedTask("remember the last song",
                     services.get<settings::PreferencesNotifier>().set(&settings::AppPreferences::lastSongId, id), "prefs");
    });
  });
  startRootTasks(engine_, [alive = std::weak_ptr<int>(alive_)] { return !alive.expired(); },
                 [this, alive = std::weak_ptr<int>(alive_)] {
                   if (!alive.expired()) askUsageConsent();
                 });

  // The recovery notice: once the root is on screen, after its first frame, the library is opened
  // and a notice its recovery left is shown once; at the idle time after it, the chords tab's
  // diagram images are made ahead of the tab.
  recoveryCatalog_ = widgets::catalogOf(*this);
  recoveryNotice_ = std::make_unique<maintenance::DbRecoveryNoticeHost>(
      c.get<database::LibraryDatabase>(), database::libraryDatabasePath(), *recoveryCatalog_,
      [] { return core::isRealAccountSignedIn(); },
      [this](maintenance::RecoveryNoticeText text) { return maintenance::showRecoveryNoticeDialog(*this, std::move(text)); });
  const auto lookForNotice = [this] {
    recoveryMapped_.disconnect();
    widgets::afterNextFrame(
        *this,
        [this] {
          lifetime_.spawn(recoveryNotice_->showDbRecoveryNoticeOnce(), "recovery notice", "lifecycle");
          Glib::signal_idle().connect_once(sigc::track_obj([this] { chords::prepareChordsTabImages(services_, *this); }, *this));
        },
        lifetime_.token());
  };
  if (get_mapped()) lookForNotice();
  else recoveryMapped_ = signal_map().connect(lookForNotice);
}

song_view::FormatSidebar& AppRoot::formatSidebar() {
  if (formatSidebar_) return *formatSidebar_;
  auto& split = layout_.sidebar().songsSplit();
  formatSidebar_ = std::make_unique<song_view::FormatSidebar>(services_, [&split] { split.cycleMode(); }, [&split] {
    if (split.mode() == SidebarSplitMax::list) split.cycleMode();
  });
  formatSidebar_->playbackSlot().pack_start(*Gtk::make_managed<audio::ui::PlaybackTimingPanel>(services_), Gtk::PACK_SHRINK);
  showFormatSplit();
  return *formatSidebar_;
}

void AppRoot::showFormatSplit() {
  if (!formatSidebar_) return;
  const auto mode = layout_.sidebar().songsSplit().mode();
  formatSidebar_->setSplitState(mode == SidebarSplitMax::settings ? song_view::FormatSplitState::sidebarMax
                                : mode == SidebarSplitMax::list   ? song_view::FormatSplitState::listMax
                                                                  : song_view::FormatSplitState::balanced);
}

void AppRoot::askUsageConsent() {
  l10n::SyncFailuresMessages l10n{*widgets::catalogOf(*this)};
  usageBanner_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  usageBanner_->set_name("usage-consent-banner");
  usageBanner_->get_style_context()->add_class("qzv-banner");
  usageBanner_->set_border_width(12);
  auto* text = Gtk::make_managed<Gtk::Label>(std::string(l10n.usageStatsPrompt()));
  text->set_line_wrap(true);
  text->set_xalign(0);
  usageBanner_->pack_start(*text, true, true);
  auto* share = Gtk::make_managed<Gtk::Button>(std::string(l10n.usageStatsShare()));
  auto* notNow = Gtk::make_managed<Gtk::Button>(std::string(l10n.usageStatsNotNow()));
  widgets::setAccessible(*share, std::string(l10n.usageStatsShare()));
  widgets::setAccessible(*notNow, std::string(l10n.usageStatsNotNow()));
  // Answered, the row hides (it is the root's until the root goes, so a click never frees it).
  share->signal_clicked().connect([this] {
    usageBanner_->hide();
    runGuardedTask("usage: consent given", answerUsageConsent(true));
  });
  // Declining leaves the consent unset; the question is not asked again.
  notNow->signal_clicked().connect([this] { usageBanner_->hide(); });
  for (auto* b : {share, notNow}) usageBanner_->pack_end(*b, false, false);
  usageBanner_->show_all();
  // One of the banner rows over the sidebar split: the sidebar and the centre move down under it.
  layout_.bannerRows().pack_start(*usageBanner_, false, false);
}

AppRoot::~AppRoot() {
  if (shownRoot == this) shownRoot = nullptr;
  if (services_.has<cloud::ui::AuthLinkHandler>()) services_.get<cloud::ui::AuthLinkHandler>().setRoot(nullptr);
  focusReclaimer_.reset();
  watches_.disconnectAll();
  controls::unregisterMediaKeysChannel(appMessenger(), mediaKeys_);
  alive_.reset();
  keyPress_.disconnect();
  keyRelease_.disconnect();
  recoveryMapped_.disconnect();
}

void AppRoot::attachToWindow() {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (!window || keyPress_.connected()) return;
  // With no text field focused, the window itself takes the keys: it is the shortcuts' target.
  widgets::setFocusLabel(*window, widgets::focuslabels::kAppShellKeyRouter);
  focusReclaimer_ = std::make_unique<controls::ShellFocusReclaimer>(*window);
  focusReclaimer_->start();
  // Closing the window while a dialog is open closes the dialog, then the window.
  widgets::closeThroughModalDialogs(*window);
  // Scrolling a panel with the wheel changes none of the drop-downs and sliders it passes.
  widgets::scrollViewsPastUnfocusedValueControls();
  // Before the focused control: the router sees every key of the window first, and leaves the
  // keys it does not handle to the focus tree.
  keyPress_ = window->signal_key_press_event().connect(
      [this](GdkEventKey* e) {
        // A press of the key that is already down is its auto-repeat.
        const bool repeat = heldKey_ == e->hardware_keycode;
        heldKey_ = e->hardware_keycode;
        if (routeFootswitchKey(e, repeat)) return true;
        // A shown screen that joined the registered screens takes the shortcuts it wants first.
        if (services_.get<widgets::RegisteredScreens>().offerKey(*e)) return true;
        return router_->handleKeyEvent(keyEventOf(e, repeat));
      },
      false);
  keyRelease_ = window->signal_key_release_event().connect(
      [this](GdkEventKey* e) {
        if (heldKey_ == e->hardware_keycode) heldKey_ = -1;
        if (routeFootswitchKey(e, false)) return true;
        return router_->handleKeyEvent(keyEventOf(e, false));
      },
      false);
}

bool AppRoot::routeFootswitchKey(GdkEventKey* e, bool repeat) {
  auto& c = services_;
  stormGuard_.record(std::chrono::duration_cast<std::chrono::milliseconds>(
                         c.get<core::Clock>().wallNow().time_since_epoch()).count(),
                     pressedLabels);
  const KeyEvent key = keyEventOf(e, repeat);
  controls::FootswitchKeyEvent event{engine::physicalKeyForKeycode(e->hardware_keycode),
                                     key.phase == KeyPhase::up       ? controls::KeyPhase::up
                                     : key.phase == KeyPhase::repeat ? controls::KeyPhase::repeat
                                                                     : controls::KeyPhase::down,
                                     key.mods.ctrl, key.mods.shift, key.mods.alt, key.mods.meta};
  auto& footswitch = c.get<controls::FootswitchController>();
  const auto snapshot = controls::keyRouterSnapshot(
      footswitch, c.get<settings::PersistedFlags>().flag(settings::flagkeys::kFootswitchEnabled).value(),
      c.get<core::TheaterMode>().state());
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  const bool textFocus = window && hasTextFocus(gtk_window_get_focus(window->gobj()));
  // A consumed event goes no further: the window's handler stops it before the focus tree.
  return controls::routeKeyEvent(footswitch, snapshot, event, textFocus);
}

void AppRoot::showPhase() {
  const auto phase = services_.get<maintenance::ChordSeedPhaseNotifier>().state();
  if (phase == maintenance::ChordSeedPhase::ready) {
    spinner_.stop();
    veil_.hide();
    return;
  }
  spinner_.start();
  widgets::setAccessible(spinner_, std::string(l10n::RootShellMessages(*widgets::catalogOf(*this)).loadingChordLibrary()));
  veilText_.set_text(std::string(l10n::RootShellMessages(*widgets::catalogOf(*this)).loadingChordLibrary()));
  veilText_.set_visible(phase == maintenance::ChordSeedPhase::seeding);
  veil_.show();
}

KeyRouterContext AppRoot::keyContext() const {
  auto& c = services_;
  KeyRouterContext k;
  auto* window = dynamic_cast<const Gtk::Window*>(get_toplevel());
  k.textFocus = window && hasTextFocus(gtk_window_get_focus(const_cast<GtkWindow*>(window->gobj())));
  k.songsTab = c.get<settings::MainTabHolder>().state().tab == settings::TabType::songs;
  k.theaterMode = c.get<core::TheaterMode>().state();
  k.autoscrollAdvance =
      c.get<settings::PreferencesNotifier>().state().theaterAdvanceMode == settings::TheaterAdvanceMode::autoscroll;
  k.editorFontScale = c.get<settings::PreferencesNotifier>().state().editorFontScale;
  auto* nav = widgets::Navigator::root();
  k.canGoBack = nav && nav->depth() > 0;
  k.transportLocked = controls::transportCommandRefused(false);
  const auto& song = c.get<library::CurrentSong>().state();
  k.songSelected = c.get<library::SongSelection>().selectedId().has_value();
  k.songOnScreen = song.has_value();
  if (song) {
    const std::string text = song->chordproText.value_or(std::string());
    k.sheetSong = library::isSheetSong(*song);
    k.chordProTextEmpty = text.empty();
    k.songHasContent = library::songHasContent(*song);
    // The transposition in effect: a set-list entry's or the band's when one applies.
    k.transposition = editor::shownSongTransposeSteps(c);
    k.chordNames = styles::songChordNames(text);
    k.displayScale = c.get<song_view::SongDisplaySettings>().state()->scale;
    k.canUndo = editor::editHistory().canUndo(song->id);
    k.canRedo = editor::editHistory().canRedo(song->id);
  }
  const auto phase = audio::playbackTransport().state().phase;
  k.transportStopped = phase == audio::PlaybackPhase::stopped;
  k.transportRunning = phase == audio::PlaybackPhase::playing || phase == audio::PlaybackPhase::leadIn;
  k.editorShown = c.get<core::SongEditModeShown>().state();
  if (c.has<cloud::SyncEngineState>()) k.syncRunning = c.get<cloud::SyncEngineState>().state.state().syncing;
  return k;
}

namespace {

void songZoomStep(core::Container& c, double delta) {
  // A song on screen that is not a sheet song.
  const auto& song = c.get<library::CurrentSong>().state();
  if (!song || library::isSheetSong(*song)) return;
  const auto shown = c.get<song_view::SongDisplaySettings>().state();
  if (!shown) return;
  if (auto next = commands::steppedSongZoom(shown->scale, delta)) runGuardedTask("song zoom", song_view::setSongZoom(*next), "ui");
}

}  // namespace

void registerShellCommands(core::Container& services, commands::CommandRegistry& registry) {
  using commands::CommandId;
  const auto on = [&registry](CommandId id, std::function<void()> work) {
    registry.setHandler(id, [work = std::move(work)](std::string_view) { work(); });
  };
  const auto c = [&services]() -> core::Container& { return services; };
  on(CommandId::toggleSidebar, [c] { c().get<core::SidebarOpen>().toggle(); });
  on(CommandId::closeTopmost, [] {
    if (auto* nav = widgets::Navigator::root(); nav && nav->depth() > 0) nav->pop();
  });
  on(CommandId::quit, [c] {
    runGuardedTask("quit command", runQuitCommand([c] { return openSongSave(c()); }), "lifecycle");
  });
  on(CommandId::save, [c] {
    // Over the shown home page while it stands: the saved notice for 1 s, the receive-only notice
    // for a refused save.
    SaveCommandView view;
    view.mounted = [] { return AppRoot::shown() != nullptr; };
    view.hideCurrentNotice = [] {
      if (rootLayer) rootLayer->hideSnackBar();
    };
    view.showReceiveOnlyNotice = [](const std::string&) {
      if (AppRoot* root = AppRoot::shown())
        runGuardedTask("receive-only notice", library::ui::showReceiveOnlyNotice(root, cloud::ReceiveOnlyLock::band),
                       "ui");
    };
    view.showSavedNotice = [] {
      AppRoot* root = AppRoot::shown();
      if (rootLayer && root)
        rootLayer->showSnackBar({.text = std::string(l10n::AutosaveMessages(*widgets::catalogOf(*root)).savedStatus()),
                                 .duration = std::chrono::milliseconds(1000)});
    };
    runGuardedTask("save command", runSaveCommand(view, openSongSave(c())), "lifecycle");
  });
  on(CommandId::preferences, [c] {
    // From the stage the preferences open on the theater section: its advance mode, with the note
    // on what the chosen mode does, says why the page keys turn no page while the song scrolls.
    std::optional<int> section;
    if (c().get<core::TheaterMode>().state()) section = static_cast<int>(settings::GeneralSection::theater);
    if (AppRoot* root = AppRoot::shown())
      runGuardedTask("settings panel", settings::showSettingsDialog(c(), *root, 0, section), "ui");
  });
  on(CommandId::help, [c] {
    AppRoot* root = AppRoot::shown();
    if (root) c().get<core::Seams>().get<settings::HelpEntries>().openHelpBrowser(*root, std::nullopt);
  });
  on(CommandId::markAsChord, [c] { c().get<core::EditorInsertRequest>().insertSnippet(commands::kChordBracketSnippetIndex); });
  on(CommandId::insertChordBrackets,
     [c] { c().get<core::EditorInsertRequest>().insertSnippet(commands::kChordBracketSnippetIndex); });
  registry.setHandler(CommandId::insertChord, [c](std::string_view chord) {
    const std::string text = "[" + std::string(chord) + "]";
    c().get<core::EditorInsertRequest>().insertText(text, static_cast<int>(text.size()));
  });
  for (auto id : {CommandId::transposeUp, CommandId::transposeDown, CommandId::resetTranspose}) {
    on(id, [c, id] { changeShownSongTransposition(c(), id); });
  }
  on(CommandId::zoomIn, [c] { songZoomStep(c(), commands::kSongZoomStep); });
  on(CommandId::zoomOut, [c] { songZoomStep(c(), -commands::kSongZoomStep); });
}

void changeShownSongTransposition(core::Container& c, commands::CommandId command) {
  const auto& song = c.get<library::CurrentSong>().state();
  if (!song) return;
  const int current = editor::shownSongTransposeSteps(c);
  const auto next = command == commands::CommandId::resetTranspose
                        ? (current != 0 ? std::optional<int>(0) : std::nullopt)
                        : commands::steppedTranspose(current, command == commands::CommandId::transposeUp ? 1 : -1);
  if (next)
    runGuardedTask("transpose song",
                   library::setOpenSongTransposition(c.get<library::SongActionsController>(), song->id, *next), "ui");
}

void AppRoot::applyKeyDecision(const KeyDecision& d) {
  using commands::CommandId;
  auto& c = services_;
  const auto perform = [](CommandId id, std::string_view argument = {}) { commands::commandRegistry().perform(id, argument); };
  switch (d.action) {
    case KeyAction::theaterNextPage: perform(CommandId::theaterNextPage); break;
    case KeyAction::theaterPrevPage: perform(CommandId::theaterPrevPage); break;
    case KeyAction::theaterRewind: c.get<core::TheaterPageRequest>().request(core::TheaterPageDirection::rewind); break;
    case KeyAction::refusedByLiveSession: c.get<core::TransportRefusalCount>().request(); break;
    case KeyAction::playPause: perform(CommandId::playPause); break;
    case KeyAction::stop: perform(CommandId::stop); break;
    case KeyAction::exitTheater: c.get<core::TheaterMode>().set(false); break;
    case KeyAction::insertChordSnippet: perform(CommandId::insertChordBrackets); break;
    case KeyAction::insertChord:
      // The decision's text is the chord in its brackets.
      if (d.text.size() >= 2) perform(CommandId::insertChord, std::string_view(d.text).substr(1, d.text.size() - 2));
      break;
    case KeyAction::openFind: perform(CommandId::find); break;
    case KeyAction::openFindReplace: perform(CommandId::findReplace); break;
    case KeyAction::focusLibrarySearch:
      c.get<settings::MainTabHolder>().selectTab(settings::TabType::songs);
      perform(CommandId::focusLibrarySearch);
      break;
    case KeyAction::editorFontLarger:
    case KeyAction::editorFontSmaller: {
      auto& prefs = c.get<settings::PreferencesNotifier>();
      if (auto next = commands::steppedEditorFontScale(prefs.state().editorFontScale,
                                                       d.action == KeyAction::editorFontLarger ? 0.1 : -0.1)) {
        runGuardedTask("editor font scale", prefs.set(&settings::AppPreferences::editorFontScale, *next), "ui");
      }
      break;
    }
    case KeyAction::undo: perform(CommandId::undo); break;
    case KeyAction::redo: perform(CommandId::redo); break;
    case KeyAction::songZoomIn: perform(CommandId::zoomIn); break;
    case KeyAction::songZoomOut: perform(CommandId::zoomOut); break;
    default:
      break;
  }
}

// --- ShellApp ---------------------------------------------------------------------------------

ShellApp::ShellApp(engine::Engine& engine, core::Container& services)
    : engine_(engine),
      services_(services),
      quitting_(appQuitting(),
                [this] {
                  return std::string(
                      l10n::SetlistPanelMessages(*widgets::catalogOf(*this)).closingAppSavingWork());
                }) {
  set_name("shell-app");
  // The page colour of the theme in force is this screen's background (see on_draw).
  get_style_context()->add_class("background");
  // The theme the preferences choose, as the screen's one style sheet, and their UI scale.
  auto& theme = widgets::themeService();
  theme.followPreferences(services_);
  theme.installOnScreen();
  auto& prefs = services_.get<settings::PreferencesNotifier>();
  scale_.setScale(prefs.state().uiScale > 0 ? prefs.state().uiScale : 1.0);
  watches_ += prefs.watch([this](const settings::AppPreferences& p) { scale_.setScale(p.uiScale > 0 ? p.uiScale : 1.0); });

  root_ = Gtk::make_managed<AppRoot>(engine_, services_);
  pages_.add(*root_, "home");
  pages_.set_visible_child("home");
  pages_.set_hexpand(true);
  pages_.set_vexpand(true);
  navigator_ = std::make_unique<widgets::Navigator>(pages_);
  widgets::Navigator::setRoot(navigator_.get());
  pendingDeletion_ = std::make_unique<cloud::ui::PendingDeletionWatcher>(*navigator_);
  // The account's key: the unlock dialog while the sync state asks for it, the key-changed prompt
  // and the session-only notice.
  unlockOffer_ = std::make_unique<cloud::ui::UnlockOfferWatcher>(services_, *root_);
  keyPrompts_ = std::make_unique<cloud::ui::KeyPromptWatcher>(services_, *root_, layer_);
  scale_.add(pages_);
  layer_.add(scale_);
  quitting_.add(layer_);
  add(quitting_);
  quitting_.show_all();
  rootLayer = &layer_;
  // The sync notices go over this screen; their update action opens the update check's target.
  auto& notices = services_.get<cloud::ui::SyncNoticeHub>();
  notices.setRootLayer(&layer_);
  notices.setActions(
      {.openCopy = [this](const std::string& songId) { services_.get<library::SongSelection>().selectSong(songId); },
       .receiveOnlyDetails =
           [this] { runGuardedTask("receive-only dialog", song_view::showReceiveOnlyDialog(services_, layer_), "sync"); },
       .openUpdate =
           [this] {
             runGuardedTask("open the update target", openUpdateTarget(services_, currentUpdateTarget(services_)),
                            "update");
           }});
  notices.start();
  relabel();
  // Reduced motion: the desktop's animation setting decides whether pages slide.
  if (auto settings = Gtk::Settings::get_default()) {
    watches_ += settings->property_gtk_enable_animations().signal_changed().connect([this] { applyReducedMotion(); });
  }
  applyReducedMotion();

  // Theater mode keeps the display awake while the application is in the foreground, and fills
  // the screen with the window.
  keepAwake_ = std::make_unique<KeepAwakeGuard>([](bool on) { setKeepScreenAwake(on); });
  watches_ += services_.get<core::TheaterMode>().watch([](const bool& on) {
    runGuardedTask("theater full screen", windowManager().setFullScreen(on), "ui");
  });
  // A transport command refused while this device follows a live-session leader says why; a song
  // the leader plays that the band cannot see is said not to be sent.
  leaderNotice_ = std::make_unique<live::ui::LeaderTransportNotice>(services_, layer_);
  lifecycleListener_ = engine_.addLifecycleListener([this](engine::LifecycleState state) {
    onAppLifecycleChanged(state);
    keepAwake_->onAppResumed(state == engine::LifecycleState::resumed);
  });
  lifetime_.spawn(windowManager().addListener(this), "shell window listener", "lifecycle");
  exitState().quitGuard = quitThroughCoordinator;
  shutdownCoordinator().closeDatabase = [&services = services_]() -> std::optional<std::function<core::Task<void>()>> {
    auto close = services.get<core::ShutdownSteps>().libraryClose();
    if (!close) return std::nullopt;
    return close;
  };
  installEditorQuitHooks();
}

void ShellApp::installEditorQuitHooks() {
  auto& coordinator = shutdownCoordinator();
  const core::AliveToken alive = lifetime_.token();
  coordinator.saveCurrentSong = [&services = services_] { return openSongSave(services); };
  editor::DraftConflictUi ui;
  ui.alive = [alive] { return static_cast<bool>(alive); };
  ui.showSaveConflictDialog = [this](std::string title) {
    return library::ui::showSaveConflictDialog(*this, std::move(title));
  };
  ui.copyToClipboard = [](const std::string& text) { library::ui::copyToClipboardAndStore(text); };
  UnsavedChangesGuardContext guard;
  guard.mounted = ui.alive;
  guard.autosaveMode = [&services = services_] { return services.get<settings::PreferencesNotifier>().state().autosaveMode; };
  guard.dirtySongIds = [] { return editor::editorDrafts().dirtyIds(); };
  guard.titleOf = [&services = services_](const std::string& id) { return librarySongTitle(services, id); };
  guard.showPrompt = [this](std::vector<std::string> titles) {
    return editor::ui::promptUnsavedChanges(this, std::move(titles));
  };
  guard.discardAllDrafts = [] { editor::editorDrafts().clearAllEditorDrafts(); };
  guard.saveForQuit = [ui, &services = services_](PromptAction action) {
    return editor::resolveDraftSaveConflict(openSongSave(services),
                                            services.get<library::SongSelection>().selectedId(),
                                            std::move(action), ui, true);
  };
  coordinator.unsavedChangesGuard = [guard]() -> std::optional<UnsavedChangesGuard> {
    return UnsavedChangesGuard([guard](PromptAction action) { return runUnsavedChangesGuard(guard, std::move(action)); });
  };
  EditorDraftFlushContext flush;
  flush.mounted = ui.alive;
  flush.dirtySongIds = guard.dirtySongIds;
  flush.openSongId = [&services = services_] { return services.get<library::SongSelection>().selectedId(); };
  // At the session end nobody is asked: a newer stored text keeps the draft's text as a copy.
  flush.flushDraft = [](std::string id) -> core::Task<void> { co_await editor::flushEditorDraft(std::move(id), false, true); };
  coordinator.flushEditorDrafts = [flush]() -> std::optional<std::function<core::Task<void>()>> {
    return std::function<core::Task<void>()>([flush] { return shell::flushEditorDrafts(flush, shutdownCoordinator()); });
  };
}

ShellApp::~ShellApp() {
  if (rootLayer == &layer_) rootLayer = nullptr;
  services_.get<cloud::ui::SyncNoticeHub>().setRootLayer(nullptr);
  watches_.disconnectAll();
  engine_.removeLifecycleListener(lifecycleListener_);
  windowManager().removeListener(this);
  exitState().quitGuard = nullptr;
  shutdownCoordinator().closeDatabase = nullptr;
  shutdownCoordinator().saveCurrentSong = nullptr;
  shutdownCoordinator().unsavedChangesGuard = nullptr;
  shutdownCoordinator().flushEditorDrafts = nullptr;
  keyPrompts_.reset();
  unlockOffer_.reset();
  pendingDeletion_.reset();
  if (widgets::Navigator::root() == navigator_.get()) widgets::Navigator::setRoot(nullptr);
}

void ShellApp::applyReducedMotion() {
  auto settings = Gtk::Settings::get_default();
  const bool reduce = settings && !settings->property_gtk_enable_animations().get_value();
  pages_.set_transition_type(reduce ? Gtk::STACK_TRANSITION_TYPE_NONE : Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  pages_.set_transition_duration(reduce ? 0 : 200);
}

void ShellApp::relabel() { quitting_.refreshMessage(); }

bool ShellApp::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  get_style_context()->render_background(cr, 0, 0, get_allocated_width(), get_allocated_height());
  return Gtk::Overlay::on_draw(cr);
}

void ShellApp::saveGeometry() { runGuardedTask("save window geometry", WindowGeometryService::save(), "lifecycle"); }

void ShellApp::onWindowResize() { saveGeometry(); }
void ShellApp::onWindowMove() { saveGeometry(); }
void ShellApp::onWindowMaximize() { saveGeometry(); }
void ShellApp::onWindowUnmaximize() { saveGeometry(); }
void ShellApp::onWindowFocus() { runGuardedTask("sync keyboard with engine", resyncKeyboardState(), "lifecycle"); }
void ShellApp::onWindowRestore() { runGuardedTask("sync keyboard with engine", resyncKeyboardState(), "lifecycle"); }

}  // namespace qzv::shell
