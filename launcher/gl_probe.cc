// The OpenGL probe: a child process tries to make an OpenGL context and reports by its exit status;
// the program restarts itself in software rendering when it could not. Making the first context
// loads the graphics driver (a software one loads a whole compiler), so the verdict is remembered
// in the cache folder together with what it depends on, and a start on the same display server, the
// same installed libraries and graphics devices and the same environment takes it from there.
#include "launcher/gl_probe.h"

#include <gtk/gtk.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "core/product.h"

extern char** environ;

namespace {

// The child's exit statuses.
constexpr int kContextMade = 0;
constexpr int kNoContext = 1;
constexpr int kNoDisplay = 2;

constexpr std::string_view kContextVerdict = "context";
constexpr std::string_view kNoContextVerdict = "no context";

pid_t probe = -1;
int probeDone = -1;  // read end of a pipe whose write end only the child holds: EOF when it ends
char** probeArgv = nullptr;

bool probeSwitchedOff() {
  return g_getenv(kSoftwareGlEnv) != nullptr || g_getenv(kFallbackMarkerEnv) != nullptr ||
         g_getenv(kSkipProbeEnv) != nullptr;
}

void addStat(std::string& key, const char* path) {
  struct stat st {};
  key += path;
  if (stat(path, &st) == 0) {
    key += ' ' + std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) + ' ' +
           std::to_string(st.st_size);
  }
  key += '\n';
}

// What the verdict depends on, one line each: the toolkit's version; the environment variables
// that steer OpenGL, the drivers and the toolkit's backend; the display server (its vendor and
// release, whether it offers GLX, and whether it is this machine's: the host part of the display
// name, not its number); the shared-library cache that every library installation renews and the
// folders of the graphics drivers; and the graphics devices present.
std::string verdictKey(GdkDisplay* display) {
  std::string key = "gtk " + std::to_string(gtk_get_major_version()) + '.' + std::to_string(gtk_get_minor_version()) +
                    '.' + std::to_string(gtk_get_micro_version()) + '\n';
  std::vector<std::string> variables;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view v(*e);
    for (std::string_view prefix : {"LIBGL_", "MESA_", "GALLIUM_", "LP_", "__GLX_", "__EGL_", "EGL_", "DRI_", "GDK_",
                                    "VK_", "__NV_", "WAYLAND_DISPLAY="}) {
      if (v.starts_with(prefix)) {
        variables.emplace_back(v);
        break;
      }
    }
  }
  std::sort(variables.begin(), variables.end());
  for (const std::string& v : variables) key += v + '\n';
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    Display* x = gdk_x11_display_get_xdisplay(display);
    const std::string_view name = DisplayString(x);
    key += "x11 host " + std::string(name.substr(0, name.rfind(':'))) + '\n';
    key += std::string("x11 server ") + ServerVendor(x) + ' ' + std::to_string(VendorRelease(x)) + '\n';
    int opcode = 0, event = 0, error = 0;
    key += XQueryExtension(x, "GLX", &opcode, &event, &error) ? "glx\n" : "no glx\n";
  }
#endif
  key += std::string("display ") + G_OBJECT_TYPE_NAME(display) + '\n';
  addStat(key, "/etc/ld.so.cache");
  for (const char* folder : {"/usr/lib/x86_64-linux-gnu/dri", "/usr/lib/aarch64-linux-gnu/dri", "/usr/lib/dri",
                             "/usr/lib64/dri", "/usr/share/glvnd/egl_vendor.d"}) {
    if (g_file_test(folder, G_FILE_TEST_IS_DIR)) addStat(key, folder);
  }
  if (GDir* dir = g_dir_open("/dev/dri", 0, nullptr)) {
    std::vector<std::string> devices;
    while (const gchar* name = g_dir_read_name(dir)) devices.emplace_back(name);
    g_dir_close(dir);
    std::sort(devices.begin(), devices.end());
    for (const std::string& d : devices) key += "device " + d + '\n';
  }
  return key;
}

std::string verdictFile() {
  return std::string(g_get_user_cache_dir()) + "/" + qzv::core::kApplicationId + "/gl_probe_verdict";
}

// The verdict remembered for `key`, or empty.
std::string rememberedVerdict(const std::string& key) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(verdictFile().c_str(), &contents, &length, nullptr)) return {};
  const std::string_view text(contents, length);
  std::string verdict;
  if (text.size() > key.size() && text.substr(0, key.size()) == key) {
    verdict = text.substr(key.size());
    if (verdict != kContextVerdict && verdict != kNoContextVerdict) verdict.clear();
  }
  g_free(contents);
  return verdict;
}

void rememberVerdict(const std::string& key, std::string_view verdict) {
  const std::string file = verdictFile();
  g_autofree gchar* folder = g_path_get_dirname(file.c_str());
  if (g_mkdir_with_parents(folder, 0700) != 0) return;
  const std::string text = key + std::string(verdict);
  g_file_set_contents(file.c_str(), text.c_str(), static_cast<gssize>(text.size()), nullptr);
}

