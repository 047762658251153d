// Registers the platform plug-ins with the view, in their fixed order.
#include "launcher/generated_plugin_registrant.h"

#include "engine/plugin_registrar.h"
#include "plugins/audio_recorder/audio_recorder_plugin.h"
#include "plugins/file_drop/file_drop_plugin.h"
#include "plugins/gtk_integration/gtk_integration_plugin.h"
#include "plugins/media_player/media_player_plugin.h"
#include "plugins/printing/printing_plugin.h"
#include "plugins/screen_info/screen_info_plugin.h"
#include "plugins/secure_storage/secure_storage_plugin.h"
#include "plugins/sqlite_libs/sqlite_libs_plugin.h"
#include "plugins/url_launcher/url_launcher_plugin.h"
#include "plugins/window_manager/window_manager_plugin.h"

namespace {

// Pairs each plug-in's name with its registration function in a constant table, which
// fl_register_plugins walks from top to bottom. For each row it asks the view for a registrar
// under that name and hands it to the function.
struct Plugin {
  const char* name;
  void (*registerWith)(QzvPluginRegistrar*);
};

// The row order is the registration order. Nothing checks that a name and its function belong
// together, so a new row must get both right.
constexpr Plugin kPlugins[] = {
    {"FileDropPlugin", file_drop_plugin_register_with_registrar},
    {"SecureStoragePlugin", secure_storage_plugin_register_with_registrar},
    {"GtkIntegrationPlugin", gtk_integration_plugin_register_with_registrar},
    {"MediaPlayerPlugin", media_player_plugin_register_with_registrar},
    {"PrintingPlugin", printing_plugin_register_with_registrar},
    {"AudioRecorderPlugin", audio_recorder_plugin_register_with_registrar},
    {"ScreenInfoPlugin", screen_info_plugin_register_with_registrar},
    {"SqliteLibsPlugin", sqlite_libs_plugin_register_with_registrar},
    {"UrlLauncherPlugin", url_launcher_plugin_register_with_registrar},
    {"WindowManagerPlugin", window_manager_plugin_register_with_registrar},
};

}  // namespace

void fl_register_plugins(QzvView* registry) {
  for (const Plugin& plugin : kPlugins) {
    // g_autoptr drops this reference at the end of each pass, so a plug-in that needs the
    // registrar later must hold its own.
    g_autoptr(QzvPluginRegistrar) registrar = qzv_plugin_registry_get_registrar_for_plugin(registry, plugin.name);
    plugin.registerWith(registrar);
  }
}
