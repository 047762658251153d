// The player of linked audio files, on libmpv loaded at run time: a file opened paused, play,
// pause, absolute seek, volume in percent (0..200), speed and pitch ratios, duration, position,
// end of file, log lines and errors. libmpv runs without configuration files, scripts, stream
// helpers or input bindings, and only ever opens local files.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/task.h"

namespace qzv::audio {

// A failure of the engine; its text names libmpv when the library could not be loaded.
class MediaEngineError : public core::Exception {
 public:
  explicit MediaEngineError(const std::string& message) : core::Exception(message) {}
};

// Loads libmpv once per process (until it succeeds): from `libraryPath` when given, else by its
// names from the system's library path. Throws MediaEngineError naming libmpv when none loads.
void initMediaEngine(const std::optional<std::filesystem::path>& libraryPath);
bool mediaEngineInitialised();
// Forgets a loaded library (for tests that load another).
void resetMediaEngineForTests();

// The library beside the executable: "lib/libmpv.so.2", ".so.1", ".so" in that order; a file that
// exists but does not load is logged and skipped. `logSkipped` receives the skipped path.
std::optional<std::filesystem::path> findLibmpv(const std::filesystem::path& libFolder,
                                                const std::function<void(const std::filesystem::path&)>& logSkipped);

class MediaPlayer {
 public:
  struct Events {
    std::function<void(const std::string&)> error;
    std::function<void(const std::string& prefix, const std::string& level, const std::string& text)> log;
    std::function<void()> completed;
  };
  // Needs `initMediaEngine` first. `audioOutput` is libmpv's "ao" (the sound server by default).
  explicit MediaPlayer(Events events, std::string audioOutput = "pulse,alsa,null");
  ~MediaPlayer();
  MediaPlayer(const MediaPlayer&) = delete;
  MediaPlayer& operator=(const MediaPlayer&) = delete;

  // Opens the file paused at its start; completes when it is loaded, throws when it cannot be.
  core::Task<void> open(const std::string& uri);
  void play();
  void pause();
  void seek(std::chrono::microseconds position);
  void setVolumePercent(double percent);
  void setRate(double rate);
  void setPitch(double ratio);
  void stopFile();
  std::optional<std::chrono::microseconds> duration() const;
  std::optional<std::chrono::microseconds> position() const;
  bool paused() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace qzv::audio
