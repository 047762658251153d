// Window management of the launcher's window, on "qzv/window_manager".
#include "plugins/window_manager/window_manager_plugin.h"

#include <cmath>
#include <functional>
#include <map>
#include <optional>

#include "engine/method_channel.h"
#include "plugins/plugin_support.h"

// Xlib last: its macros (None, Bool, ...) would rename what the headers above declare.
#include <gdk/gdkx.h>
#undef None
#undef Bool
#undef Status

namespace {

using qzv::engine::MethodCall;
using qzv::engine::MethodResponder;
using qzv::engine::Value;
using qzv::engine::ValueMap;

// Drives one GTK window from method calls and reports the window's own changes back as "onEvent"
// calls. Arguments are read by small helpers that throw this error, which the channel handler
// turns into an "argument_error" reply, so operations need no checks of their own. GTK signals
// feed the cached window state and the last known place, which later calls and events are compared
// with. A close request, from the window manager or from the application, goes through one
// decision that closes the window, emits an event or holds the request until the application has
// decided.
class ArgumentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Takes integers as well as doubles, so a width sent as 800 or as 800.0 gives the same result. A
// missing key and a wrong type raise the same error.
double number(const MethodCall& call, const char* key) {
  const Value* v = call.arguments.find(key);
  if (v == nullptr || !(v->is<double>() || v->is<std::int32_t>() || v->is<std::int64_t>())) {
    throw ArgumentError(std::string("\"") + key + "\" must be a number");
  }
  return v->asDouble();
}

bool flag(const MethodCall& call, const char* key) {
  const Value* v = call.arguments.find(key);
  if (v == nullptr || !v->is<bool>()) throw ArgumentError(std::string("\"") + key + "\" must be a bool");
  return v->get<bool>();
}

std::string text(const MethodCall& call, const char* key) {
  const Value* v = call.arguments.find(key);
  if (v == nullptr || !v->is<std::string>()) throw ArgumentError(std::string("\"") + key + "\" must be a string");
  return v->get<std::string>();
}

class WindowManagerPlugin {
 public:
  explicit WindowManagerPlugin(QzvPluginRegistrar* registrar)
      : channel_(*qzv_plugin_registrar_get_messenger(registrar), kWindowManagerChannel),
        view_(qzv_plugin_registrar_get_view(registrar)),
        window_(qzv::plugins::windowOf(view_)) {
    if (window_ != nullptr) {
      // GObject sets window_ to null when the window is disposed of; handle() and the destructor
      // rely on that to notice that it is gone.
      g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
      connect("delete-event", G_CALLBACK(onDelete));
      connect("window-state-event", G_CALLBACK(onWindowState));
      connect("configure-event", G_CALLBACK(onConfigure));
      connect("notify::is-active", G_CALLBACK(onActive));
    }
    channel_.setMethodCallHandler([this](const MethodCall& call, MethodResponder r) {
      // The helpers throw before the call is answered, so this error is the call's only reply.
      try {
        handle(call, r);
      } catch (const ArgumentError& e) {
        r.error("argument_error", std::string(e.what()));
      }
    });
  }

  ~WindowManagerPlugin() {
    if (window_ == nullptr) return;
    for (gulong h : handlers_) {
      // The window may be in the middle of its own destruction and have dropped its handlers
      // already; disconnecting a missing one would make GLib complain.
      if (g_signal_handler_is_connected(window_, h)) g_signal_handler_disconnect(window_, h);
    }
    // Without this, GObject would later write null into the memory of a deleted plug-in.
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }

 private:
  void connect(const char* signal, GCallback cb) { handlers_.push_back(g_signal_connect(window_, signal, cb, this)); }

  void emit(const char* event) {
    channel_.invokeMethod("onEvent", ValueMap{{Value("eventName"), Value(event)}});
  }

  // Close requests.

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    // In GTK, TRUE stops the delete event and keeps the window, while FALSE lets the default
    // handling destroy it.
    return static_cast<WindowManagerPlugin*>(data)->closeRequested() ? FALSE : TRUE;
  }

  // Whether the window may close now.
  bool closeRequested() {
    if (preventClose_) {
      emit("close");
      return false;
    }
    if (!closeDecided_ && qzv_view_has_application(view_)) {
      closePending_ = true;  // the application has not said yet how it wants closing handled
      return false;
    }
    return true;
  }

  // Runs after each change that could release a held request. For example, a request held at
  // startup stays held when prevent-close is set with no listener, and is emitted by the first
  // addListener. The flag is cleared before acting, so one request is delivered once.
  void deliverPendingClose() {
    if (!closePending_ || !closeDecided_) return;
    if (preventClose_) {
      if (listeners_ == 0) return;  // handed over once the application listens
      closePending_ = false;
      emit("close");
    } else {
      closePending_ = false;
      // Destroying the window can take the view and this plug-in with it, so nothing may use a
      // member after this.
      if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
    }
  }

  // Window events.

