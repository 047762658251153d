// The open song screen's save operation, as the shell's quit and save commands call it.
#include "editor/save_operation.h"
