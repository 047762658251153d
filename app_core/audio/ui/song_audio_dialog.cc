// The song-audio dialog.
#include "audio/ui/song_audio_dialog.h"

#include <glibmm/markup.h>
#include <gtkmm/filechoosernative.h>

#include <cmath>
#include <cstdio>
#include <utility>

#include "audio/audio_import.h"
#include "audio/linked_audio_player.h"
#include "audio/linked_audio_service.h"
#include "audio/playback_transport.h"
#include "core/container.h"
#include "core/report.h"
#include "core/wifi_file_sync.h"
#include "l10n/messages/common.h"
#include "l10n/messages/control_actions.h"
#include "l10n/messages/feature_audio.h"
#include "l10n/messages/song_actions.h"
#include "l10n/messages/wifi_audio.h"
#include "audio/ui/ui_texts.h"
#include "library/audio_timing.h"
#include "library/field_texts.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/frames.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/file_chooser.h"
#include "widgets/ui/navigator.h"

namespace qzv::audio::ui {
namespace {

using std::chrono::microseconds;

// Two decimals match the slider's steps of 0.05: 1 gives "1.00×" and 1.25 gives "1.25×".
std::string speedText(double speed) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f×", speed);
  return buffer;
}

// Only positive values need a sign added, since to_string already writes the minus: 3 becomes
// "+3", -3 stays "-3" and 0 stays "0" before the unit text is put around it.
std::string semitoneText(double semitones) {
  const auto n = roundHalfAway(semitones);
  return l10n::FeatureAudioMessages(audioCatalog()).semitonesShort((n > 0 ? "+" : "") + std::to_string(n));
}

// Compares position by position, so a changed order counts as different too: regions b, a against
// rows a, b give false. The size test comes first because the loop indexes both lists with one
// counter.
bool sameIds(const std::vector<chordpro::MediaRegion>& regions, const std::vector<std::unique_ptr<LoopRegionRow>>& rows) {
  if (regions.size() != rows.size()) return false;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (regions[i].id != rows[i]->regionId()) return false;
  }
  return true;
}

}  // namespace

// ---- preview row

LinkedAudioTransportRow::LinkedAudioTransportRow(SongAudioEditing& editing)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4), editing_(editing) {
  const std::string tip(l10n::FeatureAudioMessages(audioCatalog()).tempoPitchPreview());
  play_.set_tooltip_text(tip);
  widgets::setAccessible(play_, tip);
  play_.get_style_context()->add_class("circular");
  play_.set_valign(Gtk::ALIGN_CENTER);
  play_.signal_clicked().connect([this] { core::spawn(editing_.preview(), "linked audio preview", "media"); });
  // The slider works in fractions of the whole file, not in seconds, so its range need not change
  // when another file is loaded. seekPreview() receives that fraction.
  slider_.set_range(0, 1);
  slider_.set_increments(0.01, 0.1);
  slider_.set_draw_value(false);
  slider_.set_hexpand(true);
  widgets::setAccessible(slider_, std::string(l10n::ControlActionsMessages(audioCatalog()).actionPlayPause()));
  slider_.signal_value_changed().connect([this] {
    // refresh() moves the slider four times a second; without the guard each of those moves would
    // be taken for a seek by the user.
    if (!updating_) editing_.seekPreview(slider_.get_value());
  });
  position_.set_xalign(0);
  duration_.set_xalign(1);
  position_.get_style_context()->add_class("qzv-muted");
  duration_.get_style_context()->add_class("qzv-muted");
  times_.pack_start(position_, true, true);
  times_.pack_end(duration_, false, false);
  column_.pack_start(slider_, false, false);
  column_.pack_start(times_, false, false);
  pack_start(play_, false, false);
  pack_start(column_, true, true);
  // The player is optional. Without one, refresh() treats the phase as idle and the timer below is
  // the only thing that updates the row.
  if (auto* player = editing_.services().player) {
    playerWatch_ = player->watch([this](const MediaPlaybackState&) { refresh(); });
  }
  // Moves the slider and the elapsed time along between the player's own notifications.
  poll_.startPeriodic(std::chrono::milliseconds(250), [this] { refresh(); });
  refresh();
}

