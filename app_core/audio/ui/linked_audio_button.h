// The song's linked audio in the song toolbar: the button (the player's state at a glance, mute
// while it plays, the song-audio dialog on a press or a long press, the install notice when libmpv
// is missing) and that notice.
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/gesturelongpress.h>
#include <gtkmm/image.h>

#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "audio/linked_audio_player.h"
#include "core/app_state.h"
#include "core/connections.h"

namespace qzv::audio::ui {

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
  LinkedAudioButton(LinkedAudioPlayer& player, core::TheaterMode& theater);
  ~LinkedAudioButton() override;
  void press();
  void longPress();
  const LinkedAudioButtonLook& look() const { return look_; }

 private:
  void refresh();
  LinkedAudioPlayer& player_;
  core::TheaterMode& theater_;
  Gtk::Image icon_;
  Glib::RefPtr<Gtk::GestureLongPress> longPressGesture_;
  bool longPressed_ = false;
  LinkedAudioButtonLook look_;
  core::Connections watches_;
};

// "Audio Playback Unavailable": how to install libmpv.
class AudioPlaybackUnavailableDialog : public Gtk::Dialog {
 public:
  AudioPlaybackUnavailableDialog();
};

}  // namespace qzv::audio::ui
