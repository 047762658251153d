// The format sidebar's instrument tab: the instrument and tuning the song's chord diagrams are drawn
// for, kept in the song's display settings.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/comboboxtext.h>

#include <functional>

#include "chordpro/records/display_settings.h"

namespace qzv::song_view {

// The record with `instrument` (a name of the chord instruments): the tuning stays when the
// instrument offers it, else the instrument's default tuning.
chordpro::DisplaySettings withSongInstrument(chordpro::DisplaySettings record, const std::string& instrument);

class InstrumentPanel : public Gtk::Box {
 public:
  using Current = std::function<chordpro::DisplaySettings()>;
  using Save = std::function<void(const chordpro::DisplaySettings&)>;
  InstrumentPanel(Current current, Save save);

  void refresh();
  Gtk::ComboBoxText& instrumentMenu() { return instrument_; }
  Gtk::ComboBoxText& tuningMenu() { return tuning_; }

 private:
  Current current_;
  Save save_;
  Gtk::ComboBoxText instrument_, tuning_;
  Gtk::Box* tuningRow_ = nullptr;
  bool updating_ = false;
};

}  // namespace qzv::song_view
