// The linked-audio media service over the libmpv player.
#include "audio/linked_audio_service.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "audio/linked_audio_player.h"
#include "audio/playback_transport.h"
#include "audio/support.h"
#include "core/container.h"
#include "core/paths.h"
#include "core/report.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::audio {
namespace {




// Opens one linked audio file in a libmpv player that is created on the first load, and turns
// engine exceptions into a false result, a stored error text or a log entry. Loading comes first:
// until it succeeds, playFrom returns false, and without a player pause, stop, seek and the
// setters do nothing. Error and end-of-file events come back through callbacks that check that the
// service still lives before they touch it. A process-wide pointer names the service that last
// created a player, so that the quit can dispose it without the container. The path helpers and
// the log filter keep no state.
LinkedAudioService*& activeService() {
  static LinkedAudioService* active = nullptr;
  return active;
}


}  // namespace

std::string mediaUriForPath(std::string_view path) {
  if (path.starts_with("file://")) return std::string(path);
  std::filesystem::path p(path);
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(p, ec);
  gchar* uri = g_filename_to_uri((ec ? p : absolute).c_str(), nullptr, nullptr);
  if (!uri) return "file://" + std::string(path);
  std::string out(uri);
  g_free(uri);
  return out;
}

// Splits on both separators, so a path stored on Windows can be read here; empty and "." segments
// are dropped. "C:\Users\x\audio_imports\song-1\take.wav" yields audio_imports, song-1, take.wav.
std::optional<std::vector<std::string>> audioImportsSegments(std::string_view path) {
  std::vector<std::string> segments;
  std::string current;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!current.empty() && current != ".") segments.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty() && current != ".") segments.push_back(current);
  std::optional<std::size_t> at;
  // The loop runs to the end instead of stopping at the first match, so the last "audio_imports"
  // wins when the name occurs twice.
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i] == "audio_imports") at = i;
  }
  if (!at || *at + 1 >= segments.size()) return std::nullopt;
  std::vector<std::string> out(segments.begin() + static_cast<long>(*at), segments.end());
  // A ".." after the folder could lead out of it once the segments are appended to another root.
  // One before the folder does no harm, as that part is already cut off.
  for (const auto& s : out) {
    if (s == "..") return std::nullopt;
  }
  return out;
}

std::optional<std::filesystem::path> relocateIntoAudioImports(std::string_view path, const std::filesystem::path& appData) {
  try {
    const auto segments = audioImportsSegments(path);
    if (!segments) return std::nullopt;
    std::filesystem::path candidate = appData;
    for (const auto& s : *segments) candidate /= s;
    // The path already points at this very file, so there is nothing to relocate.
    if (candidate.string() == path) return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(candidate, ec)) return std::nullopt;
    return candidate;
  } catch (...) {
    return std::nullopt;
  }
}

bool isBenignMpvMessage(std::string_view text) {
  const auto t = lower(text);
  return (t.find("property not found") != std::string::npos && t.find("osc") != std::string::npos) ||
         t.find("failed to create file cache") != std::string::npos;
}

// Benign texts are looked for among warnings and errors only. Otherwise a line is kept when it is
// serious or comes from an audio prefix such as "ao/pulse", whatever its level; the rest is
// dropped.
MpvLogDecision filterMpvLog(std::string_view prefix, std::string_view level, std::string_view text) {
  const auto p = lower(prefix);
  const bool audio = p.find("ao") != std::string::npos || p == "af" || p.find("audio") != std::string::npos;
  const bool serious = level == "error" || level == "warn" || level == "fatal";
  if (serious && isBenignMpvMessage(text)) return {MpvLogDecision::Kind::benign, "mpv (benign)"};
  if (audio || serious) return {MpvLogDecision::Kind::log, "mpv"};
  return {};
}

std::shared_ptr<LinkedAudioService> LinkedAudioService::create(core::Container&) {
  // mpv tries the outputs in the listed order; "null" at the end lets a file open and play
  // silently where neither of the others works.
  return std::make_shared<LinkedAudioService>(programFolder() / "lib", "pulse,alsa,null");
}

LinkedAudioService::LinkedAudioService(std::filesystem::path libFolder, std::string audioOutput)
    : libFolder_(std::move(libFolder)), audioOutput_(std::move(audioOutput)) {}

