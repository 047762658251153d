#include "editor/save_operation.h"
