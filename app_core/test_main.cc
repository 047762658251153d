// The main of every test program: the process is set up as the program's start sets it (the
// open-file limit, TLS 1.2 and later), each test runs with a fresh service container, and the main
// loop is drained after it so that nothing a test left queued runs in the next one. Display test
// programs run under the display test guard besides (widgets/ui/display_test_guard.h): a GLib,
// GTK or ATK warning fails the test, and the accessibility tree is read as a screen reader reads it.
//
// A test that moves the display's pointer or reads the screen back is started with
// QZV_OWN_DISPLAY=<width>x<height>x<depth> (the OWN_DISPLAY list of `qzv_tests`): the program then
// starts an X server of its own with that screen before any test runs and points DISPLAY at it, so
// that no other test's window can take its clicks or cover its pixels while it runs beside them.
//
// Every test program runs in a home of its own: before anything reads them, HOME and the XDG data,
// config, cache and state folders point into a fresh folder that is removed at the end, and GSettings
// keeps its values in memory (GTK's file chooser would write the desktop's dconf database, which
// its service keeps under the user's home, not ours). ctest starts each test with HOME an empty
// folder of its own and QZV_CHECK_OUTER_HOME=1 (cmake/test_groups.cmake): the program then fails
// when anything appeared in that folder, which only a write that missed the program's home makes.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "core/container.h"
#include "core/task.h"
#include "engine/process_setup.h"
#ifdef QZV_DISPLAY_TEST_MAIN
#include "widgets/ui/display_test_guard.h"
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define QZV_LEAK_CHECKED 1
#endif
#endif

namespace {

#ifdef QZV_LEAK_CHECKED
// What the shared libraries allocate while they initialise, before any code of the program runs,
// is theirs for the life of the process (GLib's quark table: its first block is left behind when
// the table grows, as readers hold no lock): the leak check leaves it out. It looks again from the
// first of the program's own static constructors on, so every allocation of the program's own code
// is checked. Done here, the leak check needs no full unwind of every allocation to recognise
// these blocks by the library start-up frames above them (the unwind through libraries without
// frame pointers tripled the time of the display tests).
void lookAwayWhileTheLibrariesStart() { __lsan_disable(); }
[[gnu::section(".preinit_array"), gnu::used]] void (*const kLookAwayWhileTheLibrariesStart)() =
    lookAwayWhileTheLibrariesStart;
[[gnu::constructor(101)]] void lookAgainAtTheProgramsStart() { __lsan_enable(); }
#endif

}  // namespace

#ifdef QZV_LEAK_CHECKED
// The accessibility bridge's start, which GTK runs while it starts, keeps what it allocates for the
// process (the accessibility bus's address, and more when that bus cannot be reached): it is left
// out of the leak check here, in front of the bridge's own function (GTK's call reaches the
// program's definition first), as the stacks of fast unwinding end in GLib's allocator before they
// reach the bridge's frames.
extern "C" int atk_bridge_adaptor_init(int* argc, char*** argv) {
  using Start = int (*)(int*, char***);
  static const auto start = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "atk_bridge_adaptor_init"));
  if (!start) return -1;
  __lsan_disable();
  const int result = start(argc, argv);
  __lsan_enable();
  return result;
}
#endif

namespace {

class FreshContainer : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override { scope_ = std::make_unique<qzv::core::ScopedContainer>(); }
  void OnTestEnd(const testing::TestInfo&) override {
    qzv::core::drainMainLoop();
    scope_.reset();
    qzv::core::drainMainLoop();
  }

 private:
  std::unique_ptr<qzv::core::ScopedContainer> scope_;
};

[[noreturn]] void ownDisplayFailed(const char* why) {
  std::fprintf(stderr, "QZV_OWN_DISPLAY: %s\n", why);
  std::exit(1);
}

// Starts an Xvfb server for this process alone and points DISPLAY at it. The server takes the
// first free display number itself (its lock files make that safe against servers started at the
// same moment) and is told to end when the process has ended, however it ends (not before: GTK may
// still speak to it on the way out).
void startOwnDisplay(const std::string& screen) {
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC) != 0) ownDisplayFailed("no pipe");
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) ownDisplayFailed("fork failed");
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    fcntl(pipe[1], F_SETFD, 0);
    // Away from the test's output: ctest waits for every holder of that pipe.
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
      dup2(quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
    }
    const std::string fd = std::to_string(pipe[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe[1]);
  std::string number;
  char c = 0;
  while (read(pipe[0], &c, 1) == 1 && c != '\n') number += c;
  close(pipe[0]);
  if (number.empty()) ownDisplayFailed("Xvfb did not start (is it installed?)");
  setenv("DISPLAY", (":" + number).c_str(), 1);
}

class OwnHome {
 public:
  OwnHome() {
    namespace fs = std::filesystem;
    // A test program that a test starts again (in a namespace, as another user) runs in the
    // environment that test gave it: the first program's home, or folders of the test's own.
    if (std::getenv("QZV_TEST_HOME")) return;
    const char* outer = std::getenv("HOME");
    const char* check = std::getenv("QZV_CHECK_OUTER_HOME");
    std::error_code ec;
    if (outer && *outer && check && std::string(check) == "1") {
      checked_ = outer;
      fs::remove_all(checked_, ec);  // what an earlier run left
      fs::create_directories(checked_, ec);
    }
    unsetenv("QZV_CHECK_OUTER_HOME");  // a program the test starts has the home below, not this one
    const char* tmp = std::getenv("TMPDIR");
    for (const std::string& folder : {std::string(tmp && *tmp ? tmp : "/tmp"), std::string("/tmp")}) {
      std::string pattern = folder + "/qzv-test-home-XXXXXX";
      if (mkdtemp(pattern.data())) {
        home_ = pattern;
        break;
      }
    }
    if (home_.empty()) {
      std::perror("a home for the tests");
      std::exit(1);
    }
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ / ".cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (home_ / ".local/state").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("QZV_TEST_HOME", home_.c_str(), 1);
    // GoogleTest's TempDir() is /tmp/ unless TEST_TMPDIR names a folder: a test's scratch files go
    // into the home, which ends with the program.
    setenv("TEST_TMPDIR", (home_.string() + "/").c_str(), 1);
  }
  // The status to end with: a failure when the home ctest gave the program was written to.
  int finish(int status) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!home_.empty()) fs::remove_all(home_, ec);
    if (checked_.empty()) return status;
    int written = 0;
    for (auto it = fs::recursive_directory_iterator(checked_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (++written <= 20) std::fprintf(stderr, "written outside the test's home: %s\n", it->path().c_str());
    }
    fs::remove_all(checked_, ec);
    if (written == 0) return status;
    std::fprintf(stderr, "%d files or folders were written into the home the test was started with\n", written);
    return 1;
  }

 private:
  std::filesystem::path home_;
  std::filesystem::path checked_;
};

}  // namespace

int main(int argc, char** argv) {
  OwnHome home;
  qzv::engine::prepareProcess();  // as the program starts
  testing::InitGoogleTest(&argc, argv);
  if (const char* screen = std::getenv("QZV_OWN_DISPLAY"); screen && *screen) startOwnDisplay(screen);
  testing::UnitTest::GetInstance()->listeners().Append(new FreshContainer);
#ifdef QZV_DISPLAY_TEST_MAIN
  qzv::widgets::testing::installDisplayTestGuard();
#endif
  const int status = RUN_ALL_TESTS();
  return home.finish(status);
}
