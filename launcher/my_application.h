// The launcher's application object: single instance under the application id, the main window with
// the engine's view, shown once the application logic has produced its first frame.
#pragma once

#include <gtk/gtk.h>

#include "core/product.h"

inline constexpr int kDefaultWidth = 1280;
inline constexpr int kDefaultHeight = 720;
inline constexpr const char* kViewBackground = "#000000";
inline constexpr const char* kIconPathKey = "tamberlo-icon-path";
inline constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

MyApplication* my_application_new();

// The window icon: "icons/app.png" beside the executable, else "assets/icons/Icon.png" in the
// asset folder "data" beside it; null when neither exists.
gchar* resolve_icon_path();
// The icon at each of the seven sizes (ascending), or null when the file does not load.
GList* build_icon_list_from_file(const gchar* path);
