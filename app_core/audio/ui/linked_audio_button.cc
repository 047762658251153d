// The linked-audio button and the libmpv notice.
#include "audio/ui/linked_audio_button.h"

#include <glibmm/markup.h>

#include "audio/ui/song_audio_dialog.h"
#include "core/app_state.h"
#include "core/container.h"
#include "core/product.h"
#include "l10n/messages/feature_audio.h"
#include "l10n/messages/wifi_audio.h"
#include "audio/ui/ui_texts.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"

namespace qzv::audio::ui {

namespace {

// press() compares the player's error with this text exactly. Any other wording leads to the
// song-audio dialog instead of the install notice.
constexpr const char* kLibmpvMissing = "libmpv not installed";

}  // namespace

// Works from its arguments and the catalog alone and touches no widget. The phase picks the look
// first, then a missing permission overrides parts of it.
LinkedAudioButtonLook linkedAudioButtonLook(const MediaPlaybackState& s, bool allowed) {
  l10n::FeatureAudioMessages audio{audioCatalog()};
  l10n::WifiAudioMessages wifi{audioCatalog()};
  LinkedAudioButtonLook look;
  const std::string unavailable(wifi.audioFileMissingHint());
  switch (s.phase) {
    case MediaPlaybackPhase::error:
      look.icon = "dialog-error-symbolic";
      // The player's own message wins; the general hint fills in when the error carries no text.
      look.tooltip = s.error.value_or(unavailable);
      look.errorColour = true;
      break;
    case MediaPlaybackPhase::loading:
      look.icon = "folder-download-symbolic";
      look.tooltip = std::string(audio.linkedAudioLoading());
      break;
    case MediaPlaybackPhase::playing:
    case MediaPlaybackPhase::paused:
      look.icon = s.muted ? "audio-volume-muted-symbolic" : "audio-volume-high-symbolic";
      look.tooltip = std::string(s.muted ? audio.unmuteAudioHint() : audio.muteAudioHint());
      // At most one of the two flags is set, and a paused player sets neither. Playing and muted,
      // for example, gives highlighted false and mutedBackground true.
      look.highlighted = s.phase == MediaPlaybackPhase::playing && !s.muted;
      look.mutedBackground = s.phase == MediaPlaybackPhase::playing && s.muted;
      break;
    case MediaPlaybackPhase::idle:
    // Counting in looks the same as idle; only a missing file changes the tooltip.
    case MediaPlaybackPhase::countingIn:
      look.icon = "audio-x-generic-symbolic";
      look.tooltip = s.fileMissing ? unavailable : std::string(audio.audioButtonHint());
      break;
  }
  // Runs after the switch so that the lock replaces whatever icon the phase chose. The tooltip
  // from the phase stays.
  if (!allowed) {
    look.icon = "changes-prevent-symbolic";
    look.highlighted = false;
    look.mutedBackground = false;
    look.enabled = false;
  }
  return look;
}

// ---- button

LinkedAudioButton::LinkedAudioButton(LinkedAudioPlayer& player, core::TheaterMode& theater)
    : player_(player), theater_(theater) {
  set_name("linked-audio-button");
  set_relief(Gtk::RELIEF_NONE);
  add(icon_);
  signal_clicked().connect([this] {
    // A long press may be followed by a click when the button is released. The flag swallows that
    // one click, so that the dialog opened by the long press is not followed by press() as well.
    if (longPressed_) {
      longPressed_ = false;
      return;
    }
    press();
  });
  longPressGesture_ = Gtk::GestureLongPress::create(*this);
  longPressGesture_->signal_pressed().connect([this](double, double) {
    longPressed_ = true;
    longPress();
  });
  // Both watches ignore their argument, because refresh() reads the player and the theater mode
  // itself.
  watches_.push_back(player_.watch([this](const MediaPlaybackState&) { refresh(); }));
  watches_.push_back(theater_.watch([this](bool) { refresh(); }));
  show_all_children();
  // A show_all on the toolbar must not reveal the button; refresh() alone decides whether it is
  // visible.
  set_no_show_all(true);
  refresh();
}

LinkedAudioButton::~LinkedAudioButton() {
}

// Can run any number of times: each property is set afresh from the current state, and style
// classes that no longer apply are removed.
void LinkedAudioButton::refresh() {
  const auto& s = player_.state();
  look_ = linkedAudioButtonLook(s, player_.linkedAudioAllowed());
  icon_.set_from_icon_name(look_.icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
  set_tooltip_text(look_.tooltip);
  widgets::setAccessible(*this, look_.tooltip);
  set_sensitive(look_.enabled);
  auto style = get_style_context();
  if (look_.highlighted) style->add_class("suggested-action");
  else style->remove_class("suggested-action");
  if (look_.errorColour) style->add_class("error");
  else style->remove_class("error");
  const bool theater = theater_.state();
  // Shown only for a song with a link, and hidden in theater mode even while audio plays.
  set_visible(s.link.has_value() && !theater);
}

// The order of the checks decides the outcome: no permission does nothing, playing or paused
// toggles mute, a missing libmpv brings the notice, and everything else opens the dialog. The
// permission is tested here too, since this public method can be called without a click on the
// button.
void LinkedAudioButton::press() {
  if (!player_.linkedAudioAllowed()) return;
  const auto& s = player_.state();
  if (s.phase == MediaPlaybackPhase::playing || s.phase == MediaPlaybackPhase::paused) {
    toggleLinkedAudioMute(player_);
    return;
  }
  if (s.phase == MediaPlaybackPhase::error && s.error == kLibmpvMissing) {
    // The navigator around the button comes first and the root one is the fallback; with neither,
    // no notice appears.
    auto* navigator = widgets::Navigator::of(*this);
    if (!navigator) navigator = widgets::Navigator::root();
    if (navigator) navigator->pushDialog(std::make_unique<AudioPlaybackUnavailableDialog>());
    return;
  }
  core::spawn(openSongAudioDialog(this), "song audio dialog", "media");
}

// Opens the dialog in every phase, which makes it reachable during playback, when a press only
// toggles mute.
void LinkedAudioButton::longPress() { core::spawn(openSongAudioDialog(this), "song audio dialog", "media"); }

// ---- libmpv notice

AudioPlaybackUnavailableDialog::AudioPlaybackUnavailableDialog() {
  // Fixed English texts: the notice explains a system package.
  const std::string title = "Audio Playback Unavailable";
  set_title(title);
  set_modal(true);
  set_resizable(false);
  get_style_context()->add_class("qzv-dialog");
  auto* box = get_content_area();
  box->set_spacing(12);
  box->set_border_width(16);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("dialog-error-symbolic", Gtk::ICON_SIZE_DIALOG);
  box->pack_start(*icon, false, false);
  const std::string body = std::string(core::kProductName) +
                           " uses libmpv for audio playback, but it is not installed on your system.\n\n"
                           "Install it by running this command in a terminal, then restart the app:";
  box->pack_start(*Gtk::make_managed<widgets::DialogHeading>(title, body), false, false);
  auto* command = Gtk::make_managed<Gtk::Label>();
  command->set_markup("<span font_family=\"monospace\">sudo apt install libmpv-dev</span>");
  // Lets the user select and copy the command.
  command->set_selectable(true);
  command->set_xalign(0);
  command->get_style_context()->add_class("view");
  box->pack_start(*command, false, false);
  auto* ok = add_button("OK", Gtk::RESPONSE_OK);
  ok->get_style_context()->add_class("suggested-action");
  widgets::setAccessible(*this, title, ATK_ROLE_ALERT, body);
  // Any response closes the notice. If a navigator holds it as a route, the route must be popped
  // to keep the navigator's stack in step; a dialog shown on its own is just hidden.
  signal_response().connect([this](int) {
    if (widgets::Navigator::routeOf(*this)) widgets::popRouteSafely(*this);
    else hide();
  });
  show_all_children();
}

}  // namespace qzv::audio::ui
