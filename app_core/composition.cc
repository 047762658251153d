// The program's composition: who implements each seam.
#include "composition.h"
#include "report_composition.h"

#include "bands/band_chores.h"
#include "bands/band_copy_access.h"
#include "bands/band_key_provisioning.h"
#include "bands/band_publish.h"
#include "bands/band_pull.h"
#include "bands/band_recovery.h"
#include "bands/band_realtime.h"
#include "bands/band_seams.h"
#include "bands/band_service.h"
#include "cloud/ui/sync_notices.h"
#include "setlists/band_operation_error.h"
#include "bands/member_band_songs.h"
#include "bands/setlist_resolution.h"
#include "sharing/sharing_safety.h"
#include "bands/ui/band_page.h"
#include "sharing/ui/sharing_actions.h"
#include "cloud/e2ee/account_keys.h"
#include "cloud/sync_schedule/band_cycle_steps.h"
#include "shell/notices.h"
#include "shell/startup_tasks.h"
#include "bands/band_copies.h"
#include "bands/band_keys.h"
#include "cloud/sync_schedule/band_key_chores.h"
#include "cloud/keys/rekey_sweep.h"
#include "cloud/keys/data_key.h"
#include "cloud/engine/device_registry.h"
#include "cloud/keys/session_keys.h"
#include "cloud/ui/account_deletion_dialogs.h"
#include "cloud/ui/account_page.h"
#include "library/artists_dao.h"
#include "shell/shutdown.h"
#include "cloud/library_repair/library_repair.h"
#include "cloud/ui/library_repair_screens.h"
#include "cloud/ui/reconcile_prompt.h"
#include "cloud/ui/sync_direction_dialogs.h"
#include "cloud/ui/terms_dialog.h"
#include "cloud/engine/sync_providers.h"
#include "cloud/sync_schedule/receive_only_write_watch.h"
#include "core/lifecycle_steps.h"
#include "cloud/sync_schedule/edit_guards.h"
#include "cloud/push/drafts_before_push.h"
#include "cloud/pull/local_purges.h"
#include "cloud/keys/rekey_sheet_files.h"
#include "cloud/sheets/sheet_attachment.h"
#include "cloud/push/sync_song_text.h"
#include "cloud/engine/sync_row_codec.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_engine_host.h"
#include "cloud/pull/sync_pull.h"
#include "cloud/pull/sync_purges.h"
#include "cloud/backend/backend_bootstrap.h"
#include "chordpro/text_util.h"
#include "core/clock.h"
#include "core/paths.h"
#include "core/preference_store.h"
#include "database/library_folder.h"
#include "core/timeout.h"
#include "l10n/messages/conflicts.h"
#include "l10n/providers.h"
#include "cloud/sync_schedule/edit_guards.h"
#include "cloud/sync_schedule/sync_startup.h"
#include "cloud/sync_schedule/sync_schedule.h"
#include "lan_sync/ui/lan_sync_program.h"
#include "sync_composition.h"
#include "controls/control_seams.h"
#include "live/live_leader.h"
#include "live/live_seams.h"
#include "live/ui/live_badge.h"
#include "live/ui/live_session_card.h"
#include "live/ui/live_sessions_panel.h"
#include "controls/lifecycle_steps.h"
#include "import_export/import_seams.h"
#include "import_export/ui/import_screens.h"
#include "library/song_list_seams.h"
#include "shell/ui/song_list_parts.h"
#include "core/container.h"
#include "core/task.h"
#include "diagnostics/log.h"
#include "editor/conflict_copy.h"
#include "editor/draft_flush.h"
#include "editor/editor_drafts.h"
#include "library/song_commands.h"
#include "editor/lifecycle_steps.h"
#include "editor/song_screen_requests.h"
#include "editor/sync_drafts.h"
#include "help/about_info.h"
#include "help/getting_started.h"
#include "help/tours.h"
#include "help/ui/about_page.h"
#include "help/ui/application_menu_bar.h"
#include "library/song_action_seams.h"
#include "library/save_plan.h"
#include "library/song_rows.h"
#include "library/song_storage_purge.h"
#include "library/song_watchers.h"
#include "database/library_database.h"
#include "settings/persisted_flag.h"
#include "library/ui/receive_only_notice.h"
#include "lighting/dmx_engine_provider.h"
#include "lighting/ui/dmx_cue_picker.h"
#include "maintenance/backup_restore.h"
#include "maintenance/library_maintenance.h"
#include "maintenance/ui/maintenance_page.h"
#include "shell/window_geometry.h"
#include "setlists/control_links.h"
#include "setlists/setlist_dao.h"
#include "setlists/setlist_seams.h"
#include "setlists/ui/setlist_screens.h"
#include "settings/ui/help_links.h"
#include "settings/ui/import_export_links.h"
#include "settings/ui/settings_panel.h"
#include "shell/ui/library_notice.h"
#include "song_view/sheet_viewer/annotation_flattening.h"
#include "printing/engine/pdf_previews.h"
#include "printing/output/sheet_print.h"
#include "cloud/sheets/attachment_store.h"
#include "database/library_gate.h"
#include "help/ui/help_browser.h"
#include "help/ui/help_topic_view.h"
#include "widgets/ui/accessible_text.h"
#include "widgets/ui/compact_rows.h"
#include "settings/ui/settings_parts.h"
#include "shell/startup_support.h"
#include "shell/ui/app_root.h"
#include "printing/output/print_preferences.h"
#include "shell/incident_routing.h"
#include "shell/support_upload.h"
#include "widgets/ui/navigator.h"
#include "shell/ui/notices_view.h"
#include "shell/ui/problem_report.h"
#include "shell/ui/update_banner.h"
#include "settings/ui/settings_blocks.h"
#include "shell/update_check.h"
#include "song_view/screen/shown_song_view.h"
#include "song_view/sticky_notes/ui/sticky_note_lists.h"
#include "song_view/ui/library_status_indicator.h"
#include "song_view/ui/status_bar.h"
#include "styles/ui/display_layout_choice.h"
#include "synced_tables_composition.h"

