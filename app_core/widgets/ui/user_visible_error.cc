// The user-visible error report: the log line and the snack bar of the nearest overlay layer.
#include "widgets/ui/user_visible_error.h"

#include "diagnostics/log.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/theme_service.h"

namespace qzv::widgets {

void reportUserVisibleError(const Gtk::Widget& context, const std::string& area, const std::string& message,
                            const UserVisibleErrorOptions& options) {
  diagnostics::logUserVisible(area, message, options.error);
  OverlayLayer* host = OverlayLayer::of(context);
  if (!host) return;
  if (options.replaceShown) host->hideSnackBar();
  SnackBarColors colors;
  if (options.background) {
    colors.background = options.background;
    colors.foreground = contrastingSchemeColor(themeOf(context).scheme, *options.background);
  }
  host->showSnackBar({message, options.duration, std::nullopt, nullptr}, colors);
}

}  // namespace qzv::widgets
