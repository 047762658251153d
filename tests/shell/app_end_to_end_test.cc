// The whole program under Xvfb: it starts through its start-up steps to the home screen, the window
// is closed as a window manager's close button closes it, and the session log then holds the
// shutdown steps in order and the session ended cleanly.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// Last: Xlib's macros trip over other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <sqlite3.h>

#include "settings/preference_list.h"
#include "tests/support/process_wait.h"

namespace fs = std::filesystem;

namespace {

using qzv::testing_support::readFile;
using qzv::testing_support::waitFor;

// The viewable top-level window of a process, found by its _NET_WM_PID.
class Display_ {
 public:
  Display_() : d_(XOpenDisplay(nullptr)) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~Display_() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  Window viewableWindowOf(pid_t pid) { return find(DefaultRootWindow(d_), pid); }

  void requestClose(Window w) {
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &e);
    XFlush(d_);
  }

 private:
  Window find(Window w, pid_t pid) {
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format, &n,
                           &after, &data) == Success &&
        data != nullptr) {
      bool mine = n == 1 && pid_t(*reinterpret_cast<unsigned long*>(data)) == pid;
      XFree(data);
      XWindowAttributes attrs;
      if (mine && XGetWindowAttributes(d_, w, &attrs) && attrs.map_state == IsViewable) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(d_, w, &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count && !found; ++i) found = find(children[i], pid);
      if (children) XFree(children);
    }
    return found;
  }
  Display* d_;
};

class AppEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display.ok()) << "needs a display";
    char tmpl[] = "/tmp/qzv-shell-e2e-XXXXXX";
    home = mkdtemp(tmpl);
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  fs::path dataDir() const { return home / "data" / "com.tamberlokorvel"; }

  void start() { pid = launch({}); }

  // Starts the program with `arguments` (its standard output into `output` when given); its pid.
  pid_t launch(std::vector<std::string> arguments, const fs::path& output = {}) {
    const pid_t child = fork();
    EXPECT_GE(child, 0);
    if (child == 0) {
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
      setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
      setenv("QZV_SKIP_GL_PROBE", "1", 1);
      setenv("GDK_BACKEND", "x11", 1);
      for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
      if (!output.empty()) {
        FILE* out = fopen(output.c_str(), "a");
        if (out) dup2(fileno(out), 1);
      }
      std::vector<char*> argv{const_cast<char*>(QZV_PROGRAM)};
      for (auto& a : arguments) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(QZV_PROGRAM, argv.data());
      _exit(127);
    }
    return child;
  }
  std::vector<std::pair<std::string, std::string>> environment;

  // Starts the program and waits for its window and for the session log's "App starting" (the
  // start-up steps up to the window have run).
  void startToBootstrap(Window& w) {
    start();
    ASSERT_TRUE(waitFor([&] { return (w = display.viewableWindowOf(pid)) != 0; }, 30000)) << "no window appeared";
    ASSERT_TRUE(waitFor(
        [&] {
          auto logs = sessionLogs();
          return !logs.empty() && readFile(logs.back()).find("App starting") != std::string::npos;
        },
        15000));
  }

  // Waits for the process to end; its exit status, or -1.
  int waitForExit(int timeoutMs) {
    int status = 0;
    bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
    if (!ended) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<fs::path> sessionLogs() const {
    std::vector<fs::path> logs;
    fs::path dir = dataDir() / "support" / "sessions";
    if (!fs::exists(dir)) return logs;
    for (auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() == ".log") logs.push_back(e.path());
    }
    std::sort(logs.begin(), logs.end());
    return logs;
  }

  Display_ display;
  fs::path home;
  pid_t pid = -1;
};

std::vector<std::string> shutdownSteps(const std::string& log) {
  std::vector<std::string> steps;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    auto at = line.find("[lifecycle] shutdown step | {at: ");
    if (at == std::string::npos) continue;
    auto start = at + std::string("[lifecycle] shutdown step | {at: ").size();
    auto end = line.find_first_of(",}", start);
    steps.push_back(line.substr(start, end - start));
  }
  return steps;
}

