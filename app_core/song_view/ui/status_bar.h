// The bar along the bottom of the main window and the song's controls in it: the playback strip
// (theater switch, play/pause and stop, metronome, elapsed time, position slider with the page
// marks of timed page turns, total time, key stepper), the key stepper in song and chord mode,
// and, on the chords section, the full-screen switch. Everything reads the providers it watches
// and writes through their operations at once.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>

#include <vector>

#include <sigc++/connection.h>

#include "core/lifetime.h"

namespace qzv::song_view {

// The ♭ / offset / ♯ stepper: the song's transposition in song mode, the chord selection's root
// in chord mode (forced, or while the chords section is shown).
class TransposeKeyPicker : public Gtk::Box {
 public:
  explicit TransposeKeyPicker(bool forceChordMode);
  ~TransposeKeyPicker() override;
  Gtk::Button& flatButton() { return flat_; }
  Gtk::Button& offsetButton() { return offset_; }
  Gtk::Button& sharpButton() { return sharp_; }
  bool chordMode() const;

 private:
  void rebuild();
  void step(int delta);
  void reset();
  bool forceChordMode_;
  Gtk::Button flat_, offset_, sharp_;
  std::vector<sigc::connection> watches_;
  core::Lifetime lifetime_;
};

// The transport's position from 0 to 1; a drag seeks. In theater mode with timed page turns it
// marks the page boundaries on its track.
class PositionSlider : public Gtk::Scale {
 public:
  PositionSlider();
  ~PositionSlider() override;
  int pageMarks() const { return marks_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void follow();
  bool updating_ = false;
  bool dragging_ = false;
  int marks_ = 0;
  std::vector<sigc::connection> watches_;
};

class SongPlaybackStrip : public Gtk::ScrolledWindow {
 public:
  SongPlaybackStrip();
  ~SongPlaybackStrip() override;
  Gtk::Button& theaterSwitch() { return theater_; }
  // In theater mode: hides or shows the sticky notes.
  Gtk::Button& stickyNotesSwitch() { return notes_; }
  Gtk::Button& playPauseButton() { return playPause_; }
  Gtk::Button& stopButton() { return stop_; }
  const Gtk::Label& timeLabel() const { return time_; }
  const Gtk::Label& totalLabel() const { return total_; }
  PositionSlider& slider() { return slider_; }
  TransposeKeyPicker& keyPicker() { return keyPicker_; }
  Gtk::Button& printButton() { return print_; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void followTransport();
  void relabel();
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Button theater_;
  Gtk::Image theaterIcon_;
  Gtk::Button notes_;
  Gtk::Button playPause_;
  Gtk::Image playPauseIcon_;
  Gtk::Button stop_;
  Gtk::Label time_;
  PositionSlider slider_;
  Gtk::Label total_;
  Gtk::Separator divider_{Gtk::ORIENTATION_VERTICAL};
  TransposeKeyPicker keyPicker_{false};
  Gtk::Separator printDivider_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Button print_;
  std::vector<sigc::connection> watches_;
};

class StatusBar : public Gtk::Box {
 public:
  StatusBar();
  ~StatusBar() override;
  // The song's strip, while it is shown.
  SongPlaybackStrip* strip() { return strip_; }
  Gtk::Button* fullScreenSwitch() { return fullScreen_; }

 private:
  void rebuild();
  Gtk::Box left_{Gtk::ORIENTATION_HORIZONTAL, 6};
  SongPlaybackStrip* strip_ = nullptr;
  Gtk::Button* fullScreen_ = nullptr;
  int shown_ = -1;  // what the left group holds: 0 nothing, 1 the strip, 2 the chords tools
  std::vector<sigc::connection> watches_;
};

}  // namespace qzv::song_view
