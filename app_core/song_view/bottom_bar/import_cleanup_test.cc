// A cancelled import removes its temporary folder and nothing outside it.
#include "song_view/bottom_bar/import_cleanup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/temp_home.h"

namespace qzv::song_view {
namespace {

namespace fs = std::filesystem;

TEST(ImportCleanup, RemovesOnlyInsideTheTemporaryFolderAndNeverFollowsLinks) {
  const fs::path home = core::installTempHome().root();
  const fs::path tmp = home / "tmp", outside = home / "library";
  fs::create_directories(tmp / "import-1" / "songs");
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "x";
  std::ofstream(tmp / "import-1" / "songs" / "a.cho") << "x";
  // A link inside the import folder to a folder outside: the link goes, the target stays.
  fs::create_directory_symlink(outside, tmp / "import-1" / "link");
  EXPECT_TRUE(removePreparedImportFolder(tmp / "import-1", tmp));
  EXPECT_FALSE(fs::exists(tmp / "import-1"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // A stored path outside the temporary folder, the temporary folder itself, a climb out of it and
  // a link that leads out are all refused.
  fs::create_directory_symlink(outside, tmp / "import-2");
  EXPECT_FALSE(removePreparedImportFolder(outside, tmp));
  EXPECT_FALSE(removePreparedImportFolder(tmp, tmp));
  EXPECT_FALSE(removePreparedImportFolder(tmp / ".." / "library", tmp));
  EXPECT_FALSE(removePreparedImportFolder(tmp / "import-2", tmp));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::is_symlink(tmp / "import-2"));
  // A folder that is gone already counts as removed.
  EXPECT_TRUE(removePreparedImportFolder(tmp / "import-9", tmp));
}

}  // namespace
}  // namespace qzv::song_view
