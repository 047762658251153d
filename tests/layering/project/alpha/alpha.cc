// The alpha subsystem.
#include "alpha/alpha.h"

namespace alpha {
int answer() { return 42; }
}  // namespace alpha
