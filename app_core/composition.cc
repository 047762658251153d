// The program's composition: who implements each seam.
#include "composition.h"

#include "cloud/local_purges.h"
#include "cloud/sync_startup.h"
#include "controls/control_seams.h"
#include "controls/lifecycle_steps.h"
#include "import_export/ui/import_screens.h"
#include "library/song_list_seams.h"
#include "shell/ui/song_list_parts.h"
#include "core/container.h"
#include "core/task.h"
#include "editor/lifecycle_steps.h"
#include "help/ui/about_page.h"
#include "help/ui/application_menu_bar.h"
#include "library/song_action_seams.h"
#include "library/song_rows.h"
#include "library/ui/receive_only_notice.h"
#include "lighting/dmx_engine_provider.h"
#include "setlists/control_links.h"
#include "settings/ui/settings_parts.h"
#include "shell/ui/app_root.h"
#include "song_view/screen/shown_song_view.h"
#include "song_view/ui/library_status_indicator.h"
#include "styles/ui/display_layout_choice.h"

namespace qzv::app {

namespace {

// The settings screens sit below the library's screens: the composition root hands them the
// library's notice of a refused change of a synced preference.
class LibraryReceiveOnlyNotice : public settings::ReceiveOnlyNoticeOpener {
 public:
  void openReceiveOnlyNotice(Gtk::Widget& context) override {
    core::spawn(library::ui::showReceiveOnlyNotice(&context, library::ReceiveOnlyLock::syncedPrefs),
                "receive-only notice", "ui");
  }
};

// The sync engine's purge of a song removes it with its storage's own cascade.
class SongStoragePurge final : public cloud::LocalSongPurge {
 public:
  bool hardDeleteSongCascade(database::Connection& db, const std::string& songId) override {
    return library::SongsDao::hardDeleteSongCascade(db, songId);
  }
};

}  // namespace

void registerSeams(core::Container& container, const std::filesystem::path& assets) {
  auto& seams = container.get<core::Seams>();
  // The song actions. Live sessions and bands are not built: their absent-feature
  // implementations stand in until they are.
  seams.provide<library::LiveSessionEditLock>(std::make_shared<library::NoLiveSessionEditLock>());
  seams.provide<library::SongBands>(std::make_shared<library::SignedOutBands>(container));
  seams.provide<library::SongDraftStore>(std::make_shared<editor::EditorSongDrafts>());
  seams.provide<library::SongDisplayRules>(std::make_shared<editor::StyleDisplayRules>());
  seams.provide<library::LibraryNavigation>(std::make_shared<library::ListNavigation>());
  seams.provide<library::ShownSongView>(std::make_shared<song_view::ShownSongOnScreen>(container));
  seams.provide<library::SetlistEntryTranspose>(std::make_shared<setlists::SetlistEntryTransposeStore>(container));
  // The song list.
  seams.provide<library::SongListImportExport>(import_export::songListImportExportPart());
  seams.provide<library::SongListKeyClaims>(controls::footswitchKeyClaims());
  seams.provide<library::SongListEdits>(shell::songListEditsPart());
  seams.provide<library::SongListSetlists>(shell::songListSetlistsPart());
  seams.provide<library::SongListBands>(std::make_shared<library::NoBandsInSongList>());
  seams.provide<library::SongListLayouts>(styles::songListLayoutsPart());
  // The control actions.
  seams.provide<controls::SetlistStepping>(std::make_shared<setlists::SetlistRunStepping>(container));
  seams.provide<controls::LiveSessionFollow>(std::make_shared<controls::NoLiveSessionFollow>());
  seams.provide<controls::DmxControl>(std::make_shared<lighting::DmxControlActions>(container));
  // The parts of the settings panel and of the home screen made above them.
  seams.provide<settings::SettingsStatusIndicator>(song_view::libraryStatusIndicatorPart());
  seams.provide<settings::SettingsAboutPage>(help::aboutPagePart(assets));
  seams.provide<settings::SettingsStyleSections>(styles::styleSectionsPart());
  seams.provide<settings::ReceiveOnlyNoticeOpener>(std::make_shared<LibraryReceiveOnlyNotice>());
  seams.provide<shell::MenuBarMaker>(help::applicationMenuBarMaker());
  // The sync engine.
  seams.provide<cloud::LocalSongPurge>(std::make_shared<SongStoragePurge>());
}

std::vector<core::SeamKey> programSeams() {
  std::vector<core::SeamKey> all;
  for (auto list : {library::songActionSeams(), library::songListSeams(), controls::controlActionSeams(), settings::settingsPanelSeams(),
                    shell::shellSeams(), cloud::syncSeams()})
    all.insert(all.end(), list.begin(), list.end());
  return all;
}

void verifySeams(core::Container& container) { container.get<core::Seams>().verify(programSeams()); }

}  // namespace qzv::app
