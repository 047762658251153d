// A prepared import's temporary folder is removed, and nothing outside it.
#include "core/temporary_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace qzv::core {
namespace {

namespace fs = std::filesystem;

TEST(TemporaryFolder, RemovesOnlyInsideTheTemporaryFolderAndNeverFollowsLinks) {
  std::string pattern = (fs::temp_directory_path() / "qzv_temporary_folder_XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path home = pattern;
  const fs::path tmp = home / "tmp", outside = home / "library";
  fs::create_directories(tmp / "import-1" / "songs");
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "x";
  std::ofstream(tmp / "import-1" / "songs" / "a.cho") << "x";
  // A link inside the import folder to a folder outside: the link goes, the target stays.
  fs::create_directory_symlink(outside, tmp / "import-1" / "link");
  EXPECT_FALSE(removeTemporaryFolder(tmp / "import-1", tmp));
  EXPECT_FALSE(fs::exists(tmp / "import-1"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // A stored path outside the temporary folder, the temporary folder itself, a climb out of it and
  // a link that leads out are all refused.
  fs::create_directory_symlink(outside, tmp / "import-2");
  EXPECT_EQ(removeTemporaryFolder(outside, tmp)->kind, "outside_temporary_folder");
  EXPECT_EQ(removeTemporaryFolder(tmp, tmp)->kind, "outside_temporary_folder");
  EXPECT_EQ(removeTemporaryFolder(tmp / ".." / "library", tmp)->kind, "outside_temporary_folder");
  EXPECT_EQ(removeTemporaryFolder(tmp / "import-2", tmp)->kind, "link");
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::is_symlink(tmp / "import-2"));
  // A folder that is gone already counts as removed.
  EXPECT_FALSE(removeTemporaryFolder(tmp / "import-9", tmp));
  fs::remove_all(home);
}

}  // namespace
}  // namespace qzv::core
