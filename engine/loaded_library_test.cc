#include "engine/loaded_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

namespace qzv::engine {
namespace {

// The C++ library is bound and in use by this very test: after its relocation table's pages are
// dropped, everything it does still works (the table is read again from the file if ever needed).
TEST(LoadedLibrary, DroppingTheRelocationTableOfABoundLibraryKeepsItWorking) {
  void* handle = dlopen("libstdc++.so.6", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr) << dlerror();
  const std::size_t dropped = dropRelocationPages(handle);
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
  // Dropping again is harmless.
  EXPECT_EQ(dropRelocationPages(handle), dropped);
  dlclose(handle);
}

TEST(LoadedLibrary, NoHandleDropsNothing) { EXPECT_EQ(dropRelocationPages(nullptr), 0u); }

}  // namespace
}  // namespace qzv::engine