// Both callbacks capture this, so the watch and the timer end before the widgets they would write
// to.
LinkedAudioTransportRow::~LinkedAudioTransportRow() {
  playerWatch_.disconnect();
  poll_.cancel();
}

// Reads the working link, the player and the service afresh on each call and keeps nothing between
// calls. The timer, the player's watch and the dialog's update() can therefore call it in any
// order.
void LinkedAudioTransportRow::refresh() {
  const auto& link = editing_.state().workingLink;
  const auto* player = editing_.services().player;
  const auto* service = editing_.services().service;
  const auto phase = player ? player->state().phase : MediaPlaybackPhase::idle;
  // The service may have a different link loaded than the one being edited. Only when the
  // identifiers match do the pause icon and the playing position belong to this row; otherwise it
  // shows the start icon and position zero.
  const bool holdsThis = link && service && service->loadedLink() && service->loadedLink()->identifier == link->identifier;
  const char* icon = "media-playback-start-symbolic";
  // Loading wins over the match above, whichever link is being loaded, and the button is
  // insensitive for that time.
  if (phase == MediaPlaybackPhase::loading) icon = "folder-download-symbolic";
  else if (holdsThis && (phase == MediaPlaybackPhase::playing || phase == MediaPlaybackPhase::countingIn))
    icon = "media-playback-pause-symbolic";
  play_.set_image_from_icon_name(icon);
  play_.set_sensitive(phase != MediaPlaybackPhase::loading && link.has_value());
  const auto duration = service ? service->sourceDuration() : std::nullopt;
  const auto position = holdsThis && service ? service->position().value_or(microseconds(0)) : microseconds(0);
  updating_ = true;
  slider_.set_sensitive(duration.has_value() && duration->count() > 0);
  double value = 0;
  // The duration was tested to be above zero, so the division is sound. 30 s of a 120 s file gives
  // 0.25; a position reported past the end is held at 1.
  if (duration && duration->count() > 0) value = std::clamp(double(position.count()) / double(duration->count()), 0.0, 1.0);
  slider_.set_value(value);
  updating_ = false;
  position_.set_text(library::formatMinutesSeconds(position));
  duration_.set_text(duration ? library::formatMinutesSeconds(*duration) : std::string("--:--"));
}

// ---- dialog

