// Accepting and declining divergences, the store's usage and the offered files.
#include "lan_sync/lan_file_actions.h"

#include <sys/stat.h>

#include <algorithm>

#include "chordpro/records/playback_settings.h"
#include "cloud/backend/utc_now.h"
#include "cloud/sheets/attachment_store.h"
#include "cloud/sheets/sheet_attachment.h"
#include "core/parallel_for.h"
#include "core/worker.h"
#include "diagnostics/file_io.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::lan_sync {

namespace fs = std::filesystem;

namespace {

// Keeps the first line of the error text for the log. With no line break, find gives npos and
// substr takes the whole text.
diagnostics::LogData skipData(const std::exception_ptr& error) {
  const std::string text = diagnostics::logErrorText(error);
  return {{"kind", diagnostics::classifyErrorKind(error)}, {"err", text.substr(0, text.find('\n'))}};
}

}  // namespace

// With F standing for the attachments folder, "F/a.pdf" passes. "F" has too few segments,
// "/F/a.pdf" starts with an empty one, "F/" ends with an empty one, and "F/../a.pdf" steps upward.
bool isWritableSheetPath(std::string_view relativePath) {
  if (relativePath.find('\\') != std::string_view::npos || relativePath.find('\0') != std::string_view::npos) return false;
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = relativePath.find('/', start);
    const std::string_view segment = relativePath.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    segments.push_back(segment);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments.size() >= 2 && segments.front() == cloud::kSongAttachmentsFolder;
}

std::optional<cloud::SheetPointer> sheetPointerForSong(const std::vector<database::Song>* songs, const std::string& songId) {
  if (!songs) return std::nullopt;
  for (const auto& song : *songs) {
    if (song.id == songId) return cloud::SheetAttachment::parsePointer(song.attachmentJson);
  }
  return std::nullopt;
}

std::vector<LanBlobDivergence> listLanBlobDivergences(LanFileIndex& index) { return index.divergences(); }

void acceptPeerBlobVersion(LanFileIndex& index, LanSyncedFileStore& store, const LanBlobDivergence& d,
                           const SheetPointerLookup& sheetPointerOf, const fs::path& appData) {
  // The bytes are held in memory because resolveDivergence deletes the quarantined file at the
  // end.
  const std::string bytes = diagnostics::fileio::readAll(index.quarantinedPath(d));
  if (d.kind == BlobKind::sheet) {
    // Calling an empty std::function throws, so a missing lookup counts as no pointer.
    const auto pointer = sheetPointerOf ? sheetPointerOf(d.songId) : std::nullopt;
    if (pointer) {
      // A throw here skips resolveDivergence, so the divergence stays listed and its quarantined
      // copy is kept.
      if (!isWritableSheetPath(pointer->localRelativePath)) {
        throw std::invalid_argument("the sheet reference names a file outside the attachments folder");
      }
      cloud::writeFileAtomically(appData, *pointer, bytes);
    }
  } else {
    // Without a file name the hash serves as the name; it has no dot, so the stored file gets no
    // extension. pathFor throws for a malformed hash before the folder or a file is touched.
    const std::string name = d.filename.value_or(d.peerHash);
    const fs::path target = store.pathFor(d.peerHash, name);
    store.ensureRoot();
    diagnostics::fileio::replaceAtomically(target, bytes);
    // Written after the file, so a failed write leaves no manifest entry for it. An earlier entry
    // of the same song is replaced.
    store.putEntry({d.songId, d.peerHash, target.filename().string(), name, d.peerSize, cloud::utcNowText()});
  }
  index.resolveDivergence(attachmentSlotKey(d), false);
}

// Only the slot key is passed on: the hash that gets declined is the one in the index's stored
// entry, not the one in d.
void declinePeerBlobVersion(LanFileIndex& index, const LanBlobDivergence& d) { index.resolveDivergence(attachmentSlotKey(d), true); }

LanSyncedStoreUsage lanSyncedStoreUsage(LanSyncedFileStore& store) {
  const auto entries = store.loadManifest();
  // Bytes count files while the second number counts songs: two songs sharing one file of 5000
  // bytes give 5000 and 2.
  return {store.totalBytes(), static_cast<std::int64_t>(entries.size())};
}

