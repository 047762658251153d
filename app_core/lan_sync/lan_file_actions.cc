// Accepting and declining divergences, the store's usage and the offered files.
#include "lan_sync/lan_file_actions.h"

#include "chordpro/records/playback_settings.h"
#include "cloud/backend/utc_now.h"
#include "cloud/sheets/attachment_store.h"
#include "cloud/sheets/sheet_attachment.h"
#include "diagnostics/file_io.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::lan_sync {

namespace fs = std::filesystem;

namespace {

bool isRegular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

diagnostics::LogData skipData(const std::exception_ptr& error) {
  const std::string text = diagnostics::logErrorText(error);
  return {{"kind", diagnostics::classifyErrorKind(error)}, {"err", text.substr(0, text.find('\n'))}};
}

}  // namespace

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
  const std::string bytes = diagnostics::fileio::readAll(index.quarantinedPath(d));
  if (d.kind == BlobKind::sheet) {
    const auto pointer = sheetPointerOf ? sheetPointerOf(d.songId) : std::nullopt;
    if (pointer) {
      if (!isWritableSheetPath(pointer->localRelativePath)) {
        throw std::invalid_argument("the sheet reference names a file outside the attachments folder");
      }
      cloud::writeFileAtomically(appData, *pointer, bytes);
    }
  } else {
    const std::string name = d.filename.value_or(d.peerHash);
    const fs::path target = store.pathFor(d.peerHash, name);
    store.ensureRoot();
    diagnostics::fileio::replaceAtomically(target, bytes);
    store.putEntry({d.songId, d.peerHash, target.filename().string(), name, d.peerSize, cloud::utcNowText()});
  }
  index.resolveDivergence(attachmentSlotKey(d), false);
}

void declinePeerBlobVersion(LanFileIndex& index, const LanBlobDivergence& d) { index.resolveDivergence(attachmentSlotKey(d), true); }

LanSyncedStoreUsage lanSyncedStoreUsage(LanSyncedFileStore& store) {
  const auto entries = store.loadManifest();
  return {store.totalBytes(), static_cast<std::int64_t>(entries.size())};
}

std::vector<LanOfferedFile> offeredFiles(const std::vector<database::Song>& songs, LanSyncedFileStore* store,
                                         const fs::path& appData) {
  return LanOfferedFiles().of(songs, store, appData);
}

const LanOfferedFiles::Facts& LanOfferedFiles::factsOf(const database::Song& song) {
  auto [it, added] = facts_.try_emplace(song.id);
  Facts& facts = it->second;
  if (added || facts.settings != song.playbackSettings || facts.kind != song.songContentKind || facts.attachment != song.attachmentJson) {
    facts = Facts{song.playbackSettings, song.songContentKind, song.attachmentJson, std::nullopt, std::nullopt, 0};
    try {
      facts.link = chordpro::playbackSettingsFromJsonText(song.playbackSettings).mediaLink;
    } catch (...) {
      diagnostics::logAdvanced("lan_sync", "skip audio source", skipData(std::current_exception()));
    }
    try {
      if (song.songContentKind == "sheet") facts.pointer = cloud::SheetAttachment::parsePointer(song.attachmentJson);
    } catch (...) {
      diagnostics::logAdvanced("lan_sync", "skip sheet source", skipData(std::current_exception()));
    }
  }
  facts.round = round_;
  return facts;
}

std::vector<LanOfferedFile> LanOfferedFiles::of(const std::vector<database::Song>& songs, LanSyncedFileStore* store,
                                                const fs::path& appData) {
  std::vector<LanOfferedFile> out;
  ++round_;
  for (const auto& song : songs) {
    const Facts& facts = factsOf(song);
    try {
      if (facts.link) {
        const auto& link = *facts.link;
        std::optional<fs::path> path;
        if (!link.identifier.empty() && isRegular(link.identifier)) {
          path = fs::path(link.identifier);
        } else if (store) {
          path = store->localPathOf(song.id);
        }
        if (path && isRegular(*path)) {
          std::optional<std::int64_t> duration;
          if (link.sourceDuration) duration = std::chrono::duration_cast<std::chrono::milliseconds>(*link.sourceDuration).count();
          out.push_back({song.id, BlobKind::audio, *path, duration, link.mimeType});
        }
      }
    } catch (...) {
      diagnostics::logAdvanced("lan_sync", "skip audio source", skipData(std::current_exception()));
    }
    try {
      if (facts.pointer) {
        const auto file = cloud::resolveSheetFile(appData, *facts.pointer);
        if (file && isRegular(*file)) out.push_back({song.id, BlobKind::sheet, *file, std::nullopt, facts.pointer->mime});
      }
    } catch (...) {
      diagnostics::logAdvanced("lan_sync", "skip sheet source", skipData(std::current_exception()));
    }
  }
  // Songs that left the list are forgotten.
  if (facts_.size() > songs.size()) std::erase_if(facts_, [this](const auto& entry) { return entry.second.round != round_; });
  return out;
}

}  // namespace qzv::lan_sync
