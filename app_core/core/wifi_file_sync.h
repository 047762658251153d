// What the screens ask of Wi-Fi sync: the copy it keeps of a song's audio when the song's own file
// is missing on this device (`syncedAudioPathForSong`), and a run that fetches missing sheet and
// audio files from the account's other devices on this network, with what that run shows. The
// composition root fills it from the Wi-Fi sync; until then there is no synced copy and no run to
// offer.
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

// A Wi-Fi sync run as the screens show it: idle; running (the file being copied, files done of
// the total); or done (the summary of what was copied, or the failure's message).
struct WifiSyncJob {
  enum class State { idle, running, done };
  State state = State::idle;
  std::optional<std::string> currentItem;
  int filesDone = 0;
  int filesTotal = 0;
  std::optional<std::string> summary;
  std::optional<std::string> failure;
  bool operator==(const WifiSyncJob&) const = default;
};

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
  // The current or last run.
  std::function<WifiSyncJob()> job = [] { return WifiSyncJob{}; };
  // One run; the failure message when it failed (none when it went through).
  std::function<Task<std::optional<std::string>>()> syncMissingFiles;
  // Switches Wi-Fi sync on when it is off, then waits for another device: until one is listed,
  // looked at every 400 ms, at most 8 s (at once without a running Wi-Fi sync).
  std::function<Task<void>()> switchOnAndFindPeer;
  // Raised whenever what the others answer may have changed (peers, runs, synced files).
  Notifier<int> changed{0};
};

// The missing-audio panel's sync action: one run, then the song's audio file made available again
// by the panel's `ensureAudioFileAvailable` (which finds a copy the run brought). The run's failure
// message, or none.
inline Task<std::optional<std::string>> syncMissingAudioOverLan(WifiFileSync& wifi,
                                                                std::function<Task<void>()> ensureAudioFileAvailable) {
  std::optional<std::string> failure;
  if (wifi.syncMissingFiles) failure = co_await wifi.syncMissingFiles();
  if (ensureAudioFileAvailable) co_await ensureAudioFileAvailable();
  co_return failure;
}

}  // namespace qzv::core
