// The status-bar metronome button and the metronome panel.
#include "audio/ui/metronome_controls.h"

#include <gtk/gtk-a11y.h>

#include <cmath>

#include "audio/beat_flash.h"
#include "audio/linked_audio_player.h"
#include "core/app_state.h"
#include "core/container.h"
#include "l10n/messages/feature_audio.h"
#include "l10n/messages/format_panel.h"
#include "l10n/messages/song_actions.h"
#include "l10n/messages/song_settings.h"
#include "l10n/messages/wifi_audio.h"
#include "l10n/providers.h"
#include "settings/persisted_flag.h"
#include "audio/ui/ui_texts.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/fitting_label.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/theme_service.h"

namespace qzv::audio::ui {
namespace {

void setSource(const Cairo::RefPtr<Cairo::Context>& cr, core::Argb c) {
  // The colour is packed as alpha, red, green, blue from the top byte down, and Cairo wants each
  // part from 0 to 1: 0x80FF0000 gives red 1, green 0, blue 0 and alpha 128/255, about 0.5.
  cr->set_source_rgba(((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0, (c & 0xff) / 255.0, ((c >> 24) & 0xff) / 255.0);
}

// Reads the provider's state at each call. The constructors below take their texts from it once,
// so those labels keep the wording they were built with.
const l10n::AppLocalizations& catalog() { return *l10n::appLocalizationsProvider().state(); }

constexpr double kBeatDotFadeMs = 80.0;
// The format sidebar's playback tab, where the metronome panel sits.
constexpr int kMetronomeFormatTab = 1;

struct Meter {
  int beats;
  int unit;
};
// The order here is the order in the drop-down, and `fillMeters` uses the position as the entry's
// index. A meter not listed still works, as an extra last entry.
constexpr Meter kMeters[] = {{2, 4}, {3, 4}, {4, 4}, {5, 4}, {6, 4}, {6, 8}, {9, 8}, {12, 8}};

// The button's accessible: a button's, checkable and checked while the metronome runs.
struct MetronomeButtonAccessible {
  // GObject requires the parent's instance struct as the first member, since the object is cast to
  // its parent types by address.
  GtkButtonAccessible parent;
};
struct MetronomeButtonAccessibleClass {
  // The same rule holds for the class struct: the parent class comes first, so the inherited
  // function slots stay where ATK and GTK look for them.
  GtkButtonAccessibleClass parentClass;
};
// Set when the class is initialised, which GObject does before the first instance exists, so the
// override below can rely on it.
AtkObjectClass* metronomeAccessibleParent = nullptr;

// Extends the parent's answer instead of replacing it, so states such as focused or sensitive
// survive. The set comes from the parent as a new reference and passes on to the caller, who
// releases it.
AtkStateSet* metronomeRefStateSet(AtkObject* object) {
  AtkStateSet* states = metronomeAccessibleParent->ref_state_set(object);
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(object));
  // An accessible can outlive its widget, and then the widget is null; a widget without a matching
  // C++ wrapper ends in a null cast as well. Both cases return just the parent's states.
  auto* base = widget ? Glib::ObjectBase::_get_current_wrapper(reinterpret_cast<GObject*>(widget)) : nullptr;
  auto* button = dynamic_cast<MetronomeToolbarButton*>(base);
  if (!button) return states;
  atk_state_set_add_state(states, ATK_STATE_CHECKABLE);
  if (button->checked()) atk_state_set_add_state(states, ATK_STATE_CHECKED);
  return states;
}

void metronomeAccessibleClassInit(gpointer klass, gpointer) {
  metronomeAccessibleParent = ATK_OBJECT_CLASS(g_type_class_peek_parent(klass));
  ATK_OBJECT_CLASS(klass)->ref_state_set = metronomeRefStateSet;
}

GType metronomeAccessibleType() {
  // A type name can be registered only once per process; the function-local static makes the first
  // call register it and later calls reuse the result.
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_BUTTON_ACCESSIBLE, "QzvMetronomeButtonAccessible", sizeof(MetronomeButtonAccessibleClass),
      metronomeAccessibleClassInit, sizeof(MetronomeButtonAccessible), nullptr, GTypeFlags(0));
  return type;
}

}  // namespace

MetronomePanel::MetronomePanel(MetronomeController& controller)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2),
      controller_(controller),
      save_(std::string(l10n::WifiAudioMessages{catalog()}.saveTempoToSong()), "document-save-symbolic", [this] {
        // The song is looked up at the press, so the tempo goes to the song current at that
        // moment; with no current song the press does nothing.
        if (const auto& song = controller_.currentSong()) {
          core::spawn(controller_.saveTempoToSong(song->id), "saveTempoToSong", "metronome");
        }
      }) {
  l10n::FeatureAudioMessages audio{catalog()};
  l10n::WifiAudioMessages wifi{catalog()};
  l10n::SongSettingsMessages song{catalog()};
  l10n::FormatPanelMessages format{catalog()};
  set_name("metronome-panel");

  // The switch's option label: up to two lines in the panel's small label style.
  title_ = std::make_unique<widgets::FittingLabel>(
      widgets::FittingText{.variants = {std::string(wifi.metronomeLabel())}, .style = metronomePanelTextStyle(), .maxLines = 2});
  title_->set_hexpand(true);
  title_->set_valign(Gtk::ALIGN_CENTER);
  widgets::setAccessible(enabled_, std::string(wifi.metronomeLabel()));
  enabled_.set_valign(Gtk::ALIGN_CENTER);
  switchRow_.pack_start(*title_, true, true);
  switchRow_.pack_end(enabled_, false, false);
  enabled_.property_active().signal_changed().connect([this] {
    // The flag is set while `update` fills the controls, so that showing the controller's state
    // doesn't write it back. The meter, accent and volume handlers follow the same rule.
    if (!updating_) controller_.setEnabled(enabled_.get_active());
  });

  bpm_.set_max_length(6);
  bpm_.set_width_chars(4);
  bpm_.set_alignment(0.5);
  bpm_.set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
  widgets::setAccessible(bpm_, std::string(audio.bpmUnit()));
  bpm_.signal_activate().connect([this] { commitBpm(); });
  bpm_.signal_focus_out_event().connect([this](GdkEventFocus*) {
    commitBpm();
    return false;
  });
  bpmUnit_.set_text(std::string(audio.bpmUnit()));
  // The beat dot: 8 x 8, the primary colour on the bar's first beat and the on-surface colour on
  // the others, each change of colour animated over 80 ms.
  beatDot_.set_size_request(8, 8);
  beatDot_.set_valign(Gtk::ALIGN_CENTER);
  beatDot_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    // While no beat is reported nothing is drawn, but the last colour is kept, so the next beat
    // fades from it if its own colour differs.
    const auto beat = controller_.beatIndex().state();
    if (!beat) return true;
    const auto& theme = widgets::themeOf(beatDot_);
    const core::Argb target = *beat == 0 ? widgets::themePrimaryColor(theme) : widgets::themeOnSurfaceColor(theme);
    // A new target starts a fade from the colour now on screen, which may itself be halfway
    // through a fade, so the dot never jumps. The very first draw has no earlier colour and starts
    // at its target.
    if (!dotColour_ || dotTarget_ != target) {
      dotFrom_ = dotColour_.value_or(target);
      dotTarget_ = target;
      dotStart_ = core::clock().now();
    }
    // The elapsed time as a share of the fade: 40 ms after the change gives 0.5, an even mix. The
    // clamp holds the final colour once 80 ms have passed.
    const double t = std::clamp(
        std::chrono::duration<double, std::milli>(core::clock().now() - dotStart_).count() / kBeatDotFadeMs, 0.0, 1.0);
    dotColour_ = core::lerpArgb(dotFrom_, dotTarget_, t);
    setSource(cr, *dotColour_);
    cr->arc(4, 4, 4, 0, 2 * M_PI);
    cr->fill();
    // Each draw during a fade arranges the next one, and the first draw with `t` at 1 arranges
    // none. The check for an active timer keeps redraws caused by something else from restarting
    // it.
    if (t < 1.0 && !dotFrame_.active()) {
      dotFrame_.start(std::chrono::milliseconds(16), [this] { beatDot_.queue_draw(); });
    }
    return true;
  });
  bpmBox_.pack_start(bpm_, false, false);
  bpmBox_.pack_start(bpmUnit_, false, false);
  bpmBox_.pack_start(beatDot_, false, false, 8);
  tap_.set_label(std::string(audio.tapTempo()));
  tap_.signal_clicked().connect([this] { controller_.tapTempo(); });
  tempoRow_.pack_start(bpmBox_, false, false);
  tempoRow_.pack_start(tap_, false, false);

  save_.set_halign(Gtk::ALIGN_START);

  meterLabel_.set_text(std::string(song.timeSignatureLabel()));
  meterLabel_.set_line_wrap(true);
  meterLabel_.set_xalign(0);
  widgets::setAccessible(meter_, std::string(song.timeSignatureLabel()));
  meter_.signal_changed().connect([this] {
    // Rebuilding the list in `fillMeters` changes the active entry several times; without this
    // check those steps would reach the controller as chosen meters.
    if (updating_) return;
    const auto text = meter_.get_active_text();
    const auto slash = text.find('/');
    if (slash == Glib::ustring::npos) return;
    // The entries are written by `fillMeters` as beats, slash, unit, so both halves are numbers:
    // "6/8" is split at position 1 into 6 and 8.
    controller_.setMeter(std::stoi(text.substr(0, slash)), std::stoi(text.substr(slash + 1)));
  });
  meterRow_.pack_start(meterLabel_, false, false);
  meterRow_.pack_start(meter_, false, false);

  accent_.set_label(std::string(format.accentOnBeatOne()));
  accent_.signal_toggled().connect([this] {
    if (!updating_) controller_.setAccent(accent_.get_active());
  });
  volume_.set_range(0, 1);
  volume_.set_increments(0.05, 0.1);
  volume_.set_draw_value(false);
  volume_.set_hexpand(true);
  volume_.set_size_request(100, -1);
  widgets::setAccessible(volume_, std::string(audio.metronomeClickVolume()));
  volume_.signal_value_changed().connect([this] {
    if (!updating_) controller_.setVolume(volume_.get_value());
  });
  accentRow_.pack_start(accent_, false, false);
  accentRow_.pack_start(volume_, true, true, 8);

  pack_start(switchRow_, false, false);
  pack_start(tempoRow_, false, false);
  pack_start(save_, false, false);
  pack_start(meterRow_, false, false);
  pack_start(accentRow_, false, false);

  connections_.push_back(controller_.watch([this](const MetronomeSettings& s) { update(s); }));
  connections_.push_back(controller_.beatIndex().watch([this](const std::optional<int>&) { beatDot_.queue_draw(); }));
  // The settings watch doesn't cover a change of song, yet the save button depends on how the
  // song's tempo compares with the metronome's, so it is worked out again here.
  connections_.push_back(controller_.songChanged().connect([this] { save_.set_sensitive(controller_.songTempoDiffers()); }));
  connections_.push_back(controller_.songWriteFailed().connect([this] {
    // Without an overlay layer around the panel the failure is not shown.
    if (auto* layer = widgets::OverlayLayer::of(*this)) {
      widgets::SnackBar bar;
      bar.text = std::string(l10n::SongActionsMessages(catalog()).songChangeFailed());
      layer->showSnackBar(std::move(bar));
    }
  }));
  // Brings in the current state after the handlers are connected; it also puts the first entries
  // in the meter list, which is empty until now.
  update(controller_.state());
  show_all();
}

