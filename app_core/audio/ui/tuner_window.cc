// The floating tuner panel, its painters and its settings dialog.
#include "audio/ui/tuner_window.h"

#include <gtkmm/menu.h>
#include <gtkmm/menuitem.h>

#include <cmath>
#include <cstdio>
#include <numbers>

#include "audio/tuner/tuner_display.h"
#include "core/container.h"
#include "l10n/messages/band_song_view.h"
#include "l10n/messages/band_start.h"
#include "l10n/messages/chord_theory.h"
#include "l10n/messages/feature_audio.h"
#include "l10n/messages/tunings.h"
#include "l10n/providers.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/theme_service.h"

namespace qzv::audio::ui {
namespace {

// Draws a floating tuner on an overlay layer and keeps it in step with its settings. Controls
// write to the settings and device notifiers, whose watches refill the dialog or queue a redraw,
// and the canvas then paints from the current reading and settings. Colour and height fades are
// stepped while drawing, so a draw that leaves one unfinished books the next frame itself, whereas
// the strobe is redrawn by a periodic tick. The window owns the panel and its geometry, turns the
// panel's drag callbacks into new geometry, and has to add the panel to the layer before moving
// it.
const l10n::AppLocalizations& tunerCatalog() { return *l10n::appLocalizationsProvider().state(); }

// Takes the colour as 0xAARRGGBB. The opacity multiplies the colour's own alpha instead of
// replacing it, so alpha 0x80 at opacity 0.5 paints at about a quarter.
void paintSource(const Cairo::RefPtr<Cairo::Context>& cr, core::Argb c, double opacity = 1.0) {
  cr->set_source_rgba(((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0, (c & 0xff) / 255.0,
                      ((c >> 24) & 0xff) / 255.0 * std::clamp(opacity, 0.0, 1.0));
}

// Leaves the rectangle as a path for the caller to fill, stroke or clip. The radius is capped at
// half the shorter side, so a 4 px wide box asked for radius 6 gets 2 and its corner arcs do not
// cross.
void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  // Starts a new sub-path, so that the first arc is not joined by a line to a point left by
  // earlier drawing, such as the place of the last text.
  cr->begin_new_sub_path();
  cr->arc(x + w - r, y + r, r, -std::numbers::pi / 2, 0);
  cr->arc(x + w - r, y + h - r, r, 0, std::numbers::pi / 2);
  cr->arc(x + r, y + h - r, r, std::numbers::pi / 2, std::numbers::pi);
  cr->arc(x + r, y + r, r, std::numbers::pi, 3 * std::numbers::pi / 2);
  cr->close_path();
}

core::Argb mutedSchemeColorOf(const widgets::AppThemeData& theme) { return widgets::mutedSchemeColor(theme); }

// Fade times in milliseconds handed to the step() calls: the first for an LED's colour and height,
// the second for a string chip's fill and border.
constexpr double kLedFadeMs = 80.0;
constexpr double kChipFadeMs = 120.0;

// Scales the alpha that the colour already has and keeps its RGB: 0xFF at opacity 0.35 gives 89
// (0x59). The mask clears the old alpha before the new one is put in.
core::Argb withOpacity(core::Argb c, double opacity) {
  const auto a = static_cast<core::Argb>(std::lround(std::clamp(opacity, 0.0, 1.0) * ((c >> 24) & 0xff)));
  return (c & 0x00ffffffu) | (a << 24);
}

// The display styles' icons: a speedometer, equaliser bars and a timeline.
void drawTunerModeIcon(const Cairo::RefPtr<Cairo::Context>& cr, TunerMode mode, double size, core::Argb colour) {
  paintSource(cr, colour);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  // Strokes grow with the icon but stay visible when it is small: size 20 gives 2 px, while sizes
  // below 15 stay at 1.5 px.
  cr->set_line_width(std::max(1.5, size / 10));
  const double s = size;
  switch (mode) {
    case TunerMode::classicNeedle:
      // With y pointing down, the angles from pi to 2 pi trace the upper half of the circle, which
      // makes the dial. The hand and its hub share the same centre at 0.68 of the height.
      cr->arc(s / 2, 0.68 * s, 0.38 * s, std::numbers::pi, 2 * std::numbers::pi);
      cr->stroke();
      cr->move_to(s / 2, 0.68 * s);
      cr->line_to(0.72 * s, 0.42 * s);
      cr->stroke();
      cr->arc(s / 2, 0.68 * s, 0.07 * s, 0, 2 * std::numbers::pi);
      cr->fill();
      break;
    case TunerMode::ledStripe: {
      const double heights[] = {0.35, 0.7, 0.5, 0.85};
      for (int k = 0; k < 4; ++k) {
        const double x = s * (0.2 + 0.2 * k);
        cr->move_to(x, 0.88 * s);
        // Bars grow upward from a common foot at 0.88 of the size. The last one, with height 0.85,
        // ends at 0.88 - 0.85 * 0.76, about 0.23 of the size from the top.
        cr->line_to(x, (0.88 - heights[k] * 0.76) * s);
        cr->stroke();
      }
      break;
    }
    case TunerMode::strobe:
      cr->move_to(0.1 * s, s / 2);
      cr->line_to(0.9 * s, s / 2);
      cr->stroke();
      for (const double x : {0.25, 0.5, 0.75}) {
        cr->arc(x * s, s / 2, 0.09 * s, 0, 2 * std::numbers::pi);
        cr->fill();
      }
      break;
  }
}

// Builds the label from the current catalog on each call, so the text follows the catalog in force
// at that moment. Basses and banjos share one message each, filled with the string count.
std::string instrumentLabel(Instrument i) {
  l10n::TuningsMessages t{tunerCatalog()};
  l10n::BandSongViewMessages b{tunerCatalog()};
  l10n::FeatureAudioMessages a{tunerCatalog()};
  switch (i) {
    case Instrument::allNotes: return std::string(t.instrumentAllNotesChromatic());
    case Instrument::guitar: return std::string(t.instrumentGuitar());
    case Instrument::baritoneGuitar: return std::string(t.instrumentBaritoneGuitar());
    case Instrument::bass4: return b.bassWithStringCount(4);
    case Instrument::bass5: return b.bassWithStringCount(5);
    case Instrument::bass6: return b.bassWithStringCount(6);
    case Instrument::ukulele: return std::string(t.instrumentUkulele());
    case Instrument::banjo5: return a.tunerBanjoWithStrings(5);
    case Instrument::banjo4: return a.tunerBanjoWithStrings(4);
    case Instrument::mandolin: return std::string(t.instrumentMandolin());
    case Instrument::violin: return std::string(t.instrumentViolinFiddle());
    case Instrument::viola: return std::string(t.instrumentViola());
    case Instrument::cello: return std::string(t.instrumentCello());
    case Instrument::doubleBass: return std::string(t.instrumentDoubleBass());
    case Instrument::dulcimer: return std::string(t.instrumentMountainDulcimer());
    case Instrument::lute: return std::string(t.instrumentLuteRenaissance());
    case Instrument::bouzouki: return std::string(t.instrumentBouzouki());
    case Instrument::cavaquinho: return std::string(t.instrumentCavaquinho());
    case Instrument::cuatro: return std::string(t.instrumentCuatro());
    case Instrument::tres: return std::string(t.instrumentTresCuban());
    case Instrument::oud: return std::string(t.instrumentOud());
    case Instrument::charango: return std::string(t.instrumentCharango());
    case Instrument::saz: return std::string(t.instrumentSazBaglama());
    case Instrument::balalaika: return std::string(t.instrumentBalalaika());
    case Instrument::domra: return std::string(t.instrumentDomra());
    case Instrument::shamisen: return std::string(t.instrumentShamisen());
  }
  // Reached for a value outside the listed cases; the label is then empty.
  return {};
}

// Equals the number of cases in instrumentLabel(). The dialog casts 0 to 25 to Instrument to fill
// its list, so a new instrument needs a case above and a higher count here, or it gets no row.
constexpr int kInstrumentCount = 26;

}  // namespace

// The settings dialog.

TunerSettingsDialog::TunerSettingsDialog(TunerSettingsNotifier& settings, TunerInputDeviceNotifier& device,
                                         MicrophoneCaptureFactory& mics)
    : settings_(settings), device_(device) {
  l10n::ChordTheoryMessages l10n{tunerCatalog()};
  set_title(std::string(l10n.tunerSettingsTitle()));
  add_button(std::string(l10n.tunerSettingsClose()), Gtk::RESPONSE_CLOSE);
  column_.set_size_request(380, -1);
  column_.set_border_width(12);
  instrumentCaption_.set_text(std::string(l10n.tunerInstrument()));
  tuningCaption_.set_text(std::string(l10n.tunerTuning()));
  microphoneCaption_.set_text(std::string(l10n.tunerMicrophone()));
  pitchCaption_.set_text(std::string(l10n.tunerReferencePitch()));
  // Left-aligns the captions over their controls; GTK centres a label's text by default.
  for (auto* caption : {&instrumentCaption_, &tuningCaption_, &microphoneCaption_, &pitchCaption_}) caption->set_xalign(0);
  widgets::setAccessible(instrument_, std::string(l10n.tunerInstrument()));
  widgets::setAccessible(tuning_, std::string(l10n.tunerTuning()));
  widgets::setAccessible(microphone_, std::string(l10n.tunerMicrophone()));
  // The row number is the enum value: the handler below casts the row back to Instrument and
  // update() selects the row by the same cast. Sorting the rows or inserting one would select the
  // wrong instrument.
  for (int i = 0; i < kInstrumentCount; ++i) instrument_.append(instrumentLabel(static_cast<Instrument>(i)));
  instrument_.signal_changed().connect([this] {
    // update() also changes this combo, which emits the same signal; the flag keeps such a change
    // from being written back to the settings. A row of -1 means that nothing is selected.
    if (!updating_ && instrument_.get_active_row_number() >= 0) {
      settings_.setInstrument(static_cast<Instrument>(instrument_.get_active_row_number()));
    }
  });
  tuning_.signal_changed().connect([this] {
    if (updating_) return;
    // Fetches the list for the current instrument again, the same call that update() fills the
    // rows from, so the row number indexes the matching tuning. The range check covers an empty
    // selection and a row beyond the list.
    const auto list = tuningsForInstrument(settings_.state().instrument);
    const int row = tuning_.get_active_row_number();
    if (row >= 0 && row < static_cast<int>(list.size())) settings_.setTuning(list[static_cast<std::size_t>(row)]->id);
  });
  microphone_.signal_changed().connect([this] {
    if (updating_) return;
    const int row = microphone_.get_active_row_number();
    // Row 0 is the system default and is stored as no device. The listed devices start at row 1,
    // so row 2 selects devices_[1].
    if (row == 0) device_.select(std::nullopt);
    if (row > 0 && row <= static_cast<int>(devices_.size())) device_.select(devices_[static_cast<std::size_t>(row - 1)].id);
  });
  a4Prefix_.set_text(std::string(l10n.tunerReferencePrefix()));
  minus_.set_label("\u2212");
  plus_.set_label("+");
  minus_.set_tooltip_text(std::string(l10n.tunerReferenceMinusOne()));
  plus_.set_tooltip_text(std::string(l10n.tunerReferencePlusOne()));
  widgets::setAccessible(minus_, std::string(l10n.tunerReferenceMinusOne()));
  widgets::setAccessible(plus_, std::string(l10n.tunerReferencePlusOne()));
  reset_.set_label(std::string(l10n.tunerReferenceReset()));
  a4_.set_width_chars(7);
  // The buttons do not touch the text beside them: the settings watch runs update(), which
  // rewrites the value and decides which buttons stay enabled.
  minus_.signal_clicked().connect([this] { settings_.setA4(settings_.state().a4Hz - 1); });
  plus_.signal_clicked().connect([this] { settings_.setA4(settings_.state().a4Hz + 1); });
  reset_.signal_clicked().connect([this] { settings_.setA4(440); });
  pitchRow_.pack_start(a4Prefix_, false, false);
  pitchRow_.pack_start(minus_, false, false);
  pitchRow_.pack_start(a4_, false, false);
  pitchRow_.pack_start(plus_, false, false);
  pitchRow_.pack_end(reset_, false, false);

  column_.pack_start(instrumentCaption_, false, false);
  column_.pack_start(instrument_, false, false);
  column_.pack_start(tuningCaption_, false, false, 4);
  column_.pack_start(tuning_, false, false);
  column_.pack_start(microphoneCaption_, false, false, 8);
  column_.pack_start(microphone_, false, false);
  column_.pack_start(microphoneNote_, false, false);
  column_.pack_start(pitchCaption_, false, false, 8);
  column_.pack_start(pitchRow_, false, false);
  get_content_area()->pack_start(column_, true, true);
  column_.show_all();
  // Hidden after show_all(), which would have shown them again. The combo appears once a list of
  // devices has arrived, and the note when there is none or the listing failed.
  microphone_.hide();
  microphoneNote_.hide();

  // Covers changes made here as well as those made elsewhere. The direct update() call below fills
  // the controls for the first time.
  connections_.push_back(settings_.watch([this](const TunerSettings&) { update(); }));
  // Rebuilds the combo from the list already held, so a device change moves the selection without
  // asking for the microphones again.
  connections_.push_back(device_.watch([this](const std::optional<std::string>&) { showDevices(devices_); }));
  update();
  // The microphones of the sound server, listed once per opening.
  lifetime_.spawn(
      [](TunerSettingsDialog* self, std::unique_ptr<MicrophoneCapture> capture) -> core::Task<void> {
        // The lambda captures nothing and takes the dialog and the capture as parameters.
        // Parameters are moved into the coroutine's frame and last across the co_await, while
        // captures would die with the temporary lambda at the first suspension.
        try {
          auto devices = co_await capture->listInputDevices();
          self->showDevices(devices);
        } catch (const std::exception& e) {
          // A failed listing ends as a note with the error's text. The combo stays as it was, so
          // on opening it remains hidden, and the rest of the dialog keeps working.
          l10n::ChordTheoryMessages l10n{tunerCatalog()};
          self->microphoneNote_.set_text(l10n.tunerMicDevicesUnavailable(e.what()));
          self->microphoneNote_.show();
        }
      }(this, mics.make()),
      "tunerInputDevices", "tuner");
}

TunerSettingsDialog::~TunerSettingsDialog() {
}

// Keeps the list, because the combo's handler turns row numbers into device ids through it, then
// rebuilds the combo. It runs when the listing arrives and again when the chosen device changes.
void TunerSettingsDialog::showDevices(const std::vector<InputDevice>& devices) {
  devices_ = devices;
  l10n::ChordTheoryMessages l10n{tunerCatalog()};
  l10n::BandStartMessages start{tunerCatalog()};
  if (devices.empty()) {
    microphone_.hide();
    microphoneNote_.set_text(std::string(l10n.tunerNoInputDevices()));
    microphoneNote_.show();
    return;
  }
  // Clearing, filling and selecting emit the combo's changed signal. Without the flag, the
  // set_active() below would be taken for a user's choice and replace the stored device.
  updating_ = true;
  microphone_.remove_all();
  microphone_.append(std::string(start.systemDefaultOption()));
  int active = 0;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    microphone_.append(devices[i].label);
    // The + 1 leaves room for the system default at row 0. With no stored device the comparison
    // fails for every entry and active stays 0.
    if (device_.state() == devices[i].id) active = static_cast<int>(i) + 1;
  }
  // A stored device that is no longer listed shows (and is used) as the system default.
  microphone_.set_active(active);
  updating_ = false;
  microphoneNote_.hide();
  microphone_.show();
}

// Brings the controls in line with the settings, apart from the microphone, which showDevices()
// handles. The flag spans the whole method because setting the instrument and refilling the
// tunings both emit changed signals.
void TunerSettingsDialog::update() {
  updating_ = true;
  const auto& s = settings_.state();
  instrument_.set_active(static_cast<int>(s.instrument));
  tuning_.remove_all();
  const auto list = tuningsForInstrument(s.instrument);
  const auto& current = currentTunerTuning(s);
  int active = 0;
  // Finds the row of the current tuning by id. Without a match, row 0 is selected.
  for (std::size_t i = 0; i < list.size(); ++i) {
    tuning_.append(list[i]->name);
    if (list[i]->id == current.id) active = static_cast<int>(i);
  }
  tuning_.set_active(active);
  // The chromatic choice has no tuning to pick, so the combo and its caption disappear together.
  const bool chromatic = s.instrument == Instrument::allNotes;
  tuning_.set_visible(!chromatic);
  tuningCaption_.set_visible(!chromatic);
  char hz[32];
  std::snprintf(hz, sizeof hz, "%.0f Hz", s.a4Hz);
  a4_.set_text(hz);
  // The buttons stop at the limits: at kMinA4 the minus button is disabled, at kMaxA4 the plus
  // button. Reset is enabled for values other than 440.
  minus_.set_sensitive(s.a4Hz > kMinA4);
  plus_.set_sensitive(s.a4Hz < kMaxA4);
  reset_.set_sensitive(s.a4Hz != 440.0);
  updating_ = false;
}

// The panel.

TunerPanel::TunerPanel(TunerSettingsNotifier& settings, TunerInputDeviceNotifier& device,
                       MicrophoneCaptureFactory& mics, core::Clock& clock)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      settings_(settings),
      device_(device),
      mics_(mics),
      clock_(clock),
      reading_(settings, device, mics) {
  l10n::ChordTheoryMessages l10n{tunerCatalog()};
  set_name("tuner-panel");
  get_style_context()->add_class("qzv-card");
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.set_xalign(0);
  title_.set_hexpand(true);
  mode_.set_tooltip_text(std::string(l10n.tunerDisplayStyle()));
  widgets::setAccessible(mode_, std::string(l10n.tunerDisplayStyle()));
  modeIcon_.set_size_request(20, 20);
  modeIcon_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    // The mode is read when the icon is drawn, not when it is connected. The settings watch below
    // queues the redraw that makes a new mode visible.
    drawTunerModeIcon(cr, settings_.state().mode, 20, widgets::themeBodyTextColor(widgets::themeOf(modeIcon_)));
    return true;
  });
  mode_.add(modeIcon_);
  auto* menu = Gtk::manage(new Gtk::Menu());
  const std::pair<TunerMode, std::string_view> modes[] = {{TunerMode::classicNeedle, l10n.tunerStyleClassic()},
                                                          {TunerMode::ledStripe, l10n.tunerStyleLedStripe()},
                                                          {TunerMode::strobe, l10n.tunerStyleStrobe()}};
  for (const auto& [mode, label] : modes) {
    auto* item = Gtk::manage(new Gtk::MenuItem());
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    auto* icon = Gtk::manage(new Gtk::DrawingArea());
    icon->set_size_request(18, 18);
    // The current mode's icon in the primary colour.
    icon->signal_draw().connect([this, icon, m = mode](const Cairo::RefPtr<Cairo::Context>& cr) {
      const auto& theme = widgets::themeOf(*icon);
      drawTunerModeIcon(cr, m, 18,
                        settings_.state().mode == m ? widgets::themePrimaryColor(theme) : widgets::themeBodyTextColor(theme));
      return true;
    });
    row->pack_start(*icon, false, false);
    row->pack_start(*Gtk::manage(new Gtk::Label(std::string(label))), false, false);
    item->add(*row);
    // The mode is copied into the handler because the loop's variables are gone by the time an
    // item is chosen. The handler just stores the mode; icon, title and canvas follow through the
    // settings watch.
    item->signal_activate().connect([this, m = mode] { settings_.setMode(m); });
    menu->append(*item);
  }
  // The popup menu is not a child of the button, so the show_all() at the end of the constructor
  // does not reach its items.
  menu->show_all();
  mode_.set_popup(*menu);
  settingsButton_.set_image_from_icon_name("emblem-system-symbolic");
  settingsButton_.set_tooltip_text(std::string(l10n.tunerSettingsButton()));
  widgets::setAccessible(settingsButton_, std::string(l10n.tunerSettingsButton()));
  settingsButton_.signal_clicked().connect([this] {
    // The panel owns the dialog and holds one at a time: clicking again while it is open replaces
    // it with a new one.
    dialog_ = std::make_unique<TunerSettingsDialog>(settings_, device_, mics_);
    if (auto* top = dynamic_cast<Gtk::Window*>(get_toplevel())) dialog_->set_transient_for(*top);
    dialog_->signal_response().connect([this](int) {
      // This handler runs inside the dialog's own response signal. Destroying the dialog here
      // would remove the object that is still emitting, so that step is left to the main loop.
      Glib::signal_idle().connect_once([this] { dialog_.reset(); });
    });
    dialog_->show();
  });
  close_.set_image_from_icon_name("window-close-symbolic");
  close_.set_tooltip_text(std::string(l10n.tunerClose()));
  widgets::setAccessible(close_, std::string(l10n.tunerClose()));
  close_.signal_clicked().connect([this] {
    if (onClose) onClose();
  });
  for (auto* b : {&settingsButton_, &close_}) b->set_relief(Gtk::RELIEF_NONE);
  mode_.set_relief(Gtk::RELIEF_NONE);
  titleRow_.set_border_width(4);
  titleRow_.pack_start(title_, true, true, 10);
  titleRow_.pack_start(mode_, false, false);
  titleRow_.pack_start(settingsButton_, false, false);
  titleRow_.pack_start(close_, false, false);
  titleBox_.add(titleRow_);
  // The title bar's 44 px and the resize corner's 26 px are repeated as plain numbers in draw(),
  // which adds them to the canvas height. Changing one of these sizes means changing it there too.
  titleBox_.set_size_request(-1, 44);
  moveDrag_ = Gtk::GestureDrag::create(titleBox_);
  // Drags are only reported; the panel does not know its own place. The last argument is false
  // while the pointer moves and true once at the end, when the owner saves the result.
  moveDrag_->signal_drag_update().connect([this](double dx, double dy) {
    if (onMove) onMove(dx, dy, false);
  });
  moveDrag_->signal_drag_end().connect([this](double dx, double dy) {
    if (onMove) onMove(dx, dy, true);
  });

  canvas_.set_vexpand(true);
  canvas_.signal_draw().connect(sigc::mem_fun(*this, &TunerPanel::draw));
  widgets::setAccessible(canvas_, std::string(l10n.tunerOpen()), ATK_ROLE_CANVAS);
  corner_.set_size_request(26, 26);
  corner_.set_halign(Gtk::ALIGN_END);
  resizeDrag_ = Gtk::GestureDrag::create(corner_);
  resizeDrag_->signal_drag_update().connect([this](double dx, double dy) {
    if (onResize) onResize(dx, dy, false);
  });
  resizeDrag_->signal_drag_end().connect([this](double dx, double dy) {
    if (onResize) onResize(dx, dy, true);
  });
  pack_start(titleBox_, false, false);
  pack_start(canvas_, true, true);
  pack_start(corner_, false, false);

  // Readings and input failures change nothing but the canvas, so a redraw is enough. Settings
  // also affect the title and the mode icon.
  connections_.push_back(reading_.watch([this](const TunerReading&) { canvas_.queue_draw(); }));
  connections_.push_back(reading_.inputFailure().watch([this](const std::optional<std::string>&) { canvas_.queue_draw(); }));
  connections_.push_back(settings_.watch([this](const TunerSettings&) {
    updateTitle();
    modeIcon_.queue_draw();
    canvas_.queue_draw();
  }));
  updateTitle();
  // The strobe's bars move with the clock even while the reading stays the same, so it needs its
  // own redraw about 30 times a second. The timer runs in the other modes too but queues nothing
  // there.
  strobeTick_.startPeriodic(
      std::chrono::milliseconds(33),
      [this] {
        if (settings_.state().mode == TunerMode::strobe) canvas_.queue_draw();
      },
      clock_);
  show_all();
}