TEST_F(AppEndToEndTest, StartsToTheHomeFrameAndQuitsInOrderOnWindowClose) {
  Window w = 0;
  ASSERT_NO_FATAL_FAILURE(startToBootstrap(w));
  // Start-up has reached the home screen once the window listens for the close: give it a moment.
  g_usleep(500000);
  display.requestClose(w);
  EXPECT_EQ(waitForExit(15000), 0);

  auto logs = sessionLogs();
  ASSERT_EQ(logs.size(), 1u);
  std::string log = readFile(logs[0]);
  EXPECT_THAT(shutdownSteps(log),
              ::testing::ElementsAre("notice", "save", "media", "lighting", "control_surfaces", "lan_sync", "db_close", "done",
                                     "exit_request"));
  // A clean session: the marker is gone and the session log is marked clean.
  EXPECT_FALSE(fs::exists(dataDir() / ".session_running"));
  fs::path clean = logs[0];
  clean.replace_extension(".clean");
  EXPECT_TRUE(fs::exists(clean)) << log;
  EXPECT_EQ(log.find("Uncaught async error"), std::string::npos) << log;

  // The next start finds no unclean end, and the window comes back where it was.
  start();
  ASSERT_TRUE(waitFor([&] { return (w = display.viewableWindowOf(pid)) != 0; }, 30000));
  ASSERT_TRUE(waitFor([&] { return sessionLogs().size() == 2; }, 15000));
  g_usleep(500000);
  display.requestClose(w);
  EXPECT_EQ(waitForExit(15000), 0);
  std::string second = readFile(sessionLogs().back());
  EXPECT_EQ(second.find("__UNCLEAN__"), std::string::npos) << second;
  EXPECT_THAT(shutdownSteps(second), ::testing::Contains("done"));
}

// Every preference that start-up reads outside the preferences record, each stored with a value of
// another type, as a damaged or older file may hold them (the record's keys follow from its list).
struct WrongTyped {
  const char* key;
  const char* type;   // the type the file claims
  const char* value;  // JSON text of the value
};
constexpr WrongTyped kWrongTypedStartupPreferences[] = {
    {"sync_debug_log_level", "bool", "true"},
    {"sync_debug_log_advanced_categories", "int", "3"},
    {"sync_debug_log_media_area_added", "string", "\"yes\""},
    {"sync_debug_log_wlan_area_added", "string", "\"yes\""},
    {"documents_subdir_migration_v1_done", "string", "\"true\""},
    {"support_pending_prompt", "string", "\"true\""},
    {"support_pending_summary", "bool", "true"},
    {"support_pending_serious", "int", "1"},
    {"support_pending_scene", "int", "1"},
    {"support_pending_build", "double", "1.5"},
    {"support_pending_category", "stringList", "[\"crash\"]"},
    {"win_maximized", "string", "\"no\""},
    {"win_x", "string", "\"10\""},
    {"win_y", "bool", "false"},
    {"win_w", "stringList", "[]"},
    {"win_h", "string", "\"600\""},
    {"local_system_font_families", "string", "\"DejaVu Sans\""},
};

constexpr const char* kKeysReadAfterTheLogBegan[] = {"documents_subdir_migration_v1_done", "support_pending_prompt",
                                                   "local_system_font_families"};

TEST_F(AppEndToEndTest, EveryStartupPreferenceOfAnotherTypeFallsBackAloneAndStartupCompletes) {
  fs::create_directories(dataDir());
  {
    std::ofstream file(dataDir() / "preferences.json");
    file << "{\"version\": 1, \"values\": {";
    const char* separator = "";
    const auto put = [&](std::string_view key, std::string_view type, std::string_view value) {
      file << separator << "\"" << key << "\": {\"type\": \"" << type << "\", \"value\": " << value << "}";
      separator = ", ";
    };
    for (const auto& p : kWrongTypedStartupPreferences) put(p.key, p.type, p.value);
    // A number where the record keeps a text (texts, member names, the scales' JSON), else a text.
    qzv::settings::detail::forEachPreferenceField([&](const auto& field) {
      using T = typename std::decay_t<decltype(field)>::Type;
      constexpr bool text = std::is_enum_v<T> || std::is_same_v<T, std::string> ||
                            std::is_same_v<T, std::optional<std::string>> ||
                            std::is_same_v<T, std::map<std::string, double>>;
      if (text) {
        put(field.key, "int", "7");
      } else {
        put(field.key, "string", "\"seven\"");
      }
    });
    file << "}}";
  }
  Window w = 0;
  ASSERT_NO_FATAL_FAILURE(startToBootstrap(w));
  // Past the crash check: the marker of this run is set.
  EXPECT_TRUE(fs::exists(dataDir() / ".session_running"));
  // Some of these reads happen in the work after the first frame: close once all are logged.
  const auto allReadsLogged = [&] {
    const std::string log = readFile(sessionLogs().back());
    for (const char* key : kKeysReadAfterTheLogBegan) {
      if (log.find(std::string("key: ") + key) == std::string::npos) return false;
    }
    return true;
  };
  EXPECT_TRUE(waitFor(allReadsLogged, 15000));
  display.requestClose(w);
  EXPECT_EQ(waitForExit(15000), 0);

  const std::string log = readFile(sessionLogs().back());
  EXPECT_EQ(log.find("Uncaught async error"), std::string::npos) << log;
  EXPECT_THAT(shutdownSteps(log), ::testing::Contains("done"));
  // The reads after the session log began are each logged there, naming their key.
  // (The window geometry's restore stops at its first unreadable value and says so on the console:
  // the window keeps its default geometry.)
  for (const char* key : kKeysReadAfterTheLogBegan) {
    EXPECT_NE(log.find(std::string("stored preference of another type, default used")), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("key: ") + key), std::string::npos) << key << "\n" << log;
  }
}

