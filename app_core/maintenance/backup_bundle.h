// The backup bundle (".qzvk"): one ZIP archive of the library database, the preferences and the
// folders of sheet attachments and audio, and its writer.
//
// Entries in order: "manifest.json", "preferences.json", "tamberlo.db", then every regular file of
// "song_attachments/" and, with audio, of "audio_imports/" and "synced_audio/". Every entry is a
// Deflate-compressed file (no folder entries) with its modification time and Unix mode.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "database/date_time.h"

namespace qzv::maintenance {

inline constexpr std::string_view kBundleExtension = "qzvk";
inline constexpr std::string_view kBundleFormat = "qzvk";
inline constexpr const char* kManifestEntry = "manifest.json";
inline constexpr const char* kPreferencesEntry = "preferences.json";
inline constexpr const char* kDatabaseEntry = "tamberlo.db";
inline constexpr std::string_view kAttachmentsPrefix = "song_attachments/";
inline constexpr std::string_view kAudioImportsPrefix = "audio_imports/";
inline constexpr std::string_view kSyncedAudioPrefix = "synced_audio/";

// One folder of the bundle: its entry prefix, the directory its entry names are relative to, and
// the progress phase its files report.
struct BundleFolder {
  std::string prefix;
  std::filesystem::path base;
  std::string phase;  // "attachments" or "audio"
  // base / prefix without its "/".
  std::filesystem::path folder() const;
};

// The two directories the bundle's folders live under, read on the main thread (the paths live in
// the application's container) and handed to the work that runs on a worker.
struct BundleFolderBases {
  std::filesystem::path library;  // the library folder
  std::filesystem::path support;  // the application-data folder
  static BundleFolderBases current();
};
// The library folder for "synced_audio/", the application-data folder for every other prefix.
std::filesystem::path bundleFolderBase(std::string_view prefix, const BundleFolderBases& bases);
std::filesystem::path bundleFolderBase(std::string_view prefix);  // main thread
// The bundle's folders in their order: the attachments, then, with audio, the two audio folders.
std::vector<BundleFolder> bundleFolders(bool includeAudio, const BundleFolderBases& bases);
std::vector<BundleFolder> bundleFolders(bool includeAudio);  // main thread

struct BundleFile {
  std::string entryName;  // "song_attachments/a/b.pdf"
  std::filesystem::path file;
  bool operator==(const BundleFile&) const = default;
};
// The regular files of one bundle folder, in listing order; empty when the folder does not exist.
// Symbolic links are neither followed nor stored: the bundle holds only what lies in the folder.
std::vector<BundleFile> listBundleFolderFiles(const BundleFolder& folder);

// The manifest: {"format": "qzvk", "version": 1, "created_at", "app_version", "has_preferences":
// true, "has_audio"} as compact JSON. `createdAt` is the UTC time of writing.
std::string backupManifestJson(std::string_view appVersion, bool includeAudio,
                               std::chrono::system_clock::time_point createdAt);
// "2025-03-01T18:04:05.123Z", with microseconds when they are not zero.
std::string iso8601UtcMicros(std::chrono::system_clock::time_point time);

// "tamberlo_backup_<yyyy>-<mm>-<dd>.qzvk" from the local date of `time`.
std::string suggestedBackupFileName(const database::DateTime& time);

// "1.5 GB", "12 MB", "2 KB", "1023 B" (units of 1024; gigabytes with one decimal, the rest rounded).
std::string formatByteSize(std::int64_t bytes);
// The bytes of the audio files a backup with audio would take (the two audio folders).
std::int64_t audioBytesForBackup();
// The same over folders read on the main thread, for a worker.
std::int64_t audioBytesForBackup(const std::vector<BundleFolder>& folders);

// done of total, and the phase: "database", "attachments" or "audio".
using BundleProgress = std::function<void(std::int64_t done, std::int64_t total, std::string_view phase)>;

// Writes the bundle at `bundlePath` (replacing a file there). Progress follows the bytes libzip
// really writes: (0, total, "database") before, (1, total, "database") once the database is in,
// then one step per file, total being the number of files listed + 1. Throws the first failure
// (the writer is discarded first, so no partial bundle is left).
void writeBackupBundle(const std::string& appVersion, const std::filesystem::path& databaseCopyPath,
                       const std::filesystem::path& bundlePath, bool includeAudio, const BundleProgress& onProgress,
                       const std::string& preferencesJson);  // main thread
// The same with the folders given (read on the main thread), for a writer on a worker.
void writeBackupBundle(const std::string& appVersion, const std::filesystem::path& databaseCopyPath,
                       const std::filesystem::path& bundlePath, const std::vector<BundleFolder>& folders,
                       const BundleProgress& onProgress, const std::string& preferencesJson);

// Removes the soft-deleted songs, with their set-list and tag links, from a database file that the
// application does not have open; no outbox rows (the copy is not the live library). Throws.
void purgeSoftDeletedSongsInCopy(const std::filesystem::path& databasePath);

}  // namespace qzv::maintenance