// In the child: a remembered verdict, else a 1x1 window and an OpenGL context for it.
int probeInChild() {
  if (!gtk_init_check(nullptr, nullptr)) return kNoDisplay;
  GdkDisplay* display = gdk_display_get_default();
  const std::string key = verdictKey(display);
  const std::string remembered = rememberedVerdict(key);
  if (remembered == kContextVerdict) return kContextMade;
  if (remembered == kNoContextVerdict) {
    g_log(nullptr, G_LOG_LEVEL_MESSAGE,
          "OpenGL context unavailable (found so at an earlier start with this display and these drivers) - "
          "restarting with software rendering (LIBGL_ALWAYS_SOFTWARE=1)");
    return kNoContext;
  }

  GdkWindowAttr attributes = {};
  attributes.width = 1;
  attributes.height = 1;
  attributes.wclass = GDK_INPUT_OUTPUT;
  attributes.window_type = GDK_WINDOW_TOPLEVEL;
  GdkWindow* window = gdk_window_new(nullptr, &attributes, 0);
  if (window == nullptr) return kContextMade;  // nothing to tell either way: carry on

  GError* error = nullptr;
  GdkGLContext* context = gdk_window_create_gl_context(window, &error);
  const gboolean realized = context != nullptr && gdk_gl_context_realize(context, &error);
  if (!realized) {
    g_log(nullptr, G_LOG_LEVEL_MESSAGE,
          "OpenGL context unavailable (%s) - restarting with software rendering (LIBGL_ALWAYS_SOFTWARE=1)",
          error != nullptr ? error->message : "unknown error");
  }
  g_clear_error(&error);
  g_clear_object(&context);
  gdk_window_destroy(window);
  rememberVerdict(key, realized ? kContextVerdict : kNoContextVerdict);
  return realized ? kContextMade : kNoContext;
}

// Waits up to the timeout for the child to end; its wait status, or -1 when it did not end in time
// (it is then killed).
int awaitProbe() {
  pollfd done{probeDone, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&done, 1, kGlProbeTimeoutMs);
  } while (ready < 0 && errno == EINTR);
  close(probeDone);
  probeDone = -1;
  if (ready == 0) kill(probe, SIGKILL);
  int status = 0;
  pid_t ended = 0;
  do {
    ended = waitpid(probe, &status, 0);
  } while (ended < 0 && errno == EINTR);
  probe = -1;
  if (ready == 0 || ended < 0) return -1;
  return status;
}

void restartInSoftwareRendering(char** argv) {
  g_setenv(kSoftwareGlEnv, "1", TRUE);
  g_setenv(kFallbackMarkerEnv, "1", TRUE);
  g_autofree gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe == nullptr) return;
  execv(exe, argv);
  g_log(nullptr, G_LOG_LEVEL_WARNING, "restart with software rendering failed; continuing");
}

}  // namespace

void qzv_gl_probe_start(char** argv) {
  if (probe > 0 || probeSwitchedOff()) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    // Ends without the parent's exit handlers; the write end closes with it.
    _exit(probeInChild());
  }
  close(fds[1]);
  if (child < 0) {
    close(fds[0]);
    return;
  }
  probe = child;
  probeDone = fds[0];
  probeArgv = argv;
}

void qzv_gl_probe_finish() {
  if (probe <= 0) return;
  const int status = awaitProbe();
  if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) != kNoContext) return;
  if (status < 0) {
    g_log(nullptr, G_LOG_LEVEL_MESSAGE,
          "OpenGL probe gave no answer in time - restarting with software rendering (LIBGL_ALWAYS_SOFTWARE=1)");
  } else if (WIFSIGNALED(status)) {
    g_log(nullptr, G_LOG_LEVEL_MESSAGE,
          "OpenGL probe ended by signal %d - restarting with software rendering (LIBGL_ALWAYS_SOFTWARE=1)",
          WTERMSIG(status));
  }
  restartInSoftwareRendering(probeArgv);
}

namespace {
constexpr const char* kGdkGlEnv = "GDK_GL";
bool gdkGlSetHere = false;
}  // namespace

void qzv_display_opens_without_gl() {
  if (g_getenv(kGdkGlEnv) != nullptr) return;
  g_setenv(kGdkGlEnv, "disable", TRUE);
  gdkGlSetHere = true;
}

void qzv_display_opened() {
  if (!gdkGlSetHere) return;
  g_unsetenv(kGdkGlEnv);
  gdkGlSetHere = false;
}

void qzv_fall_back_to_software_gl_if_needed(char** argv) {
  qzv_gl_probe_start(argv);
  qzv_gl_probe_finish();
}