TunerPanel::~TunerPanel() {
}

// The tuning's name follows the instrument after a middle dot, except for the chromatic choice,
// which has no tuning to name.
void TunerPanel::updateTitle() {
  const auto& s = settings_.state();
  std::string text = instrumentLabel(s.instrument);
  if (s.instrument != Instrument::allNotes) text += " \u00b7 " + currentTunerTuning(s).name;
  title_.set_text(text);
}

// An input failure comes before the reading's own status, because the reading could otherwise
// still ask for a note. An empty result leaves the status line blank.
std::string TunerPanel::statusText() const {
  l10n::ChordTheoryMessages l10n{tunerCatalog()};
  // Without a working microphone there is nothing to play into: the status says why.
  if (const auto& failure = reading_.inputFailure().state()) return l10n.tunerMicDevicesUnavailable(*failure);
  switch (tunerStatus(reading_.state())) {
    case TunerStatus::playANote: return std::string(l10n.tunerPlayANote());
    case TunerStatus::inTune: return std::string(l10n.tunerInTune());
    case TunerStatus::none: return {};
  }
  return {};
}

// Paints from top to bottom: the note and its frequency, the meter, then the string chips and the
// status line where the layout grants them. What remains between the readout and these rows goes
// to the meter.
bool TunerPanel::draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto& theme = widgets::themeOf(canvas_);
  const auto& r = reading_.state();
  const auto& s = settings_.state();
  // The layout is chosen from the height of the whole panel, so the title bar (44) and the resize
  // corner (26) are added back: a canvas of 250 counts as 320.
  const double W = canvas_.get_allocated_width(), H = canvas_.get_allocated_height() + 44 + 26;
  const auto layout = tunerPanelLayout(H, s.mode, s.instrument);
  // Without a pitch, cents becomes 0, which looks the same as a perfect hit. The painters
  // therefore also get the level and fade or hold back their marks with it.
  const double cents = r.cents.value_or(0), level = std::clamp(r.level, 0.0, 1.0);
  const auto text = widgets::themeBodyTextColor(theme);

  // Readout.
  auto pango = Pango::Layout::create(cr);
  Pango::FontDescription big("Sans Bold");
  big.set_absolute_size(44 * PANGO_SCALE);
  pango->set_font_description(big);
  // The reference pitch takes part in naming the note, so changing A4 can change the name for the
  // same frequency. Without a frequency a dash stands in its place.
  pango->set_text(r.frequencyHz ? noteName(midiForFrequency(*r.frequencyHz, s.a4Hz)) : "\u2013");
  int tw = 0, th = 0;
  pango->get_pixel_size(tw, th);
  // The level is the opacity of the note and of the frequency below it, so the readout fades with
  // the signal and is invisible at level 0.
  paintSource(cr, text, level);
  cr->move_to((W - tw) / 2, 6);
  pango->show_in_cairo_context(cr);
  double y = 6 + th + 2;
  Pango::FontDescription small("Sans");
  small.set_absolute_size(14 * PANGO_SCALE);
  pango->set_font_description(small);
  char hz[32] = "";
  if (r.frequencyHz) std::snprintf(hz, sizeof hz, "%.1f Hz", *r.frequencyHz);
  pango->set_text(hz);
  pango->get_pixel_size(tw, th);
  cr->move_to((W - tw) / 2, y);
  pango->show_in_cairo_context(cr);
  y += 18;

  // Reserves the lower rows from the bottom up: 34 px for the status line, or an 8 px margin
  // without it, and 52 px for the chips. A canvas of 300 with both leaves the meter ending at 214.
  const double bottom = canvas_.get_allocated_height() - (layout.statusLine ? 34 : 8) - (layout.stringsRow ? 52 : 0);
  // On a very low panel the readout may already reach past the bottom; the meter then gets height
  // 0 instead of a negative one.
  const double dh = std::max(0.0, bottom - y);
  // Uses the mode from the layout, which is worked out from the height and the instrument as well
  // as from the chosen mode.
  switch (layout.mode) {
    case TunerMode::classicNeedle: paintNeedle(cr, 14, y, W - 28, dh, cents, level); break;
    case TunerMode::ledStripe: paintLeds(cr, 14, y, W - 28, dh, cents, level); break;
    case TunerMode::strobe: paintStrobe(cr, 14, y, W - 28, dh, cents, level); break;
  }

  if (layout.stringsRow) {
    const auto& tuning = currentTunerTuning(s);
    const double chipW = 54, chipH = 38, gap = 8;
    // The last chip has no gap after it: six strings take 6 * 62 - 8 = 364 px. On a 400 px canvas
    // the row starts at 18; when centring would give less than 12, it starts at 12 and extends to
    // the right.
    const double total = static_cast<double>(tuning.strings.size()) * (chipW + gap) - gap;
    double x = std::max(12.0, (W - total) / 2);
    Pango::FontDescription chipFont("Sans Bold");
    chipFont.set_absolute_size(15 * PANGO_SCALE);
    pango->set_font_description(chipFont);
    const auto& scheme = theme.scheme;
    // A different number of strings starts with fresh fade states, one per chip. A tuning with the
    // same number keeps them, so its chips carry on from their present colours.
    if (chipFill_.size() != tuning.strings.size()) {
      chipFill_.assign(tuning.strings.size(), {});
      chipBorder_.assign(tuning.strings.size(), {});
    }
    const auto now = clock_.now();
    bool moving = false;
    for (std::size_t i = 0; i < tuning.strings.size(); ++i) {
      const auto& string = tuning.strings[i];
      // Name and MIDI number must both match, so a string lights up for its own octave and not for
      // the same note elsewhere.
      const bool hit = r.note && r.note->name == string.name && r.note->midi == string.midi;
      const auto fill = chipFill_[i].step(
          hit ? core::lerpArgb(scheme.surfaceContainerHighest, scheme.primaryContainer, level) : scheme.surfaceContainerHighest,
          now, kChipFadeMs, moving);
      const auto border = chipBorder_[i].step(
          hit ? core::lerpArgb(scheme.outlineVariant, scheme.primary, level) : scheme.outlineVariant, now, kChipFadeMs,
          moving);
      // The half pixel centres the 1 px border on pixel rows and columns when the position is
      // whole, which keeps it sharp. The size is 1 px smaller so that the border stays inside the
      // chip's 54 by 38.
      roundedRect(cr, x + 0.5, bottom + 6.5, chipW - 1, chipH - 1, 6);
      paintSource(cr, fill);
      cr->fill_preserve();
      paintSource(cr, border);
      cr->set_line_width(1);
      cr->stroke();
      paintSource(cr, text);
      // Shows the name up to its first space. Without a space, find() returns npos and substr()
      // keeps the whole name.
      pango->set_text(string.name.substr(0, string.name.find(' ')));
      pango->get_pixel_size(tw, th);
      cr->move_to(x + (chipW - tw) / 2, bottom + 6 + (chipH - th) / 2);
      pango->show_in_cairo_context(cr);
      x += chipW + gap;
    }
    // One unfinished fade among the chips is enough to ask for another frame; once they have
    // settled, the redraws stop.
    if (moving) animateSoon();
  }
  if (layout.statusLine) {
    pango->set_font_description(small);
    pango->set_text(statusText());
    pango->get_pixel_size(tw, th);
    paintSource(cr, text);
    cr->move_to((W - tw) / 2, canvas_.get_allocated_height() - 30);
    pango->show_in_cairo_context(cr);
  }
  return true;
}