namespace qzv::app {

namespace {

// The settings screens sit below the library's screens: the composition root hands them the
// library's notice of a refused change of a synced preference.
class LibraryReceiveOnlyNotice : public settings::ReceiveOnlyNoticeOpener {
 public:
  void openReceiveOnlyNotice(Gtk::Widget& context) override {
    core::spawn(library::ui::showReceiveOnlyNotice(&context, cloud::ReceiveOnlyLock::syncedPrefs),
                "receive-only notice", "ui");
  }
};

// Stored PDF sheets keep their annotations burnt in: the sheet viewer's flattening with Poppler's
// drawing first, else qpdf's.
class ViewerPdfFlattening final : public cloud::SheetPdfFlattening {
 public:
  cloud::SheetPdfFlattener flattener() override {
    return [](const std::string& pdf) {
      return song_view::flattenSheetAnnotations(pdf, printing::flattenPdfDocument).bytes;
    };
  }
};

// The update check's section as the maintenance page's update card holds it.
class UpdateCheckTile final : public maintenance::ui::MaintenanceUpdateCheckTile {
 public:
  explicit UpdateCheckTile(core::Container& services) : services_(services) {}
  Gtk::Widget* makeUpdateCheckTile() override { return Gtk::manage(shell::makeUpdateCheckSection(services_).release()); }

 private:
  core::Container& services_;
};

// The backup card's repair section: the library repair's tile with its progress and dialogs.
class LibraryRepairTile final : public maintenance::ui::MaintenanceLibraryRepairTile {
 public:
  explicit LibraryRepairTile(core::Container& services) : services_(services) {}
  Gtk::Widget* makeLibraryRepairTile() override { return Gtk::make_managed<cloud::ui::LibraryRepairSection>(services_); }

 private:
  core::Container& services_;
};

// What the application reset asks of the shell and the onboarding: the window's stored geometry,
// the checklist back to new and the guided tours back to idle (a running tour stops where it is).
class AppResetSteps final : public maintenance::AppResetHooks {
 public:
  core::Task<void> clearWindowGeometry() override { co_await shell::WindowGeometryService::clearPersisted(); }
  core::Task<void> resetOnboarding() override {
    auto& c = core::Container::global();
    c.get<help::GettingStartedNotifier>().resetGettingStarted();
    auto& tours = c.get<help::TourController>();
    if (tours.state().tour) tours.pauseNow();
    tours.set(help::TourState{});
    co_return;
  }
};

// The version a backup's manifest names: the build manifest's.
class ManifestAppVersion : public maintenance::BackupAppVersion {
 public:
  explicit ManifestAppVersion(std::filesystem::path manifest) : manifest_(std::move(manifest)) {}
  core::Task<std::string> appVersion() override {
    co_return (co_await shell::readAppVersionFromManifest(manifest_)).value_or("");
  }

