// The program's composition: who implements each seam that one subsystem declares for what it
// needs of another (core/seams.h). entry.cc calls it before the shell runs; the composition test
// drives the same registrations.
#pragma once

#include <filesystem>
#include <vector>

#include "core/seams.h"

namespace qzv::core {
class Container;
class StartupSteps;
}

namespace qzv::app {

// Registers the implementation of every seam, once; `assets` is the folder the program's assets
// are read from.
void registerSeams(core::Container& container, const std::filesystem::path& assets);

// Every seam the program needs (each subsystem lists its own).
std::vector<core::SeamKey> programSeams();

// The sync's watchers that need the library's rules: the receive-only local-write notice.
void registerSyncWatcherSteps(core::StartupSteps& startup);

// Throws `core::SeamMissing` naming each seam of `programSeams` that has no implementation.
void verifySeams(core::Container& container);

}  // namespace qzv::app
