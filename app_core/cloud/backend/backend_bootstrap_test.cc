// The app_meta provider of the account and sync code: one data-access object for the library
// database, reading its key-value rows.
#include "cloud/backend/backend_bootstrap.h"

#include <gtest/gtest.h>

#include "core/container.h"
#include "database/test_library.h"

namespace qzv::cloud {
namespace {

class AppMetaProviderTest : public database::TempLibraryTest {};

TEST_F(AppMetaProviderTest, OneObjectForTheLibraryDatabaseReadingItsRows) {
  auto& container = core::Container::global();
  container.override<database::LibraryDatabase>(db_);
  core::runUntilComplete(db_->run([](database::Connection& c) {
    c.execute("INSERT INTO app_meta (key, value) VALUES ('sync_last_success_at', '2026-01-02T03:04:05Z')");
  }));
  auto& dao = appMetaDaoProvider();
  EXPECT_EQ(&dao, &appMetaDaoProvider());
  EXPECT_EQ(core::runUntilComplete(dao.getValue("sync_last_success_at")), "2026-01-02T03:04:05Z");
  EXPECT_EQ(core::runUntilComplete(dao.getValue("never_written")), std::nullopt);
}

}  // namespace
}  // namespace qzv::cloud
