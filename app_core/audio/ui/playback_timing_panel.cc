// The format sidebar's playback page.
#include "audio/ui/playback_timing_panel.h"

#include <glibmm/markup.h>

#include "audio/metronome_controller.h"
#include "audio/playback_transport.h"
#include "audio/ui/metronome_controls.h"
#include "audio/ui/song_audio_dialog.h"
#include "core/container.h"
#include "core/report.h"
#include "l10n/messages/feature_audio.h"
#include "l10n/messages/song_actions.h"
#include "l10n/messages/song_settings.h"
#include "l10n/messages/wifi_audio.h"
#include "audio/ui/ui_texts.h"
#include "library/song_actions.h"
#include "library/song_selection.h"
#include "library/ui/compact_fields.h"
#include "settings/persisted_flag.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::audio::ui {
// ---- linked-audio row

LinkedAudioRow::LinkedAudioRow() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2) {
  l10n::FeatureAudioMessages audio{audioCatalog()};
  caption_.set_markup("<small><b>" + Glib::Markup::escape_text(std::string(audio.mediaLabel())) + "</b></small>");
  caption_.set_xalign(0);
  text_.set_xalign(0);
  text_.set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
  content_.pack_start(icon_, false, false);
  content_.pack_start(text_, true, true);
  button_.add(content_);
  button_.set_size_request(-1, 32);
  button_.signal_clicked().connect([this] { core::spawn(openSongAudioDialog(&button_), "song audio dialog", "media"); });
  pack_start(caption_, false, false);
  pack_start(button_, false, false);
  watch_ = playbackTransport().watch([this](const PlaybackTransportState&) { refresh(); });
  refresh();
  show_all_children();
}

LinkedAudioRow::~LinkedAudioRow() { watch_.disconnect(); }

void LinkedAudioRow::refresh() {
  l10n::FeatureAudioMessages audio{audioCatalog()};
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
  l10n::FeatureAudioMessages audio{audioCatalog()};
  l10n::WifiAudioMessages wifi{audioCatalog()};
  l10n::SongSettingsMessages song{audioCatalog()};
  set_name("playback-timing-panel");
  set_margin_start(12);
  set_margin_end(8);
  set_margin_top(8);
  set_margin_bottom(12);

  const auto& settings = playbackTransport().state().settings;
  setCaption(durationLabel_, std::string(audio.playbackDurationLabel()));
  duration_ = std::make_unique<library::ui::DurationField>(
      std::string(audio.playbackDurationLabel()),
      std::chrono::duration_cast<std::chrono::seconds>(settings.playbackDuration), std::string(audio.minutesSecondsHint()),
      std::string(wifi.minutesUnitShort()), [this](std::chrono::seconds d) {
        if (!updating_) commitDuration(d);
      });
  durationBlock_.pack_start(durationLabel_, false, false);
  durationBlock_.pack_start(*duration_, false, false);
  setCaption(leadInLabel_, std::string(wifi.leadTimeLabel()));
  leadIn_ = std::make_unique<library::ui::WholeNumberField>(
      std::string(wifi.leadTimeLabel()), static_cast<int>(settings.leadTimeSeconds), std::string(wifi.secondsUnitShort()),
      [this](int n) {
        if (!updating_) commitLeadIn(n);
      });
  leadIn_->entry().set_placeholder_text("0");
  leadInBlock_.pack_start(leadInLabel_, false, false);
  leadInBlock_.pack_start(*leadIn_, false, false);
  timing_.set_selection_mode(Gtk::SELECTION_NONE);
  timing_.set_max_children_per_line(2);
  timing_.set_homogeneous(true);
  timing_.set_column_spacing(12);
  timing_.set_row_spacing(6);
  timing_.add(durationBlock_);
  timing_.add(leadInBlock_);
  pack_start(timing_, false, false);

  metronome_ = std::make_unique<MetronomePanel>(metronomeController());
  metronome_->set_no_show_all(true);
  pack_start(*metronome_, false, false);

  scrollBack_.set_label(std::string(song.autoScrollback()));
  scrollBack_.signal_toggled().connect([this] {
    if (!updating_) commitScrollBack(scrollBack_.get_active());
  });
  pack_start(scrollBack_, false, false);
  pack_start(linkedAudio_, false, false);

  auto& feature =
      core::Container::global().get<settings::PersistedFlags>().flag(settings::flagkeys::kMetronomeEnabled);
  auto showMetronome = [this](bool on) {
    metronome_->set_visible(on);
    if (on) metronome_->show_all_children();
  };
  watches_.push_back(feature.watch(showMetronome));
  watches_.push_back(playbackTransport().watch([this](const PlaybackTransportState&) { refresh(); }));
  show_all_children();
  showMetronome(feature.value());
  refresh();
}

PlaybackTimingPanel::~PlaybackTimingPanel() {
  *alive_ = false;
  for (auto& w : watches_) w.disconnect();
}

void PlaybackTimingPanel::refresh() {
  const auto& s = playbackTransport().state().settings;
  updating_ = true;
  if (!duration_->entry().has_focus()) {
    duration_->setValue(std::chrono::duration_cast<std::chrono::seconds>(s.playbackDuration));
  }
  if (!leadIn_->entry().has_focus()) leadIn_->setValue(static_cast<int>(s.leadTimeSeconds));
  scrollBack_.set_active(s.autoScrollback);
  updating_ = false;
}

void PlaybackTimingPanel::commitDuration(std::chrono::seconds duration) {
  const auto settings = playbackTransport().state().settings.copyWith({.playbackDuration = duration});
  store(settings, static_cast<int>(duration.count()));
}

void PlaybackTimingPanel::commitLeadIn(int seconds) {
  store(playbackTransport().state().settings.copyWith({.leadTimeSeconds = seconds}), std::nullopt);
}

void PlaybackTimingPanel::commitScrollBack(bool on) {
  store(playbackTransport().state().settings.copyWith({.autoScrollback = on}), std::nullopt);
}

void PlaybackTimingPanel::store(const chordpro::PlaybackSettings& settings, std::optional<int> playtime) {
  playbackTransport().setTiming(settings);
  auto& c = core::Container::global();
  const auto song = c.get<library::SongSelection>().selectedId();
  if (!song) return;
  auto& actions = c.get<library::SongActionsController>();
  core::spawn(
      [](library::SongActionsController& actions, std::string id, chordpro::PlaybackSettings settings,
         std::optional<int> playtime, std::shared_ptr<bool> alive, PlaybackTimingPanel* panel) -> core::Task<void> {
        try {
          const auto json = chordpro::encodePlaybackSettings(settings);
          if (playtime) co_await actions.persistSongPlaytime(*playtime, json, id);
          else co_await actions.writeSongTiming(id, {.playbackSettingsJson = json});
        } catch (...) {
          core::ignoreFailure("media", "storing the song's playback timing");
          if (!*alive) co_return;
          if (auto* layer = widgets::OverlayLayer::of(*panel)) {
            widgets::SnackBar bar;
            bar.text = std::string(l10n::SongActionsMessages(audioCatalog()).songChangeFailed());
            layer->showSnackBar(std::move(bar));
          }
        }
      }(actions, *song, settings, playtime, alive_, this),
      "store playback timing", "media");
}

}  // namespace qzv::audio::ui
