// The floating tuner: a panel over the current screen (title bar with the display-style,
// settings and close buttons; the note readout; the needle, LED or strobe display; the tuning's
// strings; the status line; the resize corner), moved and resized inside the window and stored
// between openings; and its settings dialog (instrument and tuning, microphone, reference pitch).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/dialog.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <type_traits>
#include <vector>
#include <memory>

#include "audio/tuner/microphone.h"
#include "core/container.h"
#include "audio/tuner/tuner_reading.h"
#include "audio/tuner/tuner_settings.h"
#include "audio/tuner/tuner_window_geometry.h"
#include "core/clock.h"
#include "core/color.h"
#include "core/connections.h"
#include "core/lifetime.h"

namespace qzv::widgets {
class OverlayLayer;
}

namespace qzv::audio::ui {

class TunerSettingsDialog : public Gtk::Dialog {
 public:
  TunerSettingsDialog(TunerSettingsNotifier& settings, TunerInputDeviceNotifier& device, MicrophoneCaptureFactory& mics);
  ~TunerSettingsDialog() override;
  Gtk::ComboBoxText& instrumentChooser() { return instrument_; }
  Gtk::ComboBoxText& tuningChooser() { return tuning_; }
  Gtk::ComboBoxText& microphoneChooser() { return microphone_; }
  Gtk::Button& lowerA4() { return minus_; }
  Gtk::Button& raiseA4() { return plus_; }
  Gtk::Button& resetA4() { return reset_; }
  const Gtk::Label& a4Value() const { return a4_; }

 private:
  void update();
  void showDevices(const std::vector<InputDevice>& devices);
  TunerSettingsNotifier& settings_;
  TunerInputDeviceNotifier& device_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Label instrumentCaption_, tuningCaption_, microphoneCaption_, pitchCaption_;
  Gtk::ComboBoxText instrument_, tuning_, microphone_;
  Gtk::Label microphoneNote_;
  Gtk::Box pitchRow_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Label a4Prefix_, a4_;
  Gtk::Button minus_, plus_, reset_;
  std::vector<InputDevice> devices_;
  bool updating_ = false;
  core::Connections connections_;
  core::Lifetime lifetime_;
};

// A colour or size that moves to each new target over a fixed time.
template <class T>
struct Fade {
  T from{}, to{}, shown{};
  core::Clock::TimePoint start{};
  bool set = false;
  // The value now; `moving` is set while the fade has not arrived.
  T step(T target, core::Clock::TimePoint now, double ms, bool& moving) {
    if (!set) {
      from = to = shown = target;
      set = true;
    } else if (!(target == to)) {
      from = shown;
      to = target;
      start = now;
    }
    const double t = std::clamp(std::chrono::duration<double, std::milli>(now - start).count() / ms, 0.0, 1.0);
    if constexpr (std::is_same_v<T, core::Argb>) {
      shown = core::lerpArgb(from, to, t);
    } else {
      shown = from + (to - from) * t;
    }
    if (t < 1.0) moving = true;
    return shown;
  }
};

class TunerPanel : public Gtk::Box {
 public:
  TunerPanel(TunerSettingsNotifier& settings, TunerInputDeviceNotifier& device, MicrophoneCaptureFactory& mics,
             core::Clock& clock = core::clock());
  ~TunerPanel() override;

  std::function<void(double dx, double dy, bool done)> onMove;
  std::function<void(double dx, double dy, bool done)> onResize;
  std::function<void()> onClose;

  TunerReadingNotifier& reading() { return reading_; }
  Gtk::Button& closeButton() { return close_; }
  Gtk::Button& settingsButton() { return settingsButton_; }
  Gtk::MenuButton& modeButton() { return mode_; }
  TunerSettingsDialog* settingsDialog() const { return dialog_.get(); }
  std::string titleText() const { return title_.get_text(); }
  std::string statusText() const;

 private:
  bool draw(const Cairo::RefPtr<Cairo::Context>& cr);
  void paintNeedle(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double cents, double level);
  void paintLeds(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double cents, double level);
  void paintStrobe(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double cents, double level);
  void updateTitle();
  // Draws again in a frame's time while an LED or a string chip is still fading.
  void animateSoon();
  TunerSettingsNotifier& settings_;
  TunerInputDeviceNotifier& device_;
  MicrophoneCaptureFactory& mics_;
  core::Clock& clock_;
  TunerReadingNotifier reading_;
  Gtk::EventBox titleBox_;
  Gtk::Box titleRow_{Gtk::ORIENTATION_HORIZONTAL, 2};
  Gtk::Label title_;
  Gtk::MenuButton mode_;
  Gtk::Button settingsButton_, close_;
  Gtk::DrawingArea canvas_;
  Gtk::EventBox corner_;
  Glib::RefPtr<Gtk::GestureDrag> moveDrag_, resizeDrag_;
  core::Timer strobeTick_;
  core::Timer animation_;
  std::array<Fade<core::Argb>, 21> ledColour_;
  std::array<Fade<double>, 21> ledHeight_;
  std::vector<Fade<core::Argb>> chipFill_, chipBorder_;
  Gtk::DrawingArea modeIcon_;
  std::unique_ptr<TunerSettingsDialog> dialog_;
  core::Connections connections_;
};

// One opening of the floating tuner inside an overlay layer.
class TunerWindow {
 public:
  TunerWindow(widgets::OverlayLayer& layer, TunerSettingsNotifier& settings, TunerInputDeviceNotifier& device,
              MicrophoneCaptureFactory& mics);
  ~TunerWindow();
  const TunerWindowGeometry& geometry() const { return geometry_; }
  TunerPanel& panel() { return panel_; }
  std::function<void()> onClosed;
  // The stored geometry has been read (or could not be).
  bool restored() const { return restored_; }

 private:
  void layout();
  widgets::OverlayLayer& layer_;
  TunerPanel panel_;
  TunerWindowGeometry geometry_;
  bool restored_ = false;
  sigc::connection sizeWatch_;
  core::Lifetime lifetime_;
};

// Opens the tuner over the screen that holds `anchor` (its overlay layer); closing it ends it.
std::shared_ptr<TunerWindow> openTuner(core::Container& services, Gtk::Widget& anchor);

}  // namespace qzv::audio::ui
