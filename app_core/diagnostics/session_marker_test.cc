// Tests of the running-session marker.
#include "diagnostics/session_marker.h"

#include <gmock/gmock.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/preference_store.h"
#include "diagnostics/build_info.h"
#include "diagnostics/log_store.h"
#include "diagnostics/pending_prompt.h"
#include "diagnostics/support_session_store.h"
#include "diagnostics/test_support.h"

namespace qzv::diagnostics {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the marker code in this process against real files. Ends that need a process to die are
// tested further down with a separate probe program.
class SessionMarkerTest : public testing::DiagnosticsTest {
 protected:
  void SetUp() override {
    DiagnosticsTest::SetUp();
    prefs = core::runUntilComplete(core::PreferenceStore::obtain());
    // This is the text an arm writes into the marker, so the tests can tell this run's marker from
    // one left by an older build.
    setVersionLabel("1.2.3 (abcdef012)");
  }
  // Fetched from the container, so the tests look at the same store the marker code uses.
  SupportSessionStore& store() { return core::Container::global().get<SupportSessionStore>(); }
  void begin() { core::runUntilComplete(store().begin("HEADER\n")); }
  // Spelled out instead of calling sessionMarkerFile, so that a changed file name or folder makes
  // the tests fail.
  fs::path marker() const { return appData() / ".session_running"; }
  std::shared_ptr<core::PreferenceStore> prefs;
};

TEST_F(SessionMarkerTest, FirstStartArmsTheMarker) {
  begin();
  core::runUntilComplete(checkUncleanShutdown(*prefs, true));
  EXPECT_FALSE(pendingPromptSet(*prefs));
  EXPECT_EQ(read(marker()), "1.2.3 (abcdef012)");
  EXPECT_EQ(prefs->getBool(kSessionRunningKey), true);
  // The line is logged after arming and looks at the disk again, so exists: true confirms the
  // write and not just the request.
  EXPECT_THAT(inMemoryLogTail(10000), HasSubstr("[lifecycle] session marker armed | {exists: true, dir: "));
}

TEST_F(SessionMarkerTest, LeftoverMarkerLeavesAPrompt) {
  // A label other than the fixture's, so that the build check below fails if the marker were read
  // after this run had overwritten it.
  write(marker(), "0.9.0 (111111111)");
  begin();
  core::runUntilComplete(checkUncleanShutdown(*prefs, true));
  EXPECT_TRUE(pendingPromptSet(*prefs));
  EXPECT_EQ(pendingSummary(*prefs), "__UNCLEAN__");
  EXPECT_FALSE(pendingSerious(*prefs));
  EXPECT_EQ(pendingCategory(*prefs), "crash");
  EXPECT_EQ(pendingBuild(*prefs), "0.9.0 (111111111)");
  EXPECT_THAT(inMemoryLogTail(10000),
              HasSubstr("Unclean shutdown detected (session marker) | {incident_build: 0.9.0 (111111111)}"));
}

TEST_F(SessionMarkerTest, PendingPromptIsKeptAndEmptyMarkerHasNoBuild) {
  // The braces fill scene, build, serious and category in that order. The category differs from
  // the default, so an overwrite by the check would show.
  core::runUntilComplete(setPendingSupportPrompt(*prefs, "first: boom", true, {"scene", "b1", false, "sync"}));
  write(marker(), "");
  begin();
  // Called without arming, so the empty marker stays on disk and serves the second check further
  // down as well.
  core::runUntilComplete(checkUncleanShutdown(*prefs, false));
  EXPECT_EQ(pendingSummary(*prefs), "first: boom");
  EXPECT_EQ(pendingCategory(*prefs), "sync");
  EXPECT_THAT(inMemoryLogTail(10000),
              HasSubstr("Session marker set but incident prompt already pending (keeping summary)"));

  core::runUntilComplete(clearPendingSupportPrompt(*prefs));
  // Clearing removes the keys instead of storing blanks; the category reader then falls back to
  // its default.
  EXPECT_FALSE(prefs->containsKey(kPendingSummaryKey));
  EXPECT_FALSE(prefs->containsKey(kPendingCategoryKey));
  // Planted so that its removal can be seen: the empty marker has no build to put in its place.
  core::runUntilComplete(prefs->setString(kPendingBuildKey, "stale"));
  core::runUntilComplete(checkUncleanShutdown(*prefs, false));
  EXPECT_FALSE(prefs->containsKey(kPendingBuildKey));
  EXPECT_THAT(inMemoryLogTail(10000), HasSubstr("{incident_build: unknown}"));
}

TEST_F(SessionMarkerTest, QuitBegunInThePreviousRunMeansShutdown) {
  write(marker(), "x");
  const fs::path sessions = appData() / "support" / "sessions";
  write(sessions / "20250101T000000000_0001.log", "old\n");
  // Stands for a previous run that began to quit. There is no clean mark beside it, so the quit
  // counts as unfinished and the category becomes shutdown.
  write(sessions / "20250101T000000000_0001.quitting", "app");
  // Adds this run's own session to the same folder. The check has to skip it, or it would look for
  // the quit mark in the wrong session.
  begin();
  core::runUntilComplete(checkUncleanShutdown(*prefs, true));
  EXPECT_EQ(pendingCategory(*prefs), "shutdown");
  EXPECT_THAT(inMemoryLogTail(10000), HasSubstr("quit_unfinished: true"));
}

TEST_F(SessionMarkerTest, OrderlyEndAndLifecycle) {
  begin();
  core::runUntilComplete(checkUncleanShutdown(*prefs, true));
  // Taken while the session is open; the same path is then checked after the pause, the return and
  // the orderly end.
  const fs::path clean = cleanFileFor(store().sessionsDir(), *store().currentSessionId());

  EXPECT_EQ(sessionMarkerActionFor(engine::LifecycleState::inactive), SupportMarkerLifecycleAction::none);
  // Nothing has cleared the marker yet, so coming to the front has nothing to restore.
  EXPECT_EQ(sessionMarkerActionFor(engine::LifecycleState::resumed), SupportMarkerLifecycleAction::none);
  core::runUntilComplete(applySessionMarkerLifecycle(engine::LifecycleState::hidden));
  // hidden is no end of the run: the process may still crash from there, and the marker has to
  // stay to show it.
  EXPECT_TRUE(fs::exists(marker()));

  core::runUntilComplete(applySessionMarkerLifecycle(engine::LifecycleState::paused));
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_TRUE(fs::exists(clean));
  // Marker, clean mark and preference have to change together on a pause, and all three back on
  // the return.
  EXPECT_EQ(prefs->getBool(kSessionRunningKey), false);

  // The run comes back: the marker is armed again and the session is no longer clean, so a crash
  // from here on is still found at the next start.
  EXPECT_EQ(sessionMarkerActionFor(engine::LifecycleState::resumed), SupportMarkerLifecycleAction::rearm);
  core::runUntilComplete(applySessionMarkerLifecycle(engine::LifecycleState::resumed));
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(clean));
  EXPECT_EQ(prefs->getBool(kSessionRunningKey), true);

