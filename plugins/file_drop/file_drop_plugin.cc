// Files dropped onto the window, on "qzv/file_drop".
#include "plugins/file_drop/file_drop_plugin.h"

#include "engine/method_channel.h"
#include "plugins/plugin_support.h"

namespace {

using qzv::engine::Value;
using qzv::engine::ValueList;
using qzv::engine::ValueMap;

class FileDropPlugin {
 public:
  explicit FileDropPlugin(QzvPluginRegistrar* registrar)
      : channel_(*qzv_plugin_registrar_get_messenger(registrar), kFileDropChannel),
        view_(GTK_WIDGET(qzv_plugin_registrar_get_view(registrar))) {
    static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), GTK_TARGET_OTHER_APP, 0}};
    gtk_drag_dest_set(view_, GTK_DEST_DEFAULT_ALL, targets, G_N_ELEMENTS(targets), GDK_ACTION_COPY);
    handlers_[0] = g_signal_connect(view_, "drag-data-received", G_CALLBACK(onReceived), this);
    handlers_[1] = g_signal_connect(view_, "drag-motion", G_CALLBACK(onMotion), this);
    handlers_[2] = g_signal_connect(view_, "drag-leave", G_CALLBACK(onLeave), this);
  }
  ~FileDropPlugin() {
    for (gulong h : handlers_) {
      if (g_signal_handler_is_connected(view_, h)) g_signal_handler_disconnect(view_, h);
    }
  }

 private:
  static ValueMap point(int x, int y) {
    return ValueMap{{Value("x"), Value(double(x))}, {Value("y"), Value(double(y))}};
  }

  static gboolean onMotion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
    auto* self = static_cast<FileDropPlugin*>(data);
    if (!self->hovering_) {
      self->hovering_ = true;
      self->channel_.invokeMethod("dragEnter", point(x, y));
    }
    return FALSE;  // GTK's default handling accepts the drag
  }

  static void onLeave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* self = static_cast<FileDropPlugin*>(data);
    if (!self->hovering_) return;
    self->hovering_ = false;
    self->channel_.invokeMethod("dragExit", point(0, 0));
  }

  static void onReceived(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* selection, guint, guint,
                         gpointer data) {
    auto* self = static_cast<FileDropPlugin*>(data);
    self->hovering_ = false;
    g_auto(GStrv) uris = gtk_selection_data_get_uris(selection);
    if (uris == nullptr) return;
    ValueList paths, all;
    for (gchar** uri = uris; *uri; ++uri) {
      all.emplace_back(std::string(*uri));
      g_autofree gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
      if (path != nullptr) paths.emplace_back(std::string(path));
    }
    ValueMap args = point(x, y);
    args.set(Value("paths"), std::move(paths));
    args.set(Value("uris"), std::move(all));
    self->channel_.invokeMethod("drop", std::move(args));
  }

  qzv::engine::MethodChannel channel_;
  GtkWidget* view_;
  gulong handlers_[3] = {};
  bool hovering_ = false;
};

}  // namespace

void file_drop_plugin_register_with_registrar(QzvPluginRegistrar* registrar) {
  qzv::plugins::keepWithView(registrar, std::make_unique<FileDropPlugin>(registrar));
}