void TunerPanel::paintNeedle(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double W, double H,
                             double cents, double level) {
  const auto& theme = widgets::themeOf(canvas_);
  const auto muted = widgets::themeMutedTextColor(theme);
  // The radius depends on the tighter side: a 300 by 150 area gives 0.38 * min(300, 240) = 91.2.
  // At most it is 0.608 * H, less than the 0.78 * H above the centre, so the dial's arc stays
  // inside the area.
  const double cx = x + W / 2, cy = y + 0.78 * H, R = 0.38 * std::min(W, 1.6 * H);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  paintSource(cr, muted, 0.5);
  cr->set_line_width(5);
  // The readout above leaves its text's place as the current point: an arc begun from there
  // would draw a stray line to the scale, looking like a needle beside it.
  cr->begin_new_path();
  cr->arc(cx, cy, R, std::numbers::pi, 2 * std::numbers::pi);
  cr->stroke();
  // One tick per 5 cents, 21 in total. Multiples of 25 are longer and stronger, and the remainder
  // test works for negative values too. Zero is tested first, since it would also pass as a
  // multiple of 25.
  for (int c = -50; c <= 50; c += 5) {
    const double a = tunerNeedleAngle(c);
    const bool zero = c == 0, major = c % 25 == 0;
    const double k = zero ? 0.78 : major ? 0.83 : 0.88;
    paintSource(cr, zero ? 0xFF4CAF50u : muted, major ? 1.0 : 0.5);
    // k is where a tick starts on the radius, and it ends at the scale itself. A smaller k
    // therefore means a longer tick: 22% of the radius at zero, 17% at the major marks, 12%
    // elsewhere.
    cr->set_line_width(zero ? 3 : major ? 2.5 : 1.5);
    cr->move_to(cx + k * R * std::cos(a), cy + k * R * std::sin(a));
    cr->line_to(cx + R * std::cos(a), cy + R * std::sin(a));
    cr->stroke();
  }
  const double a = tunerNeedleAngle(cents);
  // The needle's opacity is the level, so it vanishes in silence, whereas the hub below keeps at
  // least 0.4 and marks the centre.
  paintSource(cr, tunerDeviationColor(std::clamp(cents, -50.0, 50.0)), level);
  cr->set_line_width(4);
  cr->move_to(cx, cy);
  cr->line_to(cx + 0.9 * R * std::cos(a), cy + 0.9 * R * std::sin(a));
  cr->stroke();
  paintSource(cr, widgets::themePrimaryColor(theme), 0.6 * level + 0.4);
  cr->arc(cx, cy, 7, 0, 2 * std::numbers::pi);
  cr->fill();
}

