// The format sidebar's playback page: how the song on screen is played (its duration, its lead-in,
// scrolling back by itself), the metronome panel while that feature is on, and the song's linked
// audio (the row that opens the song-audio dialog). Every committed edit reaches the transport at
// once and is stored for the selected song.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <memory>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "chordpro/records/playback_settings.h"
#include "core/connections.h"
#include "core/container.h"
#include "core/task.h"
#include "widgets/text_measure.h"

namespace qzv::library::ui {
class DurationField;
class WholeNumberField;
}  // namespace qzv::library::ui

namespace qzv::widgets {
class FittingLabel;
}

namespace qzv::audio::ui {

class MetronomePanel;

// What decides whether the timing block's two fields stand side by side: the wordings of their
// captions (the duration's, longest first) and the units after their fields.
struct PlaybackTimingTexts {
  std::vector<std::string> durationCaptions;
  std::string leadInCaption;
  std::string durationUnit;
  std::string secondsUnit;
};
// Side by side when, in half the width less 6, a duration caption and the lead-in caption each fit
// on two lines and each field ("88:88" and "888" at 12 with their unit at 11, plus 4, 16 and 2)
// fits; otherwise (and for a width that is not finite or not above 0) stacked.
bool playbackTimingSideBySide(double width, const PlaybackTimingTexts& texts, const widgets::TextContext& ctx);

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
  explicit PlaybackTimingPanel(core::Container& services);
  ~PlaybackTimingPanel() override;
  LinkedAudioRow& linkedAudioRow() { return linkedAudio_; }
  library::ui::DurationField& durationField() { return *duration_; }
  library::ui::WholeNumberField& leadInField() { return *leadIn_; }
  Gtk::CheckButton& scrollBackCheck() { return scrollBack_; }

  // Whether the duration and lead-in fields stand side by side now.
  bool timingSideBySide() const { return sideBySide_; }
  // Lays the timing block out for a width (what a size allocation does).
  void layoutFor(double width);

  // The committed edits (public for the tests).
  void commitDuration(std::chrono::seconds duration);
  void commitLeadIn(int seconds);
  void commitScrollBack(bool on);

 private:
  void refresh();
  // The transport takes the settings; the selected song stores them (and its playtime when given).
  void store(const chordpro::PlaybackSettings& settings, std::optional<int> playtime);

  void on_size_allocate(Gtk::Allocation& allocation) override;
  core::Container& services_;
  PlaybackTimingTexts texts_;
  bool sideBySide_ = false;
  Gtk::Box timing_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Box durationBlock_{Gtk::ORIENTATION_VERTICAL, 2};
  std::unique_ptr<widgets::FittingLabel> durationLabel_;
  std::unique_ptr<library::ui::DurationField> duration_;
  Gtk::Box leadInBlock_{Gtk::ORIENTATION_VERTICAL, 2};
  std::unique_ptr<widgets::FittingLabel> leadInLabel_;
  std::unique_ptr<library::ui::WholeNumberField> leadIn_;
  std::unique_ptr<MetronomePanel> metronome_;
  Gtk::Box scrollBackRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::CheckButton scrollBack_;
  std::unique_ptr<widgets::FittingLabel> scrollBackLabel_;
  LinkedAudioRow linkedAudio_;
  bool updating_ = false;
  core::Connections watches_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qzv::audio::ui
