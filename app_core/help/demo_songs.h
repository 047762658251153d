// The demo songs: a manifest on the maker's web site lists ChordPro files (with their SHA-256);
// the download fetches each, checks its digest, reads it as a song and inserts, in one
// transaction and change-logged like any new song, every song the library does not hold yet.
// One download at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/enum_list.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::help {

#define QZV_DEMO_DOWNLOAD_STATE(X)                                                                                    \
  X(idle, "idle") X(downloading, "downloading") X(failed, "failed") X(finished, "finished")
enum class DemoDownloadState { QZV_DEMO_DOWNLOAD_STATE(QZV_ENUM_MEMBER) };

struct DemoImportResult {
  int imported = 0;
  int skipped = 0;
  std::optional<std::string> firstNewSongId;
  bool operator==(const DemoImportResult&) const = default;
};

inline constexpr const char* kDemoManifestPath = "/files/demo/demo_songs_manifest.json";
inline constexpr const char* kDemoSongsPath = "/files/demo/songs/";

class DemoSongsNotifier : public core::Notifier<DemoDownloadState> {
 public:
  // The maker's web site (scheme and host).
  static std::shared_ptr<DemoSongsNotifier> create(core::Container& container);
  explicit DemoSongsNotifier(std::string website);

  bool downloading() const { return state() == DemoDownloadState::downloading; }
  // Downloads and imports; none at once while a download runs, and none when the manifest fails
  // or the transaction fails.
  core::Task<std::optional<DemoImportResult>> download();

 private:
  std::string website_;
};

}  // namespace qzv::help

namespace qzv::core {
QZV_ENUM_NAMES(help::DemoDownloadState, "DemoDownloadState", QZV_DEMO_DOWNLOAD_STATE)
}  // namespace qzv::core
#undef QZV_DEMO_DOWNLOAD_STATE