void TunerPanel::paintLeds(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double W, double H,
                           double cents, double level) {
  // 21 LEDs and 20 gaps of 0.4 widths make 29 widths. Rounding down keeps the row inside: W = 372
  // gives w = 12, g = 4 and a total of 332, which leaves 20 px on both sides. The minimums of 2
  // and 1 px win on very narrow areas.
  const double w = std::max(2.0, std::floor((W - 1) / 29)), g = std::max(1.0, std::floor(0.4 * w));
  // The tallest LED takes 60% of the area's height, held between 28 and 96 px: H = 100 gives 60, H
  // = 200 gives 96.
  const double T = std::clamp(std::min(0.6 * H, 96.0), 28.0, 96.0);
  const double total = 21 * w + 20 * g;
  const int lit = tunerLitLed(cents);
  const auto now = clock_.now();
  bool moving = false;
  double lx = x + (W - total) / 2;
  for (int i = 0; i < 21; ++i) {
    const double d = std::abs(i - 10) / 10.0;
    const core::Argb own = i == 10 ? withOpacity(0xFF4CAF50u, 0.35) : withOpacity(0xFF9E9E9Eu, 0.22);
    // The lit LED blends from its own colour toward the deviation's, as far as the level reaches.
    const core::Argb target = level > 0 && i == lit ? core::lerpArgb(own, tunerDeviationColor((lit - 10) * 5.0), level) : own;
    // The fade states belong to the LED's position, so when the lit one moves on, the old one
    // fades out while the new one fades in.
    const auto colour = ledColour_[i].step(target, now, kLedFadeMs, moving);
    // Heights fall off with the square of the distance from the middle, down to 36% at the ends.
    // For T = 96 the middle is 96, the LED halfway out about 80.6 and the outermost about 34.6.
    // Stepping them makes a resize glide as well.
    const double h = ledHeight_[i].step(T - d * d * (T - 0.36 * T), now, kLedFadeMs, moving);
    roundedRect(cr, lx, y + (H - h) / 2, w, h, 0.3 * w);
    paintSource(cr, colour);
    cr->fill();
    lx += w + g;
  }
  if (moving) animateSoon();
}

