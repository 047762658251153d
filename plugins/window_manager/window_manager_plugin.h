// Window management of the launcher's window, on "qzv/window_manager". Sizes and positions are
// logical pixels as doubles; the size is the window's own (without decorations the window
// manager draws around it), the position that of its top-left corner on the screen.
//
// Methods (arguments as a map):
//   "ensureInitialized"                     prepares the plug-in; answers null
//   "prepare" {width, height, center, minWidth, minHeight, title}
//       leaves full screen, un-maximises, restores a minimised window, then sets the size, centres
//       the window on the work area of the monitor under the pointer (when center is true), sets
//       the minimum size and the title; answers when done
//   "isMaximized" "maximize" "unmaximize" "isMinimized" "minimize" "restore"
//   "isFullScreen" "setFullScreen" {isFullScreen}
//   "setSize" {width, height} "setPosition" {x, y} "center" "setMinimumSize" {width, height}
//   "getBounds" -> {x, y, width, height}
//   "show" (shows and activates) "hide" "focus" "isVisible" "isFocused" "setTitle" {title}
//   "setPreventClose" {isPreventClose} "isPreventClose"
//   "addListener" "removeListener"          the application's listeners come and go
//   "close" (a close request, as if from the window manager) "destroy" (ends the program)
//
// Events go to the application as "onEvent" {"eventName": name}: "close", "resize", "move",
// "maximize", "unmaximize", "minimize", "restore", "focus", "blur", "enter-full-screen",
// "leave-full-screen".
//
// Close requests: with prevent-close set, a close request does not close the window but becomes
// a "close" event. Until the application has decided about prevent-close, a close request is
// held back rather than closing the window under a starting application: it becomes a "close"
// event once prevent-close is set and a listener is there, or closes the window when the
// application turns prevent-close off. A window whose application logic could not be started
// closes at once.
#pragma once

#include "engine/plugin_registrar.h"

inline constexpr const char* kWindowManagerChannel = "qzv/window_manager";

void window_manager_plugin_register_with_registrar(QzvPluginRegistrar* registrar);
