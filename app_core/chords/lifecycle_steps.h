// The chord library's part in the start-up.
#pragma once

namespace qzv::core {
class StartupSteps;
}

namespace qzv::chords {

// Once the library can be read: the listeners of the account's synced settings start (the
// enrolled preferences at once, the custom tunings once their list has loaded, without holding
// the start-up). The library close drops both.
void registerStartupSteps(core::StartupSteps& steps);

}  // namespace qzv::chords
