// Tests of the sheet pointer: which texts give a pointer, what is written back, where the file is found.
#include "cloud/sheet_attachment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "core/temp_home.h"

namespace qzv::cloud {
namespace {

// The path goes into the JSON text unescaped, so a backslash has to arrive already doubled: four
// in a plain C++ literal are two in the JSON and one in the parsed path. `extra` has to begin with
// its own comma.
std::string pointerText(const std::string& path, const std::string& extra = {}) {
  return R"({"mime":"application/pdf","originalName":"a.pdf","sha256":"ab","bytes":12,"localRelativePath":")" + path +
         R"(","previewKind":"pdf")" + extra + "}";
}

TEST(SheetPointer, ParsesOnlyCompletePointersInsideTheFolder) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    bool valid;
  };
  const Case cases[] = {
      {"none", std::nullopt, false},
      {"blank", std::string("  \n"), false},
      {"an array", std::string("[1]"), false},
      {"not JSON", std::string("{oops"), false},
      {"without previewKind", std::string(R"({"mime":"m","originalName":"a","sha256":"s","bytes":1,"localRelativePath":"x"})"), false},
      {"bytes as text", std::string(R"({"mime":"m","originalName":"a","sha256":"s","bytes":"1","localRelativePath":"x","previewKind":"pdf"})"), false},
      {"complete", pointerText("song_attachments/s1/original.pdf"), true},
      {"a parent segment", pointerText("song_attachments/../../etc/passwd"), false},
      {"a parent segment with backslashes", pointerText("song_attachments\\\\..\\\\x"), false},
      {"a dot segment", pointerText("./song_attachments/x"), false},
      {"a leading slash", pointerText("/song_attachments/x.pdf"), true},
  };
  // EXPECT lets the remaining cases run after a failure, and the name tells which one failed. The
  // leading slash passes because it makes just an empty segment, which is neither "." nor "..".
  for (const Case& c : cases) EXPECT_EQ(SheetAttachment::parsePointer(c.text).has_value(), c.valid) << c.name;
}

TEST(SheetPointer, WritesBackWhatItCouldNotReadAndKeysItDoesNotKnow) {
  const auto p = SheetAttachment::parsePointer(pointerText(
      "song_attachments\\\\s1\\\\original.pdf",
      R"(,"bytes2":7,"remote":{"bucket":"song-attachments","object":"u/s1/original.bin","encSha256":"e","encBytes":40})"));
  ASSERT_TRUE(p);
  // The text has no "v", so this is the default.
  EXPECT_EQ(p->v, 1);
  EXPECT_FALSE(p->remote);  // no uploadedAt
  const core::Json back = p->toJson();
  EXPECT_EQ(back["v"], 1);
  EXPECT_EQ(back["localRelativePath"], "song_attachments/s1/original.pdf");
  // The remote part did not parse, yet its values have to survive a save.
  EXPECT_EQ(back["remote"]["encBytes"], 40);
  EXPECT_EQ(back["bytes2"], 7);
  // Unknown keys follow the known ones. Sorted by name, "bytes2" would come before "v", so this
  // also checks that the order of writing is kept.
  EXPECT_EQ(std::prev(back.end()).key(), "bytes2");

  const auto withRemote = SheetAttachment::parsePointer(pointerText(
      "x.pdf", R"(,"remote":{"bucket":"b","object":"o","encSha256":"e","encBytes":4,"uploadedAt":"2026-01-01T00:00:00Z"})"));
  ASSERT_TRUE(withRemote && withRemote->remote);
  // A missing fingerprint leaves its key out instead of writing null.
  EXPECT_FALSE(withRemote->remote->toJson().contains("keyFingerprint"));

  // The kind of a sheet is read without regard to case.
  auto upper = *withRemote;
  upper.previewKind = "PDF";
  EXPECT_TRUE(upper.isPdf());
  upper.previewKind = "image";
  EXPECT_FALSE(upper.isPdf());
}

TEST(SheetPointer, ResolvesTheFileAndMovesOneAnOlderWriterLeft) {
  auto& home = core::installTempHome();
  const auto root = home.root() / "data";
  std::filesystem::create_directories(root / "song_attachments" / "s1");
  std::ofstream(root / "song_attachments" / "s1" / "original.pdf") << "%PDF";
  // Dereferenced without a check: the same path is expected to parse in the first test.
  auto p = *SheetAttachment::parsePointer(pointerText("song_attachments/s1/original.pdf"));
  EXPECT_EQ(resolveSheetFile(root, p), root / "song_attachments" / "s1" / "original.pdf");
  // Nothing was created for s2, so neither the canonical nor the older place has a file.
  p.localRelativePath = "song_attachments/s2/original.pdf";
  EXPECT_EQ(resolveSheetFile(root, p), std::nullopt);

  // A backslash path: the file named with the backslashes moves to its folder.
  std::ofstream(root / "song_attachments\\s3\\original.png") << "png";
  // On Linux a backslash is an ordinary character in a file name, so the file just written lies
  // directly in the root and no folder s3 exists yet. The path is set on the struct, past
  // parsePointer, to keep its backslashes.
  p.localRelativePath = "song_attachments\\s3\\original.png";
  EXPECT_EQ(resolveSheetFile(root, p), root / "song_attachments" / "s3" / "original.png");
  // The returned path alone would not prove the move, so the disk is checked as well.
  EXPECT_TRUE(std::filesystem::exists(root / "song_attachments" / "s3" / "original.png"));
  // Splitting at both kinds of slash gives a, b and c with empty segments around them, and the
  // empty ones are dropped.
  EXPECT_EQ(normalizeRelativePath("//a\\b//c/"), "a/b/c");
}

}  // namespace
}  // namespace qzv::cloud
