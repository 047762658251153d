// The audio side following the song on screen, and the metronome's song writes.
#include "audio/song_follow.h"

#include "audio/linked_audio_player.h"
#include "chordpro/records/playback_settings.h"
#include "core/container.h"
#include "library/current_song.h"
#include "library/song_actions.h"

namespace qzv::audio {

// The three functions keep a reference to `actions`, so the writer must be taken out of the
// metronome before `actions` goes away. Each passes only the fields it changes.
MetronomeController::SongWriter librarySongWriter(library::SongActionsController& actions) {
  MetronomeController::SongWriter writer;
  writer.saveTempo = [&actions](std::string songId, int bpm) -> core::Task<void> {
    co_await actions.writeSongTiming(std::move(songId), {.tempo = bpm});
  };
  // The metronome gives the beat unit first, the song's time signature wants it last: 6/8 arrives
  // as 8 and 6 and is written as the pair 6, 8.
  writer.saveMeter = [&actions](std::string songId, int beatUnit, int beatsPerBar,
                                chordpro::PlaybackSettings settings) -> core::Task<void> {
    co_await actions.writeSongTiming(std::move(songId),
                                     {.timeSignature = std::pair{beatsPerBar, beatUnit},
                                      .playbackSettingsJson = chordpro::encodePlaybackSettings(settings)});
  };
  writer.savePlaybackSettings = [&actions](std::string songId, chordpro::PlaybackSettings settings) -> core::Task<void> {
    co_await actions.writeSongTiming(std::move(songId),
                                     {.playbackSettingsJson = chordpro::encodePlaybackSettings(settings)});
  };
  return writer;
}

std::optional<MetronomeSong> metronomeSongOf(const std::optional<database::Song>& row) {
  if (!row) return std::nullopt;
  MetronomeSong song{row->id, std::nullopt};
  // A row with no tempo, or with 0 or less, still gives a song, only without a tempo.
  if (row->tempo && *row->tempo > 0) song.tempo = static_cast<int>(*row->tempo);
  return song;
}

std::shared_ptr<SongAudioFollower> SongAudioFollower::create(core::Container& c) {
  return std::make_shared<SongAudioFollower>(c.get<library::CurrentSong>(), c.get<MetronomeController>(),
                                             c.get<LinkedAudioPlayer>(), c.get<library::SongActionsController>());
}

// Besides watching for changes, this hands over the song already on screen, with the writer in
// place first.
SongAudioFollower::SongAudioFollower(library::CurrentSong& song, MetronomeController& metronome,
                                     LinkedAudioPlayer& player, library::SongActionsController& actions)
    : metronome_(metronome), player_(player) {
  metronome_.setSongWriter(librarySongWriter(actions));
  watch_ = song.watch([this](const std::optional<database::Song>& row) { follow(row); });
  follow(song.state());
}

// The watch captures this object and the writer refers to the library's actions, so neither may
// stay behind.
SongAudioFollower::~SongAudioFollower() {
  watch_.disconnect();
  metronome_.setSongWriter({});
}

// No row clears both sides, so the last song's tempo and audio do not stay attached.
void SongAudioFollower::follow(const std::optional<database::Song>& row) {
  metronome_.setCurrentSong(metronomeSongOf(row));
  if (!row) {
    player_.setCurrentSong(std::nullopt, std::nullopt);
    return;
  }
  player_.setCurrentSong(row->id, chordpro::playbackSettingsFromJsonText(row->playbackSettings).mediaLink);
}

}  // namespace qzv::audio