SongAudioDialog::SongAudioDialog(std::shared_ptr<SongAudioEditing> editing)
    : editing_(std::move(editing)),
      import_(*editing_->services().imports, *editing_->services().recentUrls,
              core::Container::global().get<core::WifiFileSync>(),
              {.pickLocalFile = [this] { pickLocalFile(); },
               .importFromLink =
                   [this](std::string text) {
                     // The import runs on after this callback returns, so the text is moved into
                     // the task instead of being referred to.
                     core::spawn(editing_->importAudioFromLink(std::move(text)), "import audio from link", "media");
                   },
               // A synced copy counts as the song's own file once the run brought it.
               .recheckAudio = [editing = editing_] { return editing->ensureAudioFileAvailable(); }}),
      start_(std::string(l10n::WifiAudioMessages(audioCatalog()).playbackStartLabel()),
             [this](std::optional<microseconds> v) { editing_->setStartMarker(v); }),
      end_(std::string(l10n::WifiAudioMessages(audioCatalog()).playbackEndLabel()),
           [this](std::optional<microseconds> v) { editing_->setEndMarker(v); }),
      countIn_(*editing_),
      countInBpm_(*editing_),
      transport_(*editing_) {
  l10n::FeatureAudioMessages audio{audioCatalog()};
  l10n::WifiAudioMessages wifi{audioCatalog()};
  l10n::CommonMessages common{audioCatalog()};
  const std::string titleText(audio.songAudioTitle());
  set_title(titleText);
  // The dialog only shows and forwards: its controls call the shared editing object, whose watch
  // brings the new state back through update(). Nothing is written to the song until Save or
  // Remove.
  set_modal(true);
  set_default_size(500, 640);
  get_style_context()->add_class("qzv-dialog");
  set_name("song-audio-dialog");

  widgets::setBoldText(title_, titleText);
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  content_.pack_start(title_, false, false);
  content_.pack_start(import_, false, false);
  noAudio_.set_text(std::string(wifi.noAudioAddedYet()));
  noAudio_.set_xalign(0);
  // Widgets marked this way are left out of the show-all at the end of the constructor, so that
  // the visibility set by update() stands.
  noAudio_.set_no_show_all(true);
  content_.pack_start(noAudio_, false, false);

  // Markers.
  markers_.pack_start(start_, false, false);
  markers_.pack_start(end_, false, false);
  linked_.pack_start(markers_, false, false);
  setHint(unknownDuration_, std::string(audio.undeterminedDuration()));
  unknownDuration_.set_no_show_all(true);
  linked_.pack_start(unknownDuration_, false, false);
  resetMarkers_.set_label(std::string(audio.resetMarkers()));
  resetMarkers_.set_relief(Gtk::RELIEF_NONE);
  resetMarkers_.set_halign(Gtk::ALIGN_START);
  resetMarkers_.signal_clicked().connect([this] { editing_->resetMarkers(); });
  linked_.pack_start(resetMarkers_, false, false);

  // What the link gives the song.
  widgets::setBoldText(summaryTitle_, std::string(audio.appliedToSong()));
  summaryTitle_.set_xalign(0);
  summaryTitle_.set_lines(2);
  summaryTitle_.set_line_wrap(true);
  summary_.pack_start(summaryTitle_, false, false);
  analysingText_.set_text(std::string(audio.analyzingAudio()));
  analysing_.pack_start(spinner_, false, false);
  analysing_.pack_start(analysingText_, false, false);
  analysing_.set_no_show_all(true);
  summary_.pack_start(analysing_, false, false);
  setCaption(bpmLabel_, std::string(audio.songTempoLabel()));
  bpmValue_.set_xalign(0);
  bpmPair_.pack_start(bpmLabel_, false, false);
  bpmPair_.pack_start(bpmValue_, false, false);
  setCaption(playtimeLabel_, std::string(audio.playtimeLabel()));
  playtimeValue_.set_xalign(0);
  playtimePair_.pack_start(playtimeLabel_, false, false);
  playtimePair_.pack_start(playtimeValue_, false, false);
  values_.pack_start(bpmPair_, false, false);
  values_.pack_start(playtimePair_, false, false);
  summary_.pack_start(values_, false, false);
  setHint(summaryHint_, std::string(audio.audioTempoPlaytimeHint()));
  summary_.pack_start(summaryHint_, false, false);
  summary_.set_border_width(8);
  summary_.get_style_context()->add_class("view");
  linked_.pack_start(summary_, false, false);

  // Follow switch, count-in, preview.
  followTitle_.set_text(std::string(audio.followSongState()));
  followTitle_.set_xalign(0);
  setHint(followHint_, std::string(audio.followSongStateHint()));
  followTexts_.pack_start(followTitle_, false, false);
  followTexts_.pack_start(followHint_, false, false);
  widgets::setAccessible(follow_, std::string(audio.followSongState()));
  follow_.set_valign(Gtk::ALIGN_CENTER);
  follow_.property_active().signal_changed().connect([this] {
    // update() sets this switch from the state, which fires the same signal as a click; only
    // changes made outside update() are passed on.
    if (!updating_) editing_->setFollowSongState(follow_.get_active());
  });
  followRow_.pack_start(followTexts_, true, true);
  followRow_.pack_start(follow_, false, false);
  linked_.pack_start(followRow_, false, false);
  linked_.pack_start(countIn_, false, false);
  linked_.pack_start(countInBpm_, false, false);
  linked_.pack_start(transport_, false, false);

  // Tempo and pitch.
  widgets::setBoldText(pitchTitle_, std::string(audio.audioTempoAndPitch()));
  pitchTitle_.set_xalign(0);
  resetPitch_.set_label(std::string(audio.tempoPitchReset()));
  resetPitch_.set_relief(Gtk::RELIEF_NONE);
  resetPitch_.signal_clicked().connect([this] { editing_->resetLinkSpeedAndPitch(); });
  pitchHeader_.pack_start(pitchTitle_, true, true);
  pitchHeader_.pack_start(resetPitch_, false, false);
  linked_.pack_start(pitchHeader_, false, false);
  tempoLabel_.set_text(std::string(audio.audioTempoLabel()));
  tempoLabel_.set_width_chars(6);
  tempoLabel_.set_xalign(0);
  tempo_.set_range(0.5, 2.0);
  tempo_.set_increments(0.05, 0.05);
  tempo_.set_digits(2);
  tempo_.set_draw_value(false);
  tempo_.set_hexpand(true);
  widgets::setAccessible(tempo_, std::string(audio.audioTempoLabel()));
  tempo_.signal_value_changed().connect([this] {
    if (updating_) return;
    // Snaps a dragged value to steps of 0.05, which the increments alone do not enforce: 1.23 /
    // 0.05 is 24.6, rounds to 25 and gives 1.25.
    editing_->setLinkSpeed(std::round(tempo_.get_value() / 0.05) * 0.05);
  });
  tempoText_.set_width_chars(6);
  tempoRow_.pack_start(tempoLabel_, false, false);
  tempoRow_.pack_start(tempo_, true, true);
  tempoRow_.pack_start(tempoText_, false, false);
  linked_.pack_start(tempoRow_, false, false);
  pitchLabel_.set_text(std::string(audio.audioPitchLabel()));
  pitchLabel_.set_width_chars(6);
  pitchLabel_.set_xalign(0);
  pitch_.set_range(-12, 12);
  pitch_.set_increments(1, 1);
  pitch_.set_digits(0);
  pitch_.set_draw_value(false);
  pitch_.set_hexpand(true);
  widgets::setAccessible(pitch_, std::string(audio.audioPitchLabel()));
  pitch_.signal_value_changed().connect([this] {
    if (!updating_) editing_->setLinkPitch(pitch_.get_value());
  });
  pitchText_.set_width_chars(6);
  pitchRow_.pack_start(pitchLabel_, false, false);
  pitchRow_.pack_start(pitch_, true, true);
  pitchRow_.pack_start(pitchText_, false, false);
  linked_.pack_start(pitchRow_, false, false);

  // Loop regions.
  widgets::setBoldText(regionTitle_, std::string(audio.loopRegions()));
  regionTitle_.set_xalign(0);
  addRegion_.set_label(std::string(audio.addLoopRegion()));
  addRegion_.set_image_from_icon_name("list-add-symbolic");
  addRegion_.set_always_show_image(true);
  addRegion_.set_relief(Gtk::RELIEF_NONE);
  addRegion_.signal_clicked().connect([this] { editing_->addLinkRegion(); });
  regionHeader_.pack_start(regionTitle_, true, true);
  regionHeader_.pack_start(addRegion_, false, false);
  linked_.pack_start(regionHeader_, false, false);
  linked_.pack_start(regionList_, false, false);
  // Hides the whole block of link settings from show-all; update() shows it only while there is a
  // working link.
  linked_.set_no_show_all(true);
  content_.pack_start(linked_, false, false);

  failure_.set_text(std::string(l10n::SongActionsMessages(audioCatalog()).songChangeFailed()));
  failure_.set_xalign(0);
  failure_.set_line_wrap(true);
  failure_.get_style_context()->add_class("error");
  failure_.set_no_show_all(true);
  content_.pack_start(failure_, false, false);
  content_.set_border_width(16);
  content_.set_size_request(460, -1);
  // There is no horizontal scrolling, so the content's width bears on the dialog's; only the
  // height scrolls.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(content_);
  get_content_area()->pack_start(scroller_, true, true);

  // Response 1 is this dialog's own code for removing. GTK's predefined responses are negative, so
  // it cannot collide with them.
  remove_ = add_button(std::string(audio.removeAudio()), 1);
  remove_->get_style_context()->add_class("destructive-action");
  remove_->set_no_show_all(true);
  add_button(std::string(common.closeAction()), Gtk::RESPONSE_CANCEL);
  confirm_ = add_button(std::string(common.saveAction()), Gtk::RESPONSE_OK);
  confirm_->get_style_context()->add_class("suggested-action");
  // The buttons keep the content's 16 px from the dialog's edges (the content's inset lies inside
  // the scroll view, the buttons below it).
  if (auto* actions = get_action_area()) {
    actions->set_margin_start(16);
    actions->set_margin_end(16);
    actions->set_margin_bottom(16);
  }
  // Save and Remove start a task and leave the dialog open until it ends. Every other response,
  // including the one GTK sends when the window is closed, finishes at once without applying
  // anything to the song.
  signal_response().connect([this](int response) {
    if (response == Gtk::RESPONSE_OK) {
      core::spawn(confirm(), "song audio applied", "media");
    } else if (response == 1) {
      core::spawn(remove(), "song audio removed", "media");
    } else {
      finish(true);
    }
  });
  widgets::setAccessible(*this, titleText, ATK_ROLE_DIALOG);

  watches_.push_back(editing_->watch([this](const SongAudioEditingState& s) { update(s); }));
  // The watch brings later changes; the present state is filled in here, before the widgets are
  // shown.
  update(editing_->state());
  show_all_children();
  // Show-all skipped this block together with its contents. Its children are shown here, while the
  // block itself keeps the visibility that update() gave it.
  linked_.show_all_children();
  // Once, after the dialog's first frame: the import state reset, the file checked and the link
  // analysed.
  signal_map().connect([this, first = true]() mutable {
    // A window can be mapped more than once; the exchange lets only the first time through.
    if (!std::exchange(first, false)) return;
    widgets::afterNextFrame(
        *this, [this] { core::spawn(editing_->opened(), "song audio dialog opened", "media"); },
        core::AliveToken(std::weak_ptr<const void>(alive_)));
  });
}

