// The bar along the bottom of the main window and the song's controls in it: the playback strip
// (theater and sticky-note switches, set-list stepper, play/pause and stop, metronome and tuner,
// elapsed time, position slider with the page marks of timed page turns, sync to the leader,
// total time, key stepper, undo and redo, print), the key stepper in song and chord mode, the
// set-list stepper on its own, on the chords section the full-screen switch, and on the right the
// receive-only chip and the sync button (while a user is signed in) and the settings button. Everything reads the providers it watches and writes through their operations
// at once.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>

#include <functional>
#include <memory>
#include <vector>

#include <gtkmm/gesturelongpress.h>
#include <gtkmm/gesturemultipress.h>
#include <sigc++/connection.h>

#include "core/connections.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "widgets/ui/toolbar_controls.h"
#include "setlists/setlist_run.h"
#include "song_view/ui/receive_only_chip.h"

namespace qzv::core {
class Container;
}

namespace qzv::audio::ui {
class LinkedAudioButton;
class MetronomeToolbarButton;
class TunerWindow;
}  // namespace qzv::audio::ui

namespace qzv::song_view {

// The ♭ / offset / ♯ stepper: the song's transposition in song mode, the chord selection's root
// in chord mode (forced, or while the chords section is shown). In song mode a press held on the
// row, or a secondary click on it, writes the transposition into the song for good.
class TransposeKeyPicker : public Gtk::Box {
 public:
  TransposeKeyPicker(core::Container& services, bool forceChordMode);
  ~TransposeKeyPicker() override;
  Gtk::Button& flatButton() { return flat_; }
  Gtk::Button& offsetButton() { return offset_; }
  Gtk::Button& sharpButton() { return sharp_; }
  bool chordMode() const;
  // The held press (or secondary click): asks to write the transposition, or says why it cannot.
  void applyForGood();

 private:
  core::Container& services_;
  void rebuild();
  void step(int delta);
  void reset();
  bool forceChordMode_;
  Gtk::Button flat_, offset_, sharp_;
  Glib::RefPtr<Gtk::GestureLongPress> hold_;
  Glib::RefPtr<Gtk::GestureMultiPress> secondary_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// Steps through the active set list: previous, the position (which opens the set-list menu: the
// numbered entries and the other set lists), next, and leave.
class SetlistStepper : public Gtk::Box {
 public:
  explicit SetlistStepper(core::Container& services);
  ~SetlistStepper() override;
  widgets::ToolbarIconButton& previousButton() { return *previous_; }
  Gtk::Button& positionButton() { return position_; }
  widgets::ToolbarIconButton& nextButton() { return *next_; }
  widgets::ToolbarIconButton& leaveButton() { return *leave_; }

 private:
  core::Container& services_;
  void follow();
  void update();
  core::Task<void> openMenu();
  std::unique_ptr<widgets::ToolbarIconButton> previous_, next_, leave_;
  Gtk::Button position_;
  std::shared_ptr<setlists::EntriesQuery> entries_;
  sigc::connection entriesWatch_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// Undo and redo of the song editor's history for the song on screen; takes no space when neither
// is possible.
class UndoRedoButtons : public Gtk::Box {
 public:
  explicit UndoRedoButtons(core::Container& services);
  ~UndoRedoButtons() override;
  Gtk::Button& undoButton() { return undo_; }
  Gtk::Button& redoButton() { return redo_; }
  // Either is possible for the song on screen.
  bool available() const;

