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

// Drops the pages of the never-writable segments (code, constants, unwind tables) of every loaded
// library and of the program from the resident set, and gives the number of bytes dropped. Those
// are unchanged file pages: the ones run or read again come back from the page cache on their first
// touch. A start runs and reads a great deal once (the window's and screens' set-up, the library's
// load and search index) that an idle program never touches again. Nothing is dropped while a
// debugger is attached (its breakpoints live in code pages) or from a library whose relocations
// write into such segments.
std::size_t dropReadOnlyPages();

}  // namespace qzv::engine
