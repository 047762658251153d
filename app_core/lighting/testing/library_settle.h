// Test helper: lets the lighting library's watched lists deliver what was written so far.
#pragma once

#include "core/task.h"
#include "database/library_database.h"

namespace qzv::lighting::testing {

inline void settleLibrary(database::LibraryDatabase& db) {
  for (int i = 0; i < 3; ++i) {
    core::drainMainLoop();
    core::runUntilComplete(db.run([](database::Connection&) {}));  // behind the re-runs
  }
  core::drainMainLoop();
}

}  // namespace qzv::lighting::testing
