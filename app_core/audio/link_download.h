// Audio files from public links: direct audio URLs and the share links of the common cloud
// drives (rewritten to their download form; the hosts are configuration), refused when they lead
// to a web page, a sign-in or more than 100 MiB. The file is streamed into the song's import
// folder through a ".part" file; a download that stays silent for 30 s or is cancelled ends and
// leaves nothing behind.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/enum_list.h"
#include "core/errors.h"
#include "core/task.h"

typedef struct _SoupSession SoupSession;
typedef struct _GCancellable GCancellable;

namespace qzv::audio {

#define QZV_AUDIO_DOWNLOAD_ERROR(X)                                                                                   \
  X(notDirectAudio, "notDirectAudio") X(tooLarge, "tooLarge") X(invalidUrl, "invalidUrl")                             \
  X(requiresSignIn, "requiresSignIn") X(httpError, "httpError") X(network, "network")
enum class AudioDownloadError { QZV_AUDIO_DOWNLOAD_ERROR(QZV_ENUM_MEMBER) };

}  // namespace qzv::audio

namespace qzv::core {
QZV_ENUM_NAMES(audio::AudioDownloadError, "AudioDownloadError", QZV_AUDIO_DOWNLOAD_ERROR)
}  // namespace qzv::core
#undef QZV_AUDIO_DOWNLOAD_ERROR

namespace qzv::audio {

class AudioDownloadException : public core::Exception {
 public:
  AudioDownloadException(AudioDownloadError error, std::optional<std::string> message = std::nullopt);
  AudioDownloadError error() const { return error_; }
  const std::optional<std::string>& detail() const { return message_; }

 private:
  AudioDownloadError error_;
  std::optional<std::string> message_;
};

// The hosts of the share services (configuration; these are the services' public hosts).
struct ShareHosts {
  std::string driveFile = "drive.google.com";
  std::string docs = "docs.google.com";
  std::string driveDownload = "drive.usercontent.google.com";
  std::string dropboxWeb = "www.dropbox.com";
  std::string dropboxDomain = "dropbox.com";
  std::string dropboxContent = "dl.dropboxusercontent.com";
  std::string oneDriveShort = "1drv.ms";
  std::string oneDriveWeb = "onedrive.live.com";
  std::string sharePointSuffix = ".sharepoint.com";
  std::string googleSignIn = "accounts.google.com";
  std::string microsoftOrgSignIn = "login.microsoftonline.com";
  std::string microsoftSignIn = "login.live.com";
};

inline constexpr std::int64_t kMaxAudioDownloadBytes = 104857600;
// The extensions of audio files (lower case, without the dot).
inline constexpr std::array<std::string_view, 7> audioFileExtensions{"mp3", "m4a", "aac", "wav", "flac", "ogg", "opus"};

struct ResolvedAudioLink {
  std::string url;
  std::optional<std::string> fileNameHint;
};

struct AudioProbe {
  std::optional<std::string> contentType;
  std::optional<std::int64_t> contentLength;
  std::optional<std::string> contentDisposition;
};

std::optional<AudioDownloadError> validateAudioUrl(std::string_view text);
ResolvedAudioLink resolveShareLink(std::string_view text, const ShareHosts& hosts = {});
std::optional<std::string> googleDriveFileId(std::string_view url);
bool isGoogleDriveDownloadUri(std::string_view url, const ShareHosts& hosts = {});
bool isSignInRedirect(std::optional<std::string_view> location, const ShareHosts& hosts = {});
std::optional<std::string> downloadWarningCookie(std::optional<std::string_view> setCookie);
std::optional<std::string> fileNameFromContentDisposition(std::optional<std::string_view> header);
std::string mediaTypeEssence(std::optional<std::string_view> contentType);
bool isAudioMediaType(std::string_view essence);
bool hasAudioExtension(std::optional<std::string_view> name);
std::optional<AudioDownloadError> classifyAudioResponse(std::optional<std::int64_t> contentLength,
                                                        std::optional<std::string_view> contentType,
                                                        std::optional<std::string_view> dispositionName,
                                                        std::optional<std::string_view> fileNameHint,
                                                        std::string_view url);
std::string chooseAudioExtension(std::string_view url, std::optional<std::string_view> contentType,
                                 std::optional<std::string_view> dispositionName,
                                 std::optional<std::string_view> fileNameHint);
std::string songFolderName(std::string_view songId);
// A free path in the song's folder of `importsFolder`, named from the time, a slug of the base
// name and the extension; the folder is made, the file is not.
std::filesystem::path newAudioImportFile(const std::filesystem::path& importsFolder, std::string_view extension,
                                         std::string_view baseName, std::string_view songId,
                                         std::chrono::system_clock::time_point now);

class AudioLinkDownloader {
 public:
  // `importsFolder` is the application-data folder's "audio_imports".
  AudioLinkDownloader(std::filesystem::path importsFolder, ShareHosts hosts = {},
                      std::chrono::milliseconds stallLimit = std::chrono::seconds(30));
  ~AudioLinkDownloader();
  AudioLinkDownloader(const AudioLinkDownloader&) = delete;
  AudioLinkDownloader& operator=(const AudioLinkDownloader&) = delete;

  core::Task<std::filesystem::path> download(std::string link, std::function<void(double)> progress,
                                             std::string songId);
  // Ends the running download (it fails with `network`, "cancelled").
  void cancel();

  core::Task<AudioProbe> probe(std::string url, std::optional<std::string> cookie);
  struct Prepared {
    std::optional<std::string> cookie;
    std::string url;
  };
  core::Task<Prepared> prepareGoogleDriveLink(std::string url);

 private:
  std::filesystem::path importsFolder_;
  ShareHosts hosts_;
  std::chrono::milliseconds stallLimit_;
  SoupSession* session_;
  GCancellable* cancellable_;
};

}  // namespace qzv::audio
