// Screen information, on "qzv/screen_info".
#include "plugins/screen_info/screen_info_plugin.h"

#include "engine/method_channel.h"
#include "plugins/plugin_support.h"

namespace {

using qzv::engine::MethodCall;
using qzv::engine::MethodResponder;
using qzv::engine::Value;
using qzv::engine::ValueList;
using qzv::engine::ValueMap;

ValueMap size(double w, double h) { return {{Value("width"), Value(w)}, {Value("height"), Value(h)}}; }
ValueMap point(double x, double y) { return {{Value("x"), Value(x)}, {Value("y"), Value(y)}}; }

int indexOf(GdkDisplay* display, GdkMonitor* monitor) {
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    if (gdk_display_get_monitor(display, i) == monitor) return i;
  }
  return -1;
}

Value describe(GdkDisplay* display, GdkMonitor* monitor) {
  if (monitor == nullptr) return {};
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  return ValueMap{
      {Value("id"), Value(std::to_string(indexOf(display, monitor)))},
      {Value("name"), Value(model ? model : "")},
      {Value("size"), size(geometry.width, geometry.height)},
      {Value("visiblePosition"), point(work.x, work.y)},
      {Value("visibleSize"), size(work.width, work.height)},
      {Value("scaleFactor"), Value(double(gdk_monitor_get_scale_factor(monitor)))},
  };
}

GdkMonitor* primaryMonitor(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

class ScreenInfoPlugin {
 public:
  explicit ScreenInfoPlugin(QzvPluginRegistrar* registrar)
      : channel_(*qzv_plugin_registrar_get_messenger(registrar), kScreenInfoChannel),
        view_(qzv_plugin_registrar_get_view(registrar)) {
    channel_.setMethodCallHandler([this](const MethodCall& call, MethodResponder r) { handle(call, r); });
  }

 private:
  void handle(const MethodCall& call, const MethodResponder& r) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(view_));
    if (call.method == "getCursorScreenPoint") {
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      int x = 0, y = 0;
      if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
      r.success(point(x, y));
    } else if (call.method == "getPrimaryDisplay") {
      r.success(describe(display, primaryMonitor(display)));
    } else if (call.method == "getAllDisplays") {
      ValueList all;
      for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        all.push_back(describe(display, gdk_display_get_monitor(display, i)));
      }
      r.success(std::move(all));
    } else if (call.method == "getDisplayNearestPoint") {
      const Value* x = call.arguments.find("x");
      const Value* y = call.arguments.find("y");
      if (x == nullptr || y == nullptr) {
        r.error("argument_error", "\"x\" and \"y\" are required");
        return;
      }
      r.success(describe(display, gdk_display_get_monitor_at_point(display, int(x->asDouble()), int(y->asDouble()))));
    } else if (call.method == "getScaleFactor") {
      r.success(double(gtk_widget_get_scale_factor(GTK_WIDGET(view_))));
    } else {
      r.notImplemented();
    }
  }

  qzv::engine::MethodChannel channel_;
  QzvView* view_;
};

}  // namespace

void screen_info_plugin_register_with_registrar(QzvPluginRegistrar* registrar) {
  qzv::plugins::keepWithView(registrar, std::make_unique<ScreenInfoPlugin>(registrar));
}