 private:
  std::filesystem::path manifest_;
};

// The server's purge head for a restore, while an account is signed in (5 s at most).
class ServerPurgeHead final : public maintenance::RestorePurgeHead {
 public:
  core::Task<std::optional<std::int64_t>> readPurgeHead() override {
    auto& bootstrap = cloud::backendBootstrap();
    if (!bootstrap.initialized()) co_return std::nullopt;
    auto client = bootstrap.requireClient();
    if (!client->auth().currentSession()) co_return std::nullopt;
    co_return co_await core::withTimeout(cloud::fetchPurgeHead(*client), std::chrono::seconds(5));
  }
};

// The sheet transfers write a song's new pointer through the song storage: the pointer alone, a
// user's write (pending, with its outbox entry), the modification times left alone.
class SongStoragePointerWrites final : public cloud::SheetPointerWrites {
 public:
  explicit SongStoragePointerWrites(core::Container& container) : container_(container) {}
  core::Task<void> writeAttachmentJson(std::string songId, std::string attachmentJson) override {
    database::SongsCompanion values;
    values.id = std::move(songId);
    values.attachmentJson = std::move(attachmentJson);
    library::SongsDao songs(container_.get<database::LibraryDatabase>());
    co_await songs.writeSongRow(std::move(values), false, "user");
  }

 private:
  core::Container& container_;
};

// What the bands ask of the band key service: a new band's key, the key of a member the server
// lists, and a change on the band keys' channel.
class ServiceBandKeyWork final : public bands::BandKeyWork {
 public:
  explicit ServiceBandKeyWork(core::Container& container) : container_(container) {}
  core::Task<void> provisionOnCreate(std::string bandId) override {
    co_await container_.get<bands::BandKeyService>().provisionOnCreate(std::move(bandId));
  }
  core::Task<void> wrapForMember(std::string bandId, std::string userId) override {
    co_await container_.get<bands::BandKeyService>().wrapForMember(std::move(bandId), std::move(userId));
  }
  void onBandKeyChange(const cloud::PostgresChange& change) override {
    const auto user = container_.get<cloud::CurrentUserProvider>().state();
    if (!user) return;
    core::spawn(container_.get<bands::BandKeyService>().onBandKeyChange(change, user->id), "band key change", "band");
  }

 private:
  core::Container& container_;
};

// The band realtime subscriptions run while the remote service gate allows them.
class BandRealtimeServiceGate final : public bands::BandRealtimeGate {
 public:
  explicit BandRealtimeServiceGate(core::Container& container) : container_(container) {}
  bool allowed() override { return shell::serviceGateFor(container_, shell::GatedService::bandRealtime).allowed(); }

 private:
  core::Container& container_;
};

// A live session is led only while the remote service gate allows the app's version.
class LiveSessionServiceGate final : public live::LiveSessionGate {
 public:
  explicit LiveSessionServiceGate(core::Container& container) : container_(container) {}
  std::optional<live::LiveGateBlock> blocked() override {
    const auto gate = shell::serviceGateFor(container_, shell::GatedService::liveSession);
    if (gate.allowed()) return std::nullopt;
    return live::LiveGateBlock{gate.blocked->currentVersion, gate.blocked->minimumVersion};
  }

