// The OpenGL probe: a child process tries to make an OpenGL context and reports by its exit status;
// the program restarts itself in software rendering when it could not.
#include "launcher/gl_probe.h"

#include <gtk/gtk.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The child's exit statuses.
constexpr int kContextMade = 0;
constexpr int kNoContext = 1;
constexpr int kNoDisplay = 2;

pid_t probe = -1;
int probeDone = -1;  // read end of a pipe whose write end only the child holds: EOF when it ends
char** probeArgv = nullptr;

bool probeSwitchedOff() {
  return g_getenv(kSoftwareGlEnv) != nullptr || g_getenv(kFallbackMarkerEnv) != nullptr ||
         g_getenv(kSkipProbeEnv) != nullptr;
}

// In the child: makes a 1x1 window and an OpenGL context for it.
int probeInChild() {
  if (!gtk_init_check(nullptr, nullptr)) return kNoDisplay;
  GdkWindowAttr attributes = {};
  attributes.width = 1;
  attributes.height = 1;
  attributes.wclass = GDK_INPUT_OUTPUT;
  attributes.window_type = GDK_WINDOW_TOPLEVEL;
  GdkWindow* window = gdk_window_new(nullptr, &attributes, 0);
  if (window == nullptr) return kContextMade;  // nothing to tell either way: as before, carry on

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

void qzv_fall_back_to_software_gl_if_needed(char** argv) {
  qzv_gl_probe_start(argv);
  qzv_gl_probe_finish();
}