std::vector<LanOfferedFile> offeredFiles(const std::vector<database::Song>& songs, LanSyncedFileStore* store,
                                         const fs::path& appData) {
  // The temporary object starts without facts, so each call here parses the songs' texts afresh.
  return LanOfferedFiles().of(songs, store, appData);
}

const LanOfferedFiles::Facts& LanOfferedFiles::factsOf(const database::Song& song, const fs::path& appData) {
  // try_emplace leaves an existing entry alone, and a reference into an unordered_map stays valid
  // when later songs are inserted.
  auto [it, added] = facts_.try_emplace(song.id);
  Facts& facts = it->second;
  if (added || facts.settings != song.playbackSettings || facts.kind != song.songContentKind || facts.attachment != song.attachmentJson) {
    // Everything is reset before parsing, so a text that no longer parses cannot leave the old
    // file behind. As the new texts are recorded first, a failure is logged once and not tried
    // again until one of them changes.
    facts = Facts{song.playbackSettings, song.songContentKind, song.attachmentJson, std::nullopt, std::nullopt, 0};
    try {
      if (const auto link = chordpro::playbackSettingsFromJsonText(song.playbackSettings).mediaLink) {
        std::optional<std::int64_t> duration;
        if (link->sourceDuration) duration = std::chrono::duration_cast<std::chrono::milliseconds>(*link->sourceDuration).count();
        facts.audio = Candidate{{song.id, BlobKind::audio, fs::path(link->identifier), duration, link->mimeType, std::nullopt}, nullptr};
      }
    } catch (...) {
      diagnostics::logAdvanced("lan_sync", "skip audio source", skipData(std::current_exception()));
    }
    // A separate try block: a broken media link does not cost the song its sheet, nor the other
    // way round.
    try {
      if (song.songContentKind == "sheet") {
        if (auto pointer = cloud::SheetAttachment::parsePointer(song.attachmentJson)) {
          // Shared and const, so copies of the candidate, including those read on worker threads,
          // refer to one pointer object.
          auto shared = std::make_shared<const cloud::SheetPointer>(std::move(*pointer));
          facts.sheet = Candidate{{song.id, BlobKind::sheet, cloud::sheetLocalPath(appData, *shared), std::nullopt, shared->mime, std::nullopt},
                                  shared};
        }
      }
    } catch (...) {
      diagnostics::logAdvanced("lan_sync", "skip sheet source", skipData(std::current_exception()));
    }
  }
  facts.round = round_;
  return facts;
}

std::vector<LanOfferedFiles::Candidate> LanOfferedFiles::candidates(const std::vector<database::Song>& songs, const fs::path& appData) {
  // The sheets' places are kept for one application-data folder.
  if (appData != appData_) {
    facts_.clear();
    appData_ = appData;
  }
  std::vector<Candidate> out;
  out.reserve(songs.size());
  // factsOf marks each song it visits with this number. Going from songs a, b, c to a, b leaves
  // three facts for two songs, and c, still holding an older round, is erased below.
  ++round_;
  for (const auto& song : songs) {
    const Facts& facts = factsOf(song, appData);
    if (facts.audio) out.push_back(*facts.audio);
    if (facts.sheet) out.push_back(*facts.sheet);
  }
  // Songs that left the list are forgotten.
  if (facts_.size() > songs.size()) std::erase_if(facts_, [this](const auto& entry) { return entry.second.round != round_; });
  return out;
}

