// The display_layouts rows: the default layout stays on the device, named layouts are logged.
#include "styles/display_layouts_dao.h"

#include <gtest/gtest.h>

#include "database/test_library.h"
#include "styles/display_layouts.h"

namespace qzv::styles {
namespace {

using core::runUntilComplete;
using database::DateTime;
using database::DisplayLayoutsCompanion;

// Runs the layout store against a temporary library and checks both sides of each write: the row
// that is read back and the outbox entry it leaves. The default layout serves as the contrast
// case, since its row must change while the outbox stays as it was. Each coroutine is driven to
// its end before the next step, so the order of the calls is the order of the log.
class DisplayLayoutsDaoTest : public database::TempLibraryTest {};

// Sets an owner on purpose, so that the tests can show it never reaches the payload. Both times
// get the same value, in seconds.
DisplayLayoutsCompanion layout(std::string id, std::string name, std::string json, std::int64_t created) {
  DisplayLayoutsCompanion v;
  v.id = std::move(id);
  v.name = std::move(name);
  v.settingsJson = std::move(json);
  v.createdAt = DateTime::fromUnixSeconds(created);
  v.updatedAt = DateTime::fromUnixSeconds(created);
  v.ownerId = std::string("someone");
  return v;
}

TEST_F(DisplayLayoutsDaoTest, TheDefaultLayoutStaysLocalAndNamedLayoutsAreLoggedInOrder) {
  DisplayLayoutsDao dao(*db_);
  // Compares pointers: with no stored row the very same built-in record must come back, not an
  // equal copy.
  EXPECT_EQ(runUntilComplete(defaultLayoutSettings(*db_)), builtInDisplaySettings());
  runUntilComplete(dao.saveDisplayLayout(layout(kDefaultDisplayLayoutId, "Default", R"({"scale":1.5})", 10)));
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(runUntilComplete(defaultLayoutSettings(*db_))->scale, 1.5);
  EXPECT_EQ(runUntilComplete(dao.loadDefaultDisplayLayout())->syncStatus, "pending");

  // Saved in the opposite order to their creation times, 30 before 20. The log must keep the order
  // of the writes (b, a), while the watched list sorts by creation (a, b).
  runUntilComplete(dao.saveDisplayLayout(layout("b", "Later", "{}", 30)));
  runUntilComplete(dao.saveDisplayLayout(layout("a", "Earlier", "{}", 20)));
  const auto log = outbox();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].operation, "update");
  EXPECT_EQ(log[0].recordId, "b");
  EXPECT_EQ(log[0].payload.find("owner"), std::string::npos);
  EXPECT_NE(log[0].payload.find("\"settings_json\""), std::string::npos);
  ASSERT_TRUE(log[0].changedFields);
  EXPECT_EQ(log[0].changedFields->find("sync_status"), std::string::npos);
  EXPECT_NE(log[0].changedFields->find("name"), std::string::npos);

  auto watched = dao.watchLayouts();
  const auto rows = *runUntilComplete(watched->first());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "a");
  EXPECT_EQ(rows[1].id, "b");
}

TEST_F(DisplayLayoutsDaoTest, AnUpdateIsLoggedButForTheDefaultLayout) {
  DisplayLayoutsDao dao(*db_);
  runUntilComplete(dao.saveDisplayLayout(layout(kDefaultDisplayLayoutId, "Default", "{}", 10)));
  runUntilComplete(dao.saveDisplayLayout(layout("a", "Stage", "{}", 20)));
  // Holds 1 here: the entry for "a", as the default layout added none.
  const std::size_t before = outbox().size();
  // Carries no id and no settings, so the logged fields must name name and updated_at but not
  // settings_json.
  DisplayLayoutsCompanion renamed;
  renamed.name = std::string("Renamed");
  renamed.updatedAt = DateTime::fromUnixSeconds(40);
  runUntilComplete(dao.updateDisplayLayout(kDefaultDisplayLayoutId, renamed));
  EXPECT_EQ(outbox().size(), before);
  EXPECT_EQ(runUntilComplete(dao.loadDefaultDisplayLayout())->name, "Renamed");
  runUntilComplete(dao.updateDisplayLayout("a", renamed));
  auto log = outbox();
  ASSERT_EQ(log.size(), before + 1);
  EXPECT_EQ(log.back().operation, "update");
  EXPECT_EQ(log.back().recordId, "a");
  ASSERT_TRUE(log.back().changedFields);
  EXPECT_NE(log.back().changedFields->find("name"), std::string::npos);
  EXPECT_NE(log.back().changedFields->find("updated_at"), std::string::npos);
  EXPECT_EQ(log.back().changedFields->find("settings_json"), std::string::npos);
  const auto rows = *runUntilComplete(dao.watchLayouts()->first());
  ASSERT_EQ(rows.size(), 1u);
  // The update has to reach the row as well as the log, and mark it pending again.
  EXPECT_EQ(rows[0].name, "Renamed");
  EXPECT_EQ(rows[0].syncStatus, "pending");
  // An id without a row still records its change.
  runUntilComplete(dao.updateDisplayLayout("gone", renamed));
  EXPECT_EQ(outbox().size(), before + 2);
}

}  // namespace
}  // namespace qzv::styles
