// The one media player of linked audio: opens one file at a time, plays it from a position,
// pauses, stops, seeks, applies the link's gain, speed and pitch, reports duration and position,
// and keeps its last failure as a text ("File missing: ", "libmpv not installed", "Failed to load
// media: ", "Failed to play: ", "engine: ").
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/media_engine.h"
#include "chordpro/records/media_link.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::audio {

class LinkedAudioService {
 public:
  static std::shared_ptr<LinkedAudioService> create(core::Container&);
  // `libFolder` is where a bundled libmpv is looked for; `audioOutput` goes to the player.
  LinkedAudioService(std::filesystem::path libFolder, std::string audioOutput);
  ~LinkedAudioService();

  core::Task<bool> loadLinkedAudioFile(const chordpro::MediaLink& link);
  core::Task<bool> playFrom(std::optional<std::chrono::microseconds> position = std::nullopt);
  core::Task<void> pause();
  core::Task<void> stop();
  core::Task<void> seek(std::chrono::microseconds position);
  core::Task<void> unload();
  void setGain(double gain);
  void setRate(double rate);
  void setPitch(double semitones);
  std::optional<std::chrono::microseconds> sourceDuration() const;
  std::optional<std::chrono::microseconds> position() const;
  core::Task<void> dispose();

  bool hasPlayer() const { return player_ != nullptr; }
  const std::optional<chordpro::MediaLink>& loadedLink() const { return loadedLink_; }
  bool fileMissing() const { return fileMissing_; }
  const std::optional<std::string>& error() const { return error_; }

  // End-of-file events of the open file.
  using CompletionListener = std::function<void()>;
  std::uint64_t addCompletionListener(CompletionListener listener);
  void removeCompletionListener(std::uint64_t id);

 private:
  void ensurePlayer();
  void applyLinkSettings(const chordpro::MediaLink& link);
  void onEngineError(const std::string& text);

  std::filesystem::path libFolder_;
  std::string audioOutput_;
  std::unique_ptr<MediaPlayer> player_;
  std::optional<chordpro::MediaLink> loadedLink_;
  bool fileMissing_ = false;
  std::optional<std::string> error_;
  std::map<std::uint64_t, CompletionListener> completion_;
  std::uint64_t nextListener_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

LinkedAudioService& linkedAudioService();
// Disposes the service that created a player most recently (the quit's "media" step).
core::Task<void> disposeActiveLinkedAudioService();

// A path as the file URI libmpv opens; a text that starts with "file://" is kept.
std::string mediaUriForPath(std::string_view path);
// The segments from the last "audio_imports" on, none when there are none after it or one is "..".
std::optional<std::vector<std::string>> audioImportsSegments(std::string_view path);
// The same file in this device's audio imports folder, when it exists there and is another path.
std::optional<std::filesystem::path> relocateIntoAudioImports(std::string_view path, const std::filesystem::path& appData);

// Whether a log line of libmpv is one the "media" channel keeps, and under which message.
struct MpvLogDecision {
  enum class Kind { drop, benign, log } kind = Kind::drop;
  std::string message;  // "mpv (benign)" or "mpv"
};
MpvLogDecision filterMpvLog(std::string_view prefix, std::string_view level, std::string_view text);
bool isBenignMpvMessage(std::string_view text);

}  // namespace qzv::audio