MetronomePanel::~MetronomePanel() {
}

// Text that starts with no number, or one too large for int, counts as 0, and values of 0 or less
// are not passed on. The field is rewritten from the controller's state in every case, so it ends
// up showing the tempo in force, whether the entry was accepted, clamped or refused.
void MetronomePanel::commitBpm() {
  const auto text = bpm_.get_text();
  int value = 0;
  try {
    std::size_t used = 0;
    value = std::stoi(std::string(text), &used);
  } catch (...) {
    value = 0;
  }
  if (value > 0) controller_.setPanelBpm(clampBpm(value));
  bpm_.set_text(std::to_string(controller_.state().bpm));
}

// Rebuilds the list on each update, which also drops an extra entry left by an earlier meter. Call
// it with `updating_` set, as `update` does, since the combo box signals a change while being
// refilled.
void MetronomePanel::fillMeters(const MetronomeSettings& s) {
  meter_.remove_all();
  bool listed = false;
  int active = 0, i = 0;
  for (const auto& m : kMeters) {
    meter_.append(std::to_string(m.beats) + "/" + std::to_string(m.unit));
    if (m.beats == s.beatsPerBar && m.unit == s.beatUnit) {
      listed = true;
      active = i;
    }
    ++i;
  }
  // After the loop `i` is the number of listed meters, so it is the index of the entry appended
  // here: 7/8 is not in the table of eight and becomes entry 8, counting from 0.
  if (!listed) {
    meter_.append(std::to_string(s.beatsPerBar) + "/" + std::to_string(s.beatUnit));
    active = i;
  }
  meter_.set_active(active);
}

