// From process start to the first frame: starts the built program (under the display in DISPLAY,
// for example Xvfb through xvfb-run) with a fresh temporary home, and reads the start-up marks the
// program writes to the file named by QZV_STARTUP_TRACE. The time of one start runs from just
// before the program is executed to the engine's "first-frame" signal (the window is then shown);
// the counters give where the time went, as the mean over the runs:
//   to_main      process start to main() (dynamic loading, static initialisers)
//   to_app_load  main() to loading the application logic: the application object, its window and
//                the engine's start (the OpenGL probe runs in a child process meanwhile)
//   app_dlopen   the start's wait for the application logic's library (loaded on a thread of its
//                own from the toolkit's start on, beside the window's set-up)
//   app_load_ahead  that load on its thread, from its beginning to its end
//   gl_probe_wait  waiting for the OpenGL probe's verdict after that: the part of the probe that
//                the start does not hide
//   steps        the application logic's start-up steps, to the home frame
//   <step name>  the longer start-up steps one by one
// The first argument 1 runs the OpenGL probe as a normal start does, 0 skips it (QZV_SKIP_GL_PROBE).
// The second is 0 for a first start in an empty home, 1 for a later start: a home that a first
// start has set up (preferences, library, session folders), whose run then ended cleanly. The
// third is the number of songs put into that library before the later starts (generated songs of
// 1 to 4 KB, written as the program writes a song it creates); with songs, each start also waits
// for the work after the first frame to end:
//   after_first_frame_done  process start to the end of that work
//   search_index_built  process start to the library's first search index (built on a worker
//                thread beside that work)
// and the memory, in MB: rss_first_frame (resident at the first frame), and with songs
// rss_after_work (resident once the work after the first frame has ended and the resident size
// has settled) and rss_peak (the highest resident size until then). QZV_STARTUP_BENCH_PROGRAM names another build of the program
// to start instead of this build's (to compare two builds in interleaved runs).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "corpus/song_corpus_library.h"
#include "engine/startup_trace.h"

namespace fs = std::filesystem;

namespace {

// The mark of the library's first search index.
constexpr const char* kIndexBuilt = "song search index built";

std::int64_t monotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The marks in the order written: phase, then microseconds.
std::vector<std::pair<std::string, std::int64_t>> readMarks(const fs::path& file) {
  std::vector<std::pair<std::string, std::int64_t>> marks;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const auto space = line.rfind(' ');
    if (space == std::string::npos) continue;
    marks.emplace_back(line.substr(0, space), std::stoll(line.substr(space + 1)));
  }
  return marks;
}

// The resident set of `pid` from /proc: the field "VmRSS:" or "VmHWM:", in MB (0 when unread).
double residentMegabytes(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;  // kB
  }
  return 0;
}

struct Run {
  std::int64_t started = 0;
  double rssFirstFrame = 0, rssAfterWork = 0, rssPeak = 0;
  std::vector<std::pair<std::string, std::int64_t>> marks;
  std::int64_t at(const std::string& phase) const {
    for (const auto& [name, us] : marks)
      if (name == phase) return us;
    return -1;
  }
};

// One start in `home`; empty marks when no first frame came within 30 s. With `untilDone`, waits
// for the start-up steps to end too (the home is then set up for later starts); with `afterFrame`,
// for the work after the first frame.
Run startIn(const fs::path& home, bool probe, bool untilDone = false, bool afterFrame = false) {
  const fs::path trace = home / "trace";
  fs::remove(trace);
  Run run;
  run.started = monotonicMicros();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv(qzv::engine::kStartupTraceEnv, trace.c_str(), 1);
    if (!probe) setenv("QZV_SKIP_GL_PROBE", "1", 1);
    const char* program = std::getenv("QZV_STARTUP_BENCH_PROGRAM");
    if (program == nullptr || *program == '\0') program = QZV_PROGRAM;
    execl(program, program, nullptr);
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    run.marks = readMarks(trace);
    if (run.at("first_frame") >= 0 && run.rssFirstFrame == 0) run.rssFirstFrame = residentMegabytes(pid, "VmRSS:");
    if (run.at("first_frame") >= 0 && (!untilDone || run.at("start-up steps done") >= 0) &&
        (!afterFrame || (run.at("after first frame done") >= 0 && run.at(kIndexBuilt) >= 0)))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (afterFrame && run.at("after first frame done") >= 0) {
    // Work that the chain starts but does not await may still run when the marks come: the
    // resident size is read once it has stayed within 0.5 MB
    // for half a second (at most 5 s more).
    double last = residentMegabytes(pid, "VmRSS:");
    auto steadySince = std::chrono::steady_clock::now();
    const auto settleDeadline = steadySince + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < settleDeadline &&
           std::chrono::steady_clock::now() - steadySince < std::chrono::milliseconds(500)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const double now = residentMegabytes(pid, "VmRSS:");
      if (std::abs(now - last) > 0.5) last = now, steadySince = std::chrono::steady_clock::now();
    }
    run.rssAfterWork = residentMegabytes(pid, "VmRSS:");
    run.rssPeak = residentMegabytes(pid, "VmHWM:");
  }
  if (run.at("first_frame") < 0) run.marks.clear();
  if (untilDone) std::this_thread::sleep_for(std::chrono::milliseconds(500));  // background writes settle
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // As after a clean end: no running-session marker.
  fs::remove(home / "data" / "com.tamberlokorvel" / ".session_running");
  return run;
}