LinkedAudioService::~LinkedAudioService() {
  // The pointer may already name a newer service, so it is cleared only when it still names this
  // one.
  if (activeService() == this) activeService() = nullptr;
}

LinkedAudioService& linkedAudioService() { return core::Container::global().get<LinkedAudioService>(); }

// Runs inside the try block of loadLinkedAudioFile, so a failure here becomes that load's error
// text. The engine is initialised once, the player once per service until dispose.
void LinkedAudioService::ensurePlayer() {
  if (!mediaEngineInitialised()) {
    const auto bundled = findLibmpv(libFolder_, [](const std::filesystem::path& p) {
      diagnostics::logToChannel("media", "bundled libmpv not loadable \u2014 using the system libmpv instead", nullptr,
                                {{"path", p.string()}});
    });
    initMediaEngine(bundled);
  }
  if (player_) return;
  // The callbacks hold a weak reference, not the service itself. alive_ is the last member
  // declared and so the first destroyed, which means that an event arriving while player_ is being
  // destroyed finds it expired.
  std::weak_ptr<bool> alive = alive_;
  MediaPlayer::Events events;
  events.error = [this, alive](const std::string& text) {
    if (!alive.expired()) onEngineError(text);
  };
  events.log = [](const std::string& prefix, const std::string& level, const std::string& text) {
    const auto d = filterMpvLog(prefix, level, text);
    const diagnostics::LogData data{{"lvl", level}, {"pfx", prefix}, {"msg", trim(text)}};
    if (d.kind == MpvLogDecision::Kind::benign) {
      diagnostics::logAdvanced("media", d.message, data);
    } else if (d.kind == MpvLogDecision::Kind::log) {
      diagnostics::logToChannel("media", d.message, nullptr, data);
    }
  };
  events.completed = [this, alive] {
    if (alive.expired()) return;
    // Works on a copy, because a listener may add or remove listeners while it runs and would
    // otherwise invalidate the loop's iterator.
    auto listeners = completion_;
    for (auto& [id, l] : listeners) l();
  };
  player_ = std::make_unique<MediaPlayer>(std::move(events), audioOutput_);
  activeService() = this;
}

void LinkedAudioService::onEngineError(const std::string& text) {
  error_ = "engine: " + text;
  diagnostics::logToChannel("media", "engine error", nullptr, {{"err", text}});
}