  // After the orderly end a later return does not arm it again.
  core::runUntilComplete(clearSessionMarker());
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_TRUE(fs::exists(clean));
  // Compare with the same question after the pause: the marker is gone in both cases, but an
  // orderly end must not be undone by a late resumed.
  EXPECT_EQ(sessionMarkerActionFor(engine::LifecycleState::resumed), SupportMarkerLifecycleAction::none);

  // A clear requested after an arm wins even when the arm has not run yet.
  auto arm = rearmSessionMarker();
  // Both tasks exist before either is driven to its end. The file may or may not appear in
  // between; the test fixes the final state alone.
  auto disarm = disarmSessionMarker();
  core::runUntilComplete(std::move(arm));
  core::runUntilComplete(std::move(disarm));
  EXPECT_FALSE(fs::exists(marker()));
}

// Runs the probe program with the temporary home; returns its output once it printed `until` (or
// ended), and its pid when it is still running.
struct Probe {
  // Stays above zero while the process is left running for killHard, and is set back to -1 once it
  // has been waited for.
  pid_t pid = -1;
  std::string output;
};

// Starts the probe with its standard output on a pipe. With waitForReady it returns while the
// child still runs and the caller has to end it; otherwise it reads to the end, waits for the
// child and expects exit code 0.
Probe runProbe(const fs::path& dataHome, const std::vector<std::string>& args, bool waitForReady) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    // execv wants writable, null-terminated strings, so prog and copies own the characters and
    // must stay alive until the call.
    std::vector<char*> argv;
    std::string prog = QZV_SESSION_PROBE;
    argv.push_back(prog.data());
    std::vector<std::string> copies = args;
    // By reference, because the stored pointer has to point into copies; a copy made for each pass
    // would be gone before execv.
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(prog.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  Probe p;
  p.pid = pid;
  char buf[512];
  // The write end is closed in the parent before this loop. Left open there, it would keep read
  // from reporting the end after the child has exited.
  while (true) {
    // Tested before reading, because a child that has printed ready and then hangs would block the
    // next read for good. The search covers the collected output, so a word split over two reads
    // is still found.
    if (waitForReady && p.output.find("ready\n") != std::string::npos) break;
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    // Zero is the end of the output and a negative value an error; both end the reading with what
    // has arrived so far.
    if (n <= 0) break;
    p.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (!waitForReady) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Also catches a program that could not be started, since the child then leaves with 127.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << p.output;
    p.pid = -1;
  }
  return p;
}

