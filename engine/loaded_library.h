// What a process can give back once the dynamic linker has bound its libraries.
#pragma once

#include <cstddef>

namespace qzv::engine {

// Drops the pages of the relocation tables (DT_RELA) of every library loaded now from the resident
// set, and gives the number of bytes dropped. The dynamic linker reads a library's table once, when
// it binds the library (the logic library's is several megabytes, the toolkit's C++ binding's more
// than one); the pages are unchanged file pages, so nothing is lost: a later read loads them from
// the file again. Libraries loaded later keep theirs until the next call.
std::size_t dropRelocationPages();

}  // namespace qzv::engine
