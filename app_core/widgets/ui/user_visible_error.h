// The report of a failed user action: one warning line in the log channel "user_visible" (the area,
// ": " and the message) and a snack bar on the screen that ran the action.
#pragma once

#include <gtkmm.h>

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "core/color.h"

namespace qzv::widgets {

struct UserVisibleErrorOptions {
  bool replaceShown = false;  // dismiss the snack bar shown now first
  std::chrono::milliseconds duration{4000};
  std::exception_ptr error = nullptr;
  // The bar's colour (its text takes the contrasting colour); none: the theme's.
  std::optional<core::Argb> background;
};

void reportUserVisibleError(const Gtk::Widget& context, const std::string& area, const std::string& message,
                            const UserVisibleErrorOptions& options = {});

}  // namespace qzv::widgets
