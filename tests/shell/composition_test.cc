// The program's composition: every seam a subsystem declares has its implementation registered,
// and a start without one of them stops, naming it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "composition.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_engine_host.h"
#include "cloud/sync_schedule/sync_startup.h"
#include "cloud/sheets/attachment_store.h"
#include "cloud/ui/account_page.h"
#include "import_export/import_seams.h"
#include "database/library_database.h"
#include "database/library_gate.h"
#include "editor/song_screen_requests.h"
#include "setlists/setlist_seams.h"
#include "settings/ui/settings_parts.h"
#include "widgets/ui/compact_rows.h"
#include "maintenance/ui/maintenance_page.h"
#include "core/container.h"
#include "core/seams.h"
#include "core/temp_home.h"
#include "settings/ui/settings_blocks.h"
#include "shell/incident_routing.h"
#include "shell/support_upload.h"
#include "shell/update_check.h"
#include "song_view/ui/status_bar.h"

namespace qzv::app {
namespace {

TEST(CompositionTest, EverySeamIsRegisteredAndAStartWithoutOneStopsNamingIt) {
  const auto assets = core::installTempHome().root();
  registerSeams(core::Container::global(), assets);
  EXPECT_NO_THROW(verifySeams(core::Container::global()));
  const auto seams = programSeams();
  ASSERT_FALSE(seams.empty());
  for (const auto& key : seams) {
    SCOPED_TRACE(std::string(key.name));
    core::ScopedContainer fresh;
    registerSeams(*fresh, assets);
    fresh->get<core::Seams>().withdraw(key);
    try {
      verifySeams(*fresh);
      ADD_FAILURE() << "started without " << key.name;
    } catch (const core::SeamMissing& e) {
      EXPECT_EQ(std::string(e.what()), "seams not registered: " + std::string(key.name));
    }
  }
}

// Each subsystem's list of seams is part of the program's check, so a seam that subsystem adds
// stops the start when it is not registered.
TEST(CompositionTest, EverySubsystemsSeamsAreChecked) {
  const auto program = programSeams();
  const auto checked = [&program](const core::SeamKey& key) {
    for (const auto& k : program)
      if (k.type == key.type) return true;
    return false;
  };
  const std::vector<std::pair<const char*, std::vector<core::SeamKey>>> lists = {
      {"set lists", setlists::setlistSeams()},         {"attachments", cloud::attachmentSeams()},
      {"database", database::databaseSeams()},         {"widget kit", widgets::widgetKitSeams()},
      {"settings panel", settings::settingsPanelSeams()},  {"song screen", editor::songScreenSeams()},
      {"sync engine and schedule", cloud::syncSeams()},   {"account page", cloud::ui::accountPageSeams()},
      {"import screens", import_export::importSeams()},
  };
  for (const auto& [subsystem, keys] : lists) {
    SCOPED_TRACE(subsystem);
    ASSERT_FALSE(keys.empty());
    for (const auto& key : keys) EXPECT_TRUE(checked(key)) << key.name;
  }
  // A call through a seam nobody registered names it.
  core::ScopedContainer fresh;
  try {
    cloud::sheetPdfFlattener();
    ADD_FAILURE() << "a missing flattener answered";
  } catch (const core::SeamMissing& e) {
    EXPECT_NE(std::string(e.what()).find("cloud::SheetPdfFlattening"), std::string::npos) << e.what();
  }
}

// The sync engine is not made without the program around it: the engine of a start whose host is
// missing names it, before it opens anything.
TEST(CompositionTest, TheSyncEngineIsNotMadeWithoutItsHost) {
  const auto assets = core::installTempHome().root();
  core::ScopedContainer fresh;
  registerSeams(*fresh, assets);
  fresh->get<core::Seams>().withdraw<cloud::SyncEngineHost>();
  try {
    fresh->get<cloud::SyncEngine>();
    ADD_FAILURE() << "an engine was made without its host";
  } catch (const core::SeamMissing& e) {
    EXPECT_EQ(std::string(e.what()), "seam not registered: cloud::SyncEngineHost");
  }
  EXPECT_FALSE(fresh->has<database::LibraryDatabase>());
}

// The slots through which the shell reaches the screens below it are filled too.
TEST(CompositionTest, TheShellsSlotsAreFilled) {
  const auto assets = core::installTempHome().root();
  auto& c = core::Container::global();
  registerSeams(c, assets);
  EXPECT_TRUE(c.get<song_view::StatusBarNoticesSlot>().makeNoticesButton);
  EXPECT_TRUE(core::seams().has<maintenance::ui::MaintenanceUpdateCheckTile>());
  EXPECT_TRUE(c.get<shell::IncidentDialogSlot>().show);
  EXPECT_TRUE(c.get<shell::ReportSources>().summary && c.get<shell::ReportSources>().sync);
  EXPECT_FALSE(c.get<shell::UpdateSource>().siteUrl.empty());
}

}  // namespace
}  // namespace qzv::app
