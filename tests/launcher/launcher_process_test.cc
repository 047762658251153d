// The program itself, started from a folder laid out like an installation, whose lib/ holds the
// real engine and plug-ins and, as libapp_core.so, the tests' own application logic. Runs on the
// display the test script provides, with a session bus of its own (see CMakeLists.txt).
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// Last: Xlib defines macros (None, Bool, Status) that other headers trip over.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/process_wait.h"

namespace fs = std::filesystem;

namespace {

using qzv::testing_support::readFile;
using qzv::testing_support::waitFor;

// What the X server knows of one top-level window.
struct XWindowInfo {
  Window id = 0;
  bool viewable = false;
  std::string title;
  std::string wmClass;
  std::vector<int> iconSizes;
};

class X11 {
 public:
  X11() : display_(XOpenDisplay(nullptr)) {
    // Windows of other programs come and go while the tree is read: ignore what vanished.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~X11() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // The windows of process `pid` that carry our window class.
  std::vector<XWindowInfo> windowsOf(pid_t pid) {
    std::vector<XWindowInfo> found;
    collect(DefaultRootWindow(display_), pid, found);
    return found;
  }

  std::vector<XWindowInfo> viewableWindowsOf(pid_t pid) {
    std::vector<XWindowInfo> v;
    for (auto& w : windowsOf(pid)) {
      if (w.viewable) v.push_back(w);
    }
    return v;
  }

  // Forgets the visuals that GTK's first client on this display chose with OpenGL and left on the
  // root window for the clients after it: the next GTK client chooses them afresh.
  void forgetGtkVisuals() {
    XDeleteProperty(display_, DefaultRootWindow(display_), atom("GDK_VISUALS"));
    XSync(display_, False);
  }

  // Asks the window to close, as a window manager's close button does.
  void requestClose(Window w) {
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = atom("WM_PROTOCOLS");
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(atom("WM_DELETE_WINDOW"));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &e);
    XFlush(display_);
  }

 private:
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  std::vector<unsigned long> cardinals(Window w, const char* name) {
    std::vector<unsigned long> values;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, w, atom(name), 0, 1 << 24, False, XA_CARDINAL, &type, &format, &n, &after,
                           &data) == Success &&
        data != nullptr) {
      auto* longs = reinterpret_cast<unsigned long*>(data);
      values.assign(longs, longs + n);
      XFree(data);
    }
    return values;
  }

  std::string utf8(Window w, const char* name) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display_, w, atom(name), 0, 1024, False, atom("UTF8_STRING"), &type, &format, &n, &after,
                           &data) == Success &&
        data != nullptr) {
      text.assign(reinterpret_cast<char*>(data), n);
      XFree(data);
    }
    return text;
  }

  void collect(Window w, pid_t pid, std::vector<XWindowInfo>& found) {
    auto pids = cardinals(w, "_NET_WM_PID");
    XClassHint hint = {};
    if (!pids.empty() && pid_t(pids[0]) == pid && XGetClassHint(display_, w, &hint)) {
      XWindowInfo info;
      info.id = w;
      info.wmClass = hint.res_class ? hint.res_class : "";
      XFree(hint.res_name);
      XFree(hint.res_class);
      XWindowAttributes attributes;
      info.viewable = XGetWindowAttributes(display_, w, &attributes) && attributes.map_state == IsViewable;
      info.title = utf8(w, "_NET_WM_NAME");
      auto icon = cardinals(w, "_NET_WM_ICON");
      for (std::size_t i = 0; i + 1 < icon.size();) {
        info.iconSizes.push_back(int(icon[i]));
        i += 2 + icon[i] * icon[i + 1];
      }
      if (info.wmClass == "com.tamberlokorvel") found.push_back(info);
    }
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display_, w, &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n; ++i) collect(children[i], pid, found);
      if (children) XFree(children);
    }
  }

  Display* display_;
};

// A program folder: the program, lib/ with the engine, the plug-ins and the test application,
// and, as asked, the icon beside the program and the one among the assets.
struct ProgramFolder {
  fs::path root;
  fs::path output;

