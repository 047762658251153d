// The window-manager interface: the application's requests on the launcher's window (through the
// window-manager plug-in's channel) and the window's events, handed to the listeners added here.
// Sizes and positions are logical pixels.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/task.h"
#include "engine/method_channel.h"

namespace qzv::core {
class Container;
}

namespace qzv::shell {

inline constexpr const char* kWindowManagerChannelName = "qzv/window_manager";
inline constexpr const char* kScreenInfoChannelName = "qzv/screen_info";

struct WindowBounds {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowBounds&) const = default;
};

// A display (monitor) and the part of it that windows may use.
struct DisplayInfo {
  double visibleX = 0, visibleY = 0, visibleWidth = 0, visibleHeight = 0;
  bool contains(double x, double y) const {
    return x >= visibleX && y >= visibleY && x < visibleX + visibleWidth && y < visibleY + visibleHeight;
  }
};

// Told about the window's events. Each handler does nothing unless overridden.
class WindowListener {
 public:
  virtual ~WindowListener() = default;
  virtual void onWindowClose() {}
  virtual void onWindowResize() {}
  virtual void onWindowMove() {}
  virtual void onWindowMaximize() {}
  virtual void onWindowUnmaximize() {}
  virtual void onWindowMinimize() {}
  virtual void onWindowRestore() {}
  virtual void onWindowFocus() {}
  virtual void onWindowBlur() {}
};

struct WindowOptions {
  double width = 0, height = 0;
  bool center = true;
  double minWidth = 0, minHeight = 0;
  std::string title;
};

class WindowManager {
 public:
  explicit WindowManager(core::Container&);
  ~WindowManager();

  core::Task<void> ensureInitialized();
  // Leaves full screen, maximised and minimised states, then applies size, centre (on the display
  // under the pointer), minimum size and title, in this order.
  core::Task<void> prepare(WindowOptions options);
  core::Task<bool> isMaximized();
  core::Task<void> maximize();
  core::Task<bool> isMinimized();
  core::Task<void> restore();
  core::Task<void> setSize(double width, double height);
  core::Task<void> setPosition(double x, double y);
  core::Task<WindowBounds> getBounds();
  core::Task<void> show();
  core::Task<void> focus();
  core::Task<void> setTitle(std::string title);
  core::Task<void> setPreventClose(bool prevent);
  core::Task<void> setFullScreen(bool fullScreen);
  core::Task<void> destroy();

  // Adds a listener (once; the plug-in is told that the application listens) or removes it.
  // Listeners are not owned; remove one before it goes away.
  core::Task<void> addListener(WindowListener* listener);
  void removeListener(WindowListener* listener);
  bool hasListener(WindowListener* listener) const;

  // The connected displays' visible areas.
  core::Task<std::vector<DisplayInfo>> displays();

 private:
  void dispatch(const std::string& event);

  engine::MethodChannel channel_;
  engine::MethodChannel screens_;
  std::vector<WindowListener*> listeners_;
};

WindowManager& windowManager();

}  // namespace qzv::shell
