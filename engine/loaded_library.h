// What a process can give back once the dynamic linker has bound a library.
#pragma once

#include <cstddef>

namespace qzv::engine {

// Drops the pages of the relocation table (DT_RELA) of the library that `handle` (from dlopen)
// names from the resident set, and gives the number of bytes dropped (0 when there is nothing to
// drop). The dynamic linker reads that table once, when it binds the library; the logic library's
// is several megabytes. The pages are unchanged file pages, so nothing is lost: a later read
// loads them from the file again.
std::size_t dropRelocationPages(void* handle);

}  // namespace qzv::engine
