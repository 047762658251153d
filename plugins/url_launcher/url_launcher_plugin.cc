// Opening URLs (web pages, mail) with the desktop's handler, on "qzv/url_launcher": "canLaunch"
// {url} -> bool (a handler exists for its scheme), "launch" {url} -> bool.
#include "plugins/url_launcher/url_launcher_plugin.h"

#include <gio/gio.h>

#include "engine/method_channel.h"
#include "plugins/plugin_support.h"

namespace {

using qzv::engine::MethodCall;
using qzv::engine::MethodResponder;

// Answers two calls on the channel, each exactly once. The plug-in's handler first gets the URL
// from this helper, which replies with an argument error itself and returns null when "url" is
// missing or not a string, so a caller must then return without answering again. The pointer it
// returns points into the call's arguments and is valid only as long as they are.
const std::string* urlArgument(const MethodCall& call, const MethodResponder& r) {
  const qzv::engine::Value* url = call.arguments.find("url");
  if (url == nullptr || !url->is<std::string>()) {
    r.error("argument_error", "a \"url\" string is required");
    return nullptr;
  }
  return &url->get<std::string>();
}

class UrlLauncherPlugin {
 public:
  explicit UrlLauncherPlugin(QzvPluginRegistrar* registrar)
      : channel_(*qzv_plugin_registrar_get_messenger(registrar), kUrlLauncherChannel), view_(qzv_plugin_registrar_get_view(registrar)) {
    channel_.setMethodCallHandler([this](const MethodCall& call, MethodResponder r) { handle(call, r); });
  }

 private:
  void handle(const MethodCall& call, const MethodResponder& r) {
    if (call.method == "canLaunch") {
      const std::string* url = urlArgument(call, r);
      if (url == nullptr) return;
      g_autofree gchar* scheme = g_uri_parse_scheme(url->c_str());
      // A text without a scheme, such as "notes", parses to null and skips the lookup, so the
      // answer is false rather than an error.
      g_autoptr(GAppInfo) handler = scheme ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr;
      r.success(handler != nullptr);
    } else if (call.method == "launch") {
      const std::string* url = urlArgument(call, r);
      if (url == nullptr) return;
      g_autoptr(GError) error = nullptr;
      GtkWindow* window = qzv::plugins::windowOf(view_);
      gboolean launched = gtk_show_uri_on_window(window, url->c_str(), GDK_CURRENT_TIME, &error);
      if (!launched) g_warning("could not open a link: %s", error ? error->message : "unknown error");
      // A failed launch is logged and answered as false; the error reply is kept for bad
      // arguments.
      r.success(launched != FALSE);
    } else {
      r.notImplemented();
    }
  }

  qzv::engine::MethodChannel channel_;
  QzvView* view_;  // the plug-in lives as long as its view
};

}  // namespace

void url_launcher_plugin_register_with_registrar(QzvPluginRegistrar* registrar) {
  // Ownership passes to the view's keeper, which keeps the handler's captured "this" valid.
  qzv::plugins::keepWithView(registrar, std::make_unique<UrlLauncherPlugin>(registrar));
}
