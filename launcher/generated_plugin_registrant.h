// Registers the platform plug-ins with the view, in their fixed order.
#pragma once

#include "engine/view.h"

void fl_register_plugins(QzvView* registry);