void MetronomePanel::update(const MetronomeSettings& s) {
  updating_ = true;
  enabled_.set_active(s.enabled);
  // Text being typed is left alone; `commitBpm` writes the current tempo back when the field is
  // left.
  if (!bpm_.has_focus()) bpm_.set_text(std::to_string(s.bpm));
  save_.set_sensitive(controller_.songTempoDiffers());
  fillMeters(s);
  accent_.set_active(s.accent);
  volume_.set_value(s.volume);
  updating_ = false;
}

MetronomeToolbarButton::MetronomeToolbarButton(MetronomeController& controller, settings::PersistedFlag& feature,
                                               LinkedAudioPlayer* linkedAudio, core::Clock& clock)
    : Glib::ObjectBase("QzvMetronomeToolbarButton"),
      controller_(controller),
      feature_(feature),
      linkedAudio_(linkedAudio),
      clock_(clock) {
  // Before the accessible is first asked for: it reads the metronome's on state as checked.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_GET_CLASS(gobj()), metronomeAccessibleType());
  l10n::FeatureAudioMessages audio{catalog()};
  set_name("metronome-button");
  set_relief(Gtk::RELIEF_NONE);
  set_tooltip_text(std::string(audio.toggleMetronome()));
  widgets::setAccessible(*this, std::string(audio.toggleMetronome()), ATK_ROLE_TOGGLE_BUTTON);
  icon_.set_size_request(22, 22);
  icon_.signal_draw().connect(sigc::mem_fun(*this, &MetronomeToolbarButton::drawIcon));
  add(icon_);
  signal_clicked().connect([this] {
    // Releasing the button after a long press can still arrive as a click. The flag swallows that
    // one click, so opening the panel doesn't also toggle the metronome.
    if (longPressed_) {
      longPressed_ = false;
      return;
    }
    tap();
  });
  press_ = Gtk::GestureLongPress::create(*this);
  press_->signal_pressed().connect([this](double, double) {
    longPressed_ = true;
    longPress();
  });
  // With one beat per bar every beat has the same index: the flash follows each beat itself.
  connections_.push_back(controller_.beatSounded().connect([this](int beat) {
    flashBeat_ = beat;
    // The highlight lasts for `kBeatFlashMs`, timed by the clock given to the constructor; its end
    // empties `flashBeat_` and redraws.
    flashTimer_.start(
        std::chrono::milliseconds(kBeatFlashMs),
        [this] {
          flashBeat_.reset();
          icon_.queue_draw();
        },
        clock_);
    icon_.queue_draw();
  }));
  connections_.push_back(controller_.beatIndex().watch([this](const std::optional<int>& b) {
    // A missing beat index ends a flash early, timer included, so that no highlighted beat is left
    // over from the last one sounded.
    if (b) return;
    flashTimer_.cancel();
    flashBeat_.reset();
    icon_.queue_draw();
  }));
  // Taken before the watch is connected, so that only a real change of the on state is announced
  // to assistive technology.
  checked_ = controller_.state().enabled;
  connections_.push_back(controller_.watch([this](const MetronomeSettings& s) {
    // Redrawn for every settings change, ahead of the early return, because both the highlight and
    // the pendulum are drawn from the current state.
    icon_.queue_draw();
    if (s.enabled == checked_) return;
    // Stored before the notification goes out, so the announced state and the button's own record
    // agree.
    checked_ = s.enabled;
    if (auto* atk = gtk_widget_get_accessible(GTK_WIDGET(gobj()))) atk_object_notify_state_change(atk, ATK_STATE_CHECKED, checked_);
  }));
  connections_.push_back(feature_.watch([this](bool on) { set_visible(on); }));
  show_all();
  // `show_all` has just made the button visible, so the feature flag is applied after it. The
  // no-show-all setting then keeps a later `show_all` on a parent from revealing a button whose
  // feature is off.
  set_visible(feature_.value());
  set_no_show_all(true);
}

