// The metronome on screen: the status-bar button (on/off, a flash on every beat; a long press opens
// the panel: in theater mode as a card at the button, otherwise in the format sidebar) and the panel with every metronome control (on/off, typed and tapped tempo, saving
// the tempo into the song, time signature, accent and click volume).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/entry.h>
#include <gtkmm/gesturelongpress.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>
#include <gtkmm/switch.h>

#include <functional>
#include <memory>
#include <optional>

#include "audio/metronome_controller.h"
#include "core/clock.h"
#include "core/color.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "widgets/ui/label_buttons.h"

namespace qzv::settings {
class PersistedFlag;
}
namespace qzv::widgets {
class FittingLabel;
}

namespace qzv::audio {

class LinkedAudioPlayer;

namespace ui {

class MetronomePanel : public Gtk::Box {
 public:
  explicit MetronomePanel(MetronomeController& controller);
  ~MetronomePanel() override;

  Gtk::Switch& enabledSwitch() { return enabled_; }
  Gtk::Entry& bpmEntry() { return bpm_; }
  Gtk::Button& tapButton() { return tap_; }
  Gtk::Button& saveButton() { return save_; }
  Gtk::ComboBoxText& meterChooser() { return meter_; }
  Gtk::CheckButton& accentCheck() { return accent_; }
  Gtk::Scale& volumeSlider() { return volume_; }
  // Commits what the BPM field holds (as on Enter or when it loses focus).
  void commitBpm();

 private:
  void update(const MetronomeSettings& s);
  void fillMeters(const MetronomeSettings& s);
  MetronomeController& controller_;
  Gtk::Box switchRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  std::unique_ptr<widgets::FittingLabel> title_;
  Gtk::Switch enabled_;
  Gtk::Box tempoRow_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box bpmBox_{Gtk::ORIENTATION_HORIZONTAL, 2};
  Gtk::Entry bpm_;
  Gtk::Label bpmUnit_;
  Gtk::DrawingArea beatDot_;
  std::optional<core::Argb> dotColour_;
  core::Argb dotFrom_ = 0, dotTarget_ = 0;
  core::Clock::TimePoint dotStart_{};
  core::Timer dotFrame_;
  Gtk::Button tap_;
  widgets::LabelledToolbarButton save_;
  Gtk::Box meterRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label meterLabel_;
  Gtk::ComboBoxText meter_;
  Gtk::Box accentRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::CheckButton accent_;
  Gtk::Scale volume_;
  bool updating_ = false;
  core::Connections connections_;
};

// The metronome card of theater mode, shown at the button by the set-list stage (which sits above
// this control): the button's long press in theater mode runs it.
struct TheaterMetronomePopupLink {
  std::function<void(Gtk::Widget& button)> show;
};

class MetronomeToolbarButton : public Gtk::Button {
 public:
  MetronomeToolbarButton(MetronomeController& controller, settings::PersistedFlag& feature,
                         LinkedAudioPlayer* linkedAudio = nullptr, core::Clock& clock = core::clock());
  ~MetronomeToolbarButton() override;

  // Set while a live-session leader leads: called instead of toggling the metronome.
  void setToggleOverride(std::function<void(bool)> override) { override_ = std::move(override); }

  std::optional<int> flashBeat() const { return flashBeat_; }
  // Whether the metronome runs: the button's checked state in the accessibility tree.
  bool checked() const { return checked_; }
  std::optional<core::Argb> highlight() const;
  void tap();
  // Theater mode: the metronome card at the button; otherwise the format sidebar's playback tab,
  // which holds the metronome panel.
  void longPress();

 private:
  bool drawIcon(const Cairo::RefPtr<Cairo::Context>& cr);
  MetronomeController& controller_;
  settings::PersistedFlag& feature_;
  LinkedAudioPlayer* linkedAudio_;
  core::Clock& clock_;
  Gtk::DrawingArea icon_;
  Glib::RefPtr<Gtk::GestureLongPress> press_;
  core::Timer flashTimer_;
  std::optional<int> flashBeat_;
  std::function<void(bool)> override_;
  bool longPressed_ = false;
  bool checked_ = false;
  core::Connections connections_;
};

}  // namespace ui
}  // namespace qzv::audio
