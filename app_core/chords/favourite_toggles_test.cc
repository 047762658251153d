// Tests of the switches of a shape's favourite mark.
#include "chords/favourite_toggles.h"

#include <gtest/gtest.h>

#include "database/test_library.h"
#include "diagnostics/hooks.h"
#include "diagnostics/log_settings.h"
#include "diagnostics/log_store.h"

namespace qzv::chords {
namespace {

using core::runUntilComplete;

class FavouriteTogglesTest : public database::TempLibraryTest {};

TEST_F(FavouriteTogglesTest, SwitchesWriteTheOppositeAndLogOrPassOnFailures) {
  ChordVoicing v;
  v.id = "f1";
  runUntilComplete(toggleFingeringFavorite(ChordsDao(*db_), v));
  v.isFavorite = true;
  runUntilComplete(toggleFavoriteFromDisplayOptions(ChordsDao(*db_), v));
  const auto log = outbox();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].payload.find(R"("is_favorite":true)"), std::string::npos);
  EXPECT_NE(log[1].payload.find(R"("is_favorite":false)"), std::string::npos);

  // With the database closed: the list switches log the failure, the panel's switch passes it on.
  diagnostics::installDiagnosticsHooks();
  diagnostics::clearInMemoryLog();
  diagnostics::setDebugLogLevel(diagnostics::DebugLogLevel::basic);
  runUntilComplete(db_->close());
  EXPECT_NO_THROW(runUntilComplete(toggleFingeringFavoriteFromList(ChordsDao(*db_), v)));
  EXPECT_NE(diagnostics::inMemoryLogTail(1 << 20).find("toggle favorite failed"), std::string::npos);
  EXPECT_ANY_THROW(runUntilComplete(toggleFavoriteFromDisplayOptions(ChordsDao(*db_), v)));
}

}  // namespace
}  // namespace qzv::chords