MetronomeToolbarButton::~MetronomeToolbarButton() {
}

// Combines the beat being flashed, the on state and the theme's colours into the disc behind the
// icon; an empty result means no disc and the muted icon colour.
std::optional<core::Argb> MetronomeToolbarButton::highlight() const {
  const auto& theme = widgets::themeOf(*this);
  BeatFlashColours colours;
  colours.dark = theme.brightness == settings::Brightness::dark;
  colours.primary = widgets::themePrimaryColor(theme);
  return beatFlashHighlight(flashBeat_, controller_.state().enabled, colours);
}

void MetronomeToolbarButton::tap() {
  // While linked audio is playing, a tap leaves the metronome as it is, on or off, and the message
  // explains why. The return stands outside the layer check, so the tap is refused even where no
  // message can be shown. A null player skips the test.
  if (linkedAudio_ && linkedAudio_->state().phase == MediaPlaybackPhase::playing) {
    if (auto* layer = widgets::OverlayLayer::of(*this)) {
      l10n::FeatureAudioMessages audio{catalog()};
      widgets::SnackBar bar;
      bar.text = std::string(audio.metronomeUnavailableDuringAudio());
      bar.duration = std::chrono::milliseconds(2000);
      layer->showSnackBar(std::move(bar));
    }
    return;
  }
  if (override_) {
    // The override receives the state asked for, not the present one, and takes the place of the
    // controller's toggle entirely.
    override_(!controller_.state().enabled);
  } else {
    controller_.toggle();
  }
}

