// The program's composition: every seam a subsystem declares has its implementation registered,
// and a start without one of them stops, naming it.
#include <gtest/gtest.h>

#include <string>

#include "composition.h"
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
