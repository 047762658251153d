// The song screen.
#include "song_view/ui/song_screen.h"

#include "editor/code_editor_layout.h"

#include <gtkmm/gesturemultipress.h>
#include <gtkmm/gestureswipe.h>
#include <gtkmm/window.h>
#include <glibmm/main.h>

#include <algorithm>
#include <cmath>

#include "audio/linked_audio_player.h"
#include "audio/playback_transport.h"
#include "chordpro/music/transpose.h"
#include "chordpro/records/playback_settings.h"
#include "controls/control_actions.h"
#include "core/app_state.h"
#include "core/container.h"
#include "core/seams.h"
#include "editor/chord_occurrences.h"
#include "editor/paging.h"
#include "editor/song_screen_requests.h"
#include "commands/commands.h"
#include "l10n/messages/common.h"
#include "l10n/messages/editor_menus.h"
#include "l10n/messages/playback_strip.h"
#include "widgets/ui/catalog.h"
#include "library/current_song.h"
#include "library/song_content.h"
#include "library/transpose_offset_source.h"
#include "settings/navigation_state.h"
#include "settings/preferences_notifier.h"
#include "song_view/screen/song_display_settings.h"
#include "song_view/screen/transport_coupling.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/theme_service.h"
#include "widgets/ui/tour_anchor.h"
#include "widgets/ui/tip_target.h"
#include "l10n/messages/first_steps.h"

namespace qzv::song_view {

namespace {
// Whether two rows of one song draw the same sheet when shown at the same transposition: they
// differ at most in the stored transposition and the row's bookkeeping (times, version, sync state).
bool sameSheetRow(const library::Song& built, library::Song next) {
  next.transposeSteps = built.transposeSteps;
  next.updatedAt = built.updatedAt;
  next.contentModifiedAt = built.contentModifiedAt;
  next.version = built.version;
  next.syncStatus = built.syncStatus;
  return next == built;
}

// The editor's services with the song view's store of a song's display settings: the settings that
// a transposition in the editor shifts, and the one-time rewrite of a loaded song's fingering keys.
editor::SongEditServices editServicesWithSheetSettings() {
  auto s = editor::SongEditServices::fromContainer();
  s.saveSongDisplaySettings = [](std::string id, chordpro::DisplaySettings d) {
    return saveSongDisplaySettings(std::move(id), std::move(d));
  };
  s.migrateFingeringKeysAfterLoad = [](const database::Song& row) { migrateFingeringKeysAfterLoad(row); };
  return s;
}
}  // namespace

std::optional<std::string> TransposedTextMemo::get(const std::optional<std::string>& text, int steps) {
  if (!text) return std::nullopt;
  if (result_ && text_ == text && steps_ == steps) return result_;
  text_ = text;
  steps_ = steps;
  // Each part as it is played: the song's transposition, and its modulations where it has any.
  result_ = chordpro::transposeAsPlayed(*text, steps);
  return result_;
}

TheaterTapZone theaterTapZone(double x, double y, double width, double height, bool pageMode) {
  if (width <= 0 || height <= 0) return TheaterTapZone::none;
  const double r = x / width;
  if (r < 1.0 / 3) return TheaterTapZone::previousEntry;
  if (r > 2.0 / 3) return TheaterTapZone::nextEntry;
  if (!pageMode) return TheaterTapZone::playPause;
  return y >= height / 2 ? TheaterTapZone::nextPage : TheaterTapZone::previousPage;
}

std::optional<int> swipeSetlistStep(std::optional<double> velocity) {
  const double v = velocity.value_or(0);
  if (std::abs(v) < 250) return std::nullopt;
  return v >= 0 ? -1 : 1;
}

// The drawn sheet in its scroller, as the view state sees it.
class SongScreen::SheetHost : public SheetViewport {
 public:
  explicit SheetHost(SongScreen& screen) : screen_(screen), adjustment_(screen.sheet_.scroller().get_vadjustment()) {}
  ~SheetHost() override {
    // A screen that GTK destroyed has lost its frame callbacks with its widget already.
    if (tick_ && screen_.gobj()) screen_.remove_tick_callback(tick_);
  }

