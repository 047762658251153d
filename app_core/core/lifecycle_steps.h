// The registries of the start-up and the quit: each subsystem adds the steps it owns, with a
// name that says what the step does and an order key that gives its place; the shell runs them in
// that order. So the shell knows no subsystem above it, and the order stays in one visible list
// of keys (below).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/task.h"

namespace qzv::core {

class Container;
class PreferenceStore;

// Places in the start-up. Steps run by ascending key, each awaited before the next starts.
namespace startup_order {
inline constexpr int uiBinding = 100;
inline constexpr int shippedFonts = 150;
inline constexpr int monitors = 200;
inline constexpr int lifecycleChannel = 300;
inline constexpr int versionAndTitle = 400;
inline constexpr int preferencesAndLogging = 500;
inline constexpr int supportSession = 600;
inline constexpr int libraryMove = 700;
inline constexpr int uncleanShutdownCheck = 800;
inline constexpr int errorHooks = 900;
inline constexpr int startingLines = 1000;
inline constexpr int window = 1100;
inline constexpr int keyboard = 1200;
inline constexpr int reachableLibrary = 1300;
inline constexpr int storedSyncState = 1310;
inline constexpr int outboxOwners = 1315;
inline constexpr int accountKeys = 1316;
inline constexpr int receiveOnlyWrites = 1317;
inline constexpr int receiveOnlyEffect = 1318;
inline constexpr int syncedSettingsListeners = 1320;
inline constexpr int syncSchedule = 1325;
inline constexpr int downloadedFonts = 1400;
inline constexpr int localSystemFonts = 1410;
inline constexpr int fontChoices = 1415;
inline constexpr int bundledFonts = 1420;
inline constexpr int rootScreen = 1500;
inline constexpr int printRequests = 1510;
inline constexpr int editorDrafts = 1550;
inline constexpr int songAudio = 1555;
inline constexpr int controlSurfaces = 1560;
inline constexpr int lighting = 1570;
inline constexpr int chordSeed = 1600;
}  // namespace startup_order

// Places in the quit (and, for the steps that run at a session end too, in the session-end save).
namespace quit_order {
inline constexpr int notice = 100;
inline constexpr int save = 200;
inline constexpr int media = 300;
inline constexpr int lighting = 340;
inline constexpr int controlSurfaces = 350;
inline constexpr int lanSync = 400;
}  // namespace quit_order

// What the start-up's steps hand on to later ones.
struct StartupContext {
  // The window title, from the version step on.
  std::string windowTitle;
  // The process's preference store, from the preferences step on.
  std::shared_ptr<PreferenceStore> preferences;
};

struct StartupStep {
  std::string name;  // what it does, as the log and the tests name it
  int order = 0;
  std::function<Task<void>(StartupContext&)> run;
};

class StartupSteps {
 public:
  static std::shared_ptr<StartupSteps> create(Container&) { return std::make_shared<StartupSteps>(); }
  // Two steps may not share a key or a name (std::logic_error).
  void add(StartupStep step);
  // By ascending key.
  const std::vector<StartupStep>& inOrder() const { return steps_; }

 private:
  std::vector<StartupStep> steps_;
};

struct QuitStep {
  std::string name;
  int order = 0;
  std::function<Task<void>()> run;
  // The bound of a step that must not hang the quit when the quit's budget sets no deadline;
  // none: wait as long as it takes.
  std::optional<std::chrono::microseconds> fallbackLimit = std::nullopt;
  // Whether the session-end save runs it too (after the drafts and the open song are saved).
  bool atSessionEnd = false;
};

// The quit's steps, and what the rest of the application's life needs of the subsystems: the
// reactions to the application being detached, and to a session end that was cancelled.
class ShutdownSteps {
 public:
  static std::shared_ptr<ShutdownSteps> create(Container&) { return std::make_shared<ShutdownSteps>(); }
  void add(QuitStep step);
  const std::vector<QuitStep>& inOrder() const { return steps_; }

  // Run, in the order added, when the application is detached (its view goes away).
  void onDetached(std::string name, std::function<Task<void>()> run);
  const std::vector<std::pair<std::string, std::function<Task<void>()>>>& detached() const { return detached_; }
  // Run when a session end turned out to be cancelled and the program goes on working.
  void onSessionEndCancelled(std::function<void()> run);
  void sessionEndCancelled() const;

  // The close of the library's storage, which the quit runs last within its own deadline (the
  // root screen offers it to the quit while it is shown); empty when nothing needs closing.
  void setLibraryClose(std::function<Task<void>()> close) { libraryClose_ = std::move(close); }
  const std::function<Task<void>()>& libraryClose() const { return libraryClose_; }

 private:
  std::function<Task<void>()> libraryClose_;
  std::vector<QuitStep> steps_;
  std::vector<std::pair<std::string, std::function<Task<void>()>>> detached_;
  std::vector<std::function<void()>> resumed_;
};

}  // namespace qzv::core
