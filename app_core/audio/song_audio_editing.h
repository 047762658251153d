// The working copy of the selected song's linked audio while the song-audio dialog is open: the
// edits of its markers, follow switch, count-in, count-in tempo, speed, pitch and loop regions;
// the file attached from disk or from a link; the tempo analysis of the attached file (only the
// newest run counts, and a run made because a value was missing never replaces a tempo the link
// already has or the user typed); and the two writes into the song (apply, remove), which the
// caller awaits so that a failure can be shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/tap_tempo.h"
#include "audio/tempo_analyzer.h"
#include "chordpro/records/media_link.h"
#include "chordpro/records/playback_settings.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::audio {

class AudioImportController;
class LastAudioPickDirectoryController;
class LinkedAudioPlayer;
class LinkedAudioService;
class PlaybackTransport;
class RecentAudioUrlsController;

struct SongAudioEditingState {
  std::optional<chordpro::MediaLink> workingLink;
  bool fileMissing = false;
  bool analysing = false;
};

// Why a tempo analysis runs: a file was attached (its results replace the link's), or the link
// lacks its duration or tempo (the results only fill what is missing).
enum class TempoAnalysisReason { attached, missingValue };

// What the editing reaches outside itself. `create` fills it from the program's services.
struct SongAudioEditingServices {
  PlaybackTransport* transport = nullptr;
  LinkedAudioPlayer* player = nullptr;        // the preview, loop regions and live speed and pitch
  LinkedAudioService* service = nullptr;
  AudioImportController* imports = nullptr;
  RecentAudioUrlsController* recentUrls = nullptr;
  LastAudioPickDirectoryController* pickFolder = nullptr;
  std::filesystem::path importsFolder;
  std::function<std::optional<std::string>()> selectedSongId = [] { return std::nullopt; };
  std::function<core::Task<TempoAnalysisResult>(std::filesystem::path)> analyze;
  // The transport's settings with the edited link (or without a link) stored into the selected
  // song: the timing's directives and settings. Raises when the write failed.
  std::function<core::Task<void>(const chordpro::PlaybackSettings& current, std::optional<chordpro::MediaLink> link)>
      applyToSong;
  // The settings stored for the song alone. Raises when the write failed.
  std::function<core::Task<void>(std::string songId, chordpro::PlaybackSettings settings)> storeSettings;
  // A file at this path exists on this device.
  std::function<bool(const std::string&)> fileExists;
  // The copy Wi-Fi sync keeps of the song's audio (none: none).
  std::function<std::optional<std::filesystem::path>(const std::string& songId)> syncedAudioPathForSong;
};

SongAudioEditingServices songAudioEditingServices(core::Container& container);

// The time a new region starts and ends (5 s after the last region, or from the start marker,
// kept within the file); none when no room is left.
std::optional<chordpro::MediaRegion> nextLinkRegion(const chordpro::MediaLink& link, std::int64_t nowMicros);

// Held through a shared pointer: a download or an analysis may outlive the dialog (the import's
// state and the recent links are written even then; the dialog's state only while it is shown).
class SongAudioEditing : public core::Notifier<SongAudioEditingState>,
                         public std::enable_shared_from_this<SongAudioEditing> {
 public:
  // At opening the working link is the transport's (the song's current link).
  explicit SongAudioEditing(SongAudioEditingServices services);
  ~SongAudioEditing() override;

  // After the dialog's first frame: the import state back to idle, the file checked, and an
  // analysis when the link lacks its duration or tempo.
  core::Task<void> opened();
  // The dialog went away: nothing is written into its state any more.
  void close() { shown_ = false; }
  bool shown() const { return shown_; }

  void setStartMarker(std::optional<std::chrono::microseconds> value);
  void setEndMarker(std::optional<std::chrono::microseconds> value);
  void resetMarkers();
  void setFollowSongState(std::optional<bool> on);
  void setCountInEnabled(std::optional<bool> on);
  void setCountInClicks(int clicks);
  // A tempo the user typed or tapped (none clears it).
  void setCountInBpm(std::optional<double> bpm);
  void setLinkSpeed(double speed);
  void setLinkPitch(double semitones);
  void resetLinkSpeedAndPitch();
  void addLinkRegion();
  void updateLinkRegion(const chordpro::MediaRegion& region);
  void removeLinkRegion(const std::string& id);
  // Loops the region, or stops looping it when it is the active one.
  core::Task<void> toggleRegionLoop(const std::string& id);
  core::Task<void> preview();
  // The preview's slider: a fraction of the playable span.
  void seekPreview(double fraction);

  core::Task<void> ensureAudioFileAvailable();
  core::Task<void> startTempoAnalysis(TempoAnalysisReason reason);
  void applyTempoAnalysis(const TempoAnalysisResult& result, const std::string& path, TempoAnalysisReason reason);

  // The two import actions: a link's download, and a file picked on disk.
  core::Task<void> importAudioFromLink(std::string text);
  core::Task<void> adoptPickedFile(std::filesystem::path file);

  // The confirming button: the edited link into the transport and the song. Raises when the
  // song's write failed (the transport has the new timing already).
  core::Task<void> applyAudioTimingToSong();
  // "Remove audio": the transport and the song lose their link; awaits the song's write.
  core::Task<void> removeLinkedAudio();

  // The tap list of the count-in tempo row, and the tempo it gives.
  std::optional<int> tapCountInTempo(TapInstant now);
  void clearTaps() { taps_.clear(); }

  int analysisGeneration() const { return generation_; }
  const SongAudioEditingServices& services() const { return services_; }

 private:
  void edit(const std::function<void(chordpro::MediaLink&)>& change);
  void attach(const std::filesystem::path& file, std::string label);

  SongAudioEditingServices services_;
  bool shown_ = true;
  int generation_ = 0;
  bool tempoTyped_ = false;
  std::vector<TapInstant> taps_;
};

}  // namespace qzv::audio
