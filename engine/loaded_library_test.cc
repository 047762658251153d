// The loaded libraries' relocation pages and read-only pages: dropped, the libraries keep working.
#include "engine/loaded_library.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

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

// The resident kB of this process's mappings that are executable code of files (/proc/self/smaps).
long residentCodeKb() {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool code = false;
  long kb = 0;
  while (std::getline(smaps, line)) {
    std::istringstream fields(line);
    std::string first, perms, offset, device, inode, path;
    fields >> first;
    if (first.find('-') != std::string::npos && fields >> perms >> offset >> device >> inode) {
      fields >> path;
      code = perms == "r-xp" && !path.empty() && path.front() == '/';
    } else if (code && first == "Rss:") {
      long value = 0;
      fields >> value;
      kb += value;
    }
  }
  return kb;
}

// Code and constants dropped from the resident set come back from their files as they are used:
// sorting, formatting, throwing (the unwinder reads its tables again) and a static table all still
// give what they gave before.
TEST(LoadedLibraries, DroppingTheReadOnlyPagesLeavesCodeConstantsAndUnwindingWorking) {
  std::vector<int> values(1000);
  std::iota(values.begin(), values.end(), 0);
  std::reverse(values.begin(), values.end());
  static const char* const kNames[] = {"capo", "tempo", "key"};
  const long before = residentCodeKb();
  const std::size_t dropped = dropReadOnlyPages();
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(dropped % static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), 0u);
  EXPECT_LT(residentCodeKb(), before);
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values.front(), 0);
  EXPECT_EQ(values.back(), 999);
  std::ostringstream out;
  out << kNames[1] << ' ' << 120 << ' ' << 0.75;
  EXPECT_EQ(out.str(), "tempo 120 0.75");
  try {
    throw std::runtime_error("still unwinds");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "still unwinds");
  }
}

}  // namespace
}  // namespace qzv::engine
