// The program's bridges of the synced tables for the engines of the backend tests and benchmarks;
// sheet files stay where they are (the tests of sheet uploads build their own set).
#pragma once

#include "synced_tables_composition.h"

namespace qzv {

inline const std::shared_ptr<cloud::SyncedTables>& programTableSet() {
  static const auto tables = app::makeSyncedTables([](std::string) -> core::Task<void> { co_return; });
  return tables;
}
inline const cloud::SyncedTables& programTables() { return *programTableSet(); }

}  // namespace qzv