void TunerPanel::paintStrobe(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double availW, double availH,
                             double cents, double level) {
  const auto& theme = widgets::themeOf(canvas_);
  const auto marker = mutedSchemeColorOf(theme);
  // Keeps a width to height ratio of 2.4. A width of 372 gives 297.6 by 124; if only 100 px of
  // height are available, the height leads and the box becomes 240 by 100.
  double W = 0.8 * availW, H = W / 2.4;
  if (H > availH) {
    H = availH;
    W = 2.4 * H;
  }
  const double ox = x + (availW - W) / 2, oy = y + (availH - H) / 2;
  cr->save();
  roundedRect(cr, ox, oy, W, H, 8);
  // Keeps the path after clipping, so the same rounded shape is filled next. What follows is cut
  // off at its corners until restore().
  cr->clip_preserve();
  paintSource(cr, theme.scheme.surfaceContainerHighest, 0.5);
  cr->fill();
  cr->translate(ox, oy);
  // Turns the clock into a phase that runs from 0 up to 1 every two seconds: 7.5 s gives 1.5 / 2 =
  // 0.75.
  const double p = std::fmod(std::chrono::duration<double>(clock_.now().time_since_epoch()).count(), 2.0) / 2.0;
  // Grid: a line every 28 px from the centre, with ticks at the top and the bottom.
  cr->set_line_width(2);
  // Counts outward from the centre so that a line falls exactly on it. The range reaches one step
  // past the edge and the check below drops what lies outside: for W = 240, k = -4 lands at 8 and
  // k = -5 at -20 is skipped.
  for (int k = -static_cast<int>(W / 56) - 1; k <= static_cast<int>(W / 56) + 1; ++k) {
    const double lx = W / 2 + 28 * k;
    if (lx < 0 || lx > W) continue;
    paintSource(cr, marker, 0.45);
    cr->move_to(lx, 0);
    cr->line_to(lx, H);
    cr->stroke();
    paintSource(cr, marker, 0.7);
    cr->move_to(lx, 0);
    cr->line_to(lx, 6);
    cr->move_to(lx, H - 6);
    cr->line_to(lx, H);
    cr->stroke();
  }
  if (level > 0 || std::isnan(level)) {
    paintSource(cr, tunerDeviationColor(cents), 0.55 * level);
    const int n = static_cast<int>(std::ceil(W / 28));
    for (int j = -n - 4; j <= n + 4; ++j) {
      // Bars share the grid's 28 px spacing and are moved by a shift worked out from the cents and
      // the phase. The surplus of four on both sides covers the edges, and the loops below bring
      // strays back in whole spacings, so the pattern stays regular.
      double bx = 28 * j + W / 2 + tunerStrobeShift(cents, p);
      while (bx < -28) bx += 28;
      while (bx > W + 28) bx -= 28;
      cr->rectangle(bx - 6, 0.18 * H, 12, 0.64 * H);
    }
    // The bars are filled as one path. A bar brought back by whole spacings can land on another,
    // and a single fill paints the shared area once, while separate fills would make it darker.
    cr->fill();
  }
  // The level has to exceed 0.5 as well, since cents is 0 when no pitch is known and would pass
  // the first test by itself.
  const bool inTune = std::abs(cents) <= 5 && level > 0.5;
  const core::Argb m = inTune ? 0xFF4CAF50u : marker;
  if (inTune) {
    // The glow: the 28 px band around the centre blurred (sigma 14), drawn as its Gaussian profile.
    auto glow = Cairo::LinearGradient::create(W / 2 - 56, 0, W / 2 + 56, 0);
    // 17 stops, 7 px apart, cover 56 px to both sides of the centre. In the middle the profile is
    // about 0.68, so the alpha there is about 0.12 at full level; at the outer stops it is nearly
    // 0 and no edge shows.
    for (int k = 0; k <= 16; ++k) {
      const double at = -56 + 7.0 * k;
      const double a = 0.5 * (std::erf((at + 14) / (14 * std::numbers::sqrt2)) - std::erf((at - 14) / (14 * std::numbers::sqrt2)));
      glow->add_color_stop_rgba((at + 56) / 112, 0x4C / 255.0, 0xAF / 255.0, 0x50 / 255.0, 0.18 * level * a);
    }
    cr->set_source(glow);
    cr->rectangle(W / 2 - 56, 0, 112, H);
    cr->fill();
  }
  paintSource(cr, m, inTune ? 1.0 : 0.7);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  cr->set_line_width(inTune ? 3.5 : 2.5);
  cr->move_to(W / 2, 0);
  cr->line_to(W / 2, H);
  cr->stroke();
  paintSource(cr, m);
  cr->move_to(W / 2 - 8, 0);
  cr->line_to(W / 2 + 8, 0);
  cr->line_to(W / 2, 10);
  cr->close_path();
  cr->move_to(W / 2 - 8, H);
  cr->line_to(W / 2 + 8, H);
  cr->line_to(W / 2, H - 10);
  cr->close_path();
  cr->fill();
  // Ends both the clip and the shift of the origin. The border is drawn afterwards in the canvas's
  // coordinates, because the clip would cut away the outer half of its stroke.
  cr->restore();
  roundedRect(cr, ox, oy, W, H, 8);
  paintSource(cr, theme.scheme.outlineVariant);
  cr->set_line_width(1.5);
  cr->stroke();
}

