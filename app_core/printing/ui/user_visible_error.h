// The report of a failed user action, as the print screens name it (the shared one of widgets/ui,
// which screens below printing use too).
#pragma once

#include "widgets/ui/user_visible_error.h"

namespace qzv::printing {

using widgets::reportUserVisibleError;
using widgets::UserVisibleErrorOptions;

}  // namespace qzv::printing
