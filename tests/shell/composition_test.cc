// The program's composition: every seam a subsystem declares has its implementation registered,
// and a start without one of them stops, naming it.
#include <gtest/gtest.h>

#include <string>

#include "composition.h"
#include "core/container.h"
#include "core/seams.h"
#include "core/temp_home.h"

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

}  // namespace
}  // namespace qzv::app
