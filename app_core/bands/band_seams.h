// The seams the bands room needs of the program (each registered once by the composition root and
// checked at start-up).
#pragma once

#include <vector>

#include "core/seams.h"

namespace qzv::bands {

std::vector<core::SeamKey> bandSeams();

}  // namespace qzv::bands
