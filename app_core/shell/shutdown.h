// The orderly quit: one at a time, it asks about unsaved editor work, runs the named shutdown
// steps (each with a deadline when the native side gave the quit a time budget), waits a little
// for steps that overran, closes the database within its own deadline, marks the session as
// cleanly ended and flushes the session log. Every step is logged on "lifecycle".
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/completer.h"
#include "core/lifecycle_steps.h"
#include "core/task.h"
#include "library/save_operation.h"
#include "engine/engine.h"
#include "settings/preference_enums.h"
#include "shell/window_manager.h"

namespace qzv::core {
class Container;
}

namespace qzv::shell {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using PromptAction = std::function<void()>;

// The state of one orderly quit.
class ShutdownBudget {
 public:
  explicit ShutdownBudget(std::optional<microseconds> nativeBudget);

  std::optional<microseconds> nativeBudget() const { return native_; }
  microseconds elapsed() const;
  bool suspended() const { return suspended_; }
  void suspend() { suspended_ = true; }
  // A native budget is given and no prompt has shown.
  bool limited() const { return native_.has_value() && !suspended_; }

  std::optional<microseconds> stepDeadline() const;
  microseconds lateStepsWait() const;
  microseconds databaseCloseDeadline() const;
  bool metAllDeadlines() const { return databaseClosed_ && late_->names.empty(); }

  void setDatabaseClosed() { databaseClosed_ = true; }
  bool databaseClosed() const { return databaseClosed_; }

  // Steps that overran their deadline and still run. The record outlives the budget: a late
  // step may end after the quit has.
  struct LateSteps {
    std::set<std::string> names;
    std::optional<core::Completer<void>> allDone;
    void finish(const std::string& name);
  };
  void addLate(const std::string& name) { late_->names.insert(name); }
  std::shared_ptr<LateSteps> late() const { return late_; }
  const std::set<std::string>& lateSteps() const { return late_->names; }
  // Completes when no late step runs any more.
  core::Task<void> lateStepsFinished();

 private:
  std::optional<microseconds> native_;
  core::Clock::TimePoint start_;
  bool suspended_ = false;
  bool databaseClosed_ = false;
  std::shared_ptr<LateSteps> late_ = std::make_shared<LateSteps>();
};

// A step of the quit, as the subsystems register it (core/lifecycle_steps.h).
using ShutdownStep = core::QuitStep;

inline constexpr auto kSaveStepFallbackLimit = std::chrono::seconds(10);
// The bound of a quit step that brings none of its own, when the quit has no budget: a window
// close must end the program, whatever a subsystem's stop waits for.
inline constexpr auto kQuitStepLimit = std::chrono::seconds(10);
// How long the unsaved-changes guard may work before it has shown a question (saving the open
// song and the other drafts); past it the quit goes on, and the step "save" tries once more.
inline constexpr auto kGuardLimit = std::chrono::seconds(15);
// How long the quit waits for the session log to be written, and for the session marker's
// clean end: a writer queue that hangs costs the quit these at most, never the exit.
inline constexpr auto kSessionLogFlushLimit = std::chrono::seconds(2);
inline constexpr auto kSessionMarkerLimit = std::chrono::seconds(2);

// Runs the unsaved-changes guard with its prompt action; true lets the quit go on.
using UnsavedChangesGuard = std::function<core::Task<bool>(PromptAction)>;

// The one object every quit runs through. The root screen sets its hooks when it is
// initialised; each gives nothing while no root screen (or no song screen) is there. It is also
// the window listener whose close event starts the window-close clean-up.
class ShutdownCoordinator : public WindowListener {
 public:
  static std::shared_ptr<ShutdownCoordinator> create(core::Container&) {
    return std::make_shared<ShutdownCoordinator>();
  }

  std::function<std::optional<library::SaveOperation>()> saveCurrentSong;
  std::function<std::optional<std::function<core::Task<void>()>>()> closeDatabase;
  std::function<std::optional<UnsavedChangesGuard>()> unsavedChangesGuard;
  std::function<std::optional<std::function<core::Task<void>()>>()> flushEditorDrafts;

