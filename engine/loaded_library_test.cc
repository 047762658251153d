// The loaded libraries' relocation pages: dropped, the libraries keep working.
#include "engine/loaded_library.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

namespace qzv::engine {
namespace {

// This test's own libraries (the C++ library among them) are bound and in use: after their
// relocation tables' pages are dropped, everything they do still works (a table is read again
// from its file if ever needed).
TEST(LoadedLibraries, DroppingTheRelocationTablesOfBoundLibrariesKeepsThemWorking) {
  const std::size_t dropped = dropRelocationPages();
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(dropped % static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), 0u);
  std::ostringstream out;
  out << std::string("bound ") << 42 << ' ' << 1.5;
  EXPECT_EQ(out.str(), "bound 42 1.5");
  try {
    throw std::runtime_error("still unwinds");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "still unwinds");
  }
  // Dropping again is harmless and drops the same pages.
  EXPECT_EQ(dropRelocationPages(), dropped);
}

}  // namespace
}  // namespace qzv::engine
