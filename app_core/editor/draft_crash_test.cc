// A crash while typing: child processes type into a draft with the real clock and real file writes
// and are killed (SIGKILL) at random moments; every mirror file left behind must parse, hold a
// prefix of what was typed, and hold every character typed longer ago than the write window.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "editor/draft_mirror.h"

namespace qzv::editor {
namespace {

constexpr const char* kDirVariable = "QZV_DRAFT_CRASH_DIR";
// The mirror writes 500 ms after the oldest unwritten change; the rest is room for a loaded
// machine (the write itself, the sanitizers, other builds).
constexpr std::chrono::milliseconds kWindow{1500};

long long monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

char typedAt(int n) { return static_cast<char>('a' + n % 26); }

// The child: types one character every 3 ms and tells the parent each count with its time.
TEST(DraftCrashChild, TypesUntilKilled) {
  const char* dir = std::getenv(kDirVariable);
  if (!dir) GTEST_SKIP() << "run by DraftCrash only";
  EditorDrafts drafts;
  EditorDraftMirror::Links links;
  links.findLiveRow = [](std::string) -> core::Task<std::optional<database::Song>> { co_return std::nullopt; };
  links.keepConflictCopy = [](std::string, std::string) -> core::Task<bool> { co_return false; };
  EditorDraftMirror mirror(drafts, dir, links);
  mirror.start();
  std::string text;
  int n = 0;
  core::Timer typing;
  typing.startPeriodic(std::chrono::milliseconds(3), [&] {
    text.push_back(typedAt(n++));
    drafts.recordPendingChordPro(std::string(), "song", text);
    std::printf("%d %lld\n", n, monotonicMs());
    std::fflush(stdout);
  });
  core::runUntilComplete(core::sleepFor(std::chrono::seconds(30)));
}

TEST(DraftCrash, KilledAtRandomMomentsLosesAtMostTheWindow) {
  auto& home = core::installTempHome();
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> killAfter(1700, 2600);
  struct Child {
    pid_t pid = 0;
    int out = -1;
    std::filesystem::path dir;
    long long started = 0;
    int killMs = 0;
  };
  std::vector<Child> children(20);
  for (std::size_t i = 0; i < children.size(); ++i) {
    auto& c = children[i];
    c.dir = home.root() / ("crash" + std::to_string(i));
    std::filesystem::create_directories(c.dir);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    c.killMs = killAfter(random);
    c.started = monotonicMs();
    c.pid = fork();
    ASSERT_GE(c.pid, 0);
    if (c.pid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      setenv(kDirVariable, c.dir.c_str(), 1);
      execl("/proc/self/exe", "editor_tests", "--gtest_filter=DraftCrashChild.TypesUntilKilled", nullptr);
      _exit(127);
    }
    close(fds[1]);
    c.out = fds[0];
    fcntl(c.out, F_SETFL, O_NONBLOCK);
  }
  std::vector<std::string> output(children.size());
  std::vector<long long> killedAt(children.size(), 0);
  auto drain = [&](std::size_t i) {
    char buf[4096];
    ssize_t got;
    while ((got = read(children[i].out, buf, sizeof buf)) > 0) output[i].append(buf, static_cast<std::size_t>(got));
  };
  for (bool anyAlive = true; anyAlive;) {
    anyAlive = false;
    for (std::size_t i = 0; i < children.size(); ++i) {
      drain(i);
      if (killedAt[i]) continue;
      if (monotonicMs() - children[i].started >= children[i].killMs) {
        kill(children[i].pid, SIGKILL);
        killedAt[i] = monotonicMs();
        waitpid(children[i].pid, nullptr, 0);
      } else {
        anyAlive = true;
      }
    }
    usleep(2000);
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    SCOPED_TRACE("child " + std::to_string(i));
    drain(i);
    close(children[i].out);
    // The counts typed, each with its time.
    int mustHave = 0;
    int typed = 0;
    std::size_t at = 0;
    while (at < output[i].size()) {
      int n = 0;
      long long t = 0;
      if (std::sscanf(output[i].c_str() + at, "%d %lld", &n, &t) == 2) {
        typed = std::max(typed, n);
        if (t <= killedAt[i] - kWindow.count()) mustHave = std::max(mustHave, n);
      }
      const auto eol = output[i].find('\n', at);
      if (eol == std::string::npos) break;
      at = eol + 1;
    }
    const auto read = readDraftMirrorFolder(children[i].dir);
    EXPECT_TRUE(read.unreadable.empty()) << read.unreadable.front();
    std::string kept;
    if (!read.drafts.empty()) kept = read.drafts.front().pendingChordPro().value_or("");
    EXPECT_GE(static_cast<int>(kept.size()), mustHave) << "typed " << typed;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      ASSERT_EQ(kept[k], typedAt(static_cast<int>(k))) << "not a prefix of what was typed";
    }
  }
}

}  // namespace
}  // namespace qzv::editor
