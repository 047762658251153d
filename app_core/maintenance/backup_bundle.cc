// The backup bundle's format and writer.
#include "maintenance/backup_bundle.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/paths.h"
#include "core/zip_archive.h"
#include "database/library_folder.h"
#include "database/sqlite.h"

namespace qzv::maintenance {

namespace fs = std::filesystem;

fs::path BundleFolder::folder() const { return base / prefix.substr(0, prefix.size() - 1); }

BundleFolderBases BundleFolderBases::current() {
  return {database::libraryDirectory(), core::paths().applicationSupportDirectory()};
}

fs::path bundleFolderBase(std::string_view prefix, const BundleFolderBases& bases) {
  return prefix == kSyncedAudioPrefix ? bases.library : bases.support;
}
fs::path bundleFolderBase(std::string_view prefix) { return bundleFolderBase(prefix, BundleFolderBases::current()); }

std::vector<BundleFolder> bundleFolders(bool includeAudio, const BundleFolderBases& bases) {
  std::vector<BundleFolder> out;
  out.push_back({std::string(kAttachmentsPrefix), bundleFolderBase(kAttachmentsPrefix, bases), "attachments"});
  if (includeAudio) {
    out.push_back({std::string(kAudioImportsPrefix), bundleFolderBase(kAudioImportsPrefix, bases), "audio"});
    out.push_back({std::string(kSyncedAudioPrefix), bundleFolderBase(kSyncedAudioPrefix, bases), "audio"});
  }
  return out;
}
std::vector<BundleFolder> bundleFolders(bool includeAudio) {
  return bundleFolders(includeAudio, BundleFolderBases::current());
}

std::vector<BundleFile> listBundleFolderFiles(const BundleFolder& folder) {
  std::vector<BundleFile> out;
  const fs::path root = folder.folder();
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none); it != fs::recursive_directory_iterator();
       ++it) {
    const auto status = it->symlink_status();
    if (!fs::is_regular_file(status)) continue;
    std::string name;
    for (const auto& part : it->path().lexically_relative(folder.base)) {
      if (!name.empty()) name += '/';
      name += part.string();
    }
    out.push_back({std::move(name), it->path()});
  }
  return out;
}

std::string iso8601UtcMicros(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  long fraction = static_cast<long>(micros % 1'000'000);
  if (fraction < 0) {
    fraction += 1'000'000;
    --seconds;
  }
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld", parts.tm_year + 1900,
                              parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, fraction / 1000);
  std::string out(text, static_cast<std::size_t>(n));
  if (fraction % 1000 != 0) {
    std::snprintf(text, sizeof text, "%03ld", fraction % 1000);
    out += text;
  }
  return out + "Z";
}

std::string backupManifestJson(std::string_view appVersion, bool includeAudio, std::chrono::system_clock::time_point createdAt) {
  nlohmann::ordered_json manifest;
  manifest["format"] = std::string(kBundleFormat);
  manifest["version"] = 1;
  manifest["created_at"] = iso8601UtcMicros(createdAt);
  manifest["app_version"] = std::string(appVersion);
  manifest["has_preferences"] = true;
  manifest["has_audio"] = includeAudio;
  return manifest.dump();
}

std::string suggestedBackupFileName(const database::DateTime& time) {
  const std::time_t seconds = static_cast<std::time_t>(time.unixSeconds());
  std::tm parts{};
  localtime_r(&seconds, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "tamberlo_backup_%d-%02d-%02d.qzvk", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday);
  return text;
}

std::string formatByteSize(std::int64_t bytes) {
  char text[64];
  if (bytes >= (1LL << 30)) {
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / static_cast<double>(1LL << 30));
  } else if (bytes >= (1LL << 20)) {
    std::snprintf(text, sizeof text, "%.0f MB", std::round(static_cast<double>(bytes) / static_cast<double>(1LL << 20)));
  } else if (bytes >= 1024) {
    std::snprintf(text, sizeof text, "%.0f KB", std::round(static_cast<double>(bytes) / 1024.0));
  } else {
    std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
  }
  return text;
}

std::int64_t audioBytesForBackup() { return audioBytesForBackup(bundleFolders(true)); }

