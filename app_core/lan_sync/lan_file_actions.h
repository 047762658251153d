// What Wi-Fi sync does with its two stores for the screens and the server: the divergences to
// review, taking the peer's copy or keeping the local one, the store's usage, and the files this
// device offers to its peers.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "chordpro/records/media_link.h"
#include "cloud/sheets/sheet_attachment.h"
#include "core/task.h"
#include "database/rows.h"
#include "lan_sync/lan_file_store.h"

namespace qzv::lan_sync {

// Whether a sheet pointer's relative path may be written with bytes from a peer: segments split
// at "/" only, none empty (so not absolute), ".", ".." or holding a backslash or NUL, inside the
// attachments folder.
bool isWritableSheetPath(std::string_view relativePath);

// The divergences, oldest detection first.
std::vector<LanBlobDivergence> listLanBlobDivergences(LanFileIndex& index);

// The sheet pointer of a song in the library's list: none while the list is not loaded, for a song
// not in it, and for an attachment text that is not a pointer.
std::optional<cloud::SheetPointer> sheetPointerForSong(const std::vector<database::Song>* songs, const std::string& songId);
using SheetPointerLookup = std::function<std::optional<cloud::SheetPointer>(const std::string& songId)>;

// The peer's copy replaces the local file (a sheet: over the pointer's file in the application-data
// folder `appData`; audio: into the store, with the song's entry) and the divergence is resolved.
// A quarantined copy that cannot be read fails before anything changes.
void acceptPeerBlobVersion(LanFileIndex& index, LanSyncedFileStore& store, const LanBlobDivergence& divergence,
                           const SheetPointerLookup& sheetPointerOf, const std::filesystem::path& appData);
// The divergence is resolved and its peer hash declined.
void declinePeerBlobVersion(LanFileIndex& index, const LanBlobDivergence& divergence);

struct LanSyncedStoreUsage {
  std::int64_t bytes = 0;
  std::int64_t entryCount = 0;
  bool operator==(const LanSyncedStoreUsage&) const = default;
};
LanSyncedStoreUsage lanSyncedStoreUsage(LanSyncedFileStore& store);

// The size and modification time (nanoseconds since the epoch) of a regular file, links followed,
// read in one call; none for anything else and for nothing there.
struct LanFileStamp {
  std::int64_t size = 0;
  std::int64_t modified = 0;
  bool operator==(const LanFileStamp&) const = default;
};
std::optional<LanFileStamp> regularFileStamp(const std::filesystem::path& path);

struct LanOfferedFile {
  std::string songId;
  BlobKind kind = BlobKind::audio;
  std::filesystem::path path;
  std::optional<std::int64_t> durationMs;
  std::optional<std::string> mimeType;
  // The file's size and time as the offer's walk found them (none: not looked at).
  std::optional<LanFileStamp> stamp;
};

// The files this device offers, for each song in list order: its linked audio (the synced copy
// when the linked file is missing) and its sheet. Only regular files are offered: a link to a
// folder, a device or a pipe is skipped.
std::vector<LanOfferedFile> offeredFiles(const std::vector<database::Song>& songs, LanSyncedFileStore* store,
                                         const std::filesystem::path& appData);

// The same offers, each song's link and sheet pointer read again only when its texts changed:
// the server looks at every song of the library for every manifest a peer asks for. The files are
// looked at each time, once each, and every offer carries what was found (its stamp).
class LanOfferedFiles {
 public:
  std::vector<LanOfferedFile> of(const std::vector<database::Song>& songs, LanSyncedFileStore* store,
                                 const std::filesystem::path& appData);
  // The same list, the files looked at on a worker, a few at once: the songs are read here, on the
  // caller's thread (not at all while the list is the one read last), and nothing of this object
  // is used once the files are being looked at.
  core::Task<std::vector<LanOfferedFile>> list(std::shared_ptr<const std::vector<database::Song>> songs,
                                               std::shared_ptr<LanSyncedFileStore> store, std::filesystem::path appData);

  // One song's files to look at: its linked audio (the store's copy when that is missing) and its
  // sheet.
  struct Candidate {
    LanOfferedFile offer;  // without its stamp
    std::shared_ptr<const cloud::SheetPointer> pointer;  // a sheet's
  };

 private:
  std::vector<Candidate> candidates(const std::vector<database::Song>& songs, const std::filesystem::path& appData);
  // A song's texts as last read, and the files they name.
  struct Facts {
    std::optional<std::string> settings;
    std::string kind;
    std::optional<std::string> attachment;
    std::optional<Candidate> audio;
    std::optional<Candidate> sheet;
    std::uint64_t round = 0;
  };
  const Facts& factsOf(const database::Song& song, const std::filesystem::path& appData);
  std::unordered_map<std::string, Facts> facts_;
  std::filesystem::path appData_;
  std::weak_ptr<const std::vector<database::Song>> listedSongs_;
  std::shared_ptr<const std::vector<Candidate>> listed_;
  std::uint64_t round_ = 0;
};

}  // namespace qzv::lan_sync