void killHard(Probe& p) {
  // Guards the kill: a pid of -1 would address every process the user may signal, and 0 the test's
  // own process group.
  ASSERT_GT(p.pid, 0);
  ::kill(p.pid, SIGKILL);
  // Waiting makes sure the process is gone before the next probe starts on the same files.
  int status = 0;
  ::waitpid(p.pid, &status, 0);
  // Confirms that the signal ended the probe. Had it exited by itself, it might have cleared its
  // marker, and the next run would prove nothing.
  EXPECT_TRUE(WIFSIGNALED(status));
}

TEST_F(SessionMarkerTest, KilledRunIsReportedAtTheNextStartAndACleanQuitIsNot) {
  // The five probes share this folder, so each one finds what the one before it left behind.
  const fs::path dataHome = home->root() / "data";
  Probe first = runProbe(dataHome, {"hang"}, true);
  EXPECT_THAT(first.output, StartsWith("pending=0 "));
  killHard(first);

  // Removing the prompt here matters for the next step: left pending, it would show up in the
  // third run's output.
  Probe second = runProbe(dataHome, {"quit", "--clear-prompt"}, false);
  EXPECT_THAT(second.output, StartsWith("pending=1 summary=__UNCLEAN__ category=crash build=9.8.7 ("));

  // Finds no marker, because the second run quit in order. It is killed after it has begun to
  // quit, which makes the fourth run report shutdown instead of crash.
  Probe third = runProbe(dataHome, {"quitting"}, true);
  EXPECT_THAT(third.output, StartsWith("pending=0 "));
  killHard(third);

  Probe fourth = runProbe(dataHome, {"quit", "--clear-prompt"}, false);
  EXPECT_THAT(fourth.output, StartsWith("pending=1 summary=__UNCLEAN__ category=shutdown "));

  // The quit before it was orderly and the prompt was cleared, so neither a marker nor an old
  // prompt is left to report.
  Probe fifth = runProbe(dataHome, {"quit"}, false);
  EXPECT_THAT(fifth.output, StartsWith("pending=0 "));

  // Every run left its log; the killed ones have no clean mark.
  const auto logs = SupportSessionStore::listLogs(dataHome / "com.tamberlokorvel" / "support" / "sessions");
  // One log for each of the five runs, the two killed ones included.
  ASSERT_EQ(logs.size(), 5u);
  EXPECT_THAT(read(logs[0]), StartsWith("=== Tamberlo Korvel — diagnostic report ===\n"));
  EXPECT_THAT(read(logs[0]), HasSubstr("[lifecycle] App starting"));
}

}  // namespace
}  // namespace qzv::diagnostics
