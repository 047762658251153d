// The format sidebar's playback page.
#include "audio/ui/playback_timing_panel.h"

#include <glibmm/main.h>
#include <glibmm/markup.h>

#include <cmath>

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
#include "widgets/fitting_text.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/fitting_label.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/theme_service.h"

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
  // The callback ignores the state it is handed; refresh() reads the transport itself, so the same
  // method also serves the first fill below.
  watch_ = playbackTransport().watch([this](const PlaybackTransportState&) { refresh(); });
  refresh();
  show_all_children();
}

// The slot captures this, and destroying a sigc::connection does not disconnect it, so it has to
// be cut here before the row's widgets go.
LinkedAudioRow::~LinkedAudioRow() { watch_.disconnect(); }

// A link shows its label, or its identifier when it has none; without a link the row becomes an
// invitation to add audio. The same text also goes to the tooltip and the accessible name, so a
// name shortened in the middle can still be read in full.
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
  // Any transport change leads here, so an unchanged text is left alone rather than set again.
  if (text_.get_text() != text) text_.set_text(text);
  button_.set_tooltip_text(text);
  widgets::setAccessible(button_, text);
}

// ---- playback page

PlaybackTimingPanel::PlaybackTimingPanel(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6), services_(services) {
  l10n::FeatureAudioMessages audio{audioCatalog()};
  l10n::WifiAudioMessages wifi{audioCatalog()};
  l10n::SongSettingsMessages song{audioCatalog()};
  set_name("playback-timing-panel");
  set_margin_start(12);
  set_margin_end(8);
  set_margin_top(8);
  set_margin_bottom(12);

  const auto& settings = playbackTransport().state().settings;
  // The labels built below and playbackTimingSideBySide() both work from texts_, with the same
  // style and the same two-line limit. Change them together, or the arrangement chosen no longer
  // matches what is drawn.
  texts_.durationCaptions = {std::string(audio.playbackDurationLabel()), std::string(audio.playtimeLabel())};
  texts_.leadInCaption = std::string(wifi.leadTimeLabel());
  texts_.durationUnit = std::string(wifi.minutesUnitShort());
  texts_.secondsUnit = std::string(wifi.secondsUnitShort());
  durationLabel_ = std::make_unique<widgets::FittingLabel>(
      widgets::FittingText{.variants = texts_.durationCaptions, .style = metronomePanelTextStyle(), .maxLines = 2});
  // The cast drops fractions, so 215.7 s reaches the field as 215 s. While refresh() fills the
  // field, updating_ keeps that value from being committed as an edit.
  duration_ = std::make_unique<library::ui::DurationField>(
      std::string(audio.playbackDurationLabel()),
      std::chrono::duration_cast<std::chrono::seconds>(settings.playbackDuration), std::string(audio.minutesSecondsHint()),
      texts_.durationUnit, [this](std::chrono::seconds d) {
        if (!updating_) commitDuration(d);
      });
  durationBlock_.pack_start(*durationLabel_, false, false);
  durationBlock_.pack_start(*duration_, false, false);
  leadInLabel_ = std::make_unique<widgets::FittingLabel>(
      widgets::FittingText{.variants = {texts_.leadInCaption}, .style = metronomePanelTextStyle(), .maxLines = 2});
  leadIn_ = std::make_unique<library::ui::WholeNumberField>(
      texts_.leadInCaption, static_cast<int>(settings.leadTimeSeconds), texts_.secondsUnit, [this](int n) {
        if (!updating_) commitLeadIn(n);
      });
  leadIn_->entry().set_placeholder_text("0");
  leadInBlock_.pack_start(*leadInLabel_, false, false);
  leadInBlock_.pack_start(*leadIn_, false, false);
  timing_.pack_start(durationBlock_, true, true);
  timing_.pack_start(leadInBlock_, true, true);
  pack_start(timing_, false, false);

  metronome_ = std::make_unique<MetronomePanel>(metronomeController());
  // Keeps the show_all_children() calls from revealing the panel while the feature is off; its
  // visibility is left to showMetronome.
  metronome_->set_no_show_all(true);
  pack_start(*metronome_, false, false);

  // The scroll-back row: the checkbox and the first of its two wordings that fits in two lines.
  scrollBackLabel_ = std::make_unique<widgets::FittingLabel>(widgets::FittingText{
      .variants = {std::string(song.autoScrollback()), std::string(song.autoScrollbackShort())},
      .style = core::TextStyle{.size = 12},
      .maxLines = 2});
  widgets::setAccessible(scrollBack_, std::string(song.autoScrollback()));
  scrollBack_.set_valign(Gtk::ALIGN_CENTER);
  scrollBack_.signal_toggled().connect([this] {
    if (!updating_) commitScrollBack(scrollBack_.get_active());
  });
  scrollBackRow_.pack_start(scrollBack_, false, false);
  scrollBackRow_.pack_start(*scrollBackLabel_, true, true);
  pack_start(scrollBackRow_, false, false);
  pack_start(linkedAudio_, false, false);

  auto& feature =
      services_.get<settings::PersistedFlags>().flag(settings::flagkeys::kMetronomeEnabled);
  auto showMetronome = [this](bool on) {
    metronome_->set_visible(on);
    // Being exempt from show-all, the panel does not get its children shown along with the page,
    // so they are shown when it appears.
    if (on) metronome_->show_all_children();
  };
  watches_.push_back(feature.watch(showMetronome));
  watches_.push_back(playbackTransport().watch([this](const PlaybackTransportState&) { refresh(); }));
  show_all_children();
  // Its host places it after showing its own parts (the format sidebar's playback page): the
  // panel shows itself with its rows, or it would stay an empty page.
  show();
  // The watch covers later changes of the flag; its present value is applied by hand, after the
  // general show.
  showMetronome(feature.value());
  refresh();
}