  explicit ProgramFolder(bool iconBeside = true, bool iconInAssets = true) {
    gchar* made = g_dir_make_tmp("qzv-launcher-XXXXXX", nullptr);
    root = made;
    g_free(made);
    output = root / "output";
    fs::copy_file(QZV_PROGRAM, root / "tamberlokorvel");
    fs::create_directories(root / "lib");
    for (const auto& entry : fs::directory_iterator(fs::path(QZV_PROGRAM).parent_path() / "lib")) {
      if (entry.path().filename() == "libapp_core.so") continue;
      fs::create_symlink(entry.path(), root / "lib" / entry.path().filename());
    }
    fs::create_symlink(QZV_TEST_APP_LIBRARY, root / "lib" / "libapp_core.so");
    fs::path icon = fs::path(QZV_PROGRAM).parent_path() / "icons" / "app.png";
    if (iconBeside) {
      fs::create_directories(root / "icons");
      fs::copy_file(icon, root / "icons" / "app.png");
    }
    if (iconInAssets) {
      fs::create_directories(root / "data" / "assets" / "icons");
      fs::copy_file(icon, root / "data" / "assets" / "icons" / "Icon.png");
    }
  }
  ~ProgramFolder() { fs::remove_all(root); }

  gchar** environment(const std::vector<std::string>& extra) const {
    gchar** envp = g_get_environ();
    envp = g_environ_setenv(envp, "QZV_TEST_OUTPUT", output.c_str(), TRUE);
    // The OpenGL probe remembers its verdict in the cache folder: one inside the program folder.
    envp = g_environ_setenv(envp, "XDG_CACHE_HOME", (root / "cache").c_str(), TRUE);
    for (const auto& e : extra) {
      auto eq = e.find('=');
      envp = g_environ_setenv(envp, e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), TRUE);
    }
    return envp;
  }

  std::vector<const char*> argv(const std::vector<std::string>& args, std::string& program) const {
    program = (root / "tamberlokorvel").string();
    std::vector<const char*> v{program.c_str()};
    for (const auto& a : args) v.push_back(a.c_str());
    v.push_back(nullptr);
    return v;
  }

  pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) const {
    std::string program;
    auto v = argv(args, program);
    gchar** envp = environment(env);
    GPid pid = 0;
    GError* error = nullptr;
    EXPECT_TRUE(g_spawn_async(root.c_str(), const_cast<gchar**>(v.data()), envp, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                              nullptr, &pid, &error))
        << (error ? error->message : "");
    g_clear_error(&error);
    g_strfreev(envp);
    return pid;
  }

  // Runs the program to its end; gives its exit status (-1 when it did not end in 20 s).
  int run(const std::vector<std::string>& args) const {
    pid_t pid = start(args);
    int status = 0;
    bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20000);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// Ends a started program when the test is done with it.
