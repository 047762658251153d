// The format sidebar's instrument tab: the instrument and tuning the song's chord diagrams are drawn
// for, kept in the song's display settings, and the song's key (the key field commits on Enter or
// when it loses the focus; an empty field clears the key).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/entry.h>

#include <sigc++/connection.h>

#include <functional>
#include <optional>
#include <string>

#include "chordpro/records/display_settings.h"
#include "core/lifetime.h"

namespace qzv::song_view {

// The record with `instrument` (a name of the chord instruments): the tuning stays when the
// instrument offers it, else the instrument's default tuning.
chordpro::DisplaySettings withSongInstrument(chordpro::DisplaySettings record, const std::string& instrument);

class InstrumentPanel : public Gtk::Box {
 public:
  using Current = std::function<chordpro::DisplaySettings()>;
  using Save = std::function<void(const chordpro::DisplaySettings&)>;
  InstrumentPanel(Current current, Save save);
  ~InstrumentPanel() override;

  void refresh();
  Gtk::ComboBoxText& instrumentMenu() { return instrument_; }
  Gtk::ComboBoxText& tuningMenu() { return tuning_; }
  Gtk::Entry& keyField() { return key_; }
  // Stores the field's text as the selected song's key (none when blank), unless it is the key.
  void commitKey();

 private:
  Current current_;
  Save save_;
  Gtk::ComboBoxText instrument_, tuning_;
  Gtk::Box* tuningRow_ = nullptr;
  Gtk::Entry key_;
  std::optional<std::string> shownKey_;  // the song's key the field last took over
  bool updating_ = false;
  sigc::connection songWatch_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::song_view