  bool laidOut() const override {
    // While a score sheet is shown, its own viewer moves with the transport; the hidden song sheet
    // does not.
    return !screen_.scoreShown() && screen_.sheet_.get_visible_child_name() == "sheet" &&
           screen_.sheet_.area().get_realized() && adjustment_->get_page_size() > 0;
  }
  double offset() const override { return adjustment_->get_value(); }
  double maxExtent() const override {
    return std::max(0.0, adjustment_->get_upper() - adjustment_->get_page_size());
  }
  double viewportHeight() const override { return adjustment_->get_page_size(); }
  std::pair<double, double> viewSize() const override {
    return {static_cast<double>(screen_.sheet_.area().get_allocated_width()),
            static_cast<double>(screen_.sheet_.scroller().get_allocated_height())};
  }
  void setOffset(double offset) override {
    settingOffset_ = true;
    adjustment_->set_value(std::clamp(offset, 0.0, maxExtent()));
    settingOffset_ = false;
  }
  std::vector<editor::PageBlock> pageBlocks() const override {
    return editor::collectPageBlocks(screen_.sheet_.area().currentLayout().blocks, SheetArea::kPadding);
  }
  void showPaging(bool pageMode, double windowTop, double windowHeight, double lastPageSpace) override {
    screen_.sheet_.area().setBottomInset(lastPageSpace);
    screen_.sheet_.area().setPageWindow(pageMode, windowTop, windowHeight);
  }
  std::optional<std::array<double, 4>> geometryBox() const override {
    auto& scroller = screen_.sheet_.scroller();
    auto* top = scroller.get_toplevel();
    int x = 0, y = 0;
    if (!top || !scroller.get_realized() || !scroller.translate_coordinates(*top, 0, 0, x, y)) return std::nullopt;
    return std::array<double, 4>{static_cast<double>(x), static_cast<double>(y),
                                 static_cast<double>(scroller.get_allocated_width()),
                                 static_cast<double>(scroller.get_allocated_height())};
  }
  void wantFrames(bool on) override {
    if (!on || tick_) return;
    tick_ = screen_.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
      screen_.viewState_->frame();
      const bool more = screen_.viewState_->wantsFrames();
      if (!more) tick_ = 0;
      return more;
    });
  }
  // A scroll the view state did not make: the user's.
  bool settingOffset() const { return settingOffset_; }

 private:
  SongScreen& screen_;
  Glib::RefPtr<Gtk::Adjustment> adjustment_;
  guint tick_ = 0;
  bool settingOffset_ = false;
};

SongScreen::SongScreen(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), services_(services), sheet_(services),
      score_(services, cloudSheetViewerLinks(services)), editPane_(services, editServicesWithSheetSettings()) {
  set_name("song-screen");
  set_hexpand(true);
  set_vexpand(true);
  unscaled_.add(sheet_);
  shown_.add(unscaled_, "sheet");
  shown_.add(score_, "score");
  // Chords dragged on the sheet (and removed through a chip's menu) change the editor's text.
  {
    // A chord moved, dropped or removed on the sheet shows there at once.
    auto handles = editPane_.sheetEditHandles([this] { return shownText_; });
    auto rebuilt = [this](auto edit) {
      return [this, edit](auto&&... args) {
        edit(std::forward<decltype(args)>(args)...);
        previewTimer_.cancel();
        build();
      };
    };
    handles.dropChord = rebuilt(handles.dropChord);
    handles.removeDraggedChord = rebuilt(handles.removeDraggedChord);
    handles.deleteChord = rebuilt(handles.deleteChord);
    sheet_.setEditHandles(std::move(handles));
  }
  content_.add(shown_);
  flash_.set_pixel_size(64);
  flash_.set_halign(Gtk::ALIGN_CENTER);
  flash_.set_valign(Gtk::ALIGN_CENTER);
  flash_.get_style_context()->add_class("qzv-theater-flash");
  flash_.set_no_show_all(true);
  flash_.set_name("theater-play-pause-flash");
  // Decoration only: assistive technologies hear the transport's own state.
  if (AtkObject* acc = gtk_widget_get_accessible(GTK_WIDGET(flash_.gobj()))) atk_object_set_role(acc, ATK_ROLE_REDUNDANT_OBJECT);
  content_.add_overlay(flash_);
  content_.set_overlay_pass_through(flash_, true);
  // The edit half: the source editor to the right of the sheet, while edit mode is on; its share
  // of the width starts at 0.45 and the divider keeps it within 0.1 to 0.9.
  split_.pack1(content_, true, false);
  split_.pack2(editPane_, true, false);
  split_.property_position().signal_changed().connect([this] { clampEditorShare(); });
  // The divider's tooltip, only over the divider itself.
  split_.set_has_tooltip(true);
  split_.signal_query_tooltip().connect(
      [this](int x, int, bool keyboard, const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
        if (keyboard || !editPane_.get_visible() || std::abs(x - split_.get_position()) > 6) return false;
        tooltip->set_text(std::string(l10n::CommonMessages(*widgets::catalogOf(*this)).resizePanesLabel()));
        return true;
      },
      false);
  body_.add(split_);
  {
    // The toggles draw themselves by their state and say what a press does.
    fillsToggle_.describeBy([](const l10n::AppLocalizations& catalog, bool active) {
      const l10n::EditorMenusMessages m(catalog);
      return std::string(active ? m.showSidebarAndPreviewAgain() : m.maximizeEditor());
    });
    editToggle_.describeBy([](const l10n::AppLocalizations& catalog, bool active) {
      const l10n::PlaybackStripMessages m(catalog);
      return commands::commandTooltip(commands::CommandId::toggleEditor,
                                      active ? m.editorHideTooltip() : m.editorShowTooltip());
    });
    tools_.pack_start(fillsToggle_, Gtk::PACK_SHRINK);
    tools_.pack_start(editToggle_, Gtk::PACK_SHRINK);
    tools_.set_halign(Gtk::ALIGN_END);
    tools_.set_valign(Gtk::ALIGN_END);
    tools_.set_margin_end(14);
    tools_.set_margin_bottom(14);
    body_.add_overlay(tools_);
    widgets::TourAnchor::attach(editToggle_, widgets::TourAnchorId::editorToggle);
    widgets::TipTarget::attach(editToggle_, "editorToggle",
                               std::string(l10n::FirstStepsMessages(*widgets::catalogOf(*this)).firstStepsHintEditorToggle()),
                               [this] { return editToggle_.get_sensitive(); });
    editToggle_.signal_toggled().connect([this] {
      if (!syncingTools_) editPane_.state().toggleEditMode();
      updateTools();
    });
    fillsToggle_.signal_toggled().connect([this] {
      if (!syncingTools_ && fillsToggle_.get_active() != editorFillsPane()) toggleEditorFillsPane();
    });
  }
  pack_start(body_, true, true);
  // The editor shows with edit mode (and makes its widgets then).
  editPane_.set_no_show_all(true);
  show_all_children();
  showEditMode(editPane_.state().editMode().state());
  editModeWatch_ = editPane_.state().editMode().watch([this](bool on) { showEditMode(on); });
  tools_.set_no_show_all(true);
  fillsToggle_.set_no_show_all(true);
  viewWatches_.push_back(editPane_.state().controller().onChanged([this] {
    if (editToggle_.get_sensitive() != editPane_.state().editorSongId().has_value()) updateTools();
    // The sheet follows the text being typed, laid out again once typing pauses.
    if (shownSource_ && editPane_.state().text() != *shownSource_) {
      previewTimer_.start(kPreviewPause, [this] { build(); });
    }
    // A load sets the text before the song's id: the lock is checked once that has settled.
    if (!lockCheckPending_) {
      lockCheckPending_ = true;
      afterFrame([this] {
        lockCheckPending_ = false;
        // The editor toggle too follows the song's id, which comes after the text.
        if (editToggle_.get_sensitive() != editPane_.state().editorSongId().has_value()) updateTools();
        if (editPane_.state().editorSongId() == lockCheckedFor_) return;
        lockCheckedFor_ = editPane_.state().editorSongId();
        editPane_.setReadOnly(isBandSongLocked());
      });
    }
  }));

  // The lock follows the user's role in the song's band and the band copies as they load and change.
  viewWatches_.push_back(services_.get<core::Seams>().get<editor::BandCopies>().watchChanges([this] {
    editPane_.setReadOnly(isBandSongLocked());
  }));

  auto& c = services_;
  advanceMode_ = c.get<settings::PreferencesNotifier>().state().theaterAdvanceMode;
  host_ = std::make_unique<SheetHost>(*this);
  TransportFollowEnvironment env;
  env.transport = &audio::playbackTransport();
  env.pages = &c.get<core::TheaterPageRequest>();
  env.geometry = &c.get<ViewportGeometryNotifier>();
  env.advanceMode = [&services = services_] { return services.get<settings::PreferencesNotifier>().state().theaterAdvanceMode; };
  env.theaterMode = [&services = services_] { return services.get<core::TheaterMode>().state(); };
  // A score-sheet song is shown by its own viewer instead.
  env.shown = [&services = services_] {
    const auto& song = services.get<library::CurrentSong>().state();
    return !(song && song->songContentKind == "sheet");
  };
  env.linkedAudio = [&services = services_] {
    auto& container = services;
    return container.has<audio::LinkedAudioPlayer>() ? container.get<audio::LinkedAudioPlayer>().state()
                                                     : audio::MediaPlaybackState{};
  };
  env.followsLeader = [] { return controls::followingLiveLeader(); };
  viewState_ = std::make_unique<TransportFollow>(*host_, FollowedView::songSheet, std::move(env));

  auto adjustment = sheet_.scroller().get_vadjustment();
  viewWatches_.push_back(adjustment->signal_value_changed().connect([this] {
    if (host_->settingOffset()) {
      viewState_->onSheetScroll();
      return;
    }
    viewState_->onUserScroll();
    mirrorViewOntoEditor();
  }));
  // In edit mode the sheet and the source editor keep the same relative position (the editor is
  // made when it first shows).
  viewWatches_.push_back(editPane_.signalBuilt().connect([this] {
    viewWatches_.push_back(
        editPane_.codeEditor().get_vadjustment()->signal_value_changed().connect([this] { onEditorScroll(); }));
  }));
  viewWatches_.push_back(adjustment->signal_changed().connect([this] {
    viewState_->onScrollExtentChanged();
    viewState_->schedulePageLayout();
    publishAfterFrame();
  }));
  // The sheet moved or changed size in the window (a panel opened beside it): notes pinned to it
  // follow.
  viewWatches_.push_back(sheet_.scroller().signal_size_allocate().connect([this](Gtk::Allocation&) { publishAfterFrame(); }));
  sheet_.scroller().add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::TOUCH_MASK);
  viewWatches_.push_back(sheet_.scroller().signal_button_press_event().connect(
      [this](GdkEventButton*) {
        viewState_->onPointerDown();
        return false;
      },
      false));
  viewWatches_.push_back(sheet_.scroller().signal_button_release_event().connect(
      [this](GdkEventButton*) {
        viewState_->onPointerUp();
        return false;
      },
      false));

  // Taps and swipes of touch screens and pens on the theater view.
  auto taps = Gtk::GestureMultiPress::create(sheet_.scroller());
  taps->set_propagation_phase(Gtk::PHASE_CAPTURE);
  taps->signal_released().connect([this, taps](int presses, double x, double y) {
    const GdkEvent* event = taps->get_last_event(taps->get_current_sequence());
    GdkDevice* device = event ? gdk_event_get_source_device(event) : nullptr;
    const GdkInputSource source = device ? gdk_device_get_source(device) : GDK_SOURCE_MOUSE;
    if (source != GDK_SOURCE_TOUCHSCREEN && source != GDK_SOURCE_PEN) return;
    if (!services_.get<core::TheaterMode>().state()) return;
    const bool single = services_.get<settings::PreferencesNotifier>().state().theaterSingleTapGestures;
    if (presses == (single ? 1 : 2)) onTheaterTap(x, y);
  });
  auto swipes = Gtk::GestureSwipe::create(sheet_.scroller());
  swipes->set_touch_only(true);
  swipes->signal_swipe().connect([this](double vx, double vy) {
    if (std::abs(vx) <= std::abs(vy) || !services_.get<core::TheaterMode>().state()) return;
    if (auto step = swipeSetlistStep(vx)) stepSetlistIfActive(*step);
  });
  gestures_.push_back(taps);
  gestures_.push_back(swipes);

  viewWatches_.push_back(c.get<library::CurrentSong>().watch([this](const std::optional<library::Song>&) { onSongChanged(); }));
  viewWatches_.push_back(c.get<SongDisplaySettings>().watch([this](const DisplaySettingsPtr&) { build(); }));
  viewWatches_.push_back(library::effectiveTranspose(c).watch([this](const library::EffectiveTranspose& e) {
    if (e.steps != shownSteps_) build(e.steps);
  }));
  // The sheet is built again only for the fields it draws (and the page turns' mode and the
  // language of its labels).
  viewWatches_.push_back(c.get<settings::PreferencesNotifier>().watch(
      sheetPreferenceFields() | settings::preferenceFields(&settings::AppPreferences::theaterAdvanceMode,
                                                           &settings::AppPreferences::localeCode),
      [this](const settings::AppPreferences&) { onPreferencesChanged(); }));
  viewWatches_.push_back(c.get<editor::EditorFillsPane>().watch([this](const editor::EditorFillsPaneValue&) { showFillsPane(); }));
  viewWatches_.push_back(c.get<core::TheaterMode>().watch([this](const bool& on) {
    // Theater mode shows the sheet: an editor that filled the pane gives way until it ends.
    auto& fills = services_.get<editor::EditorFillsPane>();
    auto& panel = services_.get<core::SidebarOpen>();
    if (on) {
      fills.suspend(panel);
    } else {
      fills.resume(panel);
    }
    build();
    viewState_->onLayoutInputsChanged();
    updateTools();
    publishAfterFrame();
  }));
  viewWatches_.push_back(audio::playbackTransport().watch([this](const audio::PlaybackTransportState& t) {
    if ((t.phase == audio::PlaybackPhase::stopped) != tools_.get_visible()) updateTools();
    if (const bool stopped = t.phase == audio::PlaybackPhase::stopped; stopped != transportStopped_) {
      transportStopped_ = stopped;
      publishAfterFrame();
    }
  }));
  section_ = c.get<settings::MainTabHolder>().state().tab;
  viewWatches_.push_back(c.get<settings::MainTabHolder>().watch([this](const settings::MainTabState& tab) {
    const auto previous = section_;
    section_ = tab.tab;
    onNavigationTabChanged(previous, tab.tab);
  }));
  // The set-list screen asks for the song on screen to be edited.
  auto editRequested = [this](const bool& on) {
    if (on) afterFrame([this] { handleEditSongRequest(); });
  };
  viewWatches_.push_back(c.get<editor::EditSongRequest>().watch(editRequested));
  editRequested(c.get<editor::EditSongRequest>().state());
  // The global pointer route: every event any widget receives, before its handlers run.
  pointerHook_ = g_signal_add_emission_hook(
      g_signal_lookup("event", GTK_TYPE_WIDGET), 0,
      [](GSignalInvocationHint*, guint count, const GValue* values, gpointer self) -> gboolean {
        if (count >= 2) {
          if (auto* event = static_cast<GdkEvent*>(g_value_get_boxed(&values[1]))) {
            static_cast<SongScreen*>(self)->onGlobalPointer(*event);
          }
        }
        return TRUE;
      },
      this, nullptr);
  // The editor's focus lost to a press with its caret in view is remembered for the return to the
  // songs section. The window's focus widget is followed (focus events reach widgets only while
  // the window itself has the focus).
  viewWatches_.push_back(signal_hierarchy_changed().connect([this](Gtk::Widget*) {
    windowFocusWatch_.disconnect();
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    if (!window) return;
    editorHadFocus_ = window->get_focus() && window->get_focus() == editPane_.builtTextView();
    windowFocusWatch_ = window->signal_set_focus().connect([this](Gtk::Widget* focus) {
      const bool editor = focus && focus == editPane_.builtTextView();
      if (editor) editorFocusLost_ = false;
      else if (editorHadFocus_) editorFocusLost_ = !pressedPointers_.empty() && isCaretInView();
      editorHadFocus_ = editor;
    });
  }));
  viewWatches_.push_back(widgets::themeService().signalChanged().connect([this] { build(); }));
  onSongChanged();
}

SongScreen::~SongScreen() {
  windowFocusWatch_.disconnect();
  if (pointerHook_) g_signal_remove_emission_hook(g_signal_lookup("event", GTK_TYPE_WIDGET), pointerHook_);
  viewWatches_.disconnectAll();
  editModeWatch_.disconnect();
  viewState_.reset();
}

void SongScreen::onSongChanged() {
  const auto& song = services_.get<library::CurrentSong>().state();
  const std::optional<std::string> id = song ? std::optional<std::string>(song->id) : std::nullopt;
  const bool another = id != songId_;
  songId_ = id;
  // The transport takes the song's timing: reset for another song, kept running for a rewrite.
  if (song && (another || song->playbackSettings != playbackJson_)) {
    playbackJson_ = song->playbackSettings;
    audio::playbackTransport().applySongSettings(chordpro::playbackSettingsFromJsonText(song->playbackSettings), another);
  }
  if (another) {
    if (!song) {
      playbackJson_.reset();
      audio::playbackTransport().stop();
    }
    viewState_->resetPageStateForNewSong();
  }
  // A write of the shown song that changed only its transposition, which the sheet already shows
  // (a step of the key stepper builds the sheet when the transposition in force changes), and the
  // row's bookkeeping builds nothing more.
  if (!another && song && builtRow_ && sameSheetRow(*builtRow_, *song) &&
      editor::shownSongTransposeSteps(services_) == shownSteps_)
    return;
  build();
}

void SongScreen::onPreferencesChanged() {
  const auto next = services_.get<settings::PreferencesNotifier>().state().theaterAdvanceMode;
  if (next != advanceMode_) {
    const auto previous = advanceMode_;
    advanceMode_ = next;
    viewState_->onAdvanceModeChanged(previous, next);
  }
  build();
}

void SongScreen::placeDivider() {
  const int width = split_.get_allocated_width();
  if (width <= 1) return;
  split_.set_position(static_cast<int>(std::lround((width - editor::kBodyDividerWidth) * (1 - editorShare_))));
}

void SongScreen::clampEditorShare() {
  const int width = split_.get_allocated_width();
  if (width <= 1 || !editPane_.get_visible() || placing_) return;
  const double share = 1 - split_.get_position() / (width - editor::kBodyDividerWidth);
  const double clamped = std::clamp(share, editor::kEditorShareMin, editor::kEditorShareMax);
  editorShare_ = clamped;
  if (clamped != share) {
    placing_ = true;
    placeDivider();
    placing_ = false;
  }
}

void SongScreen::updateTools() {
  auto& c = services_;
  const auto& song = c.get<library::CurrentSong>().state();
  editor::SongScreenBodyInputs in;
  in.width = get_allocated_width();
  in.editShown = editPane_.get_visible();
  in.editorFillsPane = editorFillsPane();
  in.songLoaded = editPane_.state().editorSongId().has_value();
  in.playing = audio::playbackTransport().state().phase != audio::PlaybackPhase::stopped;
  in.theater = c.get<core::TheaterMode>().state();
  in.sheetSong = song && song->songContentKind == "sheet";
  in.editorShare = editorShare_;
  const auto body = editor::buildSongScreenBody(in);
  syncingTools_ = true;
  tools_.set_visible(body.toolGroup);
  if (body.toolGroup) editToggle_.show();
  fillsToggle_.set_visible(body.fillsPaneToggle);
  editToggle_.set_active(in.editShown);
  editToggle_.set_sensitive(body.editToggleEnabled);
  fillsToggle_.set_active(in.editorFillsPane);
  syncingTools_ = false;
  // The editor's last line scrolls up clear of the tools floating over its bottom corner, as the
  // sheet's does.
  int room = 0;
  if (body.toolGroup) {
    int minimum = 0, natural = 0;
    tools_.get_preferred_height(minimum, natural);
    room = tools_.get_margin_bottom() + natural + 8;
  }
  editPane_.setBottomRoom(room);
}

bool SongScreen::editorFillsPane() const { return services_.get<editor::EditorFillsPane>().state().on; }

void SongScreen::toggleEditorFillsPane() {
  auto& c = services_;
  c.get<editor::EditorFillsPane>().toggle(c.get<core::SidebarOpen>());
}

void SongScreen::showFillsPane() {
  const bool fills = editorFillsPane();
  content_.set_visible(!fills || !editPane_.get_visible());
  editPane_.setFillsPane(fills);
  updateTools();
}

void SongScreen::showEditMode(bool on) {
  // A score-sheet song has no ChordPro text: edit mode shows it without the editor and its insert
  // column.
  const auto& song = services_.get<library::CurrentSong>().state();
  on = on && !(song && song->songContentKind == "sheet");
  editPane_.set_visible(on);
  content_.set_visible(!on || !editorFillsPane());
  updateTools();
  publishAfterFrame();
  if (on) {
    editPane_.show_all_children();
    placeDivider();
  }
}

void SongScreen::build() { build(editor::shownSongTransposeSteps(services_)); }

void SongScreen::build(int steps) {
  auto& c = services_;
  const auto& song = c.get<library::CurrentSong>().state();
  const auto& prefs = c.get<settings::PreferencesNotifier>().state();
  // The sheet shows the text the editor handled last (the stored text before it has handled one).
  previewTimer_.cancel();
  shownSource_.reset();
  if (song) {
    const auto& state = editPane_.state();
    shownSource_ = state.editorSongId() == song->id && state.lastSeenText() ? *state.lastSeenText()
                                                                             : song->chordproText.value_or(std::string());
  }
  shownText_ = transposed_.get(shownSource_, steps);
  shownSteps_ = steps;
  ++sheetBuilds_;
  builtRow_ = song;

  SheetInputs inputs = sheetInputsFor(*this, prefs);
  inputs.settings = c.get<SongDisplaySettings>().state();
  // Break markers are editing aids: the stage shows none (their blocks still stop page turns).
  const bool theater = c.get<core::TheaterMode>().state();
  inputs.showBreakMarkers = !theater;
  // The sheet's last line scrolls up clear of the buttons floating over the view's bottom corners:
  // the library toggle and these tools (26 high, 14 above the bottom). On stage nothing floats
  // over the sheet (the stage's controls have a row of their own below it).
  sheet_.area().setFloatingRoom(theater ? 0 : 14 + 26 + 8 - SheetArea::kPadding);
  if (song) {
    inputs.displayKey = song->songKey;
    inputs.capo = inputs.settings->capo;
    inputs.transposition = steps;
  }
  sheet_.show(shownText_, inputs, prefs.showHashComments);
  // A sheet song shows its score instead of the text.
  const bool score = song && song->songContentKind == "sheet";
  if (editPane_.get_visible() != (editPane_.state().editMode().state() && !score))
    showEditMode(editPane_.state().editMode().state());
  // On stage the song's own left margin indents the sheet.
  const double margin = theater && !score ? std::clamp(inputs.settings->theaterLeftMargin, 0.0, 600.0) : 0.0;
  sheet_.set_margin_start(static_cast<int>(std::lround(margin)));
  score_.setSong(score ? song : std::nullopt);
  shown_.set_visible_child(score ? "score" : "sheet");
  if (viewState_->isPageMode()) viewState_->schedulePageLayout();
  lockCheckedFor_ = editPane_.state().editorSongId();
  editPane_.setReadOnly(isBandSongLocked());
  publishAfterFrame();
}

void SongScreen::afterFrame(std::function<void()> fn) {
  // Dropped with the screen: the slot tracks it.
  auto run = [fn = std::move(fn)] { fn(); };
  Glib::signal_idle().connect_once(sigc::track_obj(run, *this), Glib::PRIORITY_LOW);
}

bool SongScreen::editorShownNow() {
  auto& c = services_;
  const auto& song = c.get<library::CurrentSong>().state();
  return editPane_.state().editMode().state() && !(song && library::isSheetSong(*song)) &&
         audio::playbackTransport().state().phase == audio::PlaybackPhase::stopped && !c.get<core::TheaterMode>().state();
}

void SongScreen::publishAfterFrame() {
  if (publishPending_) return;
  publishPending_ = true;
  afterFrame([this] {
    publishPending_ = false;
    auto& c = services_;
    auto& shown = c.get<core::SongEditModeShown>();
    if (const bool now = editorShownNow(); shown.state() != now) shown.set(now);
    // The song on screen with the text the screen handled last (the stored text before the
    // editor has handled one).
    std::optional<editor::ShownSongTextValue> value;
    if (const auto& song = c.get<library::CurrentSong>().state()) {
      const auto& state = editPane_.state();
      if (state.editorSongId() == song->id && state.lastSeenText()) value = editor::ShownSongTextValue{song->id, *state.lastSeenText()};
      else if (song->chordproText) value = editor::ShownSongTextValue{song->id, *song->chordproText};
    }
    auto& published = c.get<editor::ShownSongText>();
    if (published.state() != value) published.set(value);
    // Where the laid-out sheet lies now, for the notes pinned to it (none without a sheet).
    viewState_->publishViewportGeometry();
  });
}

void SongScreen::onEditorScroll() {
  if (mirroringEditor_ || viewState_->programmaticScroll() || editPane_.state().recentlyEdited() ||
      viewState_->userScrollActive() || !editorShownNow() || !host_->laidOut()) {
    return;
  }
  auto editor = editPane_.codeEditor().get_vadjustment();
  const auto target = mirroredScrollOffset(editor->get_value(), editor->get_upper() - editor->get_page_size(),
                                                      host_->offset(), host_->maxExtent());
  if (!target) return;
  viewState_->beginProgrammaticScroll();
  host_->setOffset(*target);
  viewState_->endProgrammaticScrollAfterFrame();
}

void SongScreen::mirrorViewOntoEditor() {
  if (viewState_->programmaticScroll() || editPane_.state().recentlyEdited() || !editPane_.get_visible()) return;
  auto editor = editPane_.codeEditor().get_vadjustment();
  if (editor->get_page_size() <= 0) return;
  const auto target = mirroredScrollOffset(host_->offset(), host_->maxExtent(), editor->get_value(),
                                                      editor->get_upper() - editor->get_page_size());
  if (!target) return;
  mirroringEditor_ = true;
  editor->set_value(*target);
  mirroringEditor_ = false;
}

bool SongScreen::isBandSongLocked() {
  return editor::isBandSongLocked(editPane_.state().editorSongId(), services_.get<core::Seams>().get<editor::BandCopies>());
}

void SongScreen::handleEditSongRequest() {
  auto& c = services_;
  auto& request = c.get<editor::EditSongRequest>();
  if (!request.state()) return;
  request.set(false);  // consumed, even when the rest is refused
  if (audio::playbackTransport().state().phase != audio::PlaybackPhase::stopped &&
      !controls::applyTransportCommand(controls::LocalTransportCommand::stop)) {
    return;
  }
  if (editorFillsPane()) toggleEditorFillsPane();
  auto& state = editPane_.state();
  if (state.editMode().state()) return;
  state.setEditMode(true);
  afterFrame([this] { editPane_.state().host().hideLibraryPanelOnNarrowWindow(); });
}

bool SongScreen::isCaretInView() {
  if (!editPane_.built()) return false;
  auto& view = editPane_.textView();
  const int height = view.get_allocated_height();
  if (!view.get_realized() || height <= 0) return false;
  Gdk::Rectangle caret;
  view.get_iter_location(view.get_buffer()->get_insert()->get_iter(), caret);
  int x = 0, top = 0;
  view.buffer_to_window_coords(Gtk::TEXT_WINDOW_WIDGET, caret.get_x(), caret.get_y(), x, top);
  return top + caret.get_height() > 0 && top < height;
}

void SongScreen::onGlobalPointer(const GdkEvent& event) {
  const auto type = event.type;
  const bool down = type == GDK_BUTTON_PRESS || type == GDK_TOUCH_BEGIN;
  const bool up = type == GDK_BUTTON_RELEASE || type == GDK_TOUCH_END || type == GDK_TOUCH_CANCEL;
  if (!down && !up) return;
  // Only this screen's window.
  auto* toplevel = get_toplevel();
  if (!toplevel || !toplevel->get_is_toplevel() || !event.any.window) return;
  const auto window = toplevel->get_window();
  if (!window || gdk_window_get_toplevel(event.any.window) != gdk_window_get_toplevel(window->gobj())) return;
  const bool touch = type == GDK_TOUCH_BEGIN || type == GDK_TOUCH_END || type == GDK_TOUCH_CANCEL;
  const auto id = touch ? reinterpret_cast<std::uintptr_t>(event.touch.sequence) : std::uintptr_t{event.button.button};
  const std::tuple<int, std::uint32_t, std::uintptr_t> key{type, gdk_event_get_time(&event), id};
  if (key == lastPointerEvent_) return;  // the same event passing the next widget
  lastPointerEvent_ = key;
  if (down) {
    pressedPointers_.insert(id);
    editorFocusLost_ = false;
    return;
  }
  pressedPointers_.erase(id);
  if (!editorFocusLost_) return;
  // Cleared on the next turn of the loop: a tab change on this release still sees it.
  focusLostClear_.start(std::chrono::milliseconds(0), [this] { editorFocusLost_ = false; });
}

void SongScreen::onNavigationTabChanged(settings::TabType previous, settings::TabType next) {
  if (previous == next) return;
  using settings::TabType;
  if (next != TabType::songs) viewState_->pauseForTabSwitch();
  if (previous == TabType::songs) {
    refocusEditorOnReturn_ = (editPane_.built() && editPane_.textView().is_focus() && isCaretInView()) || editorFocusLost_;
    editorFocusLost_ = false;
  }
  if (next == TabType::songs) restoreEditorFocus();
}

void SongScreen::restoreEditorFocus() {
  if (!refocusEditorOnReturn_) return;
  refocusEditorOnReturn_ = false;
  afterFrame([this] {
    if (editPane_.state().editMode().state()) editPane_.textView().grab_focus();
  });
}

void SongScreen::onTheaterTap(double x, double y) {
  const auto zone = theaterTapZone(x, y, sheet_.get_allocated_width(), sheet_.get_allocated_height(),
                                   viewState_->isPageMode());
  switch (zone) {
    case TheaterTapZone::previousEntry: stepSetlistIfActive(-1); break;
    case TheaterTapZone::nextEntry: stepSetlistIfActive(1); break;
    case TheaterTapZone::previousPage: controls::requestTheaterPrevPage(); break;
    case TheaterTapZone::nextPage: controls::requestTheaterNextPage(); break;
    case TheaterTapZone::playPause: togglePlaybackFromTap(); break;
    case TheaterTapZone::none: break;
  }
}

void SongScreen::stepSetlistIfActive(int delta) {
  controls::stepSetlistEntry(delta);
}

void SongScreen::togglePlaybackFromTap() {
  if (controls::transportCommandRefused()) return;
  const auto& song = services_.get<library::CurrentSong>().state();
  if (!library::songHasContent(song)) return;
  auto running = [] {
    const auto phase = audio::playbackTransport().state().phase;
    return phase == audio::PlaybackPhase::playing || phase == audio::PlaybackPhase::leadIn;
  };
  const bool before = running();
  controls::dispatchControlAction(commands::CommandId::playPause);
  const bool now = running();
  if (now == before) return;
  flash_.set_from_icon_name(now ? "media-playback-start-symbolic" : "media-playback-pause-symbolic", Gtk::ICON_SIZE_DIALOG);
  flash_.set_pixel_size(64);
  flash_.show();
  flashTimer_.start(std::chrono::milliseconds(600), [this] { flash_.hide(); });
}

}  // namespace qzv::song_view
