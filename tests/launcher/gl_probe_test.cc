// The OpenGL probe, run in a program of its own on displays started for each case: the program goes
// on beside the probe and restarts (or not) when it takes the verdict, which it remembers.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ProbeRun {
  std::string out;
  std::string err;
};

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// A cache folder of its own for each case, where the probe remembers its verdicts.
struct GlProbe : testing::Test {
  std::filesystem::path cache;
  void SetUp() override {
    gchar* made = g_dir_make_tmp("qzv-gl-probe-XXXXXX", nullptr);
    cache = made;
    g_free(made);
  }
  void TearDown() override { std::filesystem::remove_all(cache); }

  // The file of remembered verdicts.
  std::filesystem::path verdicts() const { return cache / "com.tamberlokorvel" / "gl_probe_verdict"; }

  ProbeRun runHelper(const std::string& display, const std::vector<std::string>& env);
};

// Runs the helper with `env` changes ("NAME=value" sets, "-NAME" removes), on a display of its
// own without GLX when `display` is "noglx", with GLX when "glx", or with none.
ProbeRun GlProbe::runHelper(const std::string& display, const std::vector<std::string>& env) {
  gchar** envp = g_get_environ();
  envp = g_environ_setenv(envp, "XDG_CACHE_HOME", cache.c_str(), TRUE);
  for (const char* name : {"LIBGL_ALWAYS_SOFTWARE", "QZV_GL_SOFTWARE_FALLBACK", "QZV_SKIP_GL_PROBE", "DISPLAY",
                           "WAYLAND_DISPLAY"}) {
    envp = g_environ_unsetenv(envp, name);
  }
  for (const auto& e : env) {
    auto eq = e.find('=');
    envp = g_environ_setenv(envp, e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), TRUE);
  }
  std::vector<const char*> argv;
  std::string server;
  std::string serverNumber;
  if (display != "none") {
    server = display == "noglx" ? "-extension GLX -screen 0 640x480x24" : "-screen 0 640x480x24";
    // Each probe's server starts its search for a free display at a random number: tests running
    // side by side would otherwise race for the same one.
    serverNumber = std::to_string(100 + g_random_int_range(0, 30000));
    argv = {"xvfb-run", "-a", "-n", serverNumber.c_str(), "-s", server.c_str()};
  }
  argv.push_back(QZV_PROBE_HELPER);
  argv.push_back("first");
  argv.push_back("second arg");
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  bool ok = g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                         &out, &err, &status, &error);
  g_strfreev(envp);
  EXPECT_TRUE(ok) << (error ? error->message : "");
  g_clear_error(&error);
  ProbeRun run{out ? out : "", err ? err : ""};
  g_free(out);
  g_free(err);
  return run;
}

constexpr const char* kRestartLine =
    "OpenGL context unavailable (";
constexpr const char* kRestartTail = ") - restarting with software rendering (LIBGL_ALWAYS_SOFTWARE=1)";

TEST_F(GlProbe, AnyOfTheThreeVariablesSkipsTheProbeEvenWhenEmpty) {
  for (const char* name : {"LIBGL_ALWAYS_SOFTWARE", "QZV_GL_SOFTWARE_FALLBACK", "QZV_SKIP_GL_PROBE"}) {
    ProbeRun run = runHelper("noglx", {std::string(name) + "="});
    EXPECT_EQ(count(run.out, "start:"), 1) << name;
    EXPECT_EQ(count(run.err, kRestartLine), 0) << name << run.err;
  }
}

TEST_F(GlProbe, AFailedProbeRestartsOnceInSoftwareRenderingWithTheSameArguments) {
  ProbeRun run = runHelper("noglx", {});
  EXPECT_EQ(run.out,
            "start: [first] [second arg]\n"
            "beside\n"
            "start: [first] [second arg]\n"
            "beside\n"
            "env: 1 1\n");
  EXPECT_EQ(count(run.err, kRestartLine), 1) << run.err;
  EXPECT_EQ(count(run.err, kRestartTail), 1) << run.err;
}

TEST_F(GlProbe, AWorkingContextChangesNothing) {
  ProbeRun run = runHelper("glx", {});
  EXPECT_EQ(run.out, "start: [first] [second arg]\nbeside\nenv: (unset) (unset)\n") << run.err;
  EXPECT_EQ(count(run.err, kRestartLine), 0);
}

// The verdict holds while the display server, the libraries, the devices and the environment stay
// the same; the next start takes it without making a context.
TEST_F(GlProbe, TheVerdictIsRememberedWithWhatItWasFoundWith) {
  const std::string restarted =
      "start: [first] [second arg]\nbeside\nstart: [first] [second arg]\nbeside\nenv: 1 1\n";
  ProbeRun first = runHelper("noglx", {});
  EXPECT_EQ(first.out, restarted);
  std::ifstream in(verdicts());
  std::stringstream text;
  text << in.rdbuf();
  const std::string remembered = text.str();
  ASSERT_TRUE(remembered.find("\nno glx\n") != std::string::npos && remembered.ends_with("\nno context")) << remembered;

  ProbeRun again = runHelper("noglx", {});
  EXPECT_EQ(again.out, restarted);
  EXPECT_EQ(count(again.err, "found so at an earlier start"), 1) << again.err;

  // Told that this display gives a context, the probe believes it: no restart.
  std::ofstream(verdicts(), std::ios::trunc) << remembered.substr(0, remembered.size() - 10) << "context";
  ProbeRun believed = runHelper("noglx", {});
  EXPECT_EQ(believed.out, "start: [first] [second arg]\nbeside\nenv: (unset) (unset)\n") << believed.err;

  // Another environment for the drivers: probed again.
  ProbeRun changed = runHelper("noglx", {"LIBGL_DEBUG=quiet"});
  EXPECT_EQ(changed.out, restarted);
  EXPECT_EQ(count(changed.err, kRestartLine), 1) << changed.err;
  EXPECT_EQ(count(changed.err, "earlier start"), 0) << changed.err;
}

TEST_F(GlProbe, WithoutADisplayNothingIsProbedOrLogged) {
  ProbeRun run = runHelper("none", {});
  EXPECT_EQ(run.out, "start: [first] [second arg]\nbeside\nenv: (unset) (unset)\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace
