// The song payload: one song as it leaves the library in a set-list file or a share, a JSON object
// of its fields in a fixed key order; a sheet song also carries its score file, described in the
// object and handed over beside it (from the file itself, so that large sheets are not held in
// memory).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/tolerant_json.h"
#include "database/rows.h"

namespace qzv::library {

struct PayloadAttachment {
  int storageIndex = 0;
  // Either the bytes themselves or the file that holds them.
  std::string bytes;
  std::optional<std::filesystem::path> file;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lowercase hexadecimal digits
  std::string mime;
};
// The attachment's bytes (read from its file when it has one; a file that cannot be read throws).
std::string attachmentBytes(const PayloadAttachment& attachment);

// The sheet files of sheet songs: where a song's sheet is on this device, and how a received sheet
// is stored for a new song (giving its pointer JSON) and taken back when the import fails. Without
// it sheet songs travel without their files.
struct SheetFiles {
  std::function<std::optional<std::filesystem::path>(const std::string& pointerJson)> localFile;
  // The pointer's mime type, original name and preview kind.
  std::function<std::optional<std::vector<std::string>>(const std::string& pointerJson)> describe;
  std::function<std::string(const std::string& mime, const std::string& previewKind, const std::string& songId,
                            const std::filesystem::path& file)>
      store;
  std::function<void(const std::string& songId)> remove;
};

std::string sha256Hex(std::string_view bytes);
// Of a file, read in pieces; a file that cannot be read throws.
std::string sha256HexOfFile(const std::filesystem::path& file);

// The song object; a sheet song's file present on this device is appended to `attachments` (by its
// path) and named by the song object. A file that exists but cannot be read throws.
core::Json buildSongPayload(const database::Song& song, std::vector<PayloadAttachment>& attachments,
                            const SheetFiles& sheets);

}  // namespace qzv::library