// Puts `songs` songs of 1 to 4 KB (bench/corpus/song_corpus.h) into the library of a home that a
// first start has set up, through the program's change-logged insert (each its row and its outbox
// row).
bool addSongs(const fs::path& home, int songs) {
  fs::path library;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (entry.path().filename() == "tamberlo.db") library = entry.path();
  }
  if (library.empty()) return false;
  try {
    qzv::bench::writeLibraryFile(library, qzv::bench::libraryCorpus(songs));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the songs could not be written: %s\n", e.what());
    return false;
  }
  return true;
}

fs::path newHome() {
  char tmpl[] = "/tmp/qzv-startup-bench-XXXXXX";
  return mkdtemp(tmpl);
}

void BM_StartToFirstFrame(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs a display: run it under xvfb-run (and dbus-run-session)");
    return;
  }
  const bool probe = state.range(0) != 0;
  const bool later = state.range(1) != 0;
  const int songs = static_cast<int>(state.range(2));
  std::map<std::string, double> totals;
  int runs = 0;
  fs::path prepared;
  if (later) {
    // On a loaded machine the first start may end before its library is written (the file is
    // then empty and takes no songs): the home is set up again, a few times at most.
    const char* failure = nullptr;
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::error_code ec;
      if (!prepared.empty()) fs::remove_all(prepared, ec);
      prepared = newHome();
      failure = nullptr;
      if (startIn(prepared, false, true).marks.empty()) failure = "the first start gave no first frame within 30 s";
      else if (songs > 0 && !addSongs(prepared, songs)) failure = "the songs could not be put into the library";
      if (failure == nullptr) break;
    }
    if (failure != nullptr) {
      std::error_code ec;
      fs::remove_all(prepared, ec);
      state.SkipWithError(failure);
      return;
    }
  }
  for (auto _ : state) {
    const fs::path home = later ? prepared : newHome();
    const Run run = startIn(home, probe, false, songs > 0);
    std::error_code ec;
    if (!later) fs::remove_all(home, ec);
    if (run.marks.empty()) {
      if (later) fs::remove_all(prepared, ec);
      state.SkipWithError("no first frame within 30 s");
      return;
    }
    const double ms = 1e-3;
    state.SetIterationTime((run.at("first_frame") - run.started) * 1e-6);
    totals["to_main"] += (run.at("main") - run.started) * ms;
    totals["to_app_load"] += (run.at("app_load") - run.at("main")) * ms;
    totals["app_dlopen"] += (run.at("app_loaded") - run.at("app_load")) * ms;
    if (run.at("app_load_ahead") >= 0)
      totals["app_load_ahead"] += (run.at("app_loaded_ahead") - run.at("app_load_ahead")) * ms;
    totals["gl_probe_wait"] += (run.at("gl_probe_done") - run.at("gl_probe_wait")) * ms;
    totals["steps"] += (run.at("first_frame") - run.at("gl_probe_done")) * ms;
    totals["rss_first_frame"] += run.rssFirstFrame;
    if (songs > 0) {
      totals["after_first_frame_done"] += (run.at("after first frame done") - run.started) * ms;
      totals["search_index_built"] += (run.at(kIndexBuilt) - run.started) * ms;
      totals["rss_after_work"] += run.rssAfterWork;
      totals["rss_peak"] += run.rssPeak;
    }
    // The steps that took a millisecond or more, each until the next mark (the search index's
    // mark and the library's load ahead come from beside the steps and end none).
    std::vector<std::pair<std::string, std::int64_t>> steps;
    for (const auto& mark : run.marks)
      if (mark.first != kIndexBuilt && mark.first.rfind("app_load", 0) != 0) steps.push_back(mark);
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
      const auto& [name, us] = steps[i];
      if (us < run.at("gl_probe_done") || name == "gl_probe_done" || name == "first_frame") continue;
      const double took = (steps[i + 1].second - us) * ms;
      if (took >= 1.0) totals[name] += took;
    }
    ++runs;
  }
  std::error_code ec;
  if (later) fs::remove_all(prepared, ec);
  for (const auto& [name, total] : totals) state.counters[name] = benchmark::Counter(total / runs);
}
BENCHMARK(BM_StartToFirstFrame)
    ->ArgNames({"gl_probe", "later_start", "songs"})
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})
    ->Args({0, 1, 0})
    ->Args({1, 1, 10'000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
