// The song's linked audio on screen: the toolbar button (the player's state at a glance, mute
// while it plays, the song-audio dialog on a press or a long press, the install notice when libmpv
// is missing), that notice, and the playback page of the format sidebar (the metronome panel and
// the linked-audio row that opens the song-audio dialog).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/gesturelongpress.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <memory>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "audio/linked_audio_player.h"

namespace qzv::audio {
class MetronomeController;
}
namespace qzv::settings {
class PersistedFlag;
}

namespace qzv::audio::ui {

class MetronomePanel;

// What the button shows for a player state.
struct LinkedAudioButtonLook {
  std::string icon;
  std::string tooltip;
  bool highlighted = false;  // the primary colour behind (playing, not muted)
  bool mutedBackground = false;
  bool errorColour = false;
  bool enabled = true;
};
LinkedAudioButtonLook linkedAudioButtonLook(const MediaPlaybackState& state, bool allowed);

class LinkedAudioButton : public Gtk::Button {
 public:
  explicit LinkedAudioButton(LinkedAudioPlayer& player);
  ~LinkedAudioButton() override;
  void press();
  void longPress();
  const LinkedAudioButtonLook& look() const { return look_; }

 private:
  void refresh();
  LinkedAudioPlayer& player_;
  Gtk::Image icon_;
  Glib::RefPtr<Gtk::GestureLongPress> longPressGesture_;
  bool longPressed_ = false;
  LinkedAudioButtonLook look_;
  std::vector<sigc::connection> watches_;
};

// "Audio Playback Unavailable": how to install libmpv.
class AudioPlaybackUnavailableDialog : public Gtk::Dialog {
 public:
  AudioPlaybackUnavailableDialog();
};

// The linked-audio row: the attached file (or "Add audio…"), opening the song-audio dialog.
class LinkedAudioRow : public Gtk::Box {
 public:
  LinkedAudioRow();
  ~LinkedAudioRow() override;
  Gtk::Button& button() { return button_; }

 private:
  void refresh();
  Gtk::Label caption_;
  Gtk::Button button_;
  Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Image icon_;
  Gtk::Label text_;
  sigc::connection watch_;
};

// The format sidebar's playback page: the metronome panel (while the metronome feature is on) and
// the linked-audio row.
class PlaybackTimingPanel : public Gtk::Box {
 public:
  PlaybackTimingPanel();
  ~PlaybackTimingPanel() override;
  LinkedAudioRow& linkedAudioRow() { return linkedAudio_; }

 private:
  std::unique_ptr<MetronomePanel> metronome_;
  LinkedAudioRow linkedAudio_;
  sigc::connection featureWatch_;
};

}  // namespace qzv::audio::ui
