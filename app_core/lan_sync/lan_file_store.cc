// The synced-audio store and the divergence index.
#include "lan_sync/lan_file_store.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>

#include "cloud/backend/utc_now.h"
#include "core/json/tolerant_json.h"
#include "diagnostics/file_io.h"
#include "diagnostics/log.h"

namespace qzv::lan_sync {

namespace fs = std::filesystem;

namespace {

constexpr const char* kManifestName = "manifest.json";
constexpr const char* kIndexName = "index.json";

// Turns a read error into none, so that the caller can treat it like damaged content.
std::optional<std::string> readWhole(const fs::path& file) {
  try {
    return diagnostics::fileio::readAll(file);
  } catch (...) {
    return std::nullopt;
  }
}

// The JSON object of a file: none for a missing file; a file that is there but is not a JSON
// object is moved aside.
std::optional<core::Json> readJsonObjectFile(const fs::path& file) {
  // With an error code, exists does not throw; a failed check counts as a missing file.
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  const auto text = readWhole(file);
  if (!text) {
    // Moving the file away keeps its bytes: the caller goes on with empty data, and its next save
    // writes a new file under the old name.
    moveAsideUnreadable(file, "unreadable");
    return std::nullopt;
  }
  core::Json value = core::parseOutsideJson(*text);
  if (value.is_discarded() || !value.is_object()) {
    moveAsideUnreadable(file, "not a JSON object");
    return std::nullopt;
  }
  return value;
}

// None for a missing key and for a value of another type, so the readers below can refuse a record
// without catching exceptions.
std::optional<std::string> textField(const core::Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A number with a fraction, such as 12.0, is not an integer to the JSON library and gives none.
std::optional<std::int64_t> intField(const core::Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// All six fields are required. The relative path must be exactly the hash plus its own extension:
// for a hash H, "H.mp3" passes, while "../H.mp3" and "sub/H.mp3" fail because they do not begin
// with H. An entry refused here is left out of the next manifest written.
std::optional<LanSyncedEntry> entryFromJson(const core::Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto songId = textField(value, "songId"), hash = textField(value, "hash"), relative = textField(value, "relativePath"),
       source = textField(value, "sourceFilename"), syncedAt = textField(value, "syncedAt");
  auto size = intField(value, "size");
  if (!songId || !hash || !relative || !source || !syncedAt || !size) return std::nullopt;
  // A manifest that names a file outside the store is not followed.
  if (!isBlobHash(*hash) || *relative != *hash + safeExtension(*relative)) return std::nullopt;
  return LanSyncedEntry{*songId, *hash, *relative, *source, *size, *syncedAt};
}

core::Json entryToJson(const LanSyncedEntry& e) {
  return core::Json{{"songId", e.songId},     {"hash", e.hash}, {"relativePath", e.relativePath},
                    {"sourceFilename", e.sourceFilename}, {"size", e.size}, {"syncedAt", e.syncedAt}};
}

// Every field except filename is required, and a kind other than "sheet" is read as audio. The
// search set for the quarantine name is built with an explicit length of 3, since a plain C string
// would end before the NUL and that character would go unchecked.
std::optional<LanBlobDivergence> divergenceFromJson(const core::Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto songId = textField(value, "songId"), kind = textField(value, "kind"), localHash = textField(value, "localHash"),
       localPath = textField(value, "localPath"), peerHash = textField(value, "peerHash"),
       peerName = textField(value, "peerName"), quarantine = textField(value, "quarantineRelPath"),
       detectedAt = textField(value, "detectedAt");
  auto peerSize = intField(value, "peerSize");
  if (!songId || !kind || !localHash || !localPath || !peerHash || !peerName || !quarantine || !detectedAt || !peerSize) {
    return std::nullopt;
  }
  // The quarantined copy is one plain name inside the index folder.
  if (quarantine->empty() || *quarantine == "." || *quarantine == ".." ||
      quarantine->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    return std::nullopt;
  }
  return LanBlobDivergence{*songId,    blobKindFromName(*kind), *localHash,  *localPath, *peerHash,
                           *peerName,  *peerSize,               *quarantine, textField(value, "filename"), *detectedAt};
}

core::Json divergenceToJson(const LanBlobDivergence& d) {
  core::Json out{{"songId", d.songId},       {"kind", std::string(blobKindName(d.kind))},
                 {"localHash", d.localHash}, {"localPath", d.localPath},
                 {"peerHash", d.peerHash},   {"peerName", d.peerName},
                 {"peerSize", d.peerSize},   {"quarantineRelPath", d.quarantineRelPath}};
  // The key is left out when there is no name, and divergenceFromJson then reads it back as none.
  if (d.filename) out["filename"] = *d.filename;
  out["detectedAt"] = d.detectedAt;
  return out;
}

// ASCII ranges are spelled out, so the result does not depend on the locale and bytes of a
// multi-byte character are refused.
bool isSafeChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

}  // namespace

std::string_view blobKindName(BlobKind kind) { return kind == BlobKind::sheet ? "sheet" : "audio"; }
// Unknown names fall back to audio, so this never fails; text that must be checked strictly has to
// be checked before the call.
BlobKind blobKindFromName(std::string_view name) { return name == "sheet" ? BlobKind::sheet : BlobKind::audio; }

// Exactly 64 lowercase hex digits; the same hash in capitals is refused. File names are built from
// hashes that passed here, so they hold no separator or dot before the extension.
bool isBlobHash(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The result includes the dot: "a.tar.gz" gives ".gz" and "song." gives ".". A name whose only dot
// comes first, such as ".mp3", has no extension.
std::string fileExtension(std::string_view fileName) {
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(fileName.substr(dot));
}

std::string safeExtension(std::string_view fileName) {
  const std::string ext = fileExtension(fileName);
  // The size includes the dot, so one to ten characters may follow it. ".mp3" has size 4 and
  // passes; a lone "." has size 1 and gives an empty extension.
  if (ext.size() < 2 || ext.size() > 11) return {};
  for (std::size_t i = 1; i < ext.size(); ++i) {
    const char c = ext[i];
    // Letters and digits only, so an extension taken from a path, such as "./a" from "../a", is
    // dropped and cannot bring a separator into a file name.
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return {};
  }
  return ext;
}

std::string_view storageProblemName(LanSyncStorageProblem problem) {
  return problem == LanSyncStorageProblem::rootOccupied ? "rootOccupied" : "rootUnusable";
}

namespace {
std::string storageText(LanSyncStorageProblem problem, const fs::path& path, const std::optional<std::string>& cause) {
  std::string out = "LanSyncStorageException(" + std::string(storageProblemName(problem)) + ", " + path.string();
  if (cause) out += ", cause: " + *cause;
  return out + ")";
}
}  // namespace

// The base class is initialized before the members, so the message is built while path and cause
// still hold their values; only then are they moved.
LanSyncStorageException::LanSyncStorageException(LanSyncStorageProblem problem, fs::path path, std::optional<std::string> cause)
    : std::runtime_error(storageText(problem, path, cause)), problem_(problem), path_(std::move(path)), cause_(std::move(cause)) {}

// The new name is the old one plus ".unreadable-" and the UTC time to the second, in the same
// folder. A failed rename does not throw: it is logged with an empty "movedTo" and returned as
// none.
std::optional<fs::path> moveAsideUnreadable(const fs::path& file, std::string_view why) {
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  fs::path aside = file;
  aside += std::string(".unreadable-") + stamp;
  std::error_code ec;
  fs::rename(file, aside, ec);
  diagnostics::logWarning("lan_sync", "unreadable file moved aside", nullptr,
                          {{"file", file.filename().string()}, {"why", std::string(why)},
                           {"movedTo", ec ? diagnostics::LogValue() : diagnostics::LogValue(aside.filename().string())}});
  if (ec) return std::nullopt;
  return aside;
}

// The store.

std::shared_ptr<LanSyncedFileStore> LanSyncedFileStore::open(const fs::path& libraryFolder) {
  // Files written before the process's first store opened (set on the first call, before any
  // download of this process began).
  static const fs::file_time_type processStart = fs::file_time_type::clock::now();
  auto store = std::make_shared<LanSyncedFileStore>(libraryFolder / kSyncedAudioFolder);
  // The folder must exist before the sweep lists it; if it cannot be made, the exception leaves
  // open and no store is returned.
  store->ensureRoot();
  store->sweepLeftovers(processStart);
  return store;
}

LanLeftoverSweep LanSyncedFileStore::sweepLeftovers(fs::file_time_type before) {
  // Held for the whole sweep, so no manifest write of this store runs in between.
  std::lock_guard lock(mutex_);
  LanLeftoverSweep swept;
  std::error_code ec;
  for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".part") && !name.ends_with(".tmp")) continue;
    std::error_code fileEc;
    // Files written at or after the given time are kept, as they may belong to a running download.
    // A file whose type or time cannot be read is kept too.
    if (!it->is_regular_file(fileEc) || it->last_write_time(fileEc) >= before || fileEc) continue;
    // The size is read before the removal, since afterwards there is nothing left to measure. If
    // it could not be read, the size is not relied on.
    const auto size = static_cast<std::int64_t>(it->file_size(fileEc));
    if (fs::remove(it->path(), fileEc)) {
      ++swept.files;
      swept.bytes += fileEc ? 0 : size;
    }
  }
  if (swept.files > 0) diagnostics::logBasic("lan_sync", "partial files removed", {{"files", swept.files}, {"bytes", swept.bytes}});
  return swept;
}

LanSyncedFileStore::LanSyncedFileStore(fs::path root) : root_(std::move(root)) {}

void LanSyncedFileStore::ensureRoot() const {
  std::error_code ec;
  const auto status = fs::status(root_, ec);
  // status follows links, so a link to a folder is accepted as the root.
  if (fs::is_directory(status)) return;
  if (fs::exists(status)) throw LanSyncStorageException(LanSyncStorageProblem::rootOccupied, root_);
  fs::create_directories(root_, ec);
  // Checked again after creation, so the method returns normally only with a folder in place.
  if (ec || !fs::is_directory(root_)) {
    throw LanSyncStorageException(LanSyncStorageProblem::rootUnusable, root_, ec ? ec.message() : "not a folder");
  }
}

// The caller must hold mutex_. The manifest is read on the first use and kept in memory; a missing
// or damaged file gives an empty map. When two elements name the same song, the later one wins.
std::map<std::string, LanSyncedEntry>& LanSyncedFileStore::cached() {
  if (!cache_) {
    cache_.emplace();
    if (const auto object = readJsonObjectFile(root_ / kManifestName)) {
      const auto it = object->find("entries");
      if (it != object->end() && it->is_array()) {
        for (const auto& element : *it) {
          if (auto entry = entryFromJson(element)) (*cache_)[entry->songId] = std::move(*entry);
        }
      }
    }
  }
  return *cache_;
}

// The caller must hold mutex_. Entries go out in the map's order, by song id.
void LanSyncedFileStore::write(const std::map<std::string, LanSyncedEntry>& entries) {
  ensureRoot();
  core::Json list = core::Json::array();
  for (const auto& [id, entry] : entries) list.push_back(entryToJson(entry));
  diagnostics::fileio::replaceAtomically(root_ / kManifestName, core::Json{{"version", 1}, {"entries", list}}.dump());
  // Memory follows the file: if the write above throws, the cache and the staged flag stay as they
  // were. saveStagedEntries passes the cache itself, and then there is nothing to copy.
  if (!cache_ || &*cache_ != &entries) cache_ = entries;
  // The whole map was written, staged entries included when it came from the cache, so nothing is
  // left waiting.
  staged_ = false;
}

// Returns a copy, which the caller can read without the lock and which later changes do not reach.
std::map<std::string, LanSyncedEntry> LanSyncedFileStore::loadManifest() {
  std::lock_guard lock(mutex_);
  return cached();
}

// Replaces the whole manifest: songs not in the given map lose their entries, but their files are
// not deleted here.
void LanSyncedFileStore::saveManifest(std::map<std::string, LanSyncedEntry> entries) {
  std::lock_guard lock(mutex_);
  write(entries);
}

void LanSyncedFileStore::putEntry(LanSyncedEntry entry) {
  std::lock_guard lock(mutex_);
  // Works on a copy, so a failed write leaves the cached entries unchanged. The copy includes
  // staged entries, which are therefore saved as well.
  auto entries = cached();
  entries[entry.songId] = std::move(entry);
  write(entries);
}

std::optional<LanSyncedEntry> LanSyncedFileStore::entryOf(const std::string& songId) {
  std::lock_guard lock(mutex_);
  const auto& entries = cached();
  const auto it = entries.find(songId);
  return it == entries.end() ? std::nullopt : std::optional<LanSyncedEntry>(it->second);
}

// Changes memory only, so many entries can be added and then written once by saveStagedEntries.
// Until a write, entryOf already returns the entry but the file on disk lacks it.
void LanSyncedFileStore::stageEntry(LanSyncedEntry entry) {
  std::lock_guard lock(mutex_);
  cached()[entry.songId] = std::move(entry);
  staged_ = true;
}

// True when a write took place, false when nothing was staged. If the write throws, staged_ stays
// set and a later call tries again.
bool LanSyncedFileStore::saveStagedEntries() {
  std::lock_guard lock(mutex_);
  if (!staged_) return false;
  write(cached());
  return true;
}

void LanSyncedFileStore::reload() {
  std::lock_guard lock(mutex_);
  // Entries that were staged but not written are lost here, because the map is rebuilt from the
  // file.
  cache_.reset();
  cached();
}

std::optional<fs::path> LanSyncedFileStore::localPathOf(const std::string& songId) {
  std::lock_guard lock(mutex_);
  const auto& entries = cached();
  const auto it = entries.find(songId);
  if (it == entries.end()) return std::nullopt;
  const fs::path file = root_ / it->second.relativePath;
  std::error_code ec;
  // The manifest can name a file that is no longer there, so an entry alone is not enough for a
  // path.
  if (!fs::exists(file, ec)) return std::nullopt;
  return file;
}

fs::path LanSyncedFileStore::pathFor(std::string_view hash, std::string_view fileName) const {
  // Checked first because the hash becomes part of a path. The message quotes at most 80
  // characters of a bad value.
  if (!isBlobHash(hash)) throw std::invalid_argument("not a SHA-256 hash: " + std::string(hash.substr(0, 80)));
  // The name depends on content and extension, not on the song, so two songs with the same audio
  // and extension share one file.
  return root_ / (std::string(hash) + safeExtension(fileName));
}

void LanSyncedFileStore::remove(const std::string& songId) {
  std::lock_guard lock(mutex_);
  auto entries = cached();
  const auto it = entries.find(songId);
  if (it != entries.end()) {
    // Copied, since erase invalidates the iterator and the hash and path are needed after it.
    const LanSyncedEntry gone = it->second;
    entries.erase(it);
    bool shared = false;
    // The entry itself is already erased, so a match here is another song with the same content,
    // and the file must stay for it.
    for (const auto& [id, e] : entries) shared = shared || e.hash == gone.hash;
    if (!shared) {
      std::error_code ec;
      fs::remove(root_ / gone.relativePath, ec);
    }
  }
  // Runs even when the song had no entry, so staged entries are written by this call too.
  write(entries);
}

// Takes no lock, which lets clear call it while holding mutex_. It counts regular files directly
// in the folder, without the manifest but with partial downloads; a file whose size cannot be read
// adds nothing.
std::int64_t LanSyncedFileStore::totalBytes() const {
  std::error_code ec;
  if (!fs::exists(root_, ec)) return 0;
  std::int64_t total = 0;
  for (const auto& item : fs::directory_iterator(root_)) {
    std::error_code fileEc;
    if (!item.is_regular_file(fileEc) || item.path().string().ends_with(kManifestName)) continue;
    const auto size = item.file_size(fileEc);
    if (!fileEc) total += static_cast<std::int64_t>(size);
  }
  return total;
}

std::int64_t LanSyncedFileStore::clear() {
  std::lock_guard lock(mutex_);
  // Measured before the deletion, because this is the number returned to the caller.
  const std::int64_t bytes = totalBytes();
  std::error_code ec;
  if (fs::is_directory(root_, ec)) {
    for (const auto& item : fs::directory_iterator(root_, ec)) {
      std::error_code fileEc;
      if (item.is_regular_file(fileEc)) fs::remove(item.path(), fileEc);
    }
  }
  // The loop also deletes the manifest, so an empty one is written; this empties the cache and
  // drops staged entries as well.
  write({});
  return bytes;
}

// The index.

std::string attachmentSlotKey(std::string_view songId, BlobKind kind) {
  // For song "s1" and audio the key is "s1|audio". There is one slot for each song and kind, so a
  // song can have an audio and a sheet divergence at the same time, but not two of one kind.
  return std::string(songId) + "|" + std::string(blobKindName(kind));
}

std::string attachmentSlotKey(const LanBlobDivergence& divergence) { return attachmentSlotKey(divergence.songId, divergence.kind); }

std::shared_ptr<LanFileIndex> LanFileIndex::open(const fs::path& libraryFolder) {
  auto index = std::make_shared<LanFileIndex>(libraryFolder / kBlobDivergencesFolder);
  // Only the folder is made here; the index file is read by the first method that needs it.
  fs::create_directories(index->folder_);
  return index;
}

LanFileIndex::LanFileIndex(fs::path folder) : folder_(std::move(folder)) {}

// Characters outside the plain set become "_", and a run of them becomes just one: the key "a
// b|audio" gives "a_b_audio". The peer hash and a checked extension follow, as in
// "a_b_audio-<hash>.mp3". The same key, hash and extension always give the same name.
std::string LanFileIndex::quarantineName(std::string_view key, std::string_view peerHash, std::string_view fileName) {
  if (!isBlobHash(peerHash)) throw std::invalid_argument("not a SHA-256 hash");
  std::string out;
  bool inRun = false;
  for (char c : key) {
    if (isSafeChar(c)) {
      out += c;
      inRun = false;
    } else if (!inRun) {
      out += '_';
      inRun = true;
    }
  }
  // A name of dots alone would be "." or "..": never a plain file name.
  if (out.find_first_not_of('.') == std::string::npos) out = "_" + out;
  return out + "-" + std::string(peerHash) + safeExtension(fileName);
}

// The caller must hold mutex_. The flag is set before reading, so the file is read at most once
// for each object and later changes made to it on disk are not seen.
void LanFileIndex::loadLocked() {
  if (loaded_) return;
  loaded_ = true;
  const auto object = readJsonObjectFile(folder_ / kIndexName);
  if (!object) return;
  if (const auto it = object->find("entries"); it != object->end() && it->is_array()) {
    for (const auto& element : *it) {
      if (auto d = divergenceFromJson(element)) entries_[attachmentSlotKey(*d)] = std::move(*d);
    }
  }
  if (const auto it = object->find("declined"); it != object->end() && it->is_object()) {
    for (const auto& [key, value] : it->items()) {
      if (!value.is_array()) continue;
      // A list without text values leaves an empty set here, which saveLocked does not write back.
      auto& set = declined_[key];
      for (const auto& hash : value) {
        if (hash.is_string()) set.insert(hash.get<std::string>());
      }
    }
  }
  if (const auto it = object->find("unwritable"); it != object->end() && it->is_array()) {
    for (const auto& element : *it) {
      if (!element.is_object()) continue;
      const auto text = [&](const char* name) {
        const auto field = element.find(name);
        return field != element.end() && field->is_string() ? field->get<std::string>() : std::string();
      };
      LanUnwritableFile file{text("songId"), blobKindFromName(text("kind")), text("hash"), text("filename"), text("reason")};
      // Missing text fields come back empty. File name and reason may be empty, but without a song
      // or a valid hash the record could not be matched and is skipped.
      if (file.songId.empty() || !isBlobHash(file.peerHash)) continue;
      unwritable_[attachmentSlotKey(file.songId, file.kind)] = std::move(file);
    }
  }
}

// The caller must hold mutex_ and have called loadLocked: the whole file is replaced from memory,
// so saving before loading would wipe the stored entries.
void LanFileIndex::saveLocked() {
  core::Json entries = core::Json::array();
  for (const auto& [key, d] : entries_) entries.push_back(divergenceToJson(d));
  core::Json declined = core::Json::object();
  for (const auto& [key, set] : declined_) {
    if (!set.empty()) declined[key] = core::Json(std::vector<std::string>(set.begin(), set.end()));
  }
  core::Json unwritable = core::Json::array();
  for (const auto& [key, f] : unwritable_) {
    unwritable.push_back({{"songId", f.songId}, {"kind", std::string(blobKindName(f.kind))}, {"hash", f.peerHash},
                          {"filename", f.filename}, {"reason", f.reason}});
  }
  fs::create_directories(folder_);
  diagnostics::fileio::replaceAtomically(
      folder_ / kIndexName,
      core::Json{{"version", 1}, {"entries", entries}, {"declined", declined}, {"unwritable", unwritable}}.dump());
}

void LanFileIndex::load() {
  std::lock_guard lock(mutex_);
  loadLocked();
}

void LanFileIndex::save() {
  std::lock_guard lock(mutex_);
  loadLocked();
  saveLocked();
}

// A decision covers one hash: if the peer later has other content for the same slot, its hash is
// not in the set and the answer is false.
bool LanFileIndex::isDeclined(const std::string& songId, BlobKind kind, const std::string& peerHash) {
  std::lock_guard lock(mutex_);
  loadLocked();
  const auto it = declined_.find(attachmentSlotKey(songId, kind));
  return it != declined_.end() && it->second.count(peerHash) > 0;
}

void LanFileIndex::markUnwritable(const LanUnwritableFile& file) {
  std::lock_guard lock(mutex_);
  loadLocked();
  // One record for each slot: a newer one replaces the older, whatever its hash.
  unwritable_[attachmentSlotKey(file.songId, file.kind)] = file;
  saveLocked();
}

std::optional<LanUnwritableFile> LanFileIndex::unwritable(const std::string& songId, BlobKind kind, const std::string& peerHash) {
  std::lock_guard lock(mutex_);
  loadLocked();
  const auto it = unwritable_.find(attachmentSlotKey(songId, kind));
  // The record counts only for the hash it was made for; another version from the peer gives none.
  if (it == unwritable_.end() || it->second.peerHash != peerHash) return std::nullopt;
  return it->second;
}

LanBlobDivergence LanFileIndex::recordLocked(const LanBlobDivergence& found,
                                             const std::function<void(const fs::path&)>& place) {
  loadLocked();
  const std::string key = attachmentSlotKey(found);
  // Throws for a malformed peer hash before a file or an entry is changed. Without a file name the
  // copy gets no extension.
  const std::string name = quarantineName(key, found.peerHash, found.filename.value_or(""));
  // A slot keeps one quarantined copy, so one under another name is removed. With an equal name,
  // place writes over it.
  if (const auto it = entries_.find(key); it != entries_.end() && it->second.quarantineRelPath != name) {
    std::error_code ec;
    fs::remove(folder_ / it->second.quarantineRelPath, ec);
  }
  fs::create_directories(folder_);
  // The copy is put in place before the entry is stored, so if place throws, the new divergence is
  // not recorded.
  place(folder_ / name);
  LanBlobDivergence d = found;
  d.quarantineRelPath = name;
  d.detectedAt = cloud::utcNowText();
  entries_[key] = d;
  saveLocked();
  // The returned record carries the name and time set here; those two fields of the argument are
  // ignored.
  return d;
}

LanBlobDivergence LanFileIndex::recordDivergence(const LanBlobDivergence& found, const fs::path& received) {
  std::lock_guard lock(mutex_);
  // The received file is moved, not copied, so it is gone from its old place afterwards. A rename
  // cannot cross file systems, so both places must be on the same one.
  return recordLocked(found, [&](const fs::path& target) { fs::rename(received, target); });
}

LanBlobDivergence LanFileIndex::recordDivergence(const LanBlobDivergence& found, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  // For content held in memory: the same steps, with the bytes written to the target instead of a
  // file being moved.
  return recordLocked(found, [&](const fs::path& target) { diagnostics::fileio::replaceAtomically(target, bytes); });
}

void LanFileIndex::deleteQuarantined(const std::string& relativePath) {
  // The name must stay one plain entry of the folder: an empty name or "." would point at the
  // folder itself and ".." at its parent.
  if (relativePath.empty() || relativePath.find_first_of("/\\") != std::string::npos || relativePath == "." ||
      relativePath == "..") {
    return;
  }
  std::error_code ec;
  // A failed removal is ignored, so a missing copy does not keep a divergence from being resolved.
  fs::remove(folder_ / relativePath, ec);
}

void LanFileIndex::resolveDivergence(const std::string& key, bool declined) {
  std::lock_guard lock(mutex_);
  loadLocked();
  if (const auto it = entries_.find(key); it != entries_.end()) {
    deleteQuarantined(it->second.quarantineRelPath);
    // The hash is taken from the entry before erase destroys it. Declined hashes pile up for the
    // slot; accepting a version does not remove earlier ones.
    if (declined) declined_[key].insert(it->second.peerHash);
    entries_.erase(it);
  }
  // Also runs for an unknown key, which changes no entry, so resolving twice does no harm.
  saveLocked();
}

std::vector<LanBlobDivergence> LanFileIndex::divergences() {
  std::lock_guard lock(mutex_);
  loadLocked();
  std::vector<LanBlobDivergence> out;
  for (const auto& [key, d] : entries_) out.push_back(d);
  // Times are compared as text. The sort is stable, so entries with equal times keep the map's
  // order by slot key.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.detectedAt < b.detectedAt; });
  return out;
}

std::optional<LanBlobDivergence> LanFileIndex::divergence(const std::string& key) {
  std::lock_guard lock(mutex_);
  loadLocked();
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

// Joins the names without looking at the disk. The record should come from this index, because
// recordLocked is what fills in quarantineRelPath.
fs::path LanFileIndex::quarantinedPath(const LanBlobDivergence& divergence) const { return folder_ / divergence.quarantineRelPath; }

}  // namespace qzv::lan_sync