struct Running {
  pid_t pid;
  ~Running() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

struct Launcher : testing::Test {
  X11 x;
  void SetUp() override { ASSERT_TRUE(x.ok()) << "no display"; }
};

TEST_F(Launcher, TheWindowAppearsOnlyAfterTheFirstFrameWithItsTitleAndIcons) {
  ProgramFolder folder;
  fs::path trigger = folder.root / "trigger";
  Running app{folder.start({"one", "two words"}, {"QZV_TEST_ROOT_TRIGGER=" + trigger.string()})};
  ASSERT_TRUE(waitFor([&] { return !readFile(folder.output).empty(); }));
  EXPECT_EQ(readFile(folder.output), "args: one|two words\n");
  g_usleep(500000);
  EXPECT_TRUE(x.viewableWindowsOf(app.pid).empty());  // the application has not drawn yet

  std::ofstream(trigger).put('\n');
  ASSERT_TRUE(waitFor([&] { return !x.viewableWindowsOf(app.pid).empty(); }));
  auto window = x.viewableWindowsOf(app.pid).front();
  EXPECT_EQ(window.title, "Tamberlo Korvel");
  EXPECT_EQ(window.iconSizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
}

// The display offers GLX, but the window's process draws nothing with OpenGL: no graphics driver
// (nor the compiler Mesa's drivers bring) is mapped into it, whatever its probe found, even as the
// display's first GTK client.
TEST_F(Launcher, TheShownWindowsProcessLoadsNoGraphicsDriver) {
  x.forgetGtkVisuals();
  ProgramFolder folder;
  Running app{folder.start({})};
  ASSERT_TRUE(waitFor([&] { return !x.viewableWindowsOf(app.pid).empty(); }));
  const std::string maps = readFile("/proc/" + std::to_string(app.pid) + "/maps");
  ASSERT_NE(maps.find("libgtk-3"), std::string::npos);
  for (const char* driver : {"libGLX_mesa", "_dri.so", "libLLVM", "libgallium"})
    EXPECT_EQ(maps.find(driver), std::string::npos) << driver;
}

TEST_F(Launcher, TheAssetIconStandsInForAMissingIconAndWithoutEitherTheWindowStillOpens) {
  {
    ProgramFolder folder(false, true);
    Running app{folder.start({})};
    ASSERT_TRUE(waitFor([&] { return !x.viewableWindowsOf(app.pid).empty(); }));
    EXPECT_EQ(x.viewableWindowsOf(app.pid).front().iconSizes.size(), 7u);
  }
  ProgramFolder folder(false, false);
  Running app{folder.start({})};
  ASSERT_TRUE(waitFor([&] { return !x.viewableWindowsOf(app.pid).empty(); }));
  EXPECT_TRUE(x.viewableWindowsOf(app.pid).front().iconSizes.empty());
}

TEST_F(Launcher, ASecondStartPresentsTheFirstWindowHandsOverItsArgumentsAndExits0) {
  ProgramFolder folder;
  Running first{folder.start({"own"})};
  ASSERT_TRUE(waitFor([&] { return !x.viewableWindowsOf(first.pid).empty(); }));

  EXPECT_EQ(folder.run({}), 0);
  EXPECT_EQ(folder.run({"tamberlokorvel://auth/recovery#access_token=abc&type=recovery"}), 0);
  ASSERT_TRUE(waitFor([&] { return readFile(folder.output).find("open:") != std::string::npos; }));
  EXPECT_EQ(readFile(folder.output),
            "args: own\n"
            "open: tamberlokorvel://auth/recovery#access_token=abc&type=recovery\n");
  EXPECT_EQ(x.windowsOf(first.pid).size(), 1u);
  EXPECT_EQ(waitpid(first.pid, nullptr, WNOHANG), 0);  // the first instance runs on
}

TEST_F(Launcher, LinksThatArriveBeforeTheApplicationListensAreKeptForIt) {
  ProgramFolder folder;
  fs::path trigger = folder.root / "take";
  Running first{folder.start({}, {"QZV_TEST_PENDING_TRIGGER=" + trigger.string()})};
  ASSERT_TRUE(waitFor([&] { return !x.viewableWindowsOf(first.pid).empty(); }));
  EXPECT_EQ(folder.run({"tamberlokorvel://auth/signup#code=1"}), 0);
  g_usleep(300000);
  std::ofstream(trigger).put('\n');
  ASSERT_TRUE(waitFor([&] { return readFile(folder.output).find("pending:") != std::string::npos; }));
  EXPECT_EQ(readFile(folder.output), "args:\npending: tamberlokorvel://auth/signup#code=1\n");
}

TEST_F(Launcher, AnEarlyCloseRequestDoesNotEndTheStartingApplication) {
  ProgramFolder folder;
  Running app{folder.start({})};
  ASSERT_TRUE(waitFor([&] { return !x.viewableWindowsOf(app.pid).empty(); }));
  // The application has not said how it handles closing: the request is held, not obeyed.
  x.requestClose(x.viewableWindowsOf(app.pid).front().id);
  g_usleep(500000);
  EXPECT_EQ(waitpid(app.pid, nullptr, WNOHANG), 0);
  EXPECT_FALSE(x.viewableWindowsOf(app.pid).empty());
}

TEST_F(Launcher, DestroyingTheWindowEndsTheProcessWithStatus0) {
  ProgramFolder folder;
  fs::path trigger = folder.root / "exit";
  Running app{folder.start({}, {"QZV_TEST_EXIT_TRIGGER=" + trigger.string()})};
  ASSERT_TRUE(waitFor([&] { return !x.viewableWindowsOf(app.pid).empty(); }));
  std::ofstream(trigger).put('\n');
  int status = -1;
  ASSERT_TRUE(waitFor([&] { return waitpid(app.pid, &status, WNOHANG) == app.pid; }));
  app.pid = 0;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