// Runs however the dialog ends. After a normal finish() the editing object has already been
// closed, so close() has to bear a second call.
SongAudioDialog::~SongAudioDialog() {
  *alive_ = false;
  editing_->close();
  // The player outlives the dialog: what the preview started gives way to the song's own link.
  if (auto* player = editing_->services().player)
    core::spawn(player->restoreSongLink(), "restore the song's linked audio", "media");
}

// The pointers are borrowed from regions_ and go stale when updateRegions() rebuilds the rows.
std::vector<LoopRegionRow*> SongAudioDialog::regionRows() const {
  std::vector<LoopRegionRow*> rows;
  for (const auto& r : regions_) rows.push_back(r.get());
  return rows;
}

// Writes a whole state into the widgets; it serves the watch, the constructor and write() alike.
// Without a working link the linked block is just hidden and its widgets keep their old values
// until the next link fills them.
void SongAudioDialog::update(const SongAudioEditingState& s) {
  // Setting the switch and the sliders below fires their change signals. The flag makes those
  // handlers return, or showing a state would edit it again.
  updating_ = true;
  import_.update(s.workingLink, s.fileMissing);
  noAudio_.set_visible(!s.workingLink);
  linked_.set_visible(s.workingLink.has_value());
  remove_->set_visible(s.workingLink.has_value());
  // Saving needs a link and no write under way. busy_ is not part of the editing state, so whoever
  // changes it has to call update() for the buttons to follow.
  confirm_->set_sensitive(s.workingLink.has_value() && !busy_);
  remove_->set_sensitive(!busy_);
  if (s.workingLink) {
    const auto& link = *s.workingLink;
    l10n::FeatureAudioMessages audio{audioCatalog()};
    start_.setMaximum(link.sourceDuration);
    end_.setMaximum(link.sourceDuration);
    start_.setValue(link.startMarker);
    end_.setValue(link.endMarker);
    unknownDuration_.set_visible(!link.sourceDuration);
    resetMarkers_.set_sensitive(link.startMarker || link.endMarker);
    analysing_.set_visible(s.analysing);
    if (s.analysing) {
      // The spinner and its text sit in a box that show-all passes over, so they are shown when
      // the box is first needed.
      analysing_.show_all_children();
      spinner_.start();
    } else {
      spinner_.stop();
    }
    // The summary is worked out from a copy with normalized markers, while the marker fields above
    // show the markers as the link holds them. A tempo or playtime that cannot be determined
    // appears as a dash.
    const auto clamped = library::withNormalizedMarkers(link);
    const auto bpm = effectiveBpm(clamped);
    bpmValue_.set_text(bpm ? audio.bpmValue(*bpm) : std::string("—"));
    const auto seconds = library::playableSeconds(clamped);
    playtimeValue_.set_text(seconds ? library::formatMinutesSeconds(std::chrono::seconds(*seconds)) : std::string("—"));
    follow_.set_active(link.followSongState);
    countIn_.update(link);
    countInBpm_.update(link);
    // Exact comparison is enough here: the reset is offered as soon as either value differs from
    // the neutral 1.0 and 0.0.
    resetPitch_.set_sensitive(link.speed != 1.0 || link.pitchSemitones != 0.0);
    tempo_.set_value(link.speed);
    tempoText_.set_text(speedText(link.speed));
    pitch_.set_value(link.pitchSemitones);
    pitchText_.set_text(semitoneText(link.pitchSemitones));
    updateRegions(link);
    transport_.refresh();
  }
  updating_ = false;
}

