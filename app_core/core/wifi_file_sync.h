// What the screens ask of Wi-Fi sync: the copy it keeps of a song's audio when the song's own file
// is missing on this device (`syncedAudioPathForSong`), and a run that fetches missing sheet and
// audio files from the account's other devices on this network. The composition root fills it from
// the Wi-Fi sync; until then there is no synced copy and no run to offer.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/notifier.h"
#include "core/task.h"

namespace qzv::core {

class Container;

struct WifiFileSync {
  static std::shared_ptr<WifiFileSync> create(Container&) { return std::make_shared<WifiFileSync>(); }

  std::function<std::optional<std::filesystem::path>(const std::string& songId)> syncedAudioPathForSong =
      [](const std::string&) -> std::optional<std::filesystem::path> { return std::nullopt; };
  // Wi-Fi sync may run and another device is listed.
  std::function<bool()> syncAvailable = [] { return false; };
  // Wi-Fi sync is switched off on a signed-in device: the run is offered with switching it on.
  std::function<bool()> canSwitchOn = [] { return false; };
  // A run is going on.
  std::function<bool()> syncRunning = [] { return false; };
  // One run; the failure message when it failed (none when it went through).
  std::function<Task<std::optional<std::string>>()> syncMissingFiles;
  // Switches Wi-Fi sync on, waits up to 8 s for another device, then runs as `syncMissingFiles`.
  std::function<Task<std::optional<std::string>>()> switchOnAndSync;
  // Raised whenever what the three answer may have changed (peers, runs, synced files).
  Notifier<int> changed{0};
};

}  // namespace qzv::core
