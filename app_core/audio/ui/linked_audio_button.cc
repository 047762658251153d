// The linked-audio button, the libmpv notice, the linked-audio row and the playback page.
#include "audio/ui/linked_audio_button.h"

#include <glibmm/markup.h>

#include "audio/playback_transport.h"
#include "audio/ui/metronome_controls.h"
#include "audio/ui/song_audio_dialog.h"
#include "chordpro/records/playback_settings.h"
#include "core/app_state.h"
#include "core/container.h"
#include "core/product.h"
#include "l10n/messages/feature_audio.h"
#include "l10n/messages/wifi_audio.h"
#include "l10n/providers.h"
#include "settings/persisted_flag.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"

namespace qzv::audio::ui {
namespace {

const l10n::AppLocalizations& catalog() { return *l10n::appLocalizationsProvider().state(); }

constexpr const char* kLibmpvMissing = "libmpv not installed";

void openDialogFor(Gtk::Widget& from) { core::spawn(openSongAudioDialog(&from), "song audio dialog", "media"); }

}  // namespace

LinkedAudioButtonLook linkedAudioButtonLook(const MediaPlaybackState& s, bool allowed) {
  l10n::FeatureAudioMessages audio{catalog()};
  l10n::WifiAudioMessages wifi{catalog()};
  LinkedAudioButtonLook look;
  const std::string unavailable(wifi.audioFileMissingHint());
  switch (s.phase) {
    case MediaPlaybackPhase::error:
      look.icon = "dialog-error-symbolic";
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
      look.highlighted = s.phase == MediaPlaybackPhase::playing && !s.muted;
      look.mutedBackground = s.phase == MediaPlaybackPhase::playing && s.muted;
      break;
    case MediaPlaybackPhase::idle:
    case MediaPlaybackPhase::countingIn:
      look.icon = "audio-x-generic-symbolic";
      look.tooltip = s.fileMissing ? unavailable : std::string(audio.audioButtonHint());
      break;
  }
  if (!allowed) {
    look.icon = "changes-prevent-symbolic";
    look.highlighted = false;
    look.mutedBackground = false;
    look.enabled = false;
  }
  return look;
}

// ---- button

LinkedAudioButton::LinkedAudioButton(LinkedAudioPlayer& player) : player_(player) {
  set_name("linked-audio-button");
  set_relief(Gtk::RELIEF_NONE);
  add(icon_);
  signal_clicked().connect([this] {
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
  watches_.push_back(player_.watch([this](const MediaPlaybackState&) { refresh(); }));
  watches_.push_back(core::Container::global().get<core::TheaterMode>().watch([this](bool) { refresh(); }));
  show_all_children();
  set_no_show_all(true);
  refresh();
}

LinkedAudioButton::~LinkedAudioButton() {
  for (auto& w : watches_) w.disconnect();
}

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
  const bool theater = core::Container::global().get<core::TheaterMode>().state();
  set_visible(s.link.has_value() && !theater);
}

void LinkedAudioButton::press() {
  if (!player_.linkedAudioAllowed()) return;
  const auto& s = player_.state();
  if (s.phase == MediaPlaybackPhase::playing || s.phase == MediaPlaybackPhase::paused) {
    toggleLinkedAudioMute(player_);
    return;
  }
  if (s.phase == MediaPlaybackPhase::error && s.error == kLibmpvMissing) {
    auto* navigator = widgets::Navigator::of(*this);
    if (!navigator) navigator = widgets::Navigator::root();
    if (navigator) navigator->pushDialog(std::make_unique<AudioPlaybackUnavailableDialog>());
    return;
  }
  openDialogFor(*this);
}

void LinkedAudioButton::longPress() { openDialogFor(*this); }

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
  auto* heading = Gtk::make_managed<Gtk::Label>();
  heading->set_markup("<b>" + title + "</b>");
  box->pack_start(*heading, false, false);
  const std::string body = std::string(core::kProductName) +
                           " uses libmpv for audio playback, but it is not installed on your system.\n\n"
                           "Install it by running this command in a terminal, then restart the app:";
  auto* text = Gtk::make_managed<Gtk::Label>(body);
  text->set_line_wrap(true);
  text->set_max_width_chars(56);
  text->set_xalign(0);
  box->pack_start(*text, false, false);
  auto* command = Gtk::make_managed<Gtk::Label>();
  command->set_markup("<span font_family=\"monospace\">sudo apt install libmpv-dev</span>");
  command->set_selectable(true);
  command->set_xalign(0);
  command->get_style_context()->add_class("view");
  box->pack_start(*command, false, false);
  auto* ok = add_button("OK", Gtk::RESPONSE_OK);
  ok->get_style_context()->add_class("suggested-action");
  widgets::setAccessible(*this, title, ATK_ROLE_ALERT, body);
  signal_response().connect([this](int) {
    if (widgets::Navigator::routeOf(*this)) widgets::popRouteSafely(*this);
    else hide();
  });
  show_all_children();
}

// ---- linked-audio row

LinkedAudioRow::LinkedAudioRow() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2) {
  l10n::FeatureAudioMessages audio{catalog()};
  caption_.set_markup("<small><b>" + Glib::Markup::escape_text(std::string(audio.mediaLabel())) + "</b></small>");
  caption_.set_xalign(0);
  text_.set_xalign(0);
  text_.set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
  content_.pack_start(icon_, false, false);
  content_.pack_start(text_, true, true);
  button_.add(content_);
  button_.set_size_request(-1, 32);
  button_.signal_clicked().connect([this] { openDialogFor(button_); });
  pack_start(caption_, false, false);
  pack_start(button_, false, false);
  watch_ = playbackTransport().watch([this](const PlaybackTransportState&) { refresh(); });
  refresh();
  show_all_children();
}

LinkedAudioRow::~LinkedAudioRow() { watch_.disconnect(); }

void LinkedAudioRow::refresh() {
  l10n::FeatureAudioMessages audio{catalog()};
  const auto& link = playbackTransport().state().settings.mediaLink;
  std::string text;
  if (link) {
    text = audio.songAudioName(link->label.value_or(link->identifier));
    icon_.set_from_icon_name("audio-x-generic-symbolic", Gtk::ICON_SIZE_BUTTON);
  } else {
    text = std::string(audio.addSongAudio());
    icon_.set_from_icon_name("insert-link-symbolic", Gtk::ICON_SIZE_BUTTON);
  }
  if (text_.get_text() != text) text_.set_text(text);
  button_.set_tooltip_text(text);
  widgets::setAccessible(button_, text);
}

// ---- playback page

PlaybackTimingPanel::PlaybackTimingPanel() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6) {
  set_name("playback-timing-panel");
  set_margin_start(12);
  set_margin_end(8);
  set_margin_top(8);
  set_margin_bottom(12);
  auto& feature =
      core::Container::global().get<settings::PersistedFlags>().flag(settings::flagkeys::kMetronomeEnabled);
  metronome_ = std::make_unique<MetronomePanel>(metronomeController());
  metronome_->set_no_show_all(true);
  pack_start(*metronome_, false, false);
  pack_start(linkedAudio_, false, false);
  auto showMetronome = [this](bool on) {
    metronome_->set_visible(on);
    if (on) metronome_->show_all_children();
  };
  featureWatch_ = feature.watch(showMetronome);
  showMetronome(feature.value());
}

PlaybackTimingPanel::~PlaybackTimingPanel() { featureWatch_.disconnect(); }

}  // namespace qzv::audio::ui