// Rows are rebuilt only when the ids or their order change. For any other change, such as a moved
// boundary or a started loop, the same rows are updated in place, so a field being edited keeps
// its focus.
void SongAudioDialog::updateRegions(const chordpro::MediaLink& link) {
  const auto active = editing_->services().player ? editing_->services().player->state().activeRegionId : std::nullopt;
  if (!sameIds(link.regions, regions_)) {
    // regions_ owns the rows and the box only displays them, so each is taken out of the box
    // before clear() destroys it.
    for (auto& row : regions_) regionList_.remove(*row);
    regions_.clear();
    for (std::size_t i = 0; i < link.regions.size(); ++i) {
      // The loop and remove actions outlive this pass over the list, so they capture their own
      // copy of the id, not a reference into link.
      const std::string id = link.regions[i].id;
      auto row = std::make_unique<LoopRegionRow>(
          static_cast<int>(i), link.sourceDuration,
          LoopRegionRow::Actions{
              .change = [this](const chordpro::MediaRegion& r) { editing_->updateLinkRegion(r); },
              .loop = [this, id] { core::spawn(editing_->toggleRegionLoop(id), "loop region", "media"); },
              .remove = [this, id] { editing_->removeLinkRegion(id); }});
      regionList_.pack_start(*row, false, false);
      row->show_all();
      regions_.push_back(std::move(row));
    }
  }
  // By now there is exactly one row for each region, in the same order, so one index serves both.
  // With no active region the optional is empty and equals no id, so no row is marked as looping.
  for (std::size_t i = 0; i < link.regions.size(); ++i) {
    regions_[i]->update(link.regions[i], active == link.regions[i].id, link.sourceDuration);
  }
}

