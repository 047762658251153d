// The one function of the alpha subsystem.
#pragma once

namespace alpha {
int answer();
}
