// The pieces of a support report that need no backend: the attachments' safe names and keys, the
// payload's cut, and reading a picked file, whose size is taken from its status before it is read.
#include "shell/support_upload.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/task.h"
#include "core/temp_home.h"

namespace qzv::shell {
namespace {

TEST(SupportUploadTest, NamesKeysAndThePayloadsCut) {
  EXPECT_EQ(safeAttachmentName("C:\\Users\\me\\my photo (1).png"), "my_photo__1_.png");
  EXPECT_EQ(safeAttachmentName("/home/me/ok-name_1.pdf"), "ok-name_1.pdf");
  EXPECT_EQ(safeAttachmentName("dir/"), "file");
  EXPECT_EQ(safeAttachmentName(std::string(100, 'a') + ".png").size(), 80u);
  EXPECT_EQ(attachmentObjectKey("anon", 1700000000123, 2, "x y.png"), "anon/1700000000123_2_x_y.png");
  const std::string payload = std::string(150'000, 'x') + "end";
  EXPECT_EQ(lastPayloadChars(payload).size(), 120'000u);
  EXPECT_TRUE(lastPayloadChars(payload).ends_with("end"));
  // Characters are never split; one beyond the basic plane counts two.
  EXPECT_EQ(lastPayloadChars("a\xC3\xA9\xF0\x9F\x8E\xB8", 3), "\xC3\xA9\xF0\x9F\x8E\xB8");
  EXPECT_EQ(lastPayloadChars("a\xC3\xA9\xF0\x9F\x8E\xB8", 2), "\xF0\x9F\x8E\xB8");
}

TEST(SupportUploadTest, APickedFileIsCheckedByItsStatusBeforeItIsRead) {
  const auto dir = core::installTempHome().root();
  const auto file = [&](const std::string& name, std::size_t size) {
    std::ofstream(dir / name, std::ios::binary) << std::string(size, 'b');
    return dir / name;
  };
  using Refusal = AttachmentRefusal;
  const auto read = [](const std::filesystem::path& p, std::uint64_t max) {
    return core::runUntilComplete(readSupportAttachment(p, max));
  };
  const auto exact = read(file("exact.PNG", 1000), 1000);
  ASSERT_TRUE(std::holds_alternative<SupportAttachment>(exact));
  EXPECT_EQ(std::get<SupportAttachment>(exact).contentType, "image/png");
  EXPECT_EQ(std::get<SupportAttachment>(exact).bytes.size(), 1000u);
  EXPECT_EQ(std::get<SupportAttachment>(read(file("caps.PDF", 10), 1000)).contentType, "application/pdf");
  EXPECT_EQ(std::get<Refusal>(read(file("big.jpg", 1001), 1000)), Refusal::tooLarge);
  EXPECT_EQ(std::get<Refusal>(read(file("notes.txt", 10), 1000)), Refusal::unsupportedType);
  EXPECT_EQ(std::get<Refusal>(read(dir / "missing.png", 1000)), Refusal::unreadable);
  std::filesystem::create_directories(dir / "folder.png");
  EXPECT_EQ(std::get<Refusal>(read(dir / "folder.png", 1000)), Refusal::unreadable);
  // A sparse file far beyond the limit is refused at once, without reading it.
  const auto huge = dir / "huge.png";
  { std::ofstream(huge, std::ios::binary) << 'x'; }
  std::filesystem::resize_file(huge, 8ull << 30);
  EXPECT_EQ(std::get<Refusal>(read(huge, 10'485'760)), Refusal::tooLarge);
}

}  // namespace
}  // namespace qzv::shell
