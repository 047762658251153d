// Attaching a song's audio file: the state of a link download (idle, downloading with its
// progress, ready with the stored file, failed with its kind), the recently used links (newest
// first, at most five, kept across restarts), the folder a file was last picked from, and the copy
// of a picked file into the song's import folder.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/link_download.h"
#include "chordpro/records/media_link.h"
#include "core/completer.h"
#include "core/enum_list.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::audio {

#define QZV_AUDIO_IMPORT_STAGE(X) X(idle, "idle") X(downloading, "downloading") X(ready, "ready") X(error, "error")
enum class AudioImportStage { QZV_AUDIO_IMPORT_STAGE(QZV_ENUM_MEMBER) };

}  // namespace qzv::audio

namespace qzv::core {
QZV_ENUM_NAMES(audio::AudioImportStage, "AudioImportStage", QZV_AUDIO_IMPORT_STAGE)
}  // namespace qzv::core
#undef QZV_AUDIO_IMPORT_STAGE

namespace qzv::audio {

inline constexpr std::string_view kRecentAudioUrlsKey = "recent_audio_import_urls";
inline constexpr std::string_view kLastAudioPickDirectoryKey = "last_audio_pick_directory";
inline constexpr std::size_t kMaxRecentAudioUrls = 5;

struct AudioImportState {
  AudioImportStage stage = AudioImportStage::idle;
  std::optional<double> progress;
  std::optional<std::string> filePath;         // set when ready
  std::optional<AudioDownloadError> error;     // set on a failure
  std::optional<std::string> message;          // the failure's own text (never shown)
  bool operator==(const AudioImportState&) const = default;
};

// The application-data folder's "audio_imports".
std::filesystem::path audioImportsFolder();

// One link download at a time, for the whole program.
class AudioImportController : public core::Notifier<AudioImportState> {
 public:
  static std::shared_ptr<AudioImportController> create(core::Container&);
  explicit AudioImportController(std::filesystem::path importsFolder, ShareHosts hosts = {});

  // The stored file, or none after a failure (the failure is then in the state).
  core::Task<std::optional<std::filesystem::path>> downloadFromLink(std::string link, std::string songId);
  // Back to idle (the song-audio dialog opens).
  void reset() { set(AudioImportState{}); }
  void cancel() { downloader_.cancel(); }

 private:
  AudioLinkDownloader downloader_;
};

// The links whose download succeeded, newest first (stored under "recent_audio_import_urls").
class RecentAudioUrlsController : public core::Notifier<std::vector<std::string>> {
 public:
  static std::shared_ptr<RecentAudioUrlsController> create(core::Container&);
  RecentAudioUrlsController();
  void add(std::string_view link);
  void forget(std::string_view link);
  // Completes once the stored list was read.
  core::Task<void> loaded();

 private:
  core::Task<void> load();
  void store();
  core::Completer<void> loaded_;
  core::Lifetime lifetime_;
};
void forgetRecentAudioUrl(RecentAudioUrlsController& recent, std::string_view link);

// The folder an audio file was last picked from (stored under "last_audio_pick_directory").
class LastAudioPickDirectoryController : public core::Notifier<std::optional<std::string>> {
 public:
  static std::shared_ptr<LastAudioPickDirectoryController> create(core::Container&);
  LastAudioPickDirectoryController();
  void set(std::string folder);
  core::Task<void> loaded();

 private:
  core::Task<void> load();
  core::Completer<void> loaded_;
  core::Lifetime lifetime_;
};

// The recent list after `link` was used: trimmed, in front, without repeats, at most five.
std::vector<std::string> withRecentAudioUrl(const std::vector<std::string>& list, std::string_view link);

// A new link to an attached file: follows the song, gain 1, speed 1, no pitch shift, no regions,
// count-in off with four clicks, and nothing measured yet.
chordpro::MediaLink importedAudioLink(const std::filesystem::path& file, std::string label);

// Copies a picked file into the song's import folder and gives the copy; a failure is raised.
// Blocking: runs on a worker.
std::filesystem::path copyIntoAudioImports(const std::filesystem::path& importsFolder, const std::filesystem::path& file,
                                           std::string_view songId);

}  // namespace qzv::audio