 private:
  core::Container& container_;
};

// What the sync engine takes from the program: the state the screens watch, the secure store's
// key, the sheet transfers of pulled songs, the registry's version and device name, the titles of
// kept copies and the program's folders; the full pull ends with the adoption of newer band copies.
class ProgramSyncEngineHost final : public cloud::SyncEngineHost {
 public:
  ProgramSyncEngineHost(core::Container& container, std::filesystem::path manifest)
      : container_(container), manifest_(std::move(manifest)) {}
  // The state published at start-up (the stored state is read into it before the first cycle).
  core::Notifier<settings::SyncState>& syncState() override { return container_.get<cloud::SyncEngineState>().state; }
  core::Task<std::shared_ptr<cloud::e2ee::LibraryDataKey>> restoreKeyFromStorage() override {
    return cloud::e2ee::restoreKeyFromStorage(container_);
  }
  void pulledSheetSong(const std::string& songId) override { container_.get<cloud::SheetAttachment>().enqueuePulledSong(songId); }
  // The first finished cycle of an account also brings its bands up to date (in the background).
  core::Task<void> adoptBandCopies() override {
    co_await bands::adoptNewerBandCopy(container_, std::nullopt);
    container_.get<bands::BandPublisher>().reconcileAfterCycle();
  }
  std::function<std::string(const std::string&)> purgeCopyTitles() override {
    const auto catalog = l10n::appLocalizationsProvider().state();
    const std::string stamp =
        editor::conflictCopyDateLabel(core::clock().wallNow(), l10n::appLocaleProvider().state().toString());
    return [catalog, stamp](const std::string& title) {
      return chordpro::trim(l10n::ConflictsMessages(*catalog).conflictCopyTitle(title, stamp));
    };
  }
  core::Task<std::string> appVersion() override {
    co_return (co_await shell::readAppVersionFromManifest(manifest_)).value_or("unknown");
  }
  std::string deviceDisplayName() override { return cloud::deviceDisplayName().value_or("Linux"); }
  std::filesystem::path libraryFolder() override { return database::libraryDirectory(); }
  std::filesystem::path attachmentsRoot() override { return core::paths().applicationSupportDirectory(); }
  void deviceRegistered(bool ok) override {
    container_.get<cloud::DeviceRegistrationState>().apply(ok ? cloud::DeviceRegistrationOutcome::ok
                                                              : cloud::DeviceRegistrationOutcome::deregistered);
  }
  // Stranded set-list entries are queued again through the set lists' own reorder write.
  cloud::SetlistReorderWrite setlistReorderWrite() override {
    return [](database::Connection& db, const std::string& setlistId, const std::vector<std::string>& ids) {
      setlists::reorderSetlistEntriesOn(db, setlistId, ids, database::DateTime::now());
    };
  }

 private:
  core::Container& container_;
  std::filesystem::path manifest_;
};

// The song-text check of the push writes through the song storage and the editor's conflict copy.
class SongStorageTextWrites final : public cloud::SongTextWrites {
 public:
  explicit SongStorageTextWrites(core::Container& container) : container_(container) {}

  core::Task<std::optional<Copy>> keepConflictCopy(std::string songId, std::string text, std::string copyId) override {
    const auto copy = co_await editor::keepConflictCopy(std::move(songId), std::move(text), std::move(copyId));
    if (!copy) co_return std::nullopt;
    co_return Copy{copy->id, copy->title};
  }
  core::Task<std::optional<std::pair<std::optional<std::string>, std::string>>> readSong(std::string songId) override {
    library::SongsDao songs(container_.get<database::LibraryDatabase>());
    const auto row = co_await library::loadSongRowById(songs, std::move(songId));
    if (!row) co_return std::nullopt;
    co_return std::make_pair(row->chordproText, row->title);
  }
  core::Task<void> applyServerSongContent(std::string songId, core::Json server) override {
    database::SongsCompanion values;
    values.id = songId;
    const auto text = [&](const char* key) -> std::optional<std::string> {
      const auto it = server.find(key);
      return it != server.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
    };
    const auto number = [&](const char* key) -> std::optional<std::int64_t> {
      const auto it = server.find(key);
      return it != server.end() && it->is_number() ? std::optional(static_cast<std::int64_t>(it->get<double>())) : std::nullopt;
    };
    if (const auto title = text("title")) values.title = *title;
    if (const auto artist = text("artist")) values.artist = *artist;
    values.chordproText = text("chordpro_text");
    if (server.contains("album")) values.album = text("album");
    if (server.contains("song_key")) values.songKey = text("song_key");
    if (server.contains("capo")) values.capo = number("capo");
    if (server.contains("tempo")) values.tempo = number("tempo");
    if (server.contains("content_modified_at")) {
      const auto at = text("content_modified_at");
      const auto micros = at ? cloud::parseIsoMicros(*at) : std::nullopt;
      values.contentModifiedAt =
          micros ? std::optional(database::DateTime::fromMicros(*micros)) : std::optional<database::DateTime>();
    }
    library::SongsDao songs(container_.get<database::LibraryDatabase>());
    co_await songs.storeRowWrite({values, /*stamp=*/false, /*localOnly=*/true});
  }
  core::Task<bool> writeIfOwnedBySignedIn(std::string songId, std::string text,
                                          std::optional<std::string> account) override {
    library::SongsDao songs(container_.get<database::LibraryDatabase>());
    const auto row = co_await library::loadSongRowById(songs, songId);
    if (!row) co_return false;
    if (library::isSongOwnedByOther(*row, account ? std::optional<std::string_view>(*account) : std::nullopt)) {
      diagnostics::logAdvanced("chordpro_plan", "gestureless_write_skipped", {{"reason", account ? "foreign_owner" : "signed_out"}});
      co_return false;
    }
    const bool strip =
        co_await container_.get<settings::PersistedFlags>().flag(settings::flagkeys::kAutoremoveFieldDirectives).loaded();
    for (auto& write : library::songRowWrites(library::planChordProSave(*row, text, strip))) {
      // A plan whose text the row already holds is a local correction the sync makes without a
      // gesture: it keeps the row's times, so that the row does not look newer than the server's.
      if (write.localOnly) write.stamp = false;
      co_await songs.storeRowWrite(std::move(write));
    }
    co_return true;
  }