std::int64_t audioBytesForBackup(const std::vector<BundleFolder>& folders) {
  std::int64_t total = 0;
  for (const auto& folder : folders) {
    if (folder.prefix == kAttachmentsPrefix) continue;
    for (const auto& file : listBundleFolderFiles(folder)) {
      std::error_code ec;
      const auto size = fs::file_size(file.file, ec);
      if (!ec) total += static_cast<std::int64_t>(size);
    }
  }
  return total;
}

namespace {

core::ZipMemberAttributes attributesOf(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0)
    throw fs::filesystem_error("cannot read", file, std::error_code(errno, std::generic_category()));
  return {static_cast<std::int64_t>(st.st_mtime), static_cast<std::uint32_t>(st.st_mode & 07777)};
}

}  // namespace

void writeBackupBundle(const std::string& appVersion, const fs::path& databaseCopyPath, const fs::path& bundlePath,
                       bool includeAudio, const BundleProgress& onProgress, const std::string& preferencesJson) {
  writeBackupBundle(appVersion, databaseCopyPath, bundlePath, bundleFolders(includeAudio), onProgress, preferencesJson);
}

void writeBackupBundle(const std::string& appVersion, const fs::path& databaseCopyPath, const fs::path& bundlePath,
                       const std::vector<BundleFolder>& folders, const BundleProgress& onProgress,
                       const std::string& preferencesJson) {
  std::error_code ec;
  fs::remove(bundlePath, ec);
  const bool includeAudio =
      std::any_of(folders.begin(), folders.end(), [](const BundleFolder& f) { return f.phase == "audio"; });
  std::vector<std::pair<const BundleFolder*, BundleFile>> files;
  for (const auto& folder : folders)
    for (auto& file : listBundleFolderFiles(folder)) files.emplace_back(&folder, std::move(file));
  const auto total = static_cast<std::int64_t>(files.size()) + 1;

  const auto written = std::chrono::system_clock::now();
  const core::ZipMemberAttributes jsonAttributes{static_cast<std::int64_t>(std::chrono::system_clock::to_time_t(written)), 0644};
  core::ZipWriter writer(bundlePath);
  writer.add(kManifestEntry, backupManifestJson(appVersion, includeAudio, written), jsonAttributes);
  writer.add(kPreferencesEntry, preferencesJson, jsonAttributes);
  writer.addFile(kDatabaseEntry, databaseCopyPath, attributesOf(databaseCopyPath));
  for (const auto& [folder, file] : files) writer.addFile(file.entryName, file.file, attributesOf(file.file));

  // libzip tells the share of members written; members 0 and 1 are the two JSON files, member 2
  // the database, and member 3 + k the k-th file.
  const double members = static_cast<double>(files.size() + 3);
  std::int64_t reported = -1;
  auto report = [&](std::int64_t done) {
    if (done <= reported || !onProgress) return;
    reported = done;
    const std::string_view phase =
        done <= 1 ? std::string_view("database") : std::string_view(files[static_cast<std::size_t>(done - 2)].first->phase);
    onProgress(done, total, phase);
  };
  report(0);
  writer.onProgress([&](double fraction) {
    const auto complete = static_cast<std::int64_t>(fraction * members + 1e-9);  // members fully written
    report(std::clamp<std::int64_t>(complete - 2, 0, total));
  });
  writer.close();
  report(total);
}

void purgeSoftDeletedSongsInCopy(const fs::path& databasePath) {
  auto db = database::Connection::open(databasePath.string());
  try {
    db.exec("BEGIN");
    db.exec("DELETE FROM setlist_songs WHERE song_id IN (SELECT id FROM songs WHERE deleted_at IS NOT NULL)");
    db.exec("DELETE FROM song_tags WHERE song_id IN (SELECT id FROM songs WHERE deleted_at IS NOT NULL)");
    db.exec("DELETE FROM songs WHERE deleted_at IS NOT NULL");
    db.exec("COMMIT");
    db.exec("VACUUM");
  } catch (...) {
    try {
      if (db.inTransaction()) db.exec("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
}

}  // namespace qzv::maintenance