  std::optional<library::SaveOperation> currentSave() const;
  std::optional<std::function<core::Task<void>()>> databaseClose() const;
  std::optional<UnsavedChangesGuard> guard() const;
  std::optional<std::function<core::Task<void>()>> draftFlush() const;

  void onWindowClose() override;
};

ShutdownCoordinator& shutdownCoordinator();

// What the quit needs of this run's support session: the quitting companion, the log flush, and
// the session marker's clean end and re-arming. Start-up connects them to the support session
// store; until then they do nothing.
struct QuitSessionServices {
  static std::shared_ptr<QuitSessionServices> create(core::Container&) {
    return std::make_shared<QuitSessionServices>();
  }
  std::function<void()> markQuitInProgressSync;
  std::function<core::Task<void>()> flushSessionLog;
  std::function<core::Task<void>()> clearSessionMarker;
  std::function<core::Task<void>()> rearmSessionMarker;
  // What a lifecycle change means for the session marker, carried out.
  std::function<core::Task<void>(engine::LifecycleState)> markerLifecycle;
};
QuitSessionServices& quitSessionServices();

// The session store's synchronous quitting companion; never fails.
void markCurrentQuitInProgress() noexcept;
// Waits until every line logged before has been written to the session log, at most
// `kSessionLogFlushLimit`; never fails.
core::Task<void> flushSessionLog();
// The session marker's clean end and re-arming, each at most `kSessionMarkerLimit`; failures are
// ignored.
core::Task<void> clearSessionMarker();
core::Task<void> rearmSessionMarker();

// True when the quit went through, false when the user cancelled it at the guard. Concurrent
// calls share one quit; a quit that went through stays done.
core::Task<bool> orderlyQuit(ShutdownCoordinator& coordinator, PromptAction promptAction = {},
                             std::optional<microseconds> budget = std::nullopt);
// Whether an orderly quit runs, or went through.
bool orderlyQuitStarted();
// Whether the last finished shutdown-steps run met every deadline.
bool lastQuitMetDeadlines();

core::Task<void> runShutdownSteps(ShutdownBudget& budget, std::optional<std::function<core::Task<void>()>> close,
                                  const std::vector<ShutdownStep>& steps);
core::Task<void> runShutdownStep(const ShutdownStep& step, ShutdownBudget& budget);
core::Task<void> waitForLateSteps(ShutdownBudget& budget);
core::Task<void> closeDatabaseForQuit(std::optional<std::function<core::Task<void>()>> close,
                                      ShutdownBudget* budget);

// The steps of the orderly quit, in order: the shell's "notice" and "save", then those the
// subsystems registered ("media", "lan_sync").
const std::vector<ShutdownStep>& quitSteps();
// Registers the shell's own quit steps, "notice" and "save".
void registerShutdownSteps(core::ShutdownSteps& steps);

// The unsaved-changes guard bound to the root screen, with what it reads and shows.
using library::UnsavedChangesChoice;
struct UnsavedChangesGuardContext {
  std::function<bool()> mounted;
  std::function<settings::AutosaveMode()> autosaveMode;
  std::function<std::vector<std::string>()> dirtySongIds;
  std::function<std::string(const std::string&)> titleOf;  // empty when not in the song list
  // The prompt that cannot be dismissed by tapping outside; nothing when closed otherwise.
  std::function<core::Task<std::optional<UnsavedChangesChoice>>(std::vector<std::string> titles)> showPrompt;
  std::function<void()> discardAllDrafts;
  // The editor's save for quit: the open song (trim, "ask", the prompt action), then the others.
  std::function<core::Task<bool>(PromptAction)> saveForQuit;
};
core::Task<bool> runUnsavedChangesGuard(const UnsavedChangesGuardContext& context, PromptAction promptAction);

}  // namespace qzv::shell