void MetronomeToolbarButton::longPress() {
  auto& c = core::Container::global();
  // In theater mode the press goes to the popup callback, with this button as its argument, and
  // does nothing if none is set. Otherwise it requests the format sidebar's playback tab.
  if (c.get<core::TheaterMode>().state()) {
    if (const auto& show = c.get<TheaterMetronomePopupLink>().show) show(*this);
    return;
  }
  c.get<core::FormatTabRequest>().request(kMetronomeFormatTab);
}

bool MetronomeToolbarButton::drawIcon(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto& theme = widgets::themeOf(*this);
  const double w = icon_.get_allocated_width(), h = icon_.get_allocated_height();
  const auto back = highlight();
  // The disc is painted first, so the metronome figure lies on top of it.
  if (back) {
    setSource(cr, *back);
    cr->arc(w / 2, h / 2, std::min(w, h) / 2, 0, 2 * M_PI);
    cr->fill();
  }
  setSource(cr, back ? widgets::accentColorOf(theme) : widgets::themeMutedTextColor(theme));
  // A metronome: the body, its base and the pendulum (upright while still).
  const double cx = w / 2, top = h * 0.18, bottom = h * 0.82;
  cr->move_to(cx - w * 0.08, top);
  cr->line_to(cx + w * 0.08, top);
  cr->line_to(cx + w * 0.26, bottom);
  cr->line_to(cx - w * 0.26, bottom);
  cr->close_path();
  cr->set_line_width(1.5);
  cr->stroke();
  // The pendulum leans by a fixed amount while the metronome is on and doesn't follow the beats:
  // at a width of 22 its tip sits about 4 to the right of the centre.
  const double swing = controller_.state().enabled ? w * 0.18 : 0;
  cr->move_to(cx, bottom - h * 0.1);
  cr->line_to(cx + swing, top + h * 0.05);
  cr->stroke();
  return true;
}

}  // namespace qzv::audio::ui
