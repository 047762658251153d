// The display's wake lock through GtkApplication's idle inhibit.
#include "shell/ui/screen_wake_lock.h"

#include <gtk/gtk.h>

namespace qzv::shell {

namespace {
guint inhibitCookie = 0;
GtkApplication* inhibitOwner = nullptr;
}  // namespace

void setKeepScreenAwake(bool on) {
  GApplication* app = g_application_get_default();
  if (!on) {
    if (inhibitCookie != 0 && inhibitOwner && G_APPLICATION(inhibitOwner) == app) {
      gtk_application_uninhibit(inhibitOwner, inhibitCookie);
    }
    inhibitCookie = 0;
    inhibitOwner = nullptr;
    return;
  }
  if (inhibitCookie != 0 || !app || !GTK_IS_APPLICATION(app)) return;
  GtkApplication* application = GTK_APPLICATION(app);
  // The desktop shows the reason beside the inhibitor; 0 means the session refused or has none.
  inhibitCookie = gtk_application_inhibit(application, gtk_application_get_active_window(application),
                                          GTK_APPLICATION_INHIBIT_IDLE, "Theater mode keeps the display on");
  if (inhibitCookie != 0) inhibitOwner = application;
}

}  // namespace qzv::shell