namespace {

// What one candidate came to: its offer, nothing (no regular file), or the error that skipped it.
struct Looked {
  std::optional<LanOfferedFile> offer;
  std::exception_ptr error;
};

// Audio: the linked file, else the store's copy; a sheet: the pointer's file, else an older
// writer's place of it. Each file is looked at once.
Looked lookAt(const LanOfferedFiles::Candidate& candidate, LanSyncedFileStore* store, const fs::path& appData) {
  const LanOfferedFile& c = candidate.offer;
  Looked out;
  try {
    fs::path path = c.path;
    std::optional<LanFileStamp> stamp;
    if (!path.empty()) stamp = regularFileStamp(path);
    if (!stamp && c.kind == BlobKind::audio && store) {
      // entryOf takes the store's own lock, so several workers may call it at once.
      if (const auto entry = store->entryOf(c.songId)) {
        path = store->root() / entry->relativePath;
        stamp = regularFileStamp(path);
      }
    }
    if (!stamp && c.kind == BlobKind::sheet && candidate.pointer) {
      // A resolved place equal to the path already tried is not looked at a second time.
      if (const auto file = cloud::resolveSheetFile(appData, *candidate.pointer); file && *file != c.path) {
        path = *file;
        stamp = regularFileStamp(path);
      }
    }
    // A stamp exists only for a regular file, and the offer takes the path where it was found,
    // which may differ from the candidate's.
    if (stamp) {
      out.offer = c;
      out.offer->path = std::move(path);
      out.offer->stamp = stamp;
    }
  } catch (...) {
    // The error is kept, not thrown, so one bad candidate does not stop the others; offersOf logs
    // it later.
    out.error = std::current_exception();
  }
  return out;
}

std::vector<LanOfferedFile> offersOf(std::vector<Looked>& looked, const std::vector<LanOfferedFiles::Candidate>& candidates) {
  std::vector<LanOfferedFile> out;
  out.reserve(looked.size());
  for (std::size_t i = 0; i < looked.size(); ++i) {
    // looked[i] belongs to candidates[i], so the offers keep the order of the list. They are moved
    // out, which leaves looked spent.
    if (looked[i].offer) out.push_back(std::move(*looked[i].offer));
    if (looked[i].error) {
      diagnostics::logAdvanced("lan_sync", candidates[i].offer.kind == BlobKind::audio ? "skip audio source" : "skip sheet source",
                               skipData(looked[i].error));
    }
  }
  return out;
}

}  // namespace

std::optional<LanFileStamp> regularFileStamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2'000'000'005.
  return LanFileStamp{static_cast<std::int64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::vector<LanOfferedFile> LanOfferedFiles::of(const std::vector<database::Song>& songs, LanSyncedFileStore* store,
                                                const fs::path& appData) {
  const std::vector<Candidate> list = candidates(songs, appData);
  std::vector<Looked> looked;
  looked.reserve(list.size());
  for (const auto& candidate : list) looked.push_back(lookAt(candidate, store, appData));
  return offersOf(looked, list);
}

core::Task<std::vector<LanOfferedFile>> LanOfferedFiles::list(std::shared_ptr<const std::vector<database::Song>> songs,
                                                              std::shared_ptr<LanSyncedFileStore> store, fs::path appData) {
  if (!songs) co_return std::vector<LanOfferedFile>{};
  // The song list is never changed in place: the same list names the same files.
  if (!listed_ || listedSongs_.lock() != songs || appData != appData_) {
    listed_ = std::make_shared<const std::vector<Candidate>>(candidates(*songs, appData));
    // Held weakly, so this object does not keep an old song list alive. Once that list is gone,
    // lock() gives null and the candidates are read again.
    listedSongs_ = songs;
  }
  // A local reference: a later call may replace listed_ while the worker still reads this list.
  auto list = listed_;
  std::vector<Looked> looked = co_await core::onWorker([list, store, appData] {
    constexpr std::size_t kBlock = 256;
    std::vector<Looked> out(list->size());
    // The division rounds up: 600 candidates make 3 blocks, 0-255, 256-511 and 512-599, and an
    // empty list makes none. Each block writes only its own elements of the presized vector, so
    // the writes need no lock.
    core::parallelFor((list->size() + kBlock - 1) / kBlock, [&](std::size_t block, int) {
      const std::size_t end = std::min(list->size(), (block + 1) * kBlock);
      for (std::size_t i = block * kBlock; i < end; ++i) out[i] = lookAt((*list)[i], store.get(), appData);
    }, 3);
    return out;
  });
  co_return offersOf(looked, *list);
}

}  // namespace qzv::lan_sync