// A library from a newer build: start-up stops at the library notice, which names the reason, and
// the file is not touched.
TEST_F(AppEndToEndTest, ALibraryFromANewerBuildStopsAtTheNoticeAndStaysUntouched) {
  const fs::path documents = home / "Documents";
  const fs::path library = documents / "Tamberlo Korvel";
  fs::create_directories(library);
  fs::create_directories(home / "config");
  std::ofstream(home / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << documents.string() << "\"\n";
  const fs::path file = library / "tamberlo.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE songs(id); PRAGMA user_version = 45;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const std::string before = readFile(file);

  start();
  Window w = 0;
  ASSERT_TRUE(waitFor([&] { return (w = display.viewableWindowOf(pid)) != 0; }, 30000)) << "no window appeared";
  std::string log;
  ASSERT_TRUE(waitFor(
      [&] {
        auto logs = sessionLogs();
        if (logs.empty()) return false;
        log = readFile(logs.back());
        return log.find("library unreachable") != std::string::npos;
      },
      15000));
  EXPECT_NE(log.find("newer_version"), std::string::npos) << log;
  g_usleep(300000);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
  EXPECT_EQ(readFile(file), before);
  EXPECT_FALSE(fs::exists(library / "tamberlo.db-wal"));
  EXPECT_FALSE(fs::exists(library / "tamberlo.db-shm"));
}


// A link handed to a second start reaches the running program, which handles it once: the same
// link again at once, and its code in another link, exchange nothing more. The recovery link was
// requested on another installation (this one holds no code verifier), and no code is logged.
TEST_F(AppEndToEndTest, ALinkHandedToASecondStartIsHandledOnceByTheRunningProgram) {
  environment = {{"QZV_BACKEND_URL", "http://127.0.0.1:9"}, {"QZV_BACKEND_PUBLISHABLE_KEY", "sb_publishable_test"}};
  const fs::path output = home / "stdout.txt";
  pid = launch({}, output);
  Window w = 0;
  ASSERT_TRUE(waitFor([&] { return (w = display.viewableWindowOf(pid)) != 0; }, 30000)) << "no window appeared";
  g_usleep(1500000);
  const std::string link = "tamberlokorvel://auth/recovery?code=e2e-code-4711";
  for (const auto& argument : {link, link, link + "&type=recovery"}) {
    const pid_t second = launch({argument});
    int status = -1;
    ASSERT_TRUE(waitFor([&] { return waitpid(second, &status, WNOHANG) == second; }, 15000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto count = [&](const std::string& what) {
    const std::string text = readFile(output);
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(waitFor([&] { return count("password_recovery_link_consumed") >= 1; }, 15000)) << readFile(output);
  g_usleep(1000000);
  EXPECT_EQ(count("password_recovery_link_consumed"), 1) << readFile(output);
  EXPECT_EQ(count("kind=requested_elsewhere"), 1) << readFile(output);
  std::string logs = readFile(output);
  for (const auto& log : sessionLogs()) logs += readFile(log);
  EXPECT_EQ(logs.find("e2e-code-4711"), std::string::npos);
  display.requestClose(w);
  EXPECT_EQ(waitForExit(15000), 0);
}

}  // namespace
