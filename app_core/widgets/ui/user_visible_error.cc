// The user-visible error report: the log line and the snack bar of the nearest overlay layer.
#include "widgets/ui/user_visible_error.h"

#include "diagnostics/log.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::widgets {

void reportUserVisibleError(const Gtk::Widget& context, const std::string& area, const std::string& message,
                            const UserVisibleErrorOptions& options) {
  diagnostics::logUserVisible(area, message, options.error);
  OverlayLayer* host = OverlayLayer::of(context);
  if (!host) return;
  if (options.replaceShown) host->hideSnackBar();
  host->showSnackBar({message, options.duration, std::nullopt, nullptr});
}

}  // namespace qzv::widgets
