// The beta subsystem, which uses alpha.
#include "alpha/alpha.h"

namespace beta {
int twice() { return 2 * alpha::answer(); }
}  // namespace beta