// Only sets the chooser up and starts the task; the picked file reaches the dialog through the
// editing object and its watch.
void SongAudioDialog::pickLocalFile() {
  l10n::FeatureAudioMessages audio{audioCatalog()};
  auto chooser = Gtk::FileChooserNative::create(std::string(audio.chooseAudioFile()), *this,
                                                Gtk::FILE_CHOOSER_ACTION_OPEN);
  auto filter = Gtk::FileFilter::create();
  filter->set_name(std::string(audio.audioFilesFilter()));
  for (const auto extension : audioFileExtensions) {
    // File patterns are case-sensitive, so each extension is added in lower and upper case: "mp3"
    // gives "*.mp3" and "*.MP3".
    filter->add_pattern("*." + std::string(extension));
    std::string upper(extension);
    // toupper is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    filter->add_pattern("*." + upper);
  }
  chooser->add_filter(filter);
  // The chooser starts in a remembered folder if there is one; otherwise GTK picks the place.
  if (auto* folder = editing_->services().pickFolder; folder && folder->state()) {
    chooser->set_current_folder(*folder->state());
  }
  // The coroutine holds its own references to the chooser and the editing object. The chooser
  // would otherwise be released when this method returns, and the dialog may be gone by the time
  // the user has chosen.
  core::spawn(
      [](Glib::RefPtr<Gtk::FileChooserNative> chooser, std::shared_ptr<SongAudioEditing> editing) -> core::Task<void> {
        const auto chosen = co_await widgets::runFileChooser(chooser);
        if (!chosen) co_return;
        co_await editing->adoptPickedFile(*chosen);
      }(chooser, editing_),
      "pick local audio file", "media");
}

