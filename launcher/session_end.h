// The session-end hook: when the desktop session is about to end, hold the log-out back and ask
// the application logic, over the lifecycle channel, to save; wait for its answer at most 4 s.
#pragma once

#include <gtk/gtk.h>

#include "core/product.h"
#include "engine/view.h"

inline constexpr const char* kSessionEndMethod = "sessionEnd";
inline constexpr const char* kSessionEndInhibitReason = "Saving unsaved changes";
inline constexpr gint64 kSessionEndWaitUs = 4 * G_USEC_PER_SEC;
inline constexpr guint kSessionEndPollMs = 10;

// Returns once the application has answered "sessionEnd", or 4 s have passed, or at once when
// there is no view or no engine. `application` and `window` (may be null) are used to inhibit
// log-out meanwhile.
void qzv_run_session_end_hook(GtkApplication* application, GtkWindow* window, QzvView* view);