  static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<WindowManagerPlugin*>(data);
    auto changed = event->changed_mask;
    auto now = event->new_window_state;
    // The changed mask limits events to flags that flipped; a window that merely stays maximised
    // emits nothing here.
    if (changed & GDK_WINDOW_STATE_MAXIMIZED) self->emit(now & GDK_WINDOW_STATE_MAXIMIZED ? "maximize" : "unmaximize");
    if (changed & GDK_WINDOW_STATE_ICONIFIED) self->emit(now & GDK_WINDOW_STATE_ICONIFIED ? "minimize" : "restore");
    if (changed & GDK_WINDOW_STATE_FULLSCREEN) {
      self->emit(now & GDK_WINDOW_STATE_FULLSCREEN ? "enter-full-screen" : "leave-full-screen");
    }
    self->state_ = now;
    return FALSE;
  }

  static gboolean onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<WindowManagerPlugin*>(data);
    // The first configure event only records the place, as there is nothing to compare it with.
    // After that, going from 800x600 to 900x600 at the same position emits "resize" alone, and a
    // change of both emits "resize" and then "move".
    if (self->lastWidth_ >= 0 && (event->width != self->lastWidth_ || event->height != self->lastHeight_)) {
      self->emit("resize");
    }
    if (self->lastX_ != INT_MIN && (event->x != self->lastX_ || event->y != self->lastY_)) self->emit("move");
    self->lastWidth_ = event->width;
    self->lastHeight_ = event->height;
    self->lastX_ = event->x;
    self->lastY_ = event->y;
    return FALSE;
  }

  static void onActive(GObject* window, GParamSpec*, gpointer data) {
    static_cast<WindowManagerPlugin*>(data)->emit(gtk_window_is_active(GTK_WINDOW(window)) ? "focus" : "blur");
  }

  // Operations.

  void centerOnPointerMonitor(int width, int height) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkMonitor* monitor = nullptr;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (pointer != nullptr) {
      int px = 0, py = 0;
      gdk_device_get_position(pointer, nullptr, &px, &py);
      monitor = gdk_display_get_monitor_at_point(display, px, py);
    }
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return;
    GdkRectangle work;
    gdk_monitor_get_workarea(monitor, &work);
    // The work area's origin is added because it need not be 0,0: a 1000x700 window on a 1920x1050
    // area at 0,30 goes to 460,205. A window larger than the area overhangs both sides equally.
    gtk_window_move(window_, work.x + (work.width - width) / 2, work.y + (work.height - height) / 2);
  }

  void setMinimumSize(double w, double h) {
    GdkGeometry hints = {};
    hints.min_width = int(std::lround(w));
    hints.min_height = int(std::lround(h));
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }

  // Whether a window manager is there to put the window in full screen: on X11 one that says it
  // knows the full-screen state (without one, the request changes nothing on screen).
  bool managerTakesFullScreen() const {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if (!GDK_IS_X11_SCREEN(screen)) return true;
    return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN"));
  }

  // Full screen through the window manager, or, where none takes the request, by covering the
  // window's monitor with the window itself (and giving the window its place back after).
  void setFullScreen(bool on) {
    if (managerTakesFullScreen()) {
      if (on) gtk_window_fullscreen(window_);
      else gtk_window_unfullscreen(window_);
      return;
    }
    // Repeated requests do nothing. Without this, a second "on" would save the monitor's rectangle
    // as the window's former place.
    if (on == covering_.has_value()) return;
    if (on) {
      GdkRectangle before{};
      gtk_window_get_position(window_, &before.x, &before.y);
      gtk_window_get_size(window_, &before.width, &before.height);
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
      GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window_));
      // A window that is not realised has no GdkWindow yet, so the primary monitor stands in.
      GdkMonitor* monitor = own ? gdk_display_get_monitor_at_window(display, own) : gdk_display_get_primary_monitor(display);
      if (monitor == nullptr) return;
      GdkRectangle area;
      gdk_monitor_get_geometry(monitor, &area);
      // Stored only once a monitor is found, so a failed attempt does not count as full screen.
      covering_ = before;
      gtk_window_move(window_, area.x, area.y);
      gtk_window_resize(window_, area.width, area.height);
      // The window manager takes no part in covering, so no window-state event would report it;
      // the event is sent by hand.
      emit("enter-full-screen");
    } else {
      const GdkRectangle before = *covering_;
      covering_.reset();
      gtk_window_move(window_, before.x, before.y);
      gtk_window_resize(window_, before.width, before.height);
      emit("leave-full-screen");
    }
  }

  void leaveSpecialStates() {
    if (covering_) setFullScreen(false);
    if (state_ & GDK_WINDOW_STATE_FULLSCREEN) gtk_window_unfullscreen(window_);
    if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
    if (state_ & GDK_WINDOW_STATE_ICONIFIED) gtk_window_deiconify(window_);
  }

  ValueMap bounds() const {
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(window_, &x, &y);
    gtk_window_get_size(window_, &w, &h);
    return ValueMap{{Value("x"), Value(double(x))},
                    {Value("y"), Value(double(y))},
                    {Value("width"), Value(double(w))},
                    {Value("height"), Value(double(h))}};
  }

  void handle(const MethodCall& call, const MethodResponder& r) {
    if (window_ == nullptr) {
      r.error("no_window", "the window is gone");
      return;
    }
    const std::string& m = call.method;
    GtkWidget* widget = GTK_WIDGET(window_);
    if (m == "ensureInitialized") {
      r.success();
    } else if (m == "prepare") {
      // Comes before the resize, because a maximised or full-screen window gets its size from the
      // window manager.
      leaveSpecialStates();
      int w = int(std::lround(number(call, "width")));
      int h = int(std::lround(number(call, "height")));
      gtk_window_resize(window_, w, h);
      // Centres with the requested size, since the resize is only a request so far and the window
      // may still report its old size.
      if (flag(call, "center")) centerOnPointerMonitor(w, h);
      setMinimumSize(number(call, "minWidth"), number(call, "minHeight"));
      gtk_window_set_title(window_, text(call, "title").c_str());
      r.success();
    } else if (m == "isMaximized") {
      r.success(gtk_window_is_maximized(window_) != FALSE);
    } else if (m == "maximize") {
      gtk_window_maximize(window_);
      r.success();
    } else if (m == "unmaximize") {
      gtk_window_unmaximize(window_);
      r.success();
    } else if (m == "isMinimized") {
      r.success((state_ & GDK_WINDOW_STATE_ICONIFIED) != 0);
    } else if (m == "minimize") {
      gtk_window_iconify(window_);
      r.success();
    } else if (m == "restore") {
      gtk_window_deiconify(window_);
      gtk_window_present(window_);
      r.success();
    } else if (m == "isFullScreen") {
      // Covering never sets GDK's full-screen flag, so both kinds are checked.
      r.success((state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0 || covering_.has_value());
    } else if (m == "setFullScreen") {
      setFullScreen(flag(call, "isFullScreen"));
      r.success();
    } else if (m == "setSize") {
      gtk_window_resize(window_, int(std::lround(number(call, "width"))), int(std::lround(number(call, "height"))));
      r.success();
    } else if (m == "setPosition") {
      gtk_window_move(window_, int(std::lround(number(call, "x"))), int(std::lround(number(call, "y"))));
      r.success();
    } else if (m == "center") {
      int w = 0, h = 0;
      gtk_window_get_size(window_, &w, &h);
      centerOnPointerMonitor(w, h);
      r.success();
    } else if (m == "setMinimumSize") {
      setMinimumSize(number(call, "width"), number(call, "height"));
      r.success();
    } else if (m == "getBounds") {
      r.success(bounds());
    } else if (m == "show") {
      gtk_widget_show(widget);
      gtk_window_present(window_);
      r.success();
    } else if (m == "hide") {
      gtk_widget_hide(widget);
      r.success();
    } else if (m == "focus") {
      gtk_window_present(window_);
      r.success();
    } else if (m == "isVisible") {
      r.success(gtk_widget_get_visible(widget) != FALSE);
    } else if (m == "isFocused") {
      r.success(gtk_window_is_active(window_) != FALSE);
    } else if (m == "setTitle") {
      gtk_window_set_title(window_, text(call, "title").c_str());
      r.success();
    } else if (m == "setPreventClose") {
      preventClose_ = flag(call, "isPreventClose");
      // Turning prevent-close off is a decision too: it releases a held request by closing the
      // window.
      closeDecided_ = true;
      // Answered first, because delivering a held close may destroy the window and the plug-in.
      r.success();
      deliverPendingClose();
    } else if (m == "isPreventClose") {
      r.success(preventClose_);
    } else if (m == "addListener") {
      ++listeners_;
      r.success();
      deliverPendingClose();
    } else if (m == "removeListener") {
      // Stops at zero, so a surplus removal cannot cancel out a later addListener.
      if (listeners_ > 0) --listeners_;
      r.success();
    } else if (m == "close") {
      r.success();
      if (closeRequested()) gtk_widget_destroy(widget);
    } else if (m == "destroy") {
      r.success();
      // Skips closeRequested(), so prevent-close does not hold it back.
      gtk_widget_destroy(widget);
    } else {
      r.notImplemented();
    }
  }

  qzv::engine::MethodChannel channel_;
  QzvView* view_;
  // Must stay declared after view_, from which it is initialised, as members are built in
  // declaration order.
  GtkWindow* window_;
  std::vector<gulong> handlers_;
  // Holds the flags of the latest window-state event, and none before the first one.
  GdkWindowState state_ = GdkWindowState(0);
  std::optional<GdkRectangle> covering_;  // the window's place while it covers its monitor itself
  bool preventClose_ = false;
  bool closeDecided_ = false;
  bool closePending_ = false;
  int listeners_ = 0;
  // Marks "no configure event yet". Positions can be negative, so -1 would not do for them.
  int lastWidth_ = -1, lastHeight_ = -1, lastX_ = INT_MIN, lastY_ = INT_MIN;
};

}  // namespace

void window_manager_plugin_register_with_registrar(QzvPluginRegistrar* registrar) {
  qzv::plugins::keepWithView(registrar, std::make_unique<WindowManagerPlugin>(registrar));
}
