// GTK application integration: what reaches the running application object from outside, passed on
// to the application logic.
#include "plugins/gtk_integration/gtk_integration_plugin.h"

#include "engine/method_channel.h"
#include "plugins/plugin_support.h"

namespace {

class GtkIntegrationPlugin {
 public:
  explicit GtkIntegrationPlugin(QzvPluginRegistrar* registrar)
      : channel_(*qzv_plugin_registrar_get_messenger(registrar), kGtkApplicationChannel) {
    application_ = g_application_get_default();
    if (application_ != nullptr) {
      g_object_ref(application_);
      openHandler_ = g_signal_connect(application_, "open", G_CALLBACK(onOpen), this);
    }
    channel_.setMethodCallHandler([this](const qzv::engine::MethodCall& call, qzv::engine::MethodResponder r) {
      if (call.method != "takePending") return r.notImplemented();
      r.success(std::move(pending_));
      pending_ = {};
    });
  }
  ~GtkIntegrationPlugin() {
    *alive_ = false;
    if (application_ != nullptr) {
      g_signal_handler_disconnect(application_, openHandler_);
      g_object_unref(application_);
    }
  }

 private:
  static void onOpen(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
    auto* self = static_cast<GtkIntegrationPlugin*>(data);
    qzv::engine::ValueList uris;
    for (gint i = 0; i < count; ++i) {
      g_autofree gchar* uri = g_file_get_uri(files[i]);
      uris.emplace_back(std::string(uri));
    }
    // Kept for the application when nothing handles "open" yet.
    self->channel_.invokeMethod("open", uris, [self, alive = self->alive_, uris](qzv::engine::MethodResult result) {
      if (!*alive || !result.ok() || result.response->kind != qzv::engine::MethodResponse::Kind::notImplemented) return;
      self->pending_.insert(self->pending_.end(), uris.begin(), uris.end());
    });
  }

  qzv::engine::MethodChannel channel_;
  GApplication* application_ = nullptr;
  gulong openHandler_ = 0;
  qzv::engine::ValueList pending_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

void gtk_integration_plugin_register_with_registrar(QzvPluginRegistrar* registrar) {
  qzv::plugins::keepWithView(registrar, std::make_unique<GtkIntegrationPlugin>(registrar));
}
