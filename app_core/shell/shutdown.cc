// The orderly quit.
#include "shell/shutdown.h"

#include <algorithm>

#include "core/container.h"
#include "core/errors.h"
#include "core/report.h"
#include "core/timeout.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"
#include "shell/shutdown_steps.h"

namespace qzv::shell {

using diagnostics::LogData;
using diagnostics::LogValue;
using std::chrono::duration_cast;

namespace {

// The bound for the database close when no native limit applies: no budget was given, a question
// has lifted it, or the session-end path passes no budget at all.
constexpr microseconds kDatabaseCloseUnlimited = std::chrono::seconds(10);

std::int64_t ms(microseconds d) { return duration_cast<milliseconds>(d).count(); }

struct QuitState {
  static std::shared_ptr<QuitState> create(core::Container&) { return std::make_shared<QuitState>(); }
  // Empty means no quit has started, or the last one was cancelled or failed; set means one is
  // running or went through. Its completer hands the same result to callers that join.
  std::optional<core::Completer<bool>> running;
  bool lastMetDeadlines = false;
};
QuitState& quitState() { return core::Container::global().get<QuitState>(); }

}  // namespace

// Budget.

ShutdownBudget::ShutdownBudget(std::optional<microseconds> nativeBudget)
    : native_(nativeBudget), start_(core::clock().now()) {}

// Counted from construction and not paused while a question is open, so the quit_ms values in the
// log include the time the user took to answer.
microseconds ShutdownBudget::elapsed() const { return duration_cast<microseconds>(core::clock().now() - start_); }

// Nothing without a limit, zero once 500 ms or less remain. Otherwise the step gets the rest less
// 700 ms, raised to at least 50 ms but never beyond the rest less 500 ms, which keeps time for the
// close. With 4000 ms left that is 3300 ms; with 720 ms left, 50 ms; with 530 ms left, 30 ms.
std::optional<microseconds> ShutdownBudget::stepDeadline() const {
  if (!limited()) return std::nullopt;
  const microseconds rest = *native_ - elapsed();
  const microseconds d = rest - milliseconds(500);
  const microseconds f = rest - milliseconds(700);
  if (d <= microseconds::zero()) return microseconds::zero();
  return std::min(d, std::max<microseconds>(f, milliseconds(50)));
}

// Whatever lies above the 500 ms reserve goes to late steps: with 700 ms left they get 200 ms.
// Without a limit the answer is zero, so late steps are then reported but not waited for.
microseconds ShutdownBudget::lateStepsWait() const {
  if (!limited()) return microseconds::zero();
  return std::max(*native_ - elapsed() - milliseconds(500), microseconds::zero());
}

// The rest less 400 ms, held between 100 and 1200 ms: 4000 ms left gives 1200, 900 gives 500, and
// 450 gives 100. The lower bound holds even when the budget is used up, so the close still gets a
// short try.
microseconds ShutdownBudget::databaseCloseDeadline() const {
  if (!limited()) return kDatabaseCloseUnlimited;
  return std::clamp<microseconds>(*native_ - elapsed() - milliseconds(400), milliseconds(100), milliseconds(1200));
}

void ShutdownBudget::LateSteps::finish(const std::string& name) {
  names.erase(name);
  // allDone exists only once somebody has waited, and it may have completed in an earlier round,
  // so both are checked before completing it.
  if (names.empty() && allDone && !allDone->isCompleted()) allDone->complete();
}

core::Task<void> ShutdownBudget::lateStepsFinished() {
  // The wait shares ownership of the record, as late steps can outlive the budget.
  auto late = late_;
  if (late->names.empty()) co_return;
  // A completer answers once. If the set emptied before and a step was added since, a fresh one is
  // needed, or the wait would end at once.
  if (!late->allDone || late->allDone->isCompleted()) late->allDone.emplace();
  // Wait on the answer alone: a Completer held across the wait would keep its own waiters alive.
  auto done = late->allDone->future();
  co_await std::move(done);
}

// Coordinator.

std::optional<library::SaveOperation> ShutdownCoordinator::currentSave() const {
  // Two kinds of absence give the same empty result: the hook is not set, or it is set and has
  // nothing to offer now. The three accessors below follow the same pattern.
  return saveCurrentSong ? saveCurrentSong() : std::nullopt;
}
std::optional<std::function<core::Task<void>()>> ShutdownCoordinator::databaseClose() const {
  return closeDatabase ? closeDatabase() : std::nullopt;
}
std::optional<UnsavedChangesGuard> ShutdownCoordinator::guard() const {
  return unsavedChangesGuard ? unsavedChangesGuard() : std::nullopt;
}
std::optional<std::function<core::Task<void>()>> ShutdownCoordinator::draftFlush() const {
  return flushEditorDrafts ? flushEditorDrafts() : std::nullopt;
}

// The listener callback cannot await, so the clean-up starts as a task of its own and this returns
// without its result.
void ShutdownCoordinator::onWindowClose() { startWindowCloseCleanup(*this); }

ShutdownCoordinator& shutdownCoordinator() { return core::Container::global().get<ShutdownCoordinator>(); }

// Session services.

QuitSessionServices& quitSessionServices() { return core::Container::global().get<QuitSessionServices>(); }

void markCurrentQuitInProgress() noexcept {
  try {
    // The lookup and the call both stand inside the try, because an exception leaving this
    // noexcept function would end the program.
    if (auto& f = quitSessionServices().markQuitInProgressSync) f();
  } catch (...) {
    core::ignoreFailure("lifecycle", "marking the quit in the support session");
  }
}

namespace {

// Runs one of the session's services at most `limit`; past it, or on a failure, the quit goes on
// (the work itself runs on to its end in the background).
core::Task<void> sessionWorkWithin(std::function<core::Task<void>()> work, core::Clock::Duration limit,
                                   const char* what) {
  if (!work) co_return;
  try {
    // work() is called inside the try, so a throw before it even returns a task is ignored in the
    // same way as a timeout or a failed task.
    co_await core::withTimeout(work(), limit, core::clock(), what);
  } catch (...) {
    core::ignoreFailure("lifecycle", what);
  }
}

}  // namespace

// The hook is copied into the coroutine's parameter, so replacing it in the services during the
// wait does not disturb the running call.
core::Task<void> flushSessionLog() {
  return sessionWorkWithin(quitSessionServices().flushSessionLog, kSessionLogFlushLimit, "session log flush");
}

core::Task<void> clearSessionMarker() {
  return sessionWorkWithin(quitSessionServices().clearSessionMarker, kSessionMarkerLimit,
                           "clearing the session marker");
}

core::Task<void> rearmSessionMarker() {
  return sessionWorkWithin(quitSessionServices().rearmSessionMarker, kSessionMarkerLimit,
                           "re-arming the session marker");
}

// The quit.

bool orderlyQuitStarted() { return quitState().running.has_value(); }
bool lastQuitMetDeadlines() { return quitState().lastMetDeadlines; }

namespace {

// Carries the guard's result or its exception into the completer, so guardAnswer can wait for it
// twice: first with a limit, then without. The guard is taken by value and stays alive in this
// frame while its task runs.
core::Task<void> runGuardInto(UnsavedChangesGuard guard, PromptAction promptAction, core::Completer<bool> answer) {
  try {
    answer.complete(co_await guard(std::move(promptAction)));
  } catch (...) {
    answer.completeError(std::current_exception());
  }
}

// The guard's answer. Until it shows a question it has `kGuardLimit`: a save that hangs (the
// library's storage stuck behind other work) must not keep the program from ending; once a
// question shows, the user's answer is waited for.
core::Task<bool> guardAnswer(UnsavedChangesGuard guard, std::shared_ptr<ShutdownBudget> budget,
                             PromptAction promptAction) {
  core::Completer<bool> answer;
  auto within = answer.future();
  auto afterQuestion = answer.future();
  // Only the guard's chain holds the completer: should that chain die, the waits below end too.
  core::spawn(runGuardInto(std::move(guard),
                           [budget, promptAction] {
                             // Suspending comes before the caller's action and is never undone:
                             // from here limited() is false, and the later steps and the database
                             // close use their unbudgeted limits.
                             budget->suspend();
                             if (promptAction) promptAction();
                           },
                           std::move(answer)),
              "unsaved-changes guard", "lifecycle");
  bool timedOut = false;
  try {
    co_return co_await core::withTimeout(std::move(within), kGuardLimit, core::clock(), "unsaved-changes guard");
  } catch (const core::TimeoutException&) {
    // No question has shown, so the timeout goes up to quitBody, which logs it and continues the
    // quit.
    if (!budget->suspended()) throw;
    // A handler may not contain co_await, so the flag carries the decision out to the unbounded
    // wait below.
    timedOut = true;
  }
  if (timedOut) co_return co_await std::move(afterQuestion);
  co_return true;
}

core::Task<bool> quitBody(ShutdownCoordinator& coordinator, PromptAction promptAction,
                          std::optional<microseconds> nativeBudget) {
  // Shared because the prompt action given to the guard keeps a reference too, and a guard that
  // timed out can still call it later.
  auto budget = std::make_shared<ShutdownBudget>(nativeBudget);
  if (auto guard = coordinator.guard()) {
    // Starts as true so that a guard that throws or times out does not block the quit; only an
    // answer of false cancels it.
    bool goOn = true;
    try {
      goOn = co_await guardAnswer(std::move(*guard), budget, std::move(promptAction));
    } catch (...) {
      diagnostics::logError("lifecycle", "unsaved-changes guard failed during shutdown", std::current_exception());
    }
    if (!goOn) co_return false;
  }
  co_await runShutdownSteps(*budget, coordinator.databaseClose(), quitSteps());
  co_return true;
}

core::Task<void> runQuit(ShutdownCoordinator& coordinator, PromptAction promptAction,
                         std::optional<microseconds> nativeBudget, core::Completer<bool> done) {
  try {
    bool result = co_await quitBody(coordinator, std::move(promptAction), nativeBudget);
    // Cleared before the completer answers, so a caller resumed by a cancelled quit can start a
    // new one. After a success it stays set, and later calls get the stored true.
    if (!result) quitState().running.reset();
    done.complete(result);
  } catch (...) {
    // A failed quit is cleared as well: those waiting now receive the error, and a later call
    // starts afresh.
    quitState().running.reset();
    done.completeError(std::current_exception());
  }
}

}  // namespace

core::Task<bool> orderlyQuit(ShutdownCoordinator& coordinator, PromptAction promptAction,
                             std::optional<microseconds> budget) {
  auto& state = quitState();
  // Only the call that starts the quit has its prompt action and budget used; a call that joins a
  // running quit has both ignored. The state is set before the chain is spawned, so a call made
  // from within the quit joins it.
  if (!state.running) {
    core::Completer<bool> done;
    state.running = done;
    // The quit runs as a chain of its own: a caller that goes away does not stop it.
    core::spawn(runQuit(coordinator, std::move(promptAction), budget, done), "orderly quit", "lifecycle");
  }
  auto result = state.running->future();
  co_return co_await std::move(result);
}

// Runs the steps strictly one after another, each with a deadline worked out when it starts, so
// time spent by one shortens the next. The database closes after the late steps had their extra
// wait, the session marker is cleared after that, and the log flush comes last so that it covers
// the "done" line.
core::Task<void> runShutdownSteps(ShutdownBudget& budget, std::optional<std::function<core::Task<void>()>> close,
                                  const std::vector<ShutdownStep>& steps) {
  // Reset first, so a run that is cut short does not keep an earlier run's success.
  quitState().lastMetDeadlines = false;
  markCurrentQuitInProgress();
  for (const auto& step : steps) co_await runShutdownStep(step, budget);
  co_await waitForLateSteps(budget);
  LogData data{{"at", "db_close"}};
  if (budget.limited()) data.emplace_back("deadline_ms", ms(budget.databaseCloseDeadline()));
  diagnostics::logToChannel("lifecycle", "shutdown step", nullptr, data);
  co_await closeDatabaseForQuit(std::move(close), &budget);
  co_await clearSessionMarker();
  diagnostics::logToChannel("lifecycle", "shutdown step", nullptr, {{"at", "done"}});
  co_await flushSessionLog();
  // True needs a database close that finished in time and no step still running now. A step that
  // overran but has ended since has left the set and does not count against the run.
  quitState().lastMetDeadlines = budget.metAllDeadlines();
}

namespace {

// Runs a step to its end and says when it got there; its failure is logged, not passed on.
core::Task<void> runStepBody(ShutdownStep step, core::Completer<void> finished) {
  try {
    co_await step.run();
  } catch (...) {
    diagnostics::logError("lifecycle", "shutdown step failed", std::current_exception());
  }
  // Reached after a failure too, so a failed step counts as ended and is not treated as late.
  finished.complete();
}

// Takes the shared record instead of the budget, which may be gone by the time the step ends.
core::Task<void> leaveLateSteps(core::Task<void> finished, std::shared_ptr<ShutdownBudget::LateSteps> late,
                                std::string name) {
  co_await std::move(finished);
  late->finish(name);
}

}  // namespace

// Starts the step as its own chain and waits up to the deadline. A zero deadline does not skip the
// step: it is still started, and is left to the background if it has not ended. When the budget
// gives a deadline, the step's own fallbackLimit is not consulted.
core::Task<void> runShutdownStep(const ShutdownStep& step, ShutdownBudget& budget) {
  const auto budgetDeadline = budget.stepDeadline();
  LogData data{{"at", step.name}};
  if (budgetDeadline) data.emplace_back("deadline_ms", ms(*budgetDeadline));
  diagnostics::logToChannel("lifecycle", "shutdown step", nullptr, data);
  // Without the budget's deadline a step still has its own bound, or the common one.
  const std::optional<microseconds> deadline =
      budgetDeadline ? *budgetDeadline : step.fallbackLimit.value_or(duration_cast<microseconds>(kQuitStepLimit));

  const auto started = core::clock().now();
  // Only the step's chain holds the completer: should that chain die, the waits below end too.
  core::Completer<void> finished;
  // Two futures of one completer: the first is used up by the timed wait, the second lets the late
  // chain see the real end.
  auto waitFinished = finished.future();
  auto lateFinished = finished.future();
  core::spawn(runStepBody(step, std::move(finished)), "shutdown step " + step.name, "lifecycle");
  try {
    co_await core::withTimeout(std::move(waitFinished), duration_cast<milliseconds>(*deadline), core::clock(),
                               "shutdown step " + step.name);
    co_return;
  } catch (const core::TimeoutException&) {
  }
  // The step goes on in the background; it leaves the late steps when it ends.
  const std::string name = step.name;
  // The name goes in before the chain that removes it is spawned; in the other order a step that
  // had just ended could leave its name behind for good.
  budget.addLate(name);
  core::spawn(leaveLateSteps(std::move(lateFinished), budget.late(), name), "late shutdown step " + name, "lifecycle");
  diagnostics::logWarning(
      "lifecycle", "shutdown step timed out", nullptr,
      {{"at", name},
       {"deadline_ms", ms(*deadline)},
       {"waited_ms", ms(duration_cast<microseconds>(core::clock().now() - started))},
       {"quit_ms", ms(budget.elapsed())},
       {"native_budget_ms", budget.nativeBudget() ? LogValue(ms(*budget.nativeBudget())) : LogValue()}});
  diagnostics::recordIncidentCategory("shutdown");
  // Writes the warning out before the next step. This wait counts against the budget like any
  // other.
  co_await flushSessionLog();
}

core::Task<void> waitForLateSteps(ShutdownBudget& budget) {
  if (budget.lateSteps().empty()) co_return;
  // A copy, because finish() removes names from the live set during the wait; comparing the two
  // afterwards tells finished from running.
  const std::set<std::string> noted = budget.lateSteps();
  const auto wait = budget.lateStepsWait();
  if (wait > microseconds::zero()) {
    try {
      co_await core::withTimeout(budget.lateStepsFinished(), duration_cast<milliseconds>(wait), core::clock(),
                                 "late shutdown steps");
    } catch (const core::TimeoutException&) {
    }
    co_await core::sleepFor(milliseconds(0));  // one more turn of the event loop
  }
  LogValue::List finished, running;
  for (const auto& name : noted) {
    if (budget.lateSteps().count(name)) {
      running.emplace_back(name);
    } else {
      finished.emplace_back(name);
    }
  }
  diagnostics::logWarning("lifecycle", "shutdown steps after their deadline", nullptr,
                          {{"finished", finished}, {"running", running}, {"quit_ms", ms(budget.elapsed())}});
}

core::Task<void> closeDatabaseForQuit(std::optional<std::function<core::Task<void>()>> close, ShutdownBudget* budget) {
  // Both an absent hook result and an empty function mean there is nothing to close;
  // databaseClosed then stays false.
  if (!close || !*close) co_return;
  const auto deadline = budget ? budget->databaseCloseDeadline() : kDatabaseCloseUnlimited;
  const bool limited = budget && budget->limited();
  const auto started = core::clock().now();
  std::exception_ptr failure;
  bool timedOut = false;
  try {
    co_await core::withTimeout((*close)(), duration_cast<milliseconds>(deadline), core::clock(), "database close");
    // Set only when the close ended within its deadline; metAllDeadlines() depends on it.
    if (budget) budget->setDatabaseClosed();
    co_return;
  } catch (const core::TimeoutException&) {
    timedOut = true;
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  // Overrunning a native budget is logged as a warning and recorded as an incident. Other
  // failures, including a timeout of the 10 s bound, are logged as errors.
  if (timedOut && limited) {
    diagnostics::logWarning(
        "lifecycle", "database close timed out", nullptr,
        {{"deadline_ms", ms(deadline)},
         {"waited_ms", ms(duration_cast<microseconds>(core::clock().now() - started))},
         {"quit_ms", ms(budget->elapsed())},
         {"native_budget_ms", ms(*budget->nativeBudget())}});
    diagnostics::recordIncidentCategory("shutdown");
    co_await flushSessionLog();
  } else {
    diagnostics::logError("lifecycle", "database close failed during shutdown", failure);
  }
}

// The guard.

core::Task<bool> runUnsavedChangesGuard(const UnsavedChangesGuardContext& c, PromptAction promptAction) {
  // With the screen gone there is nothing to ask or save through, so the quit goes on.
  if (!c.mounted()) co_return true;
  const auto mode = c.autosaveMode();
  const auto dirty = c.dirtySongIds();
  if (mode == settings::AutosaveMode::off) {
    if (dirty.empty()) co_return true;
    std::vector<std::string> titles;
    for (const auto& id : dirty) titles.push_back(c.titleOf(id));
    // Called before the prompt opens, so the quit's time limits are lifted before the wait for the
    // user begins.
    if (promptAction) promptAction();
    auto answer = co_await c.showPrompt(std::move(titles));
    // The screen may have gone while the prompt was open, so the hooks below must not be used
    // unchecked.
    if (!c.mounted()) co_return true;
    if (answer == UnsavedChangesChoice::dontSave) {
      c.discardAllDrafts();
      co_return true;
    }
    // A prompt closed without a choice gives an empty optional, which differs from save and so
    // cancels the quit.
    if (answer != UnsavedChangesChoice::save) co_return false;
  }
  // Reached after the choice to save, and directly in the other autosave modes, even with no dirty
  // songs.
  co_return co_await c.saveForQuit(promptAction);
}

}  // namespace qzv::shell
