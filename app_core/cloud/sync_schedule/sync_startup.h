// What the sync engine keeps up from start-up on, whatever runs its cycles: the outbox owners
// ledger follows the signed-in account (recorded before anything else reads the current
// account's pending rows), and the registry of unknown columns drops the evidence of an account
// that signed out.
#pragma once

#include <string_view>
#include <vector>

#include "core/seams.h"

namespace qzv::core {
class StartupSteps;
}

namespace qzv::cloud {

// Adds the step that starts following the signed-in account, after the library is reachable.
void registerSyncStartupSteps(core::StartupSteps& startup);

// The seams the sync engine needs of the layers above it.
std::vector<core::SeamKey> syncSeams();

}  // namespace qzv::cloud