core::Task<void> SongAudioDialog::confirm() {
  // The button is insensitive without a link, but a response can also be emitted by code, so the
  // condition is tested again.
  if (!editing_->state().workingLink) co_return;
  co_await write([](SongAudioEditing& e) { return e.applyAudioTimingToSong(); }, "applying the song audio");
}

core::Task<void> SongAudioDialog::remove() {
  co_await write([](SongAudioEditing& e) { return e.removeLinkedAudio(); }, "removing the song audio");
}

// Common path of saving and removing: one write at a time, buttons locked meanwhile, and the
// outcome handed to finish(). The text in what is kept only as a pointer across the suspension, so
// callers have to pass a literal.
core::Task<void> SongAudioDialog::write(std::function<core::Task<void>(SongAudioEditing&)> action, const char* what) {
  if (busy_) co_return;
  busy_ = true;
  // Greys out Save and Remove at once, as busy_ alone changes nothing on screen.
  update(editing_->state());
  // Close stays usable during a write, so the dialog may be destroyed before it ends. These local
  // copies keep the flag and the editing object valid for the rest of the coroutine.
  auto alive = alive_;
  auto editing = editing_;
  bool ok = true;
  try {
    co_await action(*editing);
  } catch (...) {
    core::ignoreFailure("media", what);
    ok = false;
  }
  // From here on members are used again, which is allowed only if the dialog still exists. An
  // exception was reported above in either case.
  if (!*alive) co_return;
  busy_ = false;
  finish(ok);
}

// On success the dialog closes; on failure it shows the message. Cancelling also passes true,
// since there is no failure to show. busy_ has to be cleared before a failed call, or update()
// would leave the buttons locked.
void SongAudioDialog::finish(bool ok) {
  failure_.set_visible(!ok);
  if (!ok) {
    // The failure is shown in the dialog, which stays open so that the user can try again.
    update(editing_->state());
    return;
  }
  editing_->close();
  // A dialog pushed onto a navigator is closed by popping its route, which also ends the wait in
  // openSongAudioDialog(); one shown without a route is only hidden.
  if (widgets::Navigator::routeOf(*this)) widgets::popRouteSafely(*this);
  else hide();
}

// Does nothing when no song is selected or no navigator exists. Otherwise the task lasts until the
// dialog's route has a result, so a caller that awaits it resumes after the dialog has closed.
core::Task<void> openSongAudioDialog(Gtk::Widget* context) {
  auto& c = core::Container::global();
  auto services = songAudioEditingServices(c);
  if (!services.selectedSongId()) co_return;
  // The navigator around the calling widget is preferred, so the dialog opens over the place it
  // was asked from; the root one serves when there is no widget or no navigator around it.
  widgets::Navigator* navigator = context ? widgets::Navigator::of(*context) : nullptr;
  if (!navigator) navigator = widgets::Navigator::root();
  if (!navigator) co_return;
  // Shared rather than owned by the dialog, because imports and writes already started hold it too
  // and may finish after the dialog is gone.
  auto editing = std::make_shared<SongAudioEditing>(std::move(services));
  auto& route = navigator->pushDialog(std::make_unique<SongAudioDialog>(editing));
  auto result = route.result();
  co_await std::move(result);
}

}  // namespace qzv::audio::ui
