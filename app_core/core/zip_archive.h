// Zip archives in memory or in files: reading the members of an archive within limits that keep a hostile
// archive (too many members, sizes that lie, a member that inflates a thousandfold) from exhausting
// memory, and writing an archive of Deflate members.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace qzv::core {

// Bytes that are not a zip archive ("Not a zip archive (<detail>)"), or a damaged archive or one
// beyond its limits ("Damaged zip archive (<detail>)": "too many entries", "entry too large",
// "archive too large", "entry inflates too far", "unreadable entry", "entry size mismatch", or the
// zip reader's own text).
class ZipFormatError : public Exception {
 public:
  ZipFormatError(std::string detail, bool notAnArchive)
      : Exception((notAnArchive ? "Not a zip archive (" : "Damaged zip archive (") + detail + ")"),
        detail_(std::move(detail)),
        notAnArchive_(notAnArchive) {}
  const std::string& detail() const { return detail_; }
  bool notAnArchive() const { return notAnArchive_; }

 private:
  std::string detail_;
  bool notAnArchive_;
};

// What an archive may hold before it is refused: members, bytes of one member once inflated, bytes
// of all members, and the inflation ratio of a member above 1 MiB.
struct ZipLimits {
  std::int64_t maxEntries = 20'000;
  std::int64_t maxEntryBytes = 512LL << 20;
  std::int64_t maxTotalBytes = 2LL << 30;
  double maxRatio = 200;
};

struct ZipEntryInfo {
  std::string name;  // the full path inside the archive, as stored
  std::uint64_t size = 0;
  std::uint64_t compressedSize = 0;
  std::uint32_t unixMode = 0;  // the Unix file mode of an archive made on Unix, else 0
  bool nameHasNul = false;     // the stored name holds a NUL byte (`name` stops before it)
  bool isDirectory() const { return !name.empty() && name.back() == '/'; }
  // A symbolic link, device, pipe or socket stored as such (by its Unix mode).
  bool isSpecialFile() const;
};

// An archive opened over bytes that the caller keeps alive while the reader lives. Opening checks
// every member's declared size against the limits before anything is inflated.
class ZipReader {
 public:
  explicit ZipReader(std::string_view bytes, const ZipLimits& limits = {});
  // Over a file, read as members are read (the archive is not held in memory).
  struct FromFile {};
  ZipReader(FromFile, const std::filesystem::path& file, const ZipLimits& limits = {});
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  const std::vector<ZipEntryInfo>& entries() const { return entries_; }
  // The index of the member with exactly this name, or none.
  std::optional<std::size_t> find(std::string_view name) const;
  // The inflated bytes of a member: at most its declared size; a member whose data says otherwise
  // throws ZipFormatError.
  std::string read(std::size_t index) const;
  // The names as the central directory of the archive file stores them, in order (empty when its
  // end records cannot be found): what an archive that fails to open holds, to name its fault.
  static std::vector<std::string> storedNames(const std::filesystem::path& file);
  // Streams a member's inflated bytes into `out` (created or truncated), checking its size and
  // its CRC-32 on the way; throws ZipFormatError on a mismatch, std::filesystem errors for `out`.
  // With `durable` the file is synced to disk before this returns; without, the caller makes the
  // files durable together (one syncfs for many files).
  void readTo(std::size_t index, const std::filesystem::path& out, bool durable = true) const;

 private:
  void checkEntries(const ZipLimits& limits);
  // Marks the entries whose stored names hold a NUL, read from the central directory itself.
  void markNulNames(const std::string& directory);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<ZipEntryInfo> entries_;
};

// The modification time (Unix seconds) and Unix permission bits a member is stored with.
struct ZipMemberAttributes {
  std::int64_t modified = 0;
  std::uint32_t mode = 0644;
};

// Builds an archive in memory, or into a file; every member is Deflate-compressed, by default with
// mode 0644 and the time of adding.
class ZipWriter {
 public:
  ZipWriter();
  // Into `file`: written to a temporary file beside it and renamed over it by `close`, so nothing
  // partial is left; members added from files are read only then, one at a time.
  explicit ZipWriter(const std::filesystem::path& file);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  void add(const std::string& name, std::string bytes);
  void add(const std::string& name, std::string bytes, const ZipMemberAttributes& attributes);
  // A member whose bytes are read from `file` when the archive is written.
  void addFile(const std::string& name, const std::filesystem::path& file);
  void addFile(const std::string& name, const std::filesystem::path& file, const ZipMemberAttributes& attributes);
  // Told while the archive is written (`close`, `finish`) how far it got, from 0 to 1: the share of
  // members written, each member counting by the bytes of it read so far.
  void onProgress(std::function<void(double)> progress);
  // The archive's bytes (in memory); the writer cannot be used afterwards.
  std::string finish();
  // Writes the file archive; the writer cannot be used afterwards.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qzv::core
