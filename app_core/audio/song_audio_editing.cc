// The song-audio dialog's working link, its imports and analyses, and its two song writes.
#include "audio/song_audio_editing.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "audio/audio_import.h"
#include "audio/linked_audio_player.h"
#include "audio/linked_audio_service.h"
#include "audio/playback_transport.h"
#include "core/wifi_file_sync.h"
#include "core/container.h"
#include "core/report.h"
#include "core/worker.h"
#include "library/song_actions.h"
#include "library/song_selection.h"

namespace qzv::audio {

using std::chrono::microseconds;

namespace {

// Keeps a working copy of a song's audio link for a dialog and hands it to the song when the user
// applies it. The setters go through edit(), which changes a copy of the state and publishes it
// whole. Imports and analyses are coroutines that keep the object alive across their awaits and
// check shown_ before they publish a result. A run number lets only the latest analysis land, and
// tempoTyped_ protects a typed or tapped tempo from it.
bool regularFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

}  // namespace

// The result holds plain pointers into the container, also inside its lambdas, so the container
// has to outlive every user of these services.
SongAudioEditingServices songAudioEditingServices(core::Container& c) {
  SongAudioEditingServices s;
  s.transport = &c.get<PlaybackTransport>();
  s.player = &c.get<LinkedAudioPlayer>();
  s.service = &c.get<LinkedAudioService>();
  s.imports = &c.get<AudioImportController>();
  s.recentUrls = &c.get<RecentAudioUrlsController>();
  s.pickFolder = &c.get<LastAudioPickDirectoryController>();
  s.importsFolder = audioImportsFolder();
  auto* selection = &c.get<library::SongSelection>();
  s.selectedSongId = [selection] { return selection->selectedId(); };
  s.analyze = [](std::filesystem::path file) { return TempoAnalyzer().analyze(std::move(file)); };
  auto* actions = &c.get<library::SongActionsController>();
  auto* transport = s.transport;
  // The captures live in the stored closure and not in the coroutine's frame, so the services have
  // to stay alive while the task runs; applyAudioTimingToSong holds the object for that.
  s.applyToSong = [actions, transport](const chordpro::PlaybackSettings& current,
                                       std::optional<chordpro::MediaLink> link) -> core::Task<void> {
    co_await actions->applyAudioTimingToSong(current, std::move(link),
                                             [transport](const chordpro::PlaybackSettings& t) { transport->setTiming(t); });
  };
  s.storeSettings = [actions](std::string songId, chordpro::PlaybackSettings settings) -> core::Task<void> {
    co_await actions->writeSongTiming(std::move(songId),
                                      {.playbackSettingsJson = chordpro::encodePlaybackSettings(settings)});
  };
  s.fileExists = regularFile;
  auto* synced = &c.get<core::WifiFileSync>();
  s.syncedAudioPathForSong = [synced](const std::string& songId) { return synced->syncedAudioPathForSong(songId); };
  return s;
}

// Proposes five seconds after the last region in the list, or from the start marker (else 0) when
// there is none. In a 12 s source, a last region ending at 10 s gives 10 s to 12 s; one ending at
// 12 s moves the start back, giving 7 s to 12 s. A source of length zero leaves no room and gives
// none.
std::optional<chordpro::MediaRegion> nextLinkRegion(const chordpro::MediaLink& link, std::int64_t nowMicros) {
  const microseconds length(5'000'000);
  microseconds start = link.regions.empty() ? link.startMarker.value_or(microseconds(0)) : link.regions.back().end;
  if (link.sourceDuration && start >= *link.sourceDuration) {
    start = std::max(*link.sourceDuration - length, microseconds(0));
  }
  microseconds end = start + length;
  if (link.sourceDuration && *link.sourceDuration < end) end = *link.sourceDuration;
  if (start >= end) return std::nullopt;
  chordpro::MediaRegion region;
  // updateLinkRegion and removeLinkRegion act on every region with a matching id, so the instant
  // passed in has to differ between the regions of one link.
  region.id = "r" + std::to_string(nowMicros);
  region.start = start;
  region.end = end;
  return region;
}

SongAudioEditing::SongAudioEditing(SongAudioEditingServices services) : services_(std::move(services)) {
  // Has to come before the file check below, which calls fileExists without testing it.
  if (!services_.fileExists) services_.fileExists = regularFile;
  SongAudioEditingState s;
  if (services_.transport) s.workingLink = services_.transport->state().settings.mediaLink;
  s.fileMissing = s.workingLink && !services_.fileExists(s.workingLink->identifier);
  set(s);
}

SongAudioEditing::~SongAudioEditing() = default;

core::Task<void> SongAudioEditing::opened() {
  auto keep = shared_from_this();
  if (!shown_) co_return;
  if (services_.imports) services_.imports->reset();
  co_await ensureAudioFileAvailable();
  // Taken after the await, which publishes a new state. The analysis runs only when the file is
  // there and its duration or tempo is still unknown.
  const auto& link = state().workingLink;
  if (shown_ && link && !state().fileMissing && (!link->sourceDuration || !link->detectedBpm)) {
    co_await startTempoAnalysis(TempoAnalysisReason::missingValue);
  }
}

// Does nothing without a link. Callers with a further effect, such as telling the service,
// therefore check for the link themselves first.
void SongAudioEditing::edit(const std::function<void(chordpro::MediaLink&)>& change) {
  if (!state().workingLink) return;
  auto s = state();
  change(*s.workingLink);
  set(std::move(s));
}

void SongAudioEditing::setStartMarker(std::optional<microseconds> value) {
  edit([&](chordpro::MediaLink& l) { l.startMarker = value; });
}

void SongAudioEditing::setEndMarker(std::optional<microseconds> value) {
  edit([&](chordpro::MediaLink& l) { l.endMarker = value; });
}

void SongAudioEditing::resetMarkers() {
  edit([](chordpro::MediaLink& l) {
    l.startMarker.reset();
    l.endMarker.reset();
  });
}

void SongAudioEditing::setFollowSongState(std::optional<bool> on) {
  // No value counts as on here, but as off for the count-in below.
  edit([&](chordpro::MediaLink& l) { l.followSongState = on.value_or(true); });
}

void SongAudioEditing::setCountInEnabled(std::optional<bool> on) {
  edit([&](chordpro::MediaLink& l) { l.countInEnabled = on.value_or(false); });
}

void SongAudioEditing::setCountInClicks(int clicks) {
  // Kept within 1 to 16: 0 becomes 1 and 40 becomes 16.
  edit([&](chordpro::MediaLink& l) { l.countInClicks = std::clamp(clicks, 1, 16); });
}

void SongAudioEditing::setCountInBpm(std::optional<double> bpm) {
  if (!state().workingLink) return;
  // Set even when the tempo is cleared, so an analysis still running does not fill the field
  // again. Without a link the flag stays as it was.
  tempoTyped_ = true;
  edit([&](chordpro::MediaLink& l) { l.detectedBpm = bpm; });
}

// Taps gather until they yield a tempo, which then counts as typed. The tempo is returned even
// when there is no link to store it in.
std::optional<int> SongAudioEditing::tapCountInTempo(TapInstant now) {
  taps_ = appendTapInstant(taps_, now);
  const auto tempo = tempoFromTaps(taps_);
  if (tempo) setCountInBpm(static_cast<double>(*tempo));
  return tempo;
}

void SongAudioEditing::setLinkSpeed(double speed) {
  // Tested first because clamping and rounding would let a NaN through into the link.
  if (std::isnan(speed)) return;
  // Two decimals within 0.5 to 2: 1.234 becomes 1.23, and 3 becomes 2. The service gets the same
  // value as the link.
  const double value = std::round(std::clamp(speed, 0.5, 2.0) * 100.0) / 100.0;
  if (!state().workingLink) return;
  edit([&](chordpro::MediaLink& l) { l.speed = value; });
  if (services_.service) services_.service->setRate(value);
}

void SongAudioEditing::setLinkPitch(double semitones) {
  if (std::isnan(semitones)) return;
  // Whole semitones within an octave either way: 2.6 becomes 3, and -15 becomes -12.
  const double value = static_cast<double>(roundHalfAway(std::clamp(semitones, -12.0, 12.0)));
  if (!state().workingLink) return;
  edit([&](chordpro::MediaLink& l) { l.pitchSemitones = value; });
  if (services_.service) services_.service->setPitch(value);
}

void SongAudioEditing::resetLinkSpeedAndPitch() {
  if (!state().workingLink) return;
  edit([](chordpro::MediaLink& l) {
    l.speed = 1.0;
    l.pitchSemitones = 0.0;
  });
  if (services_.service) {
    services_.service->setRate(1.0);
    services_.service->setPitch(0.0);
  }
}

void SongAudioEditing::addLinkRegion() {
  if (!state().workingLink) return;
  const auto now = std::chrono::duration_cast<microseconds>(std::chrono::system_clock::now().time_since_epoch());
  const auto region = nextLinkRegion(*state().workingLink, now.count());
  if (!region) return;
  edit([&](chordpro::MediaLink& l) { l.regions.push_back(*region); });
}

// An id that no region has leaves the list as it is.
void SongAudioEditing::updateLinkRegion(const chordpro::MediaRegion& region) {
  edit([&](chordpro::MediaLink& l) {
    for (auto& r : l.regions) {
      if (r.id == region.id) r = region;
    }
  });
}

void SongAudioEditing::removeLinkRegion(const std::string& id) {
  edit([&](chordpro::MediaLink& l) {
    std::erase_if(l.regions, [&](const chordpro::MediaRegion& r) { return r.id == id; });
  });
}

core::Task<void> SongAudioEditing::toggleRegionLoop(const std::string& id) {
  auto keep = shared_from_this();
  if (!services_.player || !state().workingLink) co_return;
  // The player's active region decides the direction: the id already looping is cleared, any other
  // id is selected.
  if (services_.player->state().activeRegionId == id) {
    services_.player->clearRegion();
  } else {
    co_await services_.player->selectRegion(id);
  }
}

core::Task<void> SongAudioEditing::preview() {
  auto keep = shared_from_this();
  if (!services_.player || !state().workingLink) co_return;
  co_await services_.player->toggleLink(*state().workingLink);
}

// The fraction covers the part between the markers: with markers at 10 s and 30 s, 0.25 seeks to
// 15 s. An empty or reversed span is ignored.
void SongAudioEditing::seekPreview(double fraction) {
  if (!services_.service || !state().workingLink || std::isnan(fraction)) return;
  const auto& link = *state().workingLink;
  const auto start = link.startMarker.value_or(microseconds(0));
  auto end = link.endMarker ? link.endMarker : link.sourceDuration;
  // Last resort for a link with neither an end marker nor an analysed duration.
  if (!end) end = services_.service->sourceDuration();
  if (!end || *end - start <= microseconds(0)) return;
  const double span = static_cast<double>((*end - start).count());
  const auto at = start + microseconds(roundHalfAway(span * std::clamp(fraction, 0.0, 1.0)));
  core::spawn(services_.service->seek(at), "linked audio preview seek", "media");
}

core::Task<void> SongAudioEditing::ensureAudioFileAvailable() {
  auto keep = shared_from_this();
  if (!state().workingLink) {
    set(state());
    co_return;
  }
  // A file synced from another device counts as the song's own.
  bool available = services_.fileExists(state().workingLink->identifier);
  if (!available && services_.syncedAudioPathForSong) {
    if (const auto id = services_.selectedSongId()) available = services_.syncedAudioPathForSong(*id).has_value();
  }
  // The song's player (and its button) learns of a file that arrived, not only the dialog.
  if (available && services_.player) co_await services_.player->reloadIfMissing();
  // The dialog may have closed during the reload. The state is copied only after this point, so
  // edits made during the await are kept.
  if (!shown_) co_return;
  auto s = state();
  s.fileMissing = !available;
  set(std::move(s));
}

core::Task<void> SongAudioEditing::startTempoAnalysis(TempoAnalysisReason reason) {
  auto keep = shared_from_this();
  if (!state().workingLink) co_return;
  // Copied because the link may be replaced during the await; applyTempoAnalysis compares it with
  // the link present by then.
  const std::string path = state().workingLink->identifier;
  // Each run takes a new number. If run 2 starts while run 1 is waiting, run 1 finds 2 here
  // afterwards and drops its result, leaving run 2 to clear the analysing flag.
  const int run = ++generation_;
  auto s = state();
  s.analysing = true;
  set(std::move(s));
  TempoAnalysisResult result;
  try {
    if (services_.analyze) result = co_await services_.analyze(path);
  } catch (...) {
    // A failure becomes an empty result, so the code below still clears the analysing flag.
    result = TempoAnalysisResult{};
  }
  if (!shown_ || generation_ != run) co_return;
  applyTempoAnalysis(result, path, reason);
}

void SongAudioEditing::applyTempoAnalysis(const TempoAnalysisResult& result, const std::string& path,
                                          TempoAnalysisReason reason) {
  auto s = state();
  s.analysing = false;
  // A result for another file changes nothing in the link, though the flag above is cleared all
  // the same.
  if (s.workingLink && s.workingLink->identifier == path) {
    auto& link = *s.workingLink;
    // A duration of zero or less counts as unknown.
    const auto duration = result.duration && result.duration->count() > 0 ? result.duration : std::nullopt;
    const auto bpm = result.estimate ? std::optional<double>(result.estimate->bpm) : std::nullopt;
    if (reason == TempoAnalysisReason::attached) {
      // For a newly attached file the duration is replaced even by none, since an older value
      // would not describe this file. The tempo gives way only to one typed since the attach.
      link.sourceDuration = duration;
      if (!tempoTyped_) link.detectedBpm = bpm;
    } else {
      // Only what is missing is filled: a tempo the link has, or the user typed, stays.
      if (!link.sourceDuration) link.sourceDuration = duration;
      if (!link.detectedBpm && !tempoTyped_) link.detectedBpm = bpm;
    }
  }
  set(std::move(s));
}

void SongAudioEditing::attach(const std::filesystem::path& file, std::string label) {
  // A tempo typed for the previous file must not hold back the new file's estimate, so this reset
  // has to come before the analysis starts.
  tempoTyped_ = false;
  taps_.clear();
  auto s = state();
  s.workingLink = importedAudioLink(file, std::move(label));
  s.fileMissing = !services_.fileExists(file.string());
  set(std::move(s));
}

core::Task<void> SongAudioEditing::importAudioFromLink(std::string text) {
  auto keep = shared_from_this();
  // Read before the download, so the file goes to the song selected at the start even if the
  // selection changes meanwhile.
  const auto song = services_.selectedSongId();
  if (!song || !services_.imports) co_return;
  const auto file = co_await services_.imports->downloadFromLink(text, *song);
  if (!file) co_return;
  // Comes before the shown_ check, so the address of a finished download is remembered even when
  // the dialog has closed.
  if (services_.recentUrls) services_.recentUrls->add(text);
  if (!shown_) co_return;
  attach(*file, file->filename().string());
  co_await startTempoAnalysis(TempoAnalysisReason::attached);
}

core::Task<void> SongAudioEditing::adoptPickedFile(std::filesystem::path file) {
  auto keep = shared_from_this();
  if (services_.pickFolder) services_.pickFolder->set(file.parent_path().string());
  const auto song = services_.selectedSongId();
  if (!song) co_return;
  std::optional<std::filesystem::path> copy;
  try {
    // The folder, file and id are captured as copies, so the worker thread does not touch this
    // object's members.
    copy = co_await core::onWorker([folder = services_.importsFolder, file, id = *song] {
      return copyIntoAudioImports(folder, file, id);
    });
  } catch (...) {
    core::ignoreFailure("media", "copying a picked audio file");
  }
  if (!shown_) co_return;
  // A failed copy keeps the present link and only marks the file as missing.
  if (!copy) {
    auto s = state();
    s.fileMissing = true;
    set(std::move(s));
    co_return;
  }
  attach(*copy, file.filename().string());
  if (!state().fileMissing) co_await startTempoAnalysis(TempoAnalysisReason::attached);
}

// Pairs the working link with the transport's settings as they are now, not as they were when the
// dialog opened.
core::Task<void> SongAudioEditing::applyAudioTimingToSong() {
  auto keep = shared_from_this();
  if (!state().workingLink || !services_.transport || !services_.applyToSong) co_return;
  co_await services_.applyToSong(services_.transport->state().settings, state().workingLink);
}

core::Task<void> SongAudioEditing::removeLinkedAudio() {
  auto keep = shared_from_this();
  if (!services_.transport) co_return;
  const auto settings = withoutMediaLink(services_.transport->state().settings);
  // The transport drops the audio before the store is awaited, so this happens even when no song
  // is selected or the write fails.
  services_.transport->setTiming(settings);
  const auto song = services_.selectedSongId();
  if (song && services_.storeSettings) co_await services_.storeSettings(*song, settings);
}

}  // namespace qzv::audio
