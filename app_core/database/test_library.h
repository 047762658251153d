// Test fixture: a library database with the full schema in a temporary home, and its outbox.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "database/writes.h"

namespace qzv::database {

class TempLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = &core::installTempHome();
    const std::filesystem::path file = home_->root() / "library.db";
    db_ = std::make_shared<LibraryDatabase>([file] { return openDatabaseFile(file, &runSchemaStep); });
  }
  void TearDown() override { core::runUntilComplete(db_->close()); }

  std::vector<SyncChangeLog> outbox() {
    return core::runUntilComplete(db_->run([](Connection& c) { return select<SyncChangeLog>(c, {}, "id"); }));
  }

  core::TempHome* home_ = nullptr;
  std::shared_ptr<LibraryDatabase> db_;
};

}  // namespace qzv::database
