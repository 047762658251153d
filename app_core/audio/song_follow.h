// The song on screen as the audio side follows it: the metronome takes the song's tempo and the
// linked-audio player the song's stored link, and the metronome's song writes (tempo, time
// signature, playback settings) go through the library's timing write.
#pragma once

#include <memory>
#include <optional>

#include <sigc++/connection.h>

#include "audio/metronome_controller.h"

namespace qzv::core {
class Container;
}
namespace qzv::library {
class CurrentSong;
class SongActionsController;
}  // namespace qzv::library
namespace qzv::database {
struct Song;
}

namespace qzv::audio {

class LinkedAudioPlayer;

// The metronome's writes into a song through the library: each one change-logged write, after the
// song's open draft is stored.
MetronomeController::SongWriter librarySongWriter(library::SongActionsController& actions);

// The metronome's view of a song row (its id and a tempo above 0).
std::optional<MetronomeSong> metronomeSongOf(const std::optional<database::Song>& row);

class SongAudioFollower {
 public:
  static std::shared_ptr<SongAudioFollower> create(core::Container&);
  SongAudioFollower(library::CurrentSong& song, MetronomeController& metronome, LinkedAudioPlayer& player,
                    library::SongActionsController& actions);
  ~SongAudioFollower();
  SongAudioFollower(const SongAudioFollower&) = delete;
  SongAudioFollower& operator=(const SongAudioFollower&) = delete;

 private:
  void follow(const std::optional<database::Song>& row);
  MetronomeController& metronome_;
  LinkedAudioPlayer& player_;
  sigc::connection watch_;
};

}  // namespace qzv::audio
