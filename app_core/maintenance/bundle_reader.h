// Reading a backup bundle that comes from outside: recognising it, and checking its whole
// directory before anything is unpacked. A bundle with any fault is refused as a whole, with an
// error naming the entry; nothing of it is taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/zip_archive.h"

namespace qzv::maintenance {

// "Backup refused: <entry>: <reason>" (or without the entry when the fault is the bundle's own).
class BundleRejected : public core::Exception {
 public:
  BundleRejected(std::string entry, std::string reason)
      : core::Exception("Backup refused: " + (entry.empty() ? reason : entry + ": " + reason)),
        entry_(std::move(entry)),
        reason_(std::move(reason)) {}
  const std::string& entry() const { return entry_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string entry_;
  std::string reason_;
};

// What a bundle may hold: entries, bytes of one entry and of all, the inflation ratio, and the
// free space left after unpacking. `freeSpace` answers the bytes free on the file system of a
// folder (statvfs by default).
struct BundleLimits {
  std::int64_t maxEntries = 200'000;
  std::int64_t maxEntryBytes = 16LL << 30;
  std::int64_t maxTotalBytes = 64LL << 30;
  double maxRatio = 1000;
  std::uint64_t keepFreeBytes = 16ULL << 20;
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> freeSpace;
  core::ZipLimits zipLimits() const;
};

// The name an entry stands for once "." segments are dropped and each folder followed by ".." is
// folded; none when the name is unsafe: empty, absolute, with a backslash or NUL, or climbing
// above the archive's root.
std::optional<std::string> normaliseBundleEntryName(std::string_view name);

struct BundleEntry {
  std::size_t index = 0;
  std::string name;  // normalised
  std::uint64_t size = 0;
};
struct BundleFolderEntries {
  std::string prefix;
  std::vector<BundleEntry> entries;
};

// A checked bundle's directory.
struct BundleContents {
  bool hasAudio = false;
  std::size_t database = 0;
  std::optional<std::size_t> preferences;
  std::vector<BundleFolderEntries> folders;  // the attachments, then with audio the two audio folders
  std::uint64_t databaseBytes = 0;
  std::uint64_t folderBytes(std::string_view prefix) const;
  std::size_t fileCount() const;
};

// The manifest is an object whose "format" is "qzvk"; throws BundleRejected otherwise.
bool manifestHasAudio(const core::ZipReader& archive);

// Checks the whole directory: the manifest; every name (unsafe, leaving its folder once
// normalised, duplicated); links, devices and other special entries; declared sizes against the
// limits. Data (CRC, real against declared sizes) is checked as it is unpacked. Throws
// BundleRejected naming the entry.
BundleContents inspectBackupBundle(const core::ZipReader& archive, const BundleLimits& limits = {});

// Opens the archive within the limits; a file that is no ZIP archive is refused.
std::unique_ptr<core::ZipReader> openBackupBundle(const std::filesystem::path& file, const BundleLimits& limits = {});

// The file begins with a ZIP archive's local-file-header signature "PK\3\4".
bool looksLikeZip(const std::filesystem::path& file);

// True when the file is a bundle: longer than 3 bytes, beginning "PK\3\4", holding a
// "manifest.json" whose strict UTF-8 JSON is an object with "format" "qzvk". Never throws.
bool readBackupManifest(const std::filesystem::path& file);

// Refuses the unpacking when the folders' file systems lack the room (plus the margin).
void checkFreeSpace(const BundleContents& contents, const std::filesystem::path& libraryFolder,
                    const std::filesystem::path& applicationDataFolder, const BundleLimits& limits);

}  // namespace qzv::maintenance