core::Task<bool> LinkedAudioService::loadLinkedAudioFile(const chordpro::MediaLink& link) {
  // The same identifier keeps the open file and its position; the new link record replaces the old
  // one and its gain takes effect at once.
  if (player_ && loadedLink_ && loadedLink_->identifier == link.identifier) {
    loadedLink_ = link;
    setGain(link.gain);
    co_return true;
  }
  // Clears loadedLink_ before anything can fail, so after a failed load playFrom refuses instead
  // of playing the previous file.
  co_await unload();
  error_.reset();
  fileMissing_ = false;
  std::error_code ec;
  if (link.identifier.empty() || !std::filesystem::is_regular_file(link.identifier, ec)) {
    fileMissing_ = true;
    error_ = "File missing: " + link.identifier;
    co_return false;
  }
  std::exception_ptr failure;
  try {
    ensurePlayer();
    co_await player_->open(mediaUriForPath(link.identifier));
    setGain(link.gain);
    applyLinkSettings(link);
    loadedLink_ = link;
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  const auto text = failureText(failure);
  // The failure is told apart by its text: any message naming libmpv counts as a missing library.
  error_ = text.find("libmpv") != std::string::npos ? std::string("libmpv not installed")
                                                     : "Failed to load media: " + text;
  co_return false;
}

void LinkedAudioService::applyLinkSettings(const chordpro::MediaLink& link) {
  setPitch(link.pitchSemitones);
  setRate(link.speed);
}

// An explicit position wins, then a start marker above zero. With neither there is no seek, and
// playback goes on from where the player stands, as after a pause.
core::Task<bool> LinkedAudioService::playFrom(std::optional<std::chrono::microseconds> position) {
  if (!player_ || !loadedLink_) co_return false;
  try {
    if (position) {
      player_->seek(*position);
    } else if (loadedLink_->startMarker && loadedLink_->startMarker->count() > 0) {
      player_->seek(*loadedLink_->startMarker);
    }
    player_->play();
    co_return true;
  } catch (const std::exception& e) {
    error_ = std::string("Failed to play: ") + e.what();
    co_return false;
  }
}

core::Task<void> LinkedAudioService::pause() {
  if (!player_) co_return;
  try {
    player_->pause();
  } catch (...) {
    core::ignoreFailure("media", "pausing the linked audio");
  }
}

// Pauses and rewinds but keeps the file open, so playFrom can start it again without a load.
core::Task<void> LinkedAudioService::stop() {
  if (!player_) co_return;
  try {
    player_->pause();
    player_->seek(std::chrono::microseconds(0));
  } catch (...) {
    core::ignoreFailure("media", "stopping the linked audio");
  }
}

core::Task<void> LinkedAudioService::seek(std::chrono::microseconds position) {
  if (!player_) co_return;
  try {
    player_->seek(position);
  } catch (...) {
    // The caller goes on as if the seek had happened; the failure is kept for the advanced log.
    diagnostics::logAdvanced("media", "linked audio seek failed",
                             {{"kind", diagnostics::classifyErrorKind(std::current_exception())},
                              {"positionMs", static_cast<std::int64_t>(position.count() / 1000)}});
  }
}

core::Task<void> LinkedAudioService::unload() {
  loadedLink_.reset();
  if (!player_) co_return;
  try {
    player_->pause();
    player_->stopFile();
  } catch (...) {
    core::ignoreFailure("media", "unloading the linked audio");
  }
}

void LinkedAudioService::setGain(double gain) {
  if (!player_) return;
  try {
    player_->setVolumePercent(linkGainToVolumePercent(gain));
  } catch (...) {
    core::ignoreFailure("media", "setting the linked audio's volume");
  }
}

void LinkedAudioService::setRate(double rate) {
  if (!player_) return;
  try {
    // std::clamp hands NaN back unchanged, so NaN is replaced by normal speed first.
    player_->setRate(std::clamp(std::isnan(rate) ? 1.0 : rate, 0.25, 4.0));
  } catch (...) {
    core::ignoreFailure("media", "setting the linked audio's speed");
  }
}

void LinkedAudioService::setPitch(double semitones) {
  if (!player_) return;
  // Twelve semitones double the frequency: 12 gives 2.0, -12 gives 0.5. The limits of 0.25 and 4.0
  // are reached at two octaves down and up.
  const double ratio = semitones == 0 ? 1.0 : std::clamp(std::pow(2.0, semitones / 12.0), 0.25, 4.0);
  try {
    player_->setPitch(ratio);
  } catch (...) {
    core::ignoreFailure("media", "setting the linked audio's pitch");
  }
}

std::optional<std::chrono::microseconds> LinkedAudioService::sourceDuration() const {
  if (!player_) return std::nullopt;
  auto d = player_->duration();
  // A duration of zero is reported as unknown, so callers need not treat it as a real length.
  if (!d || d->count() == 0) return std::nullopt;
  return d;
}

std::optional<std::chrono::microseconds> LinkedAudioService::position() const {
  if (!player_) return std::nullopt;
  return player_->position();
}

core::Task<void> LinkedAudioService::dispose() {
  // Taking the player out first makes hasPlayer() false and turns other calls into no-ops before
  // the player is destroyed. The listeners are cleared before that too, so none hears an event
  // from the teardown.
  auto player = std::move(player_);
  loadedLink_.reset();
  if (activeService() == this) activeService() = nullptr;
  completion_.clear();
  player.reset();
  co_return;
}

// Ids count up from 1 and are not reused, so removing an old id cannot hit a newer listener. The
// map is ordered by id, so listeners run in the order they were added.
std::uint64_t LinkedAudioService::addCompletionListener(CompletionListener listener) {
  const auto id = nextListener_++;
  completion_[id] = std::move(listener);
  return id;
}

void LinkedAudioService::removeCompletionListener(std::uint64_t id) { completion_.erase(id); }

core::Task<void> disposeActiveLinkedAudioService() {
  // The pointer is emptied before the wait, so a second call finds nothing to dispose.
  auto* active = std::exchange(activeService(), nullptr);
  if (active) co_await active->dispose();
}

}  // namespace qzv::audio
