// The OpenGL probe, run in a program of its own on displays started for each case: the program goes
// on beside the probe and restarts (or not) when it takes the verdict.
#include <glib.h>
#include <gtest/gtest.h>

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

// Runs the helper with `env` changes ("NAME=value" sets, "-NAME" removes), on a display of its
// own without GLX when `display` is "noglx", with GLX when "glx", or with none.
ProbeRun runHelper(const std::string& display, const std::vector<std::string>& env) {
  gchar** envp = g_get_environ();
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
  if (display != "none") {
    server = display == "noglx" ? "-extension GLX -screen 0 640x480x24" : "-screen 0 640x480x24";
    argv = {"xvfb-run", "-a", "-s", server.c_str()};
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

TEST(GlProbe, AnyOfTheThreeVariablesSkipsTheProbeEvenWhenEmpty) {
  for (const char* name : {"LIBGL_ALWAYS_SOFTWARE", "QZV_GL_SOFTWARE_FALLBACK", "QZV_SKIP_GL_PROBE"}) {
    ProbeRun run = runHelper("noglx", {std::string(name) + "="});
    EXPECT_EQ(count(run.out, "start:"), 1) << name;
    EXPECT_EQ(count(run.err, kRestartLine), 0) << name << run.err;
  }
}

TEST(GlProbe, AFailedProbeRestartsOnceInSoftwareRenderingWithTheSameArguments) {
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

TEST(GlProbe, AWorkingContextChangesNothing) {
  ProbeRun run = runHelper("glx", {});
  EXPECT_EQ(run.out, "start: [first] [second arg]\nbeside\nenv: (unset) (unset)\n") << run.err;
  EXPECT_EQ(count(run.err, kRestartLine), 0);
}

TEST(GlProbe, WithoutADisplayNothingIsProbedOrLogged) {
  ProbeRun run = runHelper("none", {});
  EXPECT_EQ(run.out, "start: [first] [second arg]\nbeside\nenv: (unset) (unset)\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace
