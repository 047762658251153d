// The status bar and the song's controls in it.
#include "song_view/ui/status_bar.h"

#include <gtkmm/adjustment.h>

#include <algorithm>
#include <cmath>

#include "audio/playback_transport.h"
#include "controls/control_actions.h"
#include "core/app_state.h"
#include "core/container.h"
#include "editor/shortcut_labels.h"
#include "l10n/messages/band_song_view.h"
#include "l10n/messages/control_actions.h"
#include "l10n/messages/diagrams_notes.h"
#include "l10n/messages/editor_menus.h"
#include "l10n/messages/playback_strip.h"
#include "l10n/messages/print_hints.h"
#include "l10n/messages/print_toolbar.h"
#include "library/current_song.h"
#include "library/song_actions.h"
#include "settings/chord_selection.h"
#include "settings/navigation_state.h"
#include "settings/persisted_flag.h"
#include "settings/preferences_notifier.h"
#include "song_view/bottom_bar/playback_strip_rules.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/layouts.h"
#include "widgets/ui/theme_service.h"

namespace qzv::song_view {

namespace {

using editor::Shortcut;
using settings::TabType;

core::Container& container() { return core::Container::global(); }

bool songHasText(const std::optional<library::Song>& song) {
  return song && song->chordproText && !song->chordproText->empty();
}

// A song with something to play: a sheet with its attachment, or a text that is not blank.
bool songHasContent(const std::optional<library::Song>& song) {
  if (!song) return false;
  if (song->songContentKind == "sheet") return song->attachmentJson && !song->attachmentJson->empty();
  return song->chordproText && song->chordproText->find_first_not_of(" \t\r\n") != std::string::npos;
}

void iconButton(Gtk::Button& button, Gtk::Image& icon) {
  button.set_relief(Gtk::RELIEF_NONE);
  button.set_focus_on_click(false);
  button.add(icon);
}

// Names a control for the eye and the ear at once.
void name(Gtk::Widget& widget, const std::string& text, AtkRole role = ATK_ROLE_PUSH_BUTTON) {
  widget.set_tooltip_text(text);
  widgets::setAccessible(widget, text, role);
}

// Hidden while theater mode is on and it cannot be used.
void showUsable(Gtk::Widget& widget, bool enabled) {
  widget.set_sensitive(enabled);
  widget.set_visible(enabled || !container().get<core::TheaterMode>().state());
}

}  // namespace

// ---- TransposeKeyPicker ------------------------------------------------------------------------

TransposeKeyPicker::TransposeKeyPicker(bool forceChordMode)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 2), forceChordMode_(forceChordMode) {
  for (auto* b : {&flat_, &offset_, &sharp_}) {
    b->set_relief(Gtk::RELIEF_NONE);
    b->set_focus_on_click(false);
    pack_start(*b, false, false);
  }
  flat_.set_label("♭");
  sharp_.set_label("♯");
  flat_.signal_clicked().connect([this] { step(-1); });
  sharp_.signal_clicked().connect([this] { step(1); });
  offset_.signal_clicked().connect([this] { reset(); });
  auto& c = container();
  watches_.push_back(c.get<settings::MainTabHolder>().watch([this](const settings::MainTabState&) { rebuild(); }));
  watches_.push_back(c.get<library::CurrentSong>().watch([this](const std::optional<library::Song>&) { rebuild(); }));
  watches_.push_back(c.get<settings::ChordSelectionNotifier>().watch([this](const settings::ChordSelection&) { rebuild(); }));
  watches_.push_back(c.get<core::TheaterMode>().watch([this](const bool&) { rebuild(); }));
  show_all_children();
  rebuild();
}

TransposeKeyPicker::~TransposeKeyPicker() {
  for (auto& w : watches_) w.disconnect();
}

bool TransposeKeyPicker::chordMode() const {
  return forceChordMode_ || container().get<settings::MainTabHolder>().state().tab == TabType::chords;
}

void TransposeKeyPicker::rebuild() {
  const l10n::PlaybackStripMessages m(*widgets::catalogOf(*this));
  if (chordMode()) {
    const std::string& root = container().get<settings::ChordSelectionNotifier>().state().root;
    const int offset = chordRootOffset(root);
    offset_.set_label(transposeOffsetText(offset));
    name(flat_, std::string(m.keyDownTooltip()));
    name(sharp_, std::string(m.keyUpTooltip()));
    name(offset_, std::string(root != "C" ? m.keyResetToCTooltip() : m.keyAtCTooltip()));
    for (auto* b : {&flat_, &sharp_}) b->set_sensitive(true), b->show();
    offset_.set_sensitive(root != "C");
    offset_.show();
    return;
  }
  const auto& song = container().get<library::CurrentSong>().state();
  const int steps = song ? static_cast<int>(song->transposeSteps) : 0;
  const StepperEnabled enabled = songStepperEnabled(songHasText(song), steps);
  offset_.set_label(transposeOffsetText(steps));
  const l10n::PrintToolbarMessages t(*widgets::catalogOf(*this));
  name(flat_, editor::labelWithShortcut(t.transposeDownTooltip(), Shortcut{"Down", true}));
  name(sharp_, editor::labelWithShortcut(t.transposeUpTooltip(), Shortcut{"Up", true}));
  const std::string reset =
      editor::titleWithShortcuts(l10n::EditorMenusMessages(*widgets::catalogOf(*this)).resetTranspose(),
                                 {Shortcut{"0", true}, Shortcut{"Down", true, false, true}}) +
      "\n\n" + std::string(l10n::EditorMenusMessages(*widgets::catalogOf(*this)).transposeWriteHint());
  name(offset_, enabled.reset ? reset : std::string(l10n::BandSongViewMessages(*widgets::catalogOf(*this)).noTransposition()));
  showUsable(flat_, enabled.flat);
  showUsable(offset_, enabled.reset);
  showUsable(sharp_, enabled.sharp);
}

void TransposeKeyPicker::step(int delta) {
  if (chordMode()) {
    auto& selection = container().get<settings::ChordSelectionNotifier>();
    if (auto root = stepChordRoot(selection.state().root, delta)) selection.set(selection.state().copyWith({.root = *root}));
    return;
  }
  const auto& song = container().get<library::CurrentSong>().state();
  if (!songHasText(song)) return;
  lifetime_.spawn(container().get<library::SongActionsController>().setTransposeForSong(
                      song->id, static_cast<int>(song->transposeSteps) + delta),
                  "transpose step", "song");
}

void TransposeKeyPicker::reset() {
  if (chordMode()) {
    auto& selection = container().get<settings::ChordSelectionNotifier>();
    selection.set(selection.state().copyWith({.root = std::string("C")}));
    return;
  }
  const auto& song = container().get<library::CurrentSong>().state();
  if (!songHasText(song)) return;
  lifetime_.spawn(container().get<library::SongActionsController>().setTransposeForSong(song->id, 0), "transpose reset",
                  "song");
}

// ---- PositionSlider ----------------------------------------------------------------------------

PositionSlider::PositionSlider() : Gtk::Scale(Gtk::Adjustment::create(0, 0, 1, 0.01, 0.1, 0), Gtk::ORIENTATION_HORIZONTAL) {
  set_draw_value(false);
  set_hexpand(true);
  set_size_request(96, -1);
  auto& transport = audio::playbackTransport();
  signal_button_press_event().connect(
      [this](GdkEventButton*) {
        dragging_ = true;
        audio::playbackTransport().beginScrub();
        return false;
      },
      false);
  signal_button_release_event().connect(
      [this](GdkEventButton*) {
        if (dragging_) audio::playbackTransport().endScrub(get_value());
        dragging_ = false;
        return false;
      },
      false);
  signal_value_changed().connect([this] {
    if (!updating_) audio::playbackTransport().setProgress(get_value());
  });
  watches_.push_back(transport.watch([this](const audio::PlaybackTransportState&) { follow(); }));
  watches_.push_back(container().get<core::TheaterMode>().watch([this](const bool&) { follow(); }));
  watches_.push_back(container().get<core::TheaterPageRequest>().watch([this](const core::TheaterPageValue&) { follow(); }));
  watches_.push_back(container().get<settings::PreferencesNotifier>().watch([this](const settings::AppPreferences&) { follow(); }));
  follow();
}

PositionSlider::~PositionSlider() {
  for (auto& w : watches_) w.disconnect();
}

void PositionSlider::follow() {
  const double position = audio::playbackTransport().state().position;
  if (std::abs(get_value() - position) > 1e-9) {
    updating_ = true;
    set_value(position);
    updating_ = false;
  }
  auto& c = container();
  const bool marks = c.get<core::TheaterMode>().state() &&
                     c.get<settings::PreferencesNotifier>().state().theaterAdvanceMode == settings::TheaterAdvanceMode::autoPageTurn;
  const int count = marks ? c.get<core::TheaterPageRequest>().state().pageCount : 1;
  if (count != marks_ + 1) {
    marks_ = std::max(0, count - 1);
    queue_draw();
  }
}

bool PositionSlider::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  Gtk::Scale::on_draw(cr);
  if (marks_ < 1) return true;
  // Notches in the surface colour across the track at each page boundary.
  Gdk::Rectangle range;
  gtk_range_get_range_rect(GTK_RANGE(gobj()), range.gobj());
  const double inset = 6;  // the thumb's radius: the track runs between the thumb's centres
  const double left = range.get_x() + inset, width = std::max(0.0, range.get_width() - 2 * inset);
  const double mid = range.get_y() + range.get_height() / 2.0;
  const core::Argb surface = widgets::schemeSurfaceColor(widgets::themeOf(*this));
  cr->set_source_rgba(core::redOf(surface) / 255.0, core::greenOf(surface) / 255.0, core::blueOf(surface) / 255.0, 1);
  cr->set_line_width(2);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  for (double x : pageMarkOffsets(marks_ + 1, width)) {
    cr->move_to(left + x, mid - 3.5);
    cr->line_to(left + x, mid + 3.5);
  }
  cr->stroke();
  return true;
}

// ---- SongPlaybackStrip -------------------------------------------------------------------------

SongPlaybackStrip::SongPlaybackStrip() {
  set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  set_propagate_natural_height(true);
  iconButton(theater_, theaterIcon_);
  iconButton(playPause_, playPauseIcon_);
  stop_.set_relief(Gtk::RELIEF_NONE);
  stop_.set_focus_on_click(false);
  stop_.set_image_from_icon_name("media-playback-stop-symbolic", Gtk::ICON_SIZE_BUTTON);
  time_.set_xalign(1);
  time_.set_width_chars(5);
  total_.get_style_context()->add_class("dim-label");
  row_.pack_start(theater_, false, false);
  notes_.set_relief(Gtk::RELIEF_NONE);
  notes_.set_focus_on_click(false);
  notes_.set_no_show_all(true);
  row_.pack_start(notes_, false, false);
  row_.pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_VERTICAL), false, false, 4);
  row_.pack_start(playPause_, false, false);
  row_.pack_start(stop_, false, false);
  row_.pack_start(time_, false, false, 4);
  row_.pack_start(slider_, true, true);
  row_.pack_start(total_, false, false, 4);
  row_.pack_start(divider_, false, false, 4);
  row_.pack_start(keyPicker_, false, false);
  row_.pack_start(printDivider_, false, false, 4);
  row_.pack_start(print_, false, false);
  add(row_);
  show_all_children();

  theater_.signal_clicked().connect([] { controls::toggleTheaterMode(); });
  notes_.signal_clicked().connect([] { container().get<core::StickyNotesHidden>().toggle(); });
  watches_.push_back(container().get<core::StickyNotesHidden>().watch([this](const bool&) { relabel(); }));
  playPause_.signal_clicked().connect([] { controls::applyTransportCommand(controls::LocalTransportCommand::playPause); });
  stop_.signal_clicked().connect([] { controls::applyTransportCommand(controls::LocalTransportCommand::stop); });
  print_.set_relief(Gtk::RELIEF_NONE);
  print_.set_focus_on_click(false);
  print_.set_image_from_icon_name("document-print-symbolic", Gtk::ICON_SIZE_BUTTON);
  // The printing screen answers the request for the song on screen.
  print_.signal_clicked().connect([] { container().get<core::PrintRequest>().request(); });
  watches_.push_back(audio::playbackTransport().watch([this](const audio::PlaybackTransportState&) { followTransport(); }));
  watches_.push_back(container().get<core::TheaterMode>().watch([this](const bool&) { relabel(); }));
  watches_.push_back(container().get<library::CurrentSong>().watch([this](const std::optional<library::Song>&) { relabel(); }));
  relabel();
}

SongPlaybackStrip::~SongPlaybackStrip() {
  for (auto& w : watches_) w.disconnect();
}

void SongPlaybackStrip::relabel() {
  auto& catalog = *widgets::catalogOf(*this);
  const l10n::PlaybackStripMessages m(catalog);
  const l10n::ControlActionsMessages actions(catalog);
  const bool theater = container().get<core::TheaterMode>().state();
  theaterIcon_.set_from_icon_name(theater ? "view-restore-symbolic" : "view-fullscreen-symbolic", Gtk::ICON_SIZE_BUTTON);
  name(theater_, editor::labelWithShortcut(theater ? m.theaterLeaveTooltip() : m.theaterEnterTooltip(), Shortcut{"T", true}));
  const bool notesHidden = container().get<core::StickyNotesHidden>().state();
  const l10n::DiagramsNotesMessages notes(catalog);
  notes_.set_image_from_icon_name(notesHidden ? "view-conceal-symbolic" : "view-reveal-symbolic", Gtk::ICON_SIZE_BUTTON);
  name(notes_, std::string(notesHidden ? notes.showStickyNotes() : notes.hideStickyNotes()));
  notes_.set_visible(theater &&
                     container().get<settings::PersistedFlags>().flag(settings::flagkeys::kStickyNotesEnabled).value());
  name(playPause_, editor::titleWithShortcuts(actions.actionPlayPause(), {Shortcut{"Space"}, Shortcut{"Space", true, false, true}}));
  name(stop_, editor::labelWithShortcut(actions.actionStop(), Shortcut{".", true}));
  widgets::setAccessible(slider_, std::string(m.positionSliderLabel()), ATK_ROLE_SLIDER);
  const auto& song = container().get<library::CurrentSong>().state();
  const bool sheet = song && song->songContentKind == "sheet";
  keyPicker_.set_visible(!sheet);
  divider_.set_visible(!sheet);
  name(print_, editor::labelWithShortcut(l10n::PrintHintsMessages(catalog).printAction(), Shortcut{"P", true}));
  showUsable(print_, !theater && songHasContent(song));
  printDivider_.set_visible(!theater);
  followTransport();
}

void SongPlaybackStrip::followTransport() {
  const auto& s = audio::playbackTransport().state();
  const bool running = s.phase == audio::PlaybackPhase::playing || s.phase == audio::PlaybackPhase::leadIn;
  playPauseIcon_.set_from_icon_name(running ? "media-playback-pause-symbolic" : "media-playback-start-symbolic",
                                    Gtk::ICON_SIZE_BUTTON);
  time_.set_text(playbackTimeText(s));
  const bool leadIn = s.phase == audio::PlaybackPhase::leadIn;
  time_.get_style_context()->remove_class("qzv-lead-in");
  if (leadIn) time_.get_style_context()->add_class("qzv-lead-in");
  total_.set_text(formatPaddedMinutesSeconds(std::chrono::duration_cast<std::chrono::milliseconds>(s.settings.playbackDuration)));
}

void SongPlaybackStrip::on_size_allocate(Gtk::Allocation& allocation) {
  // The play/pause button widens when the slider keeps its 96 pixels.
  int minimum = 0, natural = 0;
  playPause_.get_preferred_width(minimum, natural);
  int rowNatural = 0, rowMinimum = 0;
  row_.get_preferred_width(rowMinimum, rowNatural);
  int sliderMin = 0, sliderNat = 0;
  slider_.get_preferred_width(sliderMin, sliderNat);
  const double scale = widgets::uiScaleOf(*this);
  const auto w = stripWidths(allocation.get_width(), rowNatural - natural - sliderNat, natural, scale);
  const int wanted = static_cast<int>(std::lround(w.playPause));
  int current = -1, ignored = -1;
  playPause_.get_size_request(current, ignored);
  if (current != wanted && wanted > natural) playPause_.set_size_request(wanted, -1);
  else if (current != -1 && wanted <= natural) playPause_.set_size_request(-1, -1);
  Gtk::ScrolledWindow::on_size_allocate(allocation);
}

// ---- StatusBar ---------------------------------------------------------------------------------

StatusBar::StatusBar() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  set_name("status-bar");
  get_style_context()->add_class("qzv-status-bar");
  set_margin_start(10);
  set_margin_end(10);
  const double scale = widgets::uiScaleOf(*this);
  set_size_request(-1, static_cast<int>(std::lround(36 * scale)));
  pack_start(left_, true, true);
  auto& c = container();
  watches_.push_back(c.get<settings::MainTabHolder>().watch([this](const settings::MainTabState&) { rebuild(); }));
  watches_.push_back(c.get<library::CurrentSong>().watch([this](const std::optional<library::Song>&) { rebuild(); }));
  watches_.push_back(c.get<core::TheaterMode>().watch([this](const bool&) {
    if (fullScreen_) {
      const l10n::PlaybackStripMessages m(*widgets::catalogOf(*this));
      const bool on = container().get<core::TheaterMode>().state();
      name(*fullScreen_, editor::labelWithShortcut(on ? m.fullScreenLeaveTooltip() : m.fullScreenEnterTooltip(), Shortcut{"T", true}));
      fullScreen_->set_image_from_icon_name(on ? "view-restore-symbolic" : "view-fullscreen-symbolic", Gtk::ICON_SIZE_BUTTON);
    }
  }));
  rebuild();
}

StatusBar::~StatusBar() {
  for (auto& w : watches_) w.disconnect();
}

void StatusBar::rebuild() {
  auto& c = container();
  const TabType tab = c.get<settings::MainTabHolder>().state().tab;
  const int want = tab == TabType::chords ? 2 : (tab == TabType::songs && songHasContent(c.get<library::CurrentSong>().state())) ? 1 : 0;
  if (want == shown_) return;
  shown_ = want;
  for (auto* child : left_.get_children()) left_.remove(*child);  // managed: removing destroys it
  strip_ = nullptr;
  fullScreen_ = nullptr;
  if (want == 1) {
    strip_ = Gtk::make_managed<SongPlaybackStrip>();
    left_.pack_start(*strip_, true, true);
  } else if (want == 2) {
    fullScreen_ = Gtk::make_managed<Gtk::Button>();
    fullScreen_->set_relief(Gtk::RELIEF_NONE);
    fullScreen_->signal_clicked().connect([] { controls::toggleTheaterMode(); });
    left_.pack_start(*fullScreen_, false, false);
    left_.pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_VERTICAL), false, false);
    auto* picker = Gtk::make_managed<TransposeKeyPicker>(true);
    picker->set_halign(Gtk::ALIGN_END);
    left_.pack_start(*picker, true, true);
    const l10n::PlaybackStripMessages m(*widgets::catalogOf(*this));
    const bool on = c.get<core::TheaterMode>().state();
    name(*fullScreen_, editor::labelWithShortcut(on ? m.fullScreenLeaveTooltip() : m.fullScreenEnterTooltip(), Shortcut{"T", true}));
    fullScreen_->set_image_from_icon_name(on ? "view-restore-symbolic" : "view-fullscreen-symbolic", Gtk::ICON_SIZE_BUTTON);
  }
  left_.show_all();
}

}  // namespace qzv::song_view