 private:
  core::Container& container_;
};

}  // namespace

namespace {

// Abuse reports go out as support reports of the category "abuse"; without a signed-in e-mail the
// stored support contact is the reply address.
class SupportAbuseReports final : public sharing::AbuseReportUpload {
 public:
  core::Task<bool> uploadAbuseReport(std::string appVersion, std::string details, std::string reportText,
                                     std::string contactEmail) override {
    if (contactEmail.empty()) {
      auto prefs = co_await core::PreferenceStore::obtain();
      contactEmail = prefs->read<std::string>("support_reporter_email").value_or("");
    }
    shell::SupportReport report;
    report.version = std::move(appVersion);
    report.category = "abuse";
    report.comment = std::move(details);
    std::string locale = l10n::appLocalizationsProvider().state()->localeName();
    for (auto& c : locale)
      if (c == '_') c = '-';
    report.localeTag = std::move(locale);
    report.payload = std::move(reportText);
    report.reporterEmail = std::move(contactEmail);
    co_return (co_await shell::uploadSupportReport(std::move(report))).sent;
  }
};

// The import dialog's set-list file import is the set-list screens' own.
// The account page's links: the library's rows renamed with the account, and the quit's question
// about unsaved changes before a sign-out.
class AccountPageLibraryLinks final : public cloud::ui::AccountPageLinks {
 public:
  explicit AccountPageLibraryLinks(core::Container& container) : container_(container) {}
  core::Task<void> renameAccountRows(std::string userId, std::string name) override {
    co_await library::ArtistsDao(container_.get<database::LibraryDatabase>())
        .renameAccountRows(std::move(userId), std::move(name));
  }
  core::Task<bool> mayLeaveUnsavedChanges() override {
    if (auto guard = shell::shutdownCoordinator().guard()) co_return co_await (*guard)(shell::PromptAction{});
    co_return true;
  }

 private:
  core::Container& container_;
};

class SetlistScreensFileImport final : public import_export::SetlistFileImport {
 public:
  explicit SetlistScreensFileImport(core::Container& container) : container_(container) {}
  void importSetlistFile(Gtk::Window& window) override { setlists::runSetlistFileImport(container_, window); }

 private:
  core::Container& container_;
};

// A set list is sent from its row through the sharing sheet, over the window's navigator.
class SheetSetlistSharing final : public setlists::SetlistSharing {
 public:
  explicit SheetSetlistSharing(core::Container& container) : container_(container) {}
  bool offersSharing() override { return sharing::ui::signedInAccount(container_).has_value(); }
  void shareSetlist(const std::string& setlistId) override {
    if (auto* navigator = widgets::Navigator::root())
      sharing::ui::openSharingSheet(container_, navigator->context(), std::nullopt, setlistId);
  }

