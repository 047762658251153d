// The session-end hook: when the desktop session is about to end, hold the log-out back and ask the
// application logic, over the lifecycle channel, to save; wait for its answer at most 4 s.
#include "launcher/session_end.h"

#include <memory>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"

void qzv_run_session_end_hook(GtkApplication* application, GtkWindow* window, QzvView* view) {
  qzv::engine::BinaryMessenger* messenger = view != nullptr ? qzv_view_get_messenger(view) : nullptr;
  if (messenger == nullptr) return;

  auto channel = std::make_unique<qzv::engine::MethodChannel>(*messenger, qzv::core::kLifecycleChannelName);
  guint cookie = 0;
  if (application != nullptr) {
    cookie = gtk_application_inhibit(application, window, GTK_APPLICATION_INHIBIT_LOGOUT, kSessionEndInhibitReason);
  }

  // Shared with the reply handler, which may run after the wait has given up.
  auto done = std::make_shared<bool>(false);
  channel->invokeMethod(kSessionEndMethod, {}, [done](qzv::engine::MethodResult result) {
    // Any response (success, error, not implemented) ends the wait; its content is not read.
    if (!result.ok()) {
      g_log(nullptr, G_LOG_LEVEL_WARNING, "session-end channel call failed: %s",
            result.failure.empty() ? "unknown error" : result.failure.c_str());
    }
    *done = true;
  });

  gint64 start = g_get_monotonic_time();
  while (!*done) {
    if (g_get_monotonic_time() >= start + kSessionEndWaitUs) break;
    g_main_context_iteration(nullptr, FALSE);
    if (*done) break;
    g_usleep(kSessionEndPollMs * 1000);
  }

  if (cookie != 0) gtk_application_uninhibit(application, cookie);
}
