// Recognising and checking a backup bundle.
#include "maintenance/bundle_reader.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/utf16.h"
#include "maintenance/backup_bundle.h"

namespace qzv::maintenance {

namespace fs = std::filesystem;

// Opens a backup archive, checks its directory and works out whether there is room to unpack it.
// openBackupBundle yields the reader, inspectBackupBundle turns its entries into a BundleContents,
// and checkFreeSpace takes its byte totals from that. The indexes kept in BundleContents point
// into the entry list of the archive that was inspected, so they mean nothing for another reader.
// These steps report a refusal by throwing BundleRejected, while looksLikeZip and
// readBackupManifest answer false instead.
core::ZipLimits BundleLimits::zipLimits() const { return {maxEntries, maxEntryBytes, maxTotalBytes, maxRatio}; }

std::optional<std::string> normaliseBundleEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The piece after a closing slash is visited too, but it is empty and dropped. "a/./b//../c"
  // collects a and b, loses b at ".." and ends as "a/c"; "a/../../b" is refused at the second
  // "..", when no part is left to remove.
  while (start <= name.size()) {
    const auto end = std::min(name.find('/', start), name.size());
    const auto part = name.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

std::uint64_t BundleContents::folderBytes(std::string_view prefix) const {
  std::uint64_t total = 0;
  for (const auto& f : folders)
    if (f.prefix == prefix)
      for (const auto& e : f.entries) total += e.size;
  return total;
}

std::size_t BundleContents::fileCount() const {
  std::size_t n = 0;
  for (const auto& f : folders) n += f.entries.size();
  return n;
}

namespace {

// The manifest object, or none when the archive has no readable "qzvk" manifest.
std::optional<nlohmann::json> readManifest(const core::ZipReader& archive) {
  const auto index = archive.find(kManifestEntry);
  if (!index) return std::nullopt;
  // The declared size is checked before the read, so an oversized manifest is not inflated at all.
  // Exactly 1,048,576 bytes still pass.
  if (archive.entries()[*index].size > (1 << 20)) return std::nullopt;
  const std::string text = archive.read(*index);
  if (!core::isValidUtf8(text)) return std::nullopt;
  // With exceptions turned off, malformed JSON comes back as a discarded value, which the
  // is_object test turns into none.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  const auto format = parsed.find("format");
  if (format == parsed.end() || !format->is_string() || format->get<std::string>() != kBundleFormat) return std::nullopt;
  return parsed;
}

}  // namespace

bool manifestHasAudio(const core::ZipReader& archive) {
  std::optional<nlohmann::json> manifest;
  try {
    // Archive faults met while reading the manifest become BundleRejected, so callers have one
    // error type to handle.
    manifest = readManifest(archive);
  } catch (const core::ZipFormatError& e) {
    throw BundleRejected(kManifestEntry, e.detail());
  }
  if (!manifest) throw BundleRejected(kManifestEntry, "not a backup manifest");
  const auto audio = manifest->find("has_audio");
  // A missing or non-boolean "has_audio" counts as no audio rather than as a fault.
  return audio != manifest->end() && audio->is_boolean() && audio->get<bool>();
}

std::unique_ptr<core::ZipReader> openBackupBundle(const fs::path& file, const BundleLimits& limits) {
  try {
    return std::make_unique<core::ZipReader>(core::ZipReader::FromFile{}, file, limits.zipLimits());
  } catch (const core::ZipFormatError& e) {
    // Name the entry where the directory shows why: a name stored twice.
    std::set<std::string> seen;
    // The file's names are read again just to explain a failure that has already happened. Without
    // a repeated name the archive's own message is passed on with no entry.
    for (const auto& name : core::ZipReader::storedNames(file))
      if (!seen.insert(name).second) throw BundleRejected(name, "duplicate entry");
    throw BundleRejected("", e.what());
  }
}

bool looksLikeZip(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) <= 3 || ec) return false;
  std::ifstream in(file, std::ios::binary);
  char magic[4] = {};
  return in.read(magic, 4) && magic[0] == 'P' && magic[1] == 'K' && magic[2] == 3 && magic[3] == 4;
}