 private:
  core::Container& container_;
};

}  // namespace

void registerSeams(core::Container& container, const std::filesystem::path& assets) {
  auto& seams = container.get<core::Seams>();
  // A screen reader's reading of an entry's or a list cell's text stays inside the text.
  widgets::boundAccessibleTextRanges();
  // The song actions: a live session that this device follows blocks edits.
  seams.provide<library::LiveSessionEditLock>(live::liveSessionEditLockPart(container));
  auto memberBands = std::make_shared<bands::MemberBandSongs>(container);
  seams.provide<library::SongBands>(memberBands);
  seams.provide<library::SongDraftStore>(std::make_shared<editor::EditorSongDrafts>());
  seams.provide<library::SongDisplayRules>(std::make_shared<editor::StyleDisplayRules>());
  seams.provide<library::LibraryNavigation>(std::make_shared<library::ListNavigation>());
  seams.provide<library::ShownSongView>(std::make_shared<song_view::ShownSongOnScreen>(container));
  seams.provide<library::SetlistEntryTranspose>(std::make_shared<setlists::SetlistEntryTransposeStore>(container));
  // The song list.
  seams.provide<library::SongListImportExport>(import_export::songListImportExportPart(container));
  seams.provide<settings::LibraryArchiveExport>(import_export::libraryArchiveExportPart(container));
  seams.provide<import_export::SetlistFileImport>(std::make_shared<SetlistScreensFileImport>(container));
  seams.provide<import_export::PdfFirstPage>(printing::pdfFirstPagePart());
  seams.provide<library::SongListKeyClaims>(controls::footswitchKeyClaims());
  seams.provide<library::SongListEdits>(shell::songListEditsPart(container));
  seams.provide<library::SongListSetlists>(shell::songListSetlistsPart(container));
  seams.provide<library::SongListBands>(memberBands);
  // Songs and set lists go to connected musicians through the sharing sheet; the person menus
  // report, block and disconnect through the safety service.
  memberBands->setSongSharing([&container](const std::string& songId) {
    if (auto* navigator = widgets::Navigator::root())
      sharing::ui::openSharingSheet(container, navigator->context(), songId, std::nullopt);
  });
  seams.provide<setlists::SetlistSharing>(std::make_shared<SheetSetlistSharing>(container));
  seams.provide<sharing::AbuseReportUpload>(std::make_shared<SupportAbuseReports>());
  sharing::ui::installSafetyActionLinks(container);
  seams.provide<library::SongListLayouts>(styles::songListLayoutsPart(container));
  // The song screen: a band's copy is locked unless the user owns or administers the band.
  seams.provide<editor::BandCopies>(std::make_shared<bands::SongScreenBandCopies>(container));
  // The set lists: a set list's songs are published to its band; a start is announced to the
  // live session this device leads.
  seams.provide<setlists::SetlistWriter>(std::make_shared<setlists::AccountSetlistWriter>(container));
  seams.provide<setlists::BandSongPublishing>(container.getShared<bands::BandPublisher>());
  seams.provide<setlists::SetlistStartAnnouncement>(live::setlistStartAnnouncementPart(container));
  seams.provide<setlists::SetlistEntryCues>(lighting::setlistEntryCuesPart(container));
  seams.provide<setlists::SetlistStickyNotes>(song_view::setlistStickyNotesPart());
  // Imported and received sheets.
  seams.provide<cloud::SheetPdfFlattening>(std::make_shared<ViewerPdfFlattening>());
  // The library gate's notice screen, on the engine the entry point was given.
  seams.provide<database::LibraryNoticeScreen>(std::make_shared<shell::EngineLibraryNotice>());
  // The widget kit's rows that open the preferences, and the help's entries in the settings, the
  // status bar and the shell (the help's assets are read from the program's folder).
  seams.provide<widgets::PreferencesDialogOpener>(settings::preferencesDialogPart(container));
  help::setHelpDataFolder(assets);
  seams.provide<settings::HelpEntries>(help::helpEntriesPart(container));
  // The control actions.
  seams.provide<controls::SetlistStepping>(std::make_shared<setlists::SetlistRunStepping>(container));
  seams.provide<controls::LiveSessionFollow>(live::liveSessionFollowPart(container));
  seams.provide<controls::DmxControl>(std::make_shared<lighting::DmxControlActions>(container));
  // The parts of the settings panel and of the home screen made above them.
  seams.provide<settings::SettingsStatusIndicator>(song_view::libraryStatusIndicatorPart(container));
  seams.provide<settings::SettingsAboutPage>(help::aboutPagePart(container, assets));
  seams.provide<settings::SettingsAccountPage>(cloud::ui::accountPagePart(container));
  seams.provide<cloud::ui::AccountDeletionSection>(cloud::ui::accountDeletionSectionPart());
  seams.provide<cloud::ui::AccountPageLinks>(std::make_shared<AccountPageLibraryLinks>(container));
  seams.provide<cloud::ui::AccountUpdateNotice>(shell::accountUpdateNoticePart(container));
  seams.provide<settings::SettingsStyleSections>(styles::styleSectionsPart(container));
  seams.provide<settings::ReceiveOnlyNoticeOpener>(std::make_shared<LibraryReceiveOnlyNotice>());
  // The receive-only notices and the status bar's chip act through the sync direction control.
  cloud::ui::installReceiveOnlyLinks(container);
  // The maker's notices and the update check: the build's version, the maker's site, the bell.
  shell::setBuildManifestPath((assets / shell::kBuildManifestAsset).string());
  shell::setMakerSiteUrl(help::websiteUrl(help::makerWebsiteHost()));
  connectReportSources(container);
  container.get<shell::IncidentDialogSlot>().show = [](std::optional<std::string> summary) {
    return shell::showIncidentDialog(std::move(summary));
  };
  container.get<song_view::StatusBarNoticesSlot>().makeNoticesButton = [&container] {
    return Gtk::make_managed<shell::NoticesButton>(container);
  };
  seams.provide<shell::MenuBarMaker>(help::applicationMenuBarMaker(container));
  // The account's keys: the data key from the password, the account's wrap and the keyring; a dead
  // stored session clears the stored key.
  cloud::e2ee::registerAccountEncryption(container);
  // The re-key's push of whole tables shows its progress in the sync engine's state.
  container.get<cloud::e2ee::SweepProgress>().update = [](const std::function<void(settings::SyncState&)>& change) {
    auto& notifier = core::Container::global().get<cloud::SyncEngineState>().state;
    auto next = notifier.state();
    change(next);
    notifier.set(next);
  };
  // The re-key's sheet files: the sheet transfers fetch every sheet and upload it under the new key.
  seams.provide<cloud::e2ee::RekeySheetFiles>(std::make_shared<cloud::SheetTransferRekeyFiles>(container));
  cloud::ui::setLegalDataFolder(assets);
  // Backups: the maintenance tab, the manifest's version, and the server's purge head (none
  // while signed out: a restore then arms "head").
  seams.provide<settings::SettingsMaintenancePage>(maintenance::ui::maintenancePagePart(container));
  // The maintenance page's update card holds the update check's section.
  seams.provide<maintenance::ui::MaintenanceUpdateCheckTile>(std::make_shared<UpdateCheckTile>(container));
  seams.provide<maintenance::ui::MaintenanceLibraryRepairTile>(std::make_shared<LibraryRepairTile>(container));
  // The repair's guard finds the bands whose live session this device leads or follows.
  seams.provide<cloud::LiveSessionBandMarkers>(live::liveSessionBandMarkersPart(container));
  seams.provide<maintenance::BackupAppVersion>(
      std::make_shared<ManifestAppVersion>(assets / shell::kBuildManifestAsset));
  seams.provide<maintenance::RestorePurgeHead>(std::make_shared<ServerPurgeHead>());
  seams.provide<maintenance::AppResetHooks>(std::make_shared<AppResetSteps>());
  // The sync engine, the bridges of the synced tables and the schedule.
  seams.provide<cloud::SyncedTables>(makeSyncedTables([&container](std::string songId) -> core::Task<void> {
    co_await container.get<cloud::SheetAttachment>().uploadSheetAfterPush(std::move(songId));
  }));
  seams.provide<cloud::SyncEngineHost>(
      std::make_shared<ProgramSyncEngineHost>(container, assets / shell::kBuildManifestAsset));
  seams.provide<cloud::SyncScheduleHost>(syncScheduleHostPart(container));
  // Wi-Fi sync follows the schedule; its card sits on the synchronisation tab below the devices.
  seams.provide<cloud::LanSyncSchedule>(lan_sync::ui::lanSyncSchedulePart(container));
  container.get<cloud::ui::AccountPageWifiSyncSlot>().makeCard = [&container] {
    return lan_sync::ui::makeLanSyncCard(container);
  };
  seams.provide<cloud::LocalSongPurge>(std::make_shared<library::SongStoragePurge>());
  seams.provide<cloud::SongTextWrites>(std::make_shared<SongStorageTextWrites>(container));
  seams.provide<cloud::SheetPointerWrites>(std::make_shared<SongStoragePointerWrites>(container));
  seams.provide<cloud::DraftsBeforePush>(std::make_shared<editor::EditorDraftsBeforePush>(container));
  // The bands: one band pull for the drafts' bands and the cycle's band steps.
  auto bandPull = std::make_shared<bands::BandPull>(container);
  seams.provide<cloud::BandPullBeforeDrafts>(bandPull);
  seams.provide<cloud::BandCycleSteps>(bandPull);
  // The cycle's band key steps: provisioning owed since a band was made offline, missing keys.
  seams.provide<cloud::BandKeyChores>(container.getShared<bands::BandKeyService>());
  seams.provide<bands::BandCopyAccess>(std::make_shared<bands::SongSyncBandCopyAccess>(container));
  // The library's song list reads band copies through the band copies' service.
  seams.provide<library::BandCopyReading>(container.getShared<bands::BandSongSync>());
  seams.provide<bands::BandKeyWork>(std::make_shared<ServiceBandKeyWork>(container));
  seams.provide<bands::BandRealtimeGate>(std::make_shared<BandRealtimeServiceGate>(container));
  // The set lists' entries: local songs, songs of band copies with the member's preferences, and
  // the recovery of a band whose copies are missing or do not open.
  seams.provide<setlists::MissingBandSongs>(container.getShared<bands::BandRecovery>());
  container.get<setlists::SetlistEntriesSourceSlot>().source = [&container](const std::string& setlistId) {
    return std::shared_ptr<setlists::EntriesQuery>(bands::resolvedSetlistEntriesProvider(container, setlistId));
  };
  // Live sessions lead only at the remote service gate's version; they start after the first frame.
  seams.provide<live::LiveSessionGate>(std::make_shared<LiveSessionServiceGate>(container));
  // The live screens: the status bar's badge, the band page's card and the bands section's panel.
  container.get<song_view::StatusBarLiveSlot>().makeLiveBadge = [&container] {
    return live::ui::makeStatusBarLiveBadge(container);
  };
  auto& liveSlots = container.get<bands::ui::BandLiveSlots>();
  liveSlots.makeLiveCard = [&container](const std::string& bandId) {
    return live::ui::makeBandPageLiveCard(container, bandId);
  };
  liveSlots.makeLivePanel = [&container] { return live::ui::makeBandsSectionLivePanel(container); };
  container.get<shell::AfterFirstFrameSteps>().steps.push_back({"live sessions", [&container]() -> core::Task<void> {
    live::startLiveSessions(container);
    co_return;
  }});
  container.get<shell::AfterFirstFrameSteps>().steps.push_back({"band watchers", [&container]() -> core::Task<void> {
    container.get<bands::BandWatchers>().start();
    // A failed band operation shows its sentence as a notice (a repeat of the same one does not).
    container.get<bands::BandService>().state().watch([&container](const bands::BandServiceState& state) {
      if (state.status == bands::BandServiceStatus::running) return;
      std::optional<std::string> text;
      const auto catalog = l10n::appLocalizationsProvider().state();
      if (state.status == bands::BandServiceStatus::failed && state.error && catalog)
        text = setlists::mapBandOperationError(*catalog, state.error);
      container.get<cloud::ui::SyncNoticeHub>().operationStateChanged("band_service", text);
    });
    co_return;
  }});
  // The sign-in prompts ask about another account's rows; the library reconcile uploads or deletes
  // them.
  seams.provide<cloud::ui::SignInPrompts>(std::make_shared<cloud::ui::ForeignAccountPrompts>(container));
  seams.provide<cloud::ui::ReconcileAnswerActions>(std::make_shared<cloud::ui::LibraryReconcileActions>(container));
}

void registerSyncWatcherSteps(core::StartupSteps& startup) {
  startup.add({"watch local edits of a receive-only library", core::startup_order::receiveOnlyWrites,
               [](core::StartupContext&) -> core::Task<void> {
                 auto& container = core::Container::global();
                 auto watcher = std::make_shared<cloud::ReceiveOnlyWriteWatcher>(
                     container, [&container] { return cloud::isLibraryLockedReceiveOnly(container); },
                     [&container] {
                       return container.has<cloud::SyncEngineState>()
                                  ? container.get<cloud::SyncEngineState>().state.state().interval
                                  : settings::SyncInterval::off;
                     });
                 container.override<cloud::ReceiveOnlyWriteWatcher>(watcher);
                 watcher->start();
                 co_return;
               }});
}

std::vector<core::SeamKey> programSeams() {
  std::vector<core::SeamKey> all;
  for (auto list : {library::songActionSeams(), library::songListSeams(), controls::controlActionSeams(), settings::settingsPanelSeams(),
                    setlists::setlistSeams(), editor::songScreenSeams(), cloud::attachmentSeams(),
                    database::databaseSeams(), widgets::widgetKitSeams(),
                    cloud::e2ee::accountKeySeams(),
                    shell::shellSeams(), maintenance::maintenanceSeams(), cloud::syncSeams(),
                    cloud::ui::reconcileSeams(), bands::bandSeams(), sharing::safetySeams(), live::liveSeams(),
                    import_export::importSeams(), cloud::ui::accountPageSeams()})
    all.insert(all.end(), list.begin(), list.end());
  return all;
}

void verifySeams(core::Container& container) { container.get<core::Seams>().verify(programSeams()); }

}  // namespace qzv::app
