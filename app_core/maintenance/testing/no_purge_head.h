// For tests of the restore without a sync engine: no purge head, so the restore arms "head".
#pragma once

#include <cstdint>
#include <optional>

#include "maintenance/backup_restore.h"

namespace qzv::maintenance::fakes {

class NoSyncEnginePurgeHead : public RestorePurgeHead {
 public:
  core::Task<std::optional<std::int64_t>> readPurgeHead() override { co_return std::nullopt; }
};

}  // namespace qzv::maintenance::fakes