BundleContents inspectBackupBundle(const core::ZipReader& archive, const BundleLimits& limits) {
  BundleContents out;
  out.hasAudio = manifestHasAudio(archive);
  std::vector<std::string_view> prefixes{kAttachmentsPrefix};
  if (out.hasAudio) {
    prefixes.push_back(kAudioImportsPrefix);
    prefixes.push_back(kSyncedAudioPrefix);
  }
  // Without audio the two audio folders are not listed, so folderBytes answers 0 for them and
  // checkFreeSpace needs no flag of its own.
  for (auto p : prefixes) out.folders.push_back({std::string(p), {}});
  // Both audio prefixes stay in this set even when the manifest declares no audio, so their
  // entries still go through the folder check below.
  const std::set<std::string_view> allPrefixes{kAttachmentsPrefix, kAudioImportsPrefix, kSyncedAudioPrefix};

  std::optional<std::size_t> database;
  std::set<std::string> seen;
  const auto& entries = archive.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    const std::string& raw = e.name;
    const auto name = normaliseBundleEntryName(raw);
    if (!name || e.nameHasNul) throw BundleRejected(raw, "unsafe entry name");
    if (e.isSpecialFile()) throw BundleRejected(raw, "link or device entry");
    // The top folder is taken from the raw name, to be compared with where the normalised name
    // ends up. "x/../manifest.json" has the top "x/" but resolves to the root manifest, and is
    // refused for posing as it.
    const auto slash = raw.find('/');
    const std::string top = slash == std::string::npos ? std::string() : raw.substr(0, slash + 1);
    // A folder's entry must stay inside its folder once normalised.
    if (allPrefixes.count(top) && name->compare(0, top.size(), top) != 0)
      throw BundleRejected(raw, "entry leaves its folder");
    if (!allPrefixes.count(top) && !top.empty() && name->find('/') == std::string::npos &&
        (*name == kDatabaseEntry || *name == kPreferencesEntry || *name == kManifestEntry))
      throw BundleRejected(raw, "entry leaves its folder");
    // Normalised names are compared, so "d/a" and "d/./a" count as one entry stored twice. The
    // added slash keeps a directory "a" apart from a file "a".
    if (!seen.insert(*name + (e.isDirectory() ? "/" : "")).second) throw BundleRejected(raw, "duplicate entry");
    if (e.isDirectory()) continue;
    if (static_cast<std::int64_t>(e.size) > limits.maxEntryBytes) throw BundleRejected(raw, "entry too large");

    if (slash == std::string::npos) {
      if (*name != raw) throw BundleRejected(raw, "unsafe entry name");
      if (raw == kDatabaseEntry) database = i, out.databaseBytes = e.size;
      if (raw == kPreferencesEntry) out.preferences = i;
      continue;  // the manifest, or a file this version does not read
    }
    if (!allPrefixes.count(top)) continue;  // a folder this version does not read
    // Entries of an audio folder match nothing here when the bundle declares no audio: they are
    // checked but not listed.
    for (auto& folder : out.folders)
      if (folder.prefix == top) folder.entries.push_back({i, *name, e.size});
  }
  if (!database) throw BundleRejected(kDatabaseEntry, "Bundle missing tamberlo.db");
  out.database = *database;
  return out;
}

bool readBackupManifest(const fs::path& file) {
  try {
    if (!looksLikeZip(file)) return false;
    core::ZipReader archive(core::ZipReader::FromFile{}, file, BundleLimits{}.zipLimits());
    return readManifest(archive).has_value();
  } catch (...) {
    return false;
  }
}

namespace {

std::optional<std::uint64_t> statvfsFree(const fs::path& folder) {
  // The target folder may not exist yet, so the question goes to its nearest existing ancestor. A
  // relative path with no existing part runs out and gives none.
  fs::path probe = folder;
  std::error_code ec;
  while (!probe.empty() && !fs::exists(probe, ec)) probe = probe.parent_path();
  struct statvfs st {};
  if (probe.empty() || ::statvfs(probe.c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts the blocks open to unprivileged processes, in units of f_frsize. The cast
  // comes first so that the product is computed in 64 bits.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::optional<dev_t> deviceOf(const fs::path& folder) {
  fs::path probe = folder;
  std::error_code ec;
  while (!probe.empty() && !fs::exists(probe, ec)) probe = probe.parent_path();
  struct stat st {};
  if (probe.empty() || ::stat(probe.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

}  // namespace

void checkFreeSpace(const BundleContents& contents, const fs::path& libraryFolder, const fs::path& applicationDataFolder,
                    const BundleLimits& limits) {
  // The database and the synced audio go to the library folder; the rest to the application data.
  std::uint64_t library = contents.databaseBytes + contents.folderBytes(kSyncedAudioPrefix) + (1 << 20);
  std::uint64_t data = contents.folderBytes(kAttachmentsPrefix) + contents.folderBytes(kAudioImportsPrefix);
  const auto free = limits.freeSpace ? limits.freeSpace : statvfsFree;
  const auto libraryDevice = deviceOf(libraryFolder), dataDevice = deviceOf(applicationDataFolder);
  // Folders on one device share its free space, so their needs are added up and checked once. With
  // needs of 30 and 50 MiB, a 16 MiB margin and 70 MiB free, separate checks would pass (46 and
  // 66), but the joint need of 96 is refused. If either device is unknown, the folders are checked
  // separately.
  if (libraryDevice && dataDevice && *libraryDevice == *dataDevice) {
    library += data;
    data = 0;
  }
  auto check = [&](const fs::path& folder, std::uint64_t needed) {
    if (needed == 0) return;
    // An unknown amount of free space does not refuse the bundle.
    const auto available = free(folder);
    if (available && *available < needed + limits.keepFreeBytes)
      throw BundleRejected("", "not enough free space to unpack (" + std::to_string(needed) + " bytes needed, " +
                                   std::to_string(*available) + " free)");
  };
  check(libraryFolder, library);
  check(applicationDataFolder, data);
}

}  // namespace qzv::maintenance