// Books a single redraw about one frame ahead. LEDs and chips may both ask during the same draw,
// and the second request is dropped. The next draw decides afresh whether another frame is needed.
void TunerPanel::animateSoon() {
  if (animation_.active()) return;
  animation_.start(std::chrono::milliseconds(16), [this] { canvas_.queue_draw(); }, clock_);
}

// The floating window.

TunerWindow::TunerWindow(widgets::OverlayLayer& layer, TunerSettingsNotifier& settings,
                         TunerInputDeviceNotifier& device, MicrophoneCaptureFactory& mics)
    : layer_(layer), panel_(settings, device, mics) {
  // The gesture's offsets count from where the drag began, not from the last update. The geometry
  // at the first callback is therefore kept in the lambda and later ones start from it; adding the
  // offsets to the current geometry would count them repeatedly.
  panel_.onMove = [this, start = TunerWindowGeometry{}, dragging = false](double dx, double dy, bool done) mutable {
    if (!dragging) {
      start = geometry_;
      dragging = true;
    }
    geometry_ = moveTunerWindow(start, dx, dy, layer_.get_allocated_width(), layer_.get_allocated_height());
    layout();
    if (done) {
      dragging = false;
      // Saved once when the drag ends, not for each step of the pointer.
      core::spawn(setTunerWindowGeometry(geometry_), "setTunerWindowGeometry", "tuner");  // outlives the window
    }
  };
  // Works like the move above, with a start geometry and flag of its own, so the two drags do not
  // share state.
  panel_.onResize = [this, start = TunerWindowGeometry{}, dragging = false](double dx, double dy, bool done) mutable {
    if (!dragging) {
      start = geometry_;
      dragging = true;
    }
    geometry_ = resizeTunerWindow(start, dx, dy, layer_.get_allocated_width(), layer_.get_allocated_height());
    layout();
    if (done) {
      dragging = false;
      core::spawn(setTunerWindowGeometry(geometry_), "setTunerWindowGeometry", "tuner");  // outlives the window
    }
  };
  panel_.onClose = [this] {
    if (onClosed) onClosed();
  };
  // Has to run before addFloating(), because left and top are optional and are dereferenced there
  // without a check.
  geometry_ = layoutTunerWindow(geometry_, layer_.get_allocated_width(), layer_.get_allocated_height());
  layer_.addFloating(panel_, {*geometry_.left, *geometry_.top, geometry_.width, geometry_.height});
  sizeWatch_ = layer_.signal_size_allocate().connect([this](Gtk::Allocation&) {
    // Moving the panel while the layer is still handing out sizes would change the layout in the
    // middle of that pass, so it waits for the main loop. The window may be gone by then, hence
    // the token tested before the call.
    Glib::signal_idle().connect_once([this, token = lifetime_.token()] {
      if (token) layout();
    });
  });
  lifetime_.spawn(
      [](TunerWindow* self) -> core::Task<void> {
        try {
          // The window is already on the layer with its starting geometry while this waits, and
          // moves to the stored place when the answer arrives. If restoring throws, the present
          // geometry stays and the steps below still run.
          TunerWindowGeometry g = co_await restoreTunerWindowGeometry(TunerWindowGeometry{});
          self->geometry_ = g;
        } catch (...) {
        }
        self->restored_ = true;
        self->layout();
      }(this),
      "restoreTunerWindowGeometry", "tuner");
}

