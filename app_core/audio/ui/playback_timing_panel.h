// The format sidebar's playback page: how the song on screen is played (its duration, its lead-in,
// scrolling back by itself), the metronome panel while that feature is on, and the song's linked
// audio (the row that opens the song-audio dialog). Every committed edit reaches the transport at
// once and is stored for the selected song.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <memory>
#include <vector>

#include <sigc++/connection.h>

#include "chordpro/records/playback_settings.h"
#include "core/task.h"

namespace qzv::library::ui {
class DurationField;
class WholeNumberField;
}  // namespace qzv::library::ui

namespace qzv::audio::ui {

class MetronomePanel;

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

class PlaybackTimingPanel : public Gtk::Box {
 public:
  PlaybackTimingPanel();
  ~PlaybackTimingPanel() override;
  LinkedAudioRow& linkedAudioRow() { return linkedAudio_; }
  library::ui::DurationField& durationField() { return *duration_; }
  library::ui::WholeNumberField& leadInField() { return *leadIn_; }
  Gtk::CheckButton& scrollBackCheck() { return scrollBack_; }

  // The committed edits (public for the tests).
  void commitDuration(std::chrono::seconds duration);
  void commitLeadIn(int seconds);
  void commitScrollBack(bool on);

 private:
  void refresh();
  // The transport takes the settings; the selected song stores them (and its playtime when given).
  void store(const chordpro::PlaybackSettings& settings, std::optional<int> playtime);

  Gtk::FlowBox timing_;
  Gtk::Box durationBlock_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label durationLabel_;
  std::unique_ptr<library::ui::DurationField> duration_;
  Gtk::Box leadInBlock_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label leadInLabel_;
  std::unique_ptr<library::ui::WholeNumberField> leadIn_;
  std::unique_ptr<MetronomePanel> metronome_;
  Gtk::CheckButton scrollBack_;
  LinkedAudioRow linkedAudio_;
  bool updating_ = false;
  std::vector<sigc::connection> watches_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qzv::audio::ui
