// Handing files to the desktop: the PDF's private folder and name, the opener's argument and its failure.
#include "core/desktop_handoff.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/task.h"

namespace qzv::core {
namespace {

struct TempDir {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("qzv_handoff_test_" + std::to_string(::getpid()) + "_" +
                               std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  TempDir() { std::filesystem::create_directories(dir); }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void write(const std::string& name, const std::string& bytes) const {
    const auto p = dir / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
};

TEST(DesktopHandoff, PdfGoesToAPrivateFolderAndTheOpenerIsAsked) {
  // The ending check is case-sensitive, so ".PDF" does not count and ".pdf" is still added.
  EXPECT_EQ(cleanPdfFileName("user manual (en).PDF"), "user_manual__en_.PDF.pdf");
  EXPECT_EQ(cleanPdfFileName("a.pdf"), "a.pdf");
  TempDir t;
  const auto log = t.dir / "opened.txt";
  // The argument is logged before the failure branch, so the path of a failed open can be read
  // too. With QZV_XDG_FAIL set, the script prints "boom" to stderr and exits with 3.
  t.write("bin/xdg-open",
          "#!/bin/sh\nprintf '%s' \"$1\" > '" + log.string() + "'\n[ -n \"$QZV_XDG_FAIL\" ] && { echo boom >&2; exit 3; }\nexit 0\n");
  std::filesystem::permissions(t.dir / "bin/xdg-open", std::filesystem::perms::owner_all);
  const std::string oldPath = g_getenv("PATH") ? g_getenv("PATH") : "";
  const char* oldTmp = g_getenv("TMPDIR");
  // The value is copied before the variable is changed, since g_setenv may invalidate the pointer
  // from g_getenv; later `oldTmp` is only tested for null.
  const std::string oldTmpDir = oldTmp ? oldTmp : "";
  g_setenv("PATH", ((t.dir / "bin").string() + ":" + oldPath).c_str(), true);
  g_setenv("TMPDIR", (t.dir / "tmp").c_str(), true);
  // temp_directory_path reads TMPDIR and reports an error if the folder does not exist, so it must
  // be made before the first open.
  std::filesystem::create_directories(t.dir / "tmp");
  runUntilComplete(openPdfInSystemViewer("%PDF-1.4", "Manual"));
  std::ifstream in(log);
  const std::string opened((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(opened.ends_with("_Manual.pdf")) << opened;
  const auto folder = std::filesystem::path(opened).parent_path();
  EXPECT_TRUE(folder.filename().string().starts_with("qzkorvel_pdf_"));
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  g_setenv("QZV_XDG_FAIL", "1", true);
  try {
    runUntilComplete(openPdfInSystemViewer("%PDF-1.4", "x"));
    ADD_FAILURE() << "no failure";
  } catch (const DesktopOpenError& e) {
    // The newline comes from the script's echo; the error output is passed on untrimmed.
    EXPECT_EQ(std::string(e.what()), "xdg-open failed: boom\n");
  }
  // The file no viewer opened is gone with its folder; the opened one stays for its viewer.
  std::ifstream failed(log);
  const std::string notOpened((std::istreambuf_iterator<char>(failed)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(notOpened.ends_with("_x.pdf")) << notOpened;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(notOpened).parent_path()));
  EXPECT_TRUE(std::filesystem::exists(opened));
  runUntilComplete(openWithSystem((t.dir / "sub" / "file.txt").string()));  // fails quietly
  g_unsetenv("QZV_XDG_FAIL");
  runUntilComplete(openWithSystem((t.dir / "sub" / "file.txt").string()));
  std::ifstream again(log);
  // The folder "sub" is never created, as the script only records the text. The path is absolute,
  // so no "./" is put in front.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), (t.dir / "sub").string());
  g_setenv("PATH", oldPath.c_str(), true);
  if (oldTmp)
    g_setenv("TMPDIR", oldTmpDir.c_str(), true);
  else
    g_unsetenv("TMPDIR");
}

}  // namespace
}  // namespace qzv::core