// The layer is held by reference and must outlive the window. Its size handler captures this
// window, so it is disconnected before the panel is taken off the layer.
TunerWindow::~TunerWindow() {
  sizeWatch_.disconnect();
  if (layer_.hasFloating(panel_)) layer_.removeFloating(panel_);
}

// Fits the geometry to the layer's present size and stores the result before placing the panel.
// Dragging, resizing the layer and restoring all end here, so left and top are set again before
// they are dereferenced.
void TunerWindow::layout() {
  geometry_ = layoutTunerWindow(geometry_, layer_.get_allocated_width(), layer_.get_allocated_height());
  layer_.moveFloating(panel_, {*geometry_.left, *geometry_.top, geometry_.width, geometry_.height});
}

// Returns null when the anchor has no overlay layer. Otherwise the caller holds the window:
// dropping the last reference takes the panel off the layer. The close button merely calls
// onClosed, so the caller has to set that and let go of the window there.
std::shared_ptr<TunerWindow> openTuner(core::Container& c, Gtk::Widget& anchor) {
  auto* layer = widgets::OverlayLayer::of(anchor);
  if (!layer) return nullptr;
  auto window = std::make_shared<TunerWindow>(*layer, c.get<TunerSettingsNotifier>(), c.get<TunerInputDeviceNotifier>(),
                                              c.get<MicrophoneCaptureFactory>());
  return window;
}

}  // namespace qzv::audio::ui