// A store that is still running shares this flag and reads it before it touches the panel.
PlaybackTimingPanel::~PlaybackTimingPanel() {
  *alive_ = false;
}

bool playbackTimingSideBySide(double width, const PlaybackTimingTexts& texts, const widgets::TextContext& ctx) {
  if (!std::isfinite(width) || width <= 0) return false;
  // The 12 is the spacing that layoutFor() puts between the halves: a width of 300 leaves (300 -
  // 12) / 2 = 144 for each column, and a width of 12 or less leaves nothing.
  const double column = (width - 12) / 2;
  if (column <= 0) return false;
  const auto caption = metronomePanelTextStyle();
  // Takes the sample text, then the unit with a gap of 4 if there is one, then 18 for the
  // surroundings of the field. A sample of 40 with a unit of 20 needs 40 + 20 + 4 + 16 + 2 = 82,
  // which fits a column of 144.
  auto fieldWidth = [&ctx](const std::string& sample, const std::string& unit) {
    double w = widgets::measureLineWidth(ctx, core::TextStyle{.size = 12}, sample);
    if (!unit.empty()) w += widgets::measureLineWidth(ctx, core::TextStyle{.size = 11}, unit) + 4;
    return w + 16 + 2;
  };
  return widgets::anyLabelFits(texts.durationCaptions, column, caption, 2, ctx) &&
         widgets::anyLabelFits({texts.leadInCaption}, column, caption, 2, ctx) &&
         fieldWidth("88:88", texts.durationUnit) <= column && fieldWidth("888", texts.secondsUnit) <= column;
}

void PlaybackTimingPanel::layoutFor(double width) {
  const bool side = playbackTimingSideBySide(width, texts_, widgets::textContextOf(*this));
  if (side == sideBySide_) return;
  sideBySide_ = side;
  timing_.set_orientation(side ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL);
  timing_.set_spacing(side ? 12 : 6);
  // Equal halves are what playbackTimingSideBySide() assumes when it measures one column; stacked
  // blocks keep their own heights.
  timing_.set_homogeneous(side);
}

void PlaybackTimingPanel::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Box::on_size_allocate(allocation);
  // A change of arrangement asks for a new layout: made after this allocation has ended.
  const double width = allocation.get_width();
  // Most allocations change nothing here. Without this test each one would queue another idle
  // call.
  if (playbackTimingSideBySide(width, texts_, widgets::textContextOf(*this)) == sideBySide_) return;
  // track_obj drops the call if the panel is destroyed first. If several calls are queued,
  // layoutFor() returns early once the arrangement is already right.
  Glib::signal_idle().connect_once(sigc::track_obj([this, width] { layoutFor(width); }, *this));
}

// Brings the transport's settings into the fields. A field with the focus is skipped, so a change
// from elsewhere does not overwrite what the user is typing. Setting the checkbox fires its
// toggled signal; updating_ stops that from being stored and sent back to the transport.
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

// The duration is stored twice over: inside the playback settings and, as whole seconds, as the
// song's playtime. An entry of 3:35 passes 215. The other two commits leave the playtime alone.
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
  // The transport comes first and does not depend on the selection: with no song selected the edit
  // still takes effect there, but nothing is stored.
  playbackTransport().setTiming(settings);
  auto& c = services_;
  const auto song = c.get<library::SongSelection>().selectedId();
  if (!song) return;
  auto& actions = c.get<library::SongActionsController>();
  // The coroutine lambda captures nothing and gets all it needs as parameters. Parameters are kept
  // in the coroutine's frame, whereas captures would die with the temporary lambda at the first
  // suspension.
  core::spawn(
      [](library::SongActionsController& actions, std::string id, chordpro::PlaybackSettings settings,
         std::optional<int> playtime, std::shared_ptr<bool> alive, PlaybackTimingPanel* panel) -> core::Task<void> {
        try {
          const auto json = chordpro::encodePlaybackSettings(settings);
          if (playtime) co_await actions.persistSongPlaytime(*playtime, json, id);
          else co_await actions.writeSongTiming(id, {.playbackSettingsJson = json});
        } catch (...) {
          core::ignoreFailure("media", "storing the song's playback timing");
          // The panel may have been destroyed during the write. The failure has been reported by
          // then; only the message on screen needs a living panel.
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
