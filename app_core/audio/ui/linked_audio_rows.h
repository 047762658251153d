// The rows of the linked-audio controls: a time field typed as m:ss.t or seconds, the count-in
// row, the count-in tempo row with its own tap button, and the row of one loop region.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "chordpro/records/media_link.h"
#include "library/ui/compact_fields.h"

namespace qzv::audio {
class SongAudioEditing;
}

namespace qzv::audio::ui {

// The labelled time field of the loop controls, typed as m:ss.t or as seconds: Enter and leaving
// the field read the typed time, hold it to the maximum and pass it on; a text that is no time
// shows the value again.
class LinkedAudioTimeField : public library::ui::LabelledTimeField {
 public:
  using OnChange = std::function<void(std::optional<std::chrono::microseconds>)>;
  LinkedAudioTimeField(const std::string& label, OnChange onChange);

  // The shown value (not while the field is being typed into) and the largest value accepted.
  void setValue(std::optional<std::chrono::microseconds> value);
  void setMaximum(std::optional<std::chrono::microseconds> maximum) { maximum_ = maximum; }
  // What Enter and leaving the field do.
  void commit();

 private:
  void show(std::optional<std::chrono::microseconds> value);
  OnChange onChange_;
  std::optional<std::chrono::microseconds> value_;
  std::optional<std::chrono::microseconds> maximum_;
};

// The count-in switch and its number of clicks.
class CountInRow : public Gtk::Box {
 public:
  explicit CountInRow(SongAudioEditing& editing);
  void update(const chordpro::MediaLink& link);
  Gtk::CheckButton& enabledCheck() { return enabled_; }
  Gtk::Entry& clicksEntry() { return clicks_; }
  void commitClicks();

 private:
  SongAudioEditing& editing_;
  Gtk::CheckButton enabled_;
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label title_;
  Gtk::Label hint_;
  Gtk::Box clicksBox_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label clicksCaption_;
  Gtk::Entry clicks_;
  bool updating_ = false;
};

// The count-in tempo: typed, or tapped.
class CountInBpmRow : public Gtk::Box {
 public:
  explicit CountInBpmRow(SongAudioEditing& editing);
  void update(const chordpro::MediaLink& link);
  Gtk::Entry& bpmEntry() { return bpm_; }
  Gtk::Button& tapButton() { return tap_; }
  void commitBpm();
  void tap();

 private:
  SongAudioEditing& editing_;
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label title_;
  Gtk::Label hint_;
  Gtk::Entry bpm_;
  Gtk::Button tap_;
  std::optional<double> shown_;
};

// One loop region: its name, start and end, loop and remove.
class LoopRegionRow : public Gtk::Box {
 public:
  struct Actions {
    std::function<void(const chordpro::MediaRegion&)> change;
    std::function<void()> loop;
    std::function<void()> remove;
  };
  LoopRegionRow(int index, std::optional<std::chrono::microseconds> maximum, Actions actions);
  void update(const chordpro::MediaRegion& region, bool looping, std::optional<std::chrono::microseconds> maximum);
  const std::string& regionId() const { return region_.id; }
  Gtk::Entry& nameEntry() { return name_; }
  LinkedAudioTimeField& startField() { return start_; }
  LinkedAudioTimeField& endField() { return end_; }
  Gtk::Button& loopButton() { return loop_; }
  Gtk::Button& removeButton() { return remove_; }

 private:
  void commitName();
  Actions actions_;
  chordpro::MediaRegion region_;
  Gtk::Entry name_;
  LinkedAudioTimeField start_;
  LinkedAudioTimeField end_;
  Gtk::Button loop_;
  Gtk::Button remove_;
};

}  // namespace qzv::audio::ui
