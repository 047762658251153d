// The report of a failed user action, as the print screens name it (the shared one of widgets/ui,
// which screens below printing use too).
#pragma once

#include "widgets/ui/theme_service.h"
#include "widgets/ui/user_visible_error.h"

namespace qzv::printing {

using widgets::reportUserVisibleError;
using widgets::UserVisibleErrorOptions;

// The options of a failed print output's report: the error, on the theme's error container colour.
inline UserVisibleErrorOptions printFailureOptions(const Gtk::Widget& context, std::exception_ptr error) {
  UserVisibleErrorOptions options;
  options.error = std::move(error);
  options.background = widgets::themeOf(context).scheme.errorContainer;
  return options;
}

}  // namespace qzv::printing
