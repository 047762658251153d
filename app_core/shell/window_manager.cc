// The window-manager interface: the application's requests on the launcher's window (through the
// window-manager plug-in's channel) and the window's events, handed to the listeners added here.
#include "shell/window_manager.h"

#include <algorithm>

#include "core/container.h"
#include "shell/guarded_zone.h"
#include "shell/platform.h"

namespace qzv::shell {

using engine::Value;
using engine::ValueMap;

// The handler captures this, so it must not outlive the object; the destructor clears it.
WindowManager::WindowManager(core::Container&)
    : channel_(appMessenger(), kWindowManagerChannelName), screens_(appMessenger(), kScreenInfoChannelName) {
  channel_.setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResponder responder) {
    // Replies before looking at the method, so the plug-in gets its answer whatever the call was
    // and does not wait for the listeners.
    responder.success();
    if (call.method != "onEvent") return;
    // An event whose name is absent or not a string is dropped without notice.
    const Value* name = call.arguments.find("eventName");
    if (name && name->is<std::string>()) dispatch(name->get<std::string>());
  });
}

WindowManager::~WindowManager() { channel_.setMethodCallHandler({}); }

// Calls the handler that matches the event name on each registered listener, in the order they
// were added. A name not listed here does nothing.
void WindowManager::dispatch(const std::string& event) {
  // Iterating over a copy keeps the loop valid when a handler changes listeners_. A listener added
  // during the loop first hears the next event.
  auto listeners = listeners_;  // a handler may remove itself
  for (WindowListener* l : listeners) {
    // The copy may still hold a listener that an earlier handler removed. If A's handler removes
    // B, B may already be destroyed, so its pointer is compared but not used.
    if (!hasListener(l)) continue;
    if (event == "close") l->onWindowClose();
    else if (event == "resize") l->onWindowResize();
    else if (event == "move") l->onWindowMove();
    else if (event == "maximize") l->onWindowMaximize();
    else if (event == "unmaximize") l->onWindowUnmaximize();
    else if (event == "minimize") l->onWindowMinimize();
    else if (event == "restore") l->onWindowRestore();
    else if (event == "focus") l->onWindowFocus();
    else if (event == "blur") l->onWindowBlur();
  }
}

core::Task<void> WindowManager::ensureInitialized() { co_await invokeMethod(channel_, "ensureInitialized"); }

// The options are taken by value, so the task keeps its own copy while it is suspended.
core::Task<void> WindowManager::prepare(WindowOptions o) {
  co_await invokeMethod(channel_, "prepare",
                        ValueMap{{Value("width"), Value(o.width)},
                                 {Value("height"), Value(o.height)},
                                 {Value("center"), Value(o.center)},
                                 {Value("minWidth"), Value(o.minWidth)},
                                 {Value("minHeight"), Value(o.minHeight)},
                                 {Value("title"), Value(o.title)}});
}

core::Task<bool> WindowManager::isMaximized() {
  Value v = co_await invokeMethod(channel_, "isMaximized");
  co_return v.get<bool>();
}

core::Task<void> WindowManager::maximize() { co_await invokeMethod(channel_, "maximize"); }

core::Task<bool> WindowManager::isMinimized() {
  Value v = co_await invokeMethod(channel_, "isMinimized");
  co_return v.get<bool>();
}

// Acts on the window's state only; unlike WindowGeometryService::restore it reads no saved
// geometry.
core::Task<void> WindowManager::restore() { co_await invokeMethod(channel_, "restore"); }

core::Task<void> WindowManager::setSize(double width, double height) {
  co_await invokeMethod(channel_, "setSize", ValueMap{{Value("width"), Value(width)}, {Value("height"), Value(height)}});
}

core::Task<void> WindowManager::setPosition(double x, double y) {
  co_await invokeMethod(channel_, "setPosition", ValueMap{{Value("x"), Value(x)}, {Value("y"), Value(y)}});
}

// Relies on the reply carrying all four numbers, since each is read without a check for its
// presence.
core::Task<WindowBounds> WindowManager::getBounds() {
  Value v = co_await invokeMethod(channel_, "getBounds");
  WindowBounds b;
  b.x = v.find("x")->asDouble();
  b.y = v.find("y")->asDouble();
  b.width = v.find("width")->asDouble();
  b.height = v.find("height")->asDouble();
  co_return b;
}

core::Task<void> WindowManager::show() { co_await invokeMethod(channel_, "show"); }
core::Task<void> WindowManager::focus() { co_await invokeMethod(channel_, "focus"); }

core::Task<void> WindowManager::setTitle(std::string title) {
  co_await invokeMethod(channel_, "setTitle", ValueMap{{Value("title"), Value(std::move(title))}});
}

core::Task<void> WindowManager::setPreventClose(bool prevent) {
  co_await invokeMethod(channel_, "setPreventClose", ValueMap{{Value("isPreventClose"), Value(prevent)}});
}

core::Task<void> WindowManager::setFullScreen(bool fullScreen) {
  co_await invokeMethod(channel_, "setFullScreen", ValueMap{{Value("isFullScreen"), Value(fullScreen)}});
}

core::Task<void> WindowManager::destroy() { co_await invokeMethod(channel_, "destroy"); }

// A second add of the same listener returns without telling the plug-in again. A new one is in the
// list before the plug-in is told, so events that arrive while the call is pending already reach
// it.
core::Task<void> WindowManager::addListener(WindowListener* listener) {
  if (hasListener(listener)) co_return;
  listeners_.push_back(listener);
  co_await invokeMethod(channel_, "addListener");
}

// Takes effect at once: after the erase, dispatch no longer calls the listener, so its owner may
// destroy it as soon as this returns. Removing one that was never added does nothing.
void WindowManager::removeListener(WindowListener* listener) {
  auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (it == listeners_.end()) return;
  listeners_.erase(it);
  // This method is not a coroutine and cannot await the plug-in, so the notice is handed to
  // runGuardedTask.
  runGuardedTask("window listener removal", invokeMethod(channel_, "removeListener"), "lifecycle");
}

bool WindowManager::hasListener(WindowListener* listener) const {
  return std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end();
}

// Uses the second channel. A display that lacks its visible position or size is left out, so the
// result can be shorter than the plug-in's list, or empty.
core::Task<std::vector<DisplayInfo>> WindowManager::displays() {
  Value v = co_await invokeMethod(screens_, "getAllDisplays");
  std::vector<DisplayInfo> out;
  for (const Value& d : v.get<engine::ValueList>()) {
    const Value* pos = d.find("visiblePosition");
    const Value* size = d.find("visibleSize");
    if (!pos || !size) continue;
    out.push_back({pos->find("x")->asDouble(), pos->find("y")->asDouble(), size->find("width")->asDouble(),
                   size->find("height")->asDouble()});
  }
  co_return out;
}

// The instance comes from the global container, so listeners added through one call are found
// through the next.
WindowManager& windowManager() { return core::Container::global().get<WindowManager>(); }

}  // namespace qzv::shell