 private:
  core::Container& services_;
  void update();
  Gtk::Button undo_, redo_;
  core::Connections watches_;
};

// The transport's position from 0 to 1; a drag seeks. In theater mode with timed page turns it
// marks the page boundaries on its track.
class PositionSlider : public Gtk::Scale {
 public:
  explicit PositionSlider(core::Container& services);
  ~PositionSlider() override;
  int pageMarks() const { return marks_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  core::Container& services_;
  void follow();
  bool updating_ = false;
  bool dragging_ = false;
  int marks_ = 0;
  core::Connections watches_;
};

// Opens the tuner set to the song's instrument and tuning, over the screen that holds a widget.
using TunerOpener = std::function<void(Gtk::Widget& anchor)>;

class SongPlaybackStrip : public Gtk::ScrolledWindow {
 public:
  SongPlaybackStrip(core::Container& services, TunerOpener openTuner = {});
  ~SongPlaybackStrip() override;
  Gtk::Button& theaterSwitch() { return theater_; }
  // In theater mode: hides or shows the sticky notes.
  Gtk::Button& stickyNotesSwitch() { return notes_; }
  SetlistStepper& setlistStepper() { return stepper_; }
  Gtk::Button& playPauseButton() { return playPause_; }
  Gtk::Button& stopButton() { return stop_; }
  audio::ui::MetronomeToolbarButton& metronomeButton() { return *metronome_; }
  // The song's linked audio (none without a player); it shows itself while the song has a link.
  audio::ui::LinkedAudioButton* linkedAudioButton() { return linkedAudio_.get(); }
  // Shown while the tuner feature is on.
  Gtk::Button& tunerButton() { return tuner_; }
  const Gtk::Label& timeLabel() const { return time_; }
  const Gtk::Label& totalLabel() const { return total_; }
  PositionSlider& slider() { return slider_; }
  // Shown while this device follows a live-session leader and has moved away from its position.
  Gtk::Button& syncToLeaderButton() { return sync_; }
  TransposeKeyPicker& keyPicker() { return keyPicker_; }
  UndoRedoButtons& undoRedo() { return undoRedo_; }
  Gtk::Button& printButton() { return print_; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  core::Container& services_;
  void followTransport();
  void relabel();
  void showParts();
  TunerOpener openTuner_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Button theater_;
  Gtk::Image theaterIcon_;
  Gtk::Button notes_;
  SetlistStepper stepper_{services_};
  Gtk::Separator stepperDivider_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Button playPause_;
  Gtk::Image playPauseIcon_;
  Gtk::Button stop_;
  std::unique_ptr<audio::ui::LinkedAudioButton> linkedAudio_;
  std::unique_ptr<audio::ui::MetronomeToolbarButton> metronome_;
  Gtk::Button tuner_;
  Gtk::Label time_;
  PositionSlider slider_{services_};
  Gtk::Button sync_;
  Gtk::Label total_;
  Gtk::Separator divider_{Gtk::ORIENTATION_VERTICAL};
  TransposeKeyPicker keyPicker_{services_, false};
  Gtk::Separator undoDivider_{Gtk::ORIENTATION_VERTICAL};
  UndoRedoButtons undoRedo_{services_};
  Gtk::Separator printDivider_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Button print_;
  // What the strip last showed of the transport.
  struct Shown {
    bool known = false, running = false, leadIn = false, detached = false;
  } shown_;
  core::Connections watches_;
};

// The notices bell of the status bar belongs to the shell, which sits above: it fills this in the
// process's container at start-up; unset, the bar shows no bell.
struct StatusBarNoticesSlot {
  std::function<Gtk::Widget*()> makeNoticesButton;  // a managed widget
};

// The sync status button of the status bar belongs to the sync, which sits above: it fills this in
// the process's container at start-up; unset, the bar shows no sync button.
struct StatusBarSyncSlot {
  std::function<Gtk::Widget*()> makeSyncButton;  // a managed widget
};

// The live badge of the status bar belongs to the live sessions, which sit above: they fill this
// in the process's container at start-up; unset, the bar shows no live badge.
struct StatusBarLiveSlot {
  std::function<Gtk::Widget*()> makeLiveBadge;  // a managed widget
};

class StatusBar : public Gtk::Box {
 public:
  explicit StatusBar(core::Container& services);
  ~StatusBar() override;
  // The song's strip, while it is shown.
  SongPlaybackStrip* strip() { return strip_; }
  Gtk::Button* fullScreenSwitch() { return fullScreen_; }
  // The set-list stepper on its own (a set list active, no song strip).
  SetlistStepper* setlistStepper() { return stepper_; }
  widgets::ToolbarIconButton& settingsButton() { return *settings_; }
  // The shell's notices bell, when the program has one.
  Gtk::Widget* noticesButton() { return notices_; }
  // The help button: the manual, or the help browser while Ctrl is held; none without the help.
  widgets::ToolbarIconButton* helpButton() { return help_.get(); }
  void openHelp(bool browser);
  ReceiveOnlyChip& receiveOnlyChip() { return receiveOnly_; }
  // The sync status button, when the program has one.
  Gtk::Widget* syncButton() { return sync_; }
  // The live badge, when the program has one.
  Gtk::Widget* liveBadge() { return live_; }
  // On the chords section: the chord fingering import.
  widgets::ToolbarIconButton* chordImportButton() { return chordImport_.get(); }
  // The tuner while it is open.
  audio::ui::TunerWindow* tuner() const { return tuner_.get(); }

 private:
  core::Container& services_;
  void rebuild();
  void openTuner(Gtk::Widget& anchor);
  Gtk::Box left_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Box right_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Box signedInGroup_{Gtk::ORIENTATION_HORIZONTAL, 6};
  ReceiveOnlyChip receiveOnly_{services_};
  std::unique_ptr<widgets::ToolbarIconButton> account_;
  SongPlaybackStrip* strip_ = nullptr;
  Gtk::Button* fullScreen_ = nullptr;
  SetlistStepper* stepper_ = nullptr;
  std::unique_ptr<widgets::ToolbarIconButton> settings_, help_;
  Gtk::Widget* notices_ = nullptr;
  Gtk::Widget* sync_ = nullptr;
  Gtk::Widget* live_ = nullptr;
  std::unique_ptr<widgets::ToolbarIconButton> chordImport_;
  sigc::connection chordImportWatch_;
  std::shared_ptr<audio::ui::TunerWindow> tuner_;
  int shown_ = -1;  // what the left group holds (a StatusBarLeft)
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::song_view
