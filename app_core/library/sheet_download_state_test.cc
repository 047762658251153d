// The record of failed sheet downloads on a real library.
#include "library/sheet_download_state.h"

#include <gtest/gtest.h>

#include "database/test_library.h"

namespace qzv::library {
namespace {

class SheetDownloadStateTest : public database::TempLibraryTest {};

TEST_F(SheetDownloadStateTest, GivesTheSongsRowOrNone) {
  core::runUntilComplete(db_->run([](database::Connection& c) {
    c.exec(
        "INSERT INTO songs (id, title, song_content_kind) VALUES ('s', 'Score', 'sheet'), ('t', 'Other', 'sheet');"
        "INSERT INTO attachment_download_state (song_id, last_error, attempts) VALUES ('s', 'HTTP 503', 2);");
  }));
  const auto row = core::runUntilComplete(readAttachmentDownloadState(*db_, "s"));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->lastError, std::optional<std::string>("HTTP 503"));
  EXPECT_EQ(row->attempts, 2);
  EXPECT_FALSE(core::runUntilComplete(readAttachmentDownloadState(*db_, "t")));
}

}  // namespace
}  // namespace qzv::library
