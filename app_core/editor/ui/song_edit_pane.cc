// The song screen's edit half.
#include "editor/ui/song_edit_pane.h"

#include <cmath>

#include <gdk/gdkkeysyms.h>

#include <glibmm/main.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/window.h>

#include "core/app_paused.h"
#include "core/app_state.h"
#include "core/container.h"
#include "settings/preferences_notifier.h"
#include "audio/playback_transport.h"
#include "l10n/messages/common.h"
#include "l10n/messages/editor_menus.h"
#include "l10n/messages/failure_notices.h"
#include "l10n/messages/help_fonts.h"
#include "library/current_song.h"
#include "library/song_commands.h"
#include "library/song_save.h"
#include "library/song_selection.h"
#include "library/transpose_offset_source.h"
#include "library/ui/save_conflict_dialog.h"
#include "library/ui/song_commands.h"
#include "library/ui/song_menus.h"
#include "editor/chord_occurrences.h"
#include "editor/code_editor_actions.h"
#include "editor/code_editor_chords.h"
#include "editor/code_editor_layout.h"
#include "commands/commands.h"
#include "editor/song_screen_requests.h"
#include "l10n/messages/band_song_view.h"
#include "l10n/messages/band_start.h"
#include "l10n/messages/reachability.h"
#include "editor/ui/unsaved_changes_dialog.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/field_directive_notice.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::editor::ui {

namespace {

// A window exactly 600 pixels wide still counts as wide; hideLibraryPanelOnNarrowWindow acts only
// below that.
constexpr int kNarrowWindow = 600;

// The directive panel and its dim fade in and out over 180 ms.
constexpr double kPanelFadeMs = 180;

// Moves the widgets' opacity from `from` to `to` over the fade's time with the first one's frame
// clock, then runs `done` (at once when that widget is not drawn).
void fadeWidgets(std::vector<Gtk::Widget*> widgets, double from, double to, std::function<void()> done) {
  // The starting opacity is set before anything else, so no frame shows the widgets at another
  // value before the first tick.
  for (auto* w : widgets) w->set_opacity(from);
  // An unmapped widget gets no frames to animate with, so the end state is set here and `done`
  // runs before this function returns. Callers must be ready for both the immediate and the
  // delayed call.
  if (widgets.empty() || !widgets.front()->get_mapped()) {
    for (auto* w : widgets) w->set_opacity(to);
    if (done) done();
    return;
  }
  // The start time is shared because the tick lambda is not mutable and may be copied. It stays
  // empty until the first tick, so the fade counts from the first frame and not from this call.
  auto start = std::make_shared<std::optional<gint64>>();
  widgets.front()->add_tick_callback([widgets, from, to, done, start](const Glib::RefPtr<Gdk::FrameClock>& clock) {
    const gint64 now = clock->get_frame_time();
    if (!*start) *start = now;
    // Frame times are in microseconds, so 180 ms is 180000. A tick 45000 after the first gives t =
    // 0.25, and a fade from 0 to 1 then shows opacity 0.25. The cap at 1 makes a late last frame
    // land exactly on `to`.
    const double t = std::min(1.0, static_cast<double>(now - **start) / (kPanelFadeMs * 1000));
    for (auto* w : widgets) w->set_opacity(from + (to - from) * t);
    // Returning true keeps the tick callback for the next frame; the false below removes it, so
    // `done` runs once. The widgets are held as raw pointers and have to live until then.
    if (t < 1) return true;
    if (done) done();
    return false;
  });
}

}  // namespace

// Only the state, the find logic and the subscriptions are made here; the editor widgets wait for
// body(). Much of the work that changes the layout is posted to an idle, and each such callback
// checks a lifetime token first, because the pane may be gone when the idle runs.
SongEditPane::SongEditPane(core::Container& container, std::optional<SongEditServices> services)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), services_(container) {
  set_name("song-edit-pane");
  auto& c = services_;
  SongEditServices s = services ? std::move(*services) : SongEditServices::fromContainer();
  // The host's callbacks capture this pane while body_ and find_ are still empty, so makeHost's
  // callbacks look up what they need when they are called.
  state_ = SongEditState::create(std::move(s), makeHost());

  // Has to follow the creation of state_: EditorFind is built on it, and makeFind also adds the
  // closeFindBar callback to its host.
  makeFind();
  connections_.push_back(signal_size_allocate().connect([this](Gtk::Allocation& a) {
    // Only a new width can change which parts fit, so allocations that alter just the height or
    // position are ignored.
    if (a.get_width() == lastWidth_) return;
    lastWidth_ = a.get_width();
    // updateBody shows and hides children, which asks for a new layout; doing that inside the
    // running allocation would interfere with it.
    Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
      if (alive) updateBody();
    });
  }));
  connections_.push_back(state_->controller().onChanged([this] {
    // After the change is complete (a load sets the text before the song's id).
    if (bodyQueued_) return;
    // Many changes before the next idle share one update. The flag is cleared before updateBody
    // runs, so a change made during the update queues another one.
    bodyQueued_ = true;
    Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
      if (!alive) return;
      bodyQueued_ = false;
      // Text and selection changes matter to the body only while the sidebar lists directives for
      // them; otherwise just a change of song calls for an update.
      if ((body_ && body_->sidebar.get_visible()) || state_->editorSongId() != bodySongId_) updateBody();
    });
  }));
  // The font scale and the pinned insert sidebar are the preferences the pane shows.
  const auto shown = settings::preferenceFields(&settings::AppPreferences::editorFontScale,
                                                &settings::AppPreferences::chordProInsertSidebarPinned);
  connections_.push_back(c.get<settings::PreferencesNotifier>().watch(shown, [this](const settings::AppPreferences& p) {
    // The editor keeps a font size in absolute units while the preference is a scale, so the two
    // are compared as sizes, with a tolerance for rounding. A change of the pin alone thus leaves
    // the font untouched.
    if (body_ && std::abs(p.editorFontScale * kEditorFontSize - body_->editor->fontSize()) > 1e-9)
      body_->editor->setFontScale(p.editorFontScale);
    updateBody();
  }));

  // While a song save runs (of this screen's text, a draft or a settings change) a small progress
  // circle turns at the editor's corner. One that failed is told in the screen's notice area; the
  // draft stays dirty and the next save tries again.
  connections_.push_back(c.get<library::SongEditor>().watch([this](const library::SongEditorState& s) {
    // Runs for every reported state, so the circle also stops when a save ends in failure.
    showSaving(s.phase == library::SongEditorState::Phase::busy);
    if (s.phase != library::SongEditorState::Phase::failed) return;
    EditorNotice notice;
    const auto& catalog = *widgets::catalogOf(*this);
    // The catalog is looked up at the time of the failure, so the notice uses the language then in
    // effect.
    notice.text = l10n::FailureNoticesMessages(catalog).saveFailedNotice(
        s.storage ? library::fileSystemErrorSentence(catalog, *s.storage) : s.error);
    state_->host().showNotice(std::move(notice));
  }));

  // The commands of the keyboard, the menus and the buttons that this screen carries out.
  using commands::CommandId;
  auto& registry = commands::commandRegistry();
  connections_.push_back(registry.attach(CommandId::toggleEditor, [this](std::string_view) { state_->toggleEditMode(); }));
  for (const bool redo : {false, true}) {
    connections_.push_back(registry.attach(redo ? CommandId::redo : CommandId::undo, [this, redo](std::string_view) {
      // The edit history of the song on screen.
      const auto& song = services_.get<library::CurrentSong>().state();
      // The current song and the editor's song can differ while another one is being loaded.
      // Undoing then would change a text that does not belong to the song on screen, so the
      // command does nothing.
      if (!song || state_->editorSongId() != song->id) return;
      if (redo) {
        state_->redoInEditor();
      } else {
        state_->undoInEditor();
      }
    }));
  }
  connections_.push_back(c.get<core::EditorInsertRequest>().watch([this](const core::EditorInsertValue& r) {
    // The directive style is read for each request, so a changed preference applies to the next
    // insertion.
    answerInsertRequest(*state_, r,
                        services_.get<settings::PreferencesNotifier>().state().chordProDirectiveStyle);
  }));
  for (const bool replace : {false, true}) {
    connections_.push_back(registry.attach(replace ? CommandId::findReplace : CommandId::find,
                                           [this, replace](std::string_view) { find_->openFindBar(replace); }));
  }
  connections_.push_back(registry.attach(CommandId::findNext, [this](std::string_view) {
    // With the bar closed the command does nothing; it does not open the bar.
    if (find_->barOpen()) find_->findNextInEditor();
  }));
  connections_.push_back(registry.attach(CommandId::findPrevious, [this](std::string_view) {
    if (find_->barOpen()) find_->findPreviousInEditor();
  }));
  // Moving to the background saves a dirty buffer when autosave is off.
  connections_.push_back(c.get<core::AppPausedCount>().watch([this](int) { state_->onAppPaused(); }));
  // The mode is read once before the watch, so the first change already has a correct previous
  // value to report.
  theater_ = c.get<core::TheaterMode>().state();
  connections_.push_back(c.get<core::TheaterMode>().watch([this](bool on) {
    // The watch delivers only the new value, so the old one is taken from theater_ before it is
    // overwritten.
    const bool previous = theater_;
    theater_ = on;
    state_->onTheaterModeChanged(previous, on);
  }));

  // The screen's save, for the menu's save items, the quit and the session end.
  c.get<library::SaveHandlerRegistry>().set(state_->saveOperation());
  // The row listener: the song on screen and every rewrite of its row.
  auto& current = c.get<library::CurrentSong>();
  connections_.push_back(current.watch([this](const std::optional<library::Song>& row) {
    // The state takes the row at once, while the widgets follow in an idle, when the new text and
    // song id are both in place.
    state_->receiveRow(row);
    Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
      if (alive) updateBody();
    });
  }));
  // The song already on screen is handed over here, so the pane need not wait for the next change
  // of the row to get its text.
  if (current.state()) state_->receiveRow(current.state());
  // The directive list's transposition hint follows the transposition in effect and where it comes
  // from.
  connections_.push_back(library::effectiveTranspose(c).watch([this](const library::EffectiveTranspose&) {
    Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
      if (alive) updateBody();
    });
  }));
}

SongEditPane::~SongEditPane() {
  // No fade here: the panel has to leave its layer now, while the pane's fields still exist. The
  // widgets themselves are dropped in a later idle that does not refer to this pane.
  closeDirectivePanel(false);
  state_->unmount();
  auto& registry = services_.get<library::SaveHandlerRegistry>();
  // The handler registered by the constructor comes from state_, so it is withdrawn before state_
  // is destroyed with the other members.
  registry.set(std::nullopt);
}

// The body is built before the base class handles the show, so the pane's children exist the first
// time it appears.
void SongEditPane::on_show() {
  body();
  Gtk::Box::on_show();
}

// Builds on first use and returns the same body from then on. Code that must not trigger a build
// tests body_ itself, as builtTextView does.
SongEditPane::Body& SongEditPane::body() {
  if (!body_) build();
  return *body_;
}

const Gtk::Widget* SongEditPane::builtTextView() const { return body_ ? &body_->editor->view() : nullptr; }

// Before the body exists only the flag is kept; build() applies it to the editor and the note.
void SongEditPane::setReadOnly(bool readOnly) {
  if (readOnly == readOnly_) return;
  readOnly_ = readOnly;
  if (body_) showReadOnly();
}

void SongEditPane::showReadOnly() {
  auto& b = *body_;
  b.editor->setReadOnly(readOnly_);
  b.readOnlyNote.set_visible(readOnly_);
  if (readOnly_) widgets::showWithContents(b.readOnlyNote);
  updateBody();  // no insert button or directive sidebar for a text that cannot change
}

// Works through body_, so build() must have set that first. The note is filled whether or not the
// song is read-only; its visibility is decided elsewhere.
void SongEditPane::buildReadOnlyNote() {
  auto& b = *body_;
  b.readOnlyIcon.set_from_icon_name("changes-prevent-symbolic", Gtk::ICON_SIZE_BUTTON);
  b.readOnlyIcon.set_valign(Gtk::ALIGN_START);
  b.readOnlyTitle.set_xalign(0);
  auto bold = Pango::AttrList();
  auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
  bold.insert(weight);
  b.readOnlyTitle.set_attributes(bold);
  b.readOnlyReason.set_xalign(0);
  b.readOnlyReason.set_line_wrap(true);
  b.readOnlyReason.get_style_context()->add_class("qzv-muted");
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->pack_start(b.readOnlyTitle, Gtk::PACK_SHRINK);
  texts->pack_start(b.readOnlyReason, Gtk::PACK_SHRINK);
  b.readOnlyNote.pack_start(b.readOnlyIcon, Gtk::PACK_SHRINK);
  b.readOnlyNote.pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  b.readOnlyNote.get_style_context()->add_class("qzv-notice-strip");
  b.readOnlyNote.set_border_width(8);
  // Sets the visible labels and the accessible name and description together, so both change when
  // the language does.
  const auto relabel = [this] {
    const auto& catalog = *widgets::catalogOf(*this);
    const std::string title(l10n::BandStartMessages(catalog).readOnlyBandSong());
    const std::string reason(l10n::ReachabilityMessages(catalog).bandServiceOwnerOrAdminOnly());
    body_->readOnlyTitle.set_text(title);
    body_->readOnlyReason.set_text(reason);
    widgets::setAccessible(body_->readOnlyNote, title, ATK_ROLE_NOTIFICATION, reason);
  };
  relabel();
  widgets::followLanguage(*this, relabel);
}

// The value is kept even without a body, and build() passes it to the new editor.
void SongEditPane::setBottomRoom(int room) {
  bottomRoom_ = room;
  if (body_) body_->editor->setBottomRoom(room);
}

void SongEditPane::showSaving(bool busy) {
  // A save that starts before the body exists is not lost: build() asks the SongEditor for its
  // phase and calls this again.
  if (!body_) return;
  // The animation is stopped as well as hidden, so an invisible circle does not keep running.
  body_->saving.property_active() = busy;
  body_->saving.set_visible(busy);
}

void SongEditPane::build() {
  auto& c = services_;
  // body_ is set before anything is put in it, because buildReadOnlyNote, showSaving and
  // updateBody, all called below, reach the widgets through it.
  body_ = std::make_unique<Body>();
  auto& b = *body_;
  ChordProCodeEditor::Actions actions;
  // Undo and redo from inside the editor go through the same state methods as the registered
  // commands, so there is one edit history.
  actions.undo = [this] { state_->undoInEditor(); };
  actions.redo = [this] { state_->redoInEditor(); };
  actions.insertDirective = [this](bool hasSelection, std::optional<std::pair<double, double>> at) {
    openDirectiveMenu(hasSelection, at);
  };
  actions.enterFormatter = [this](const EditorValue& old, const EditorValue& next) {
    return find_->takeEnterOverMatch(old, next);
  };
  actions.moveSelectionTo = [this](int offset) { moveSelectedText(*state_, offset); };
  actions.chordDropped = [this](const std::string& chord, int offset) {
    // With no song loaded there is no text to receive the chord, so the drop is ignored.
    if (!state_->editorSongId()) return;
    const int steps = shownSongTransposeSteps(services_);
    state_->setEditorValue(chordDroppedInTextValue(state_->controller().value(), offset, chord, steps), true);
    state_->host().requestEditorFocus();
  };
  b.findBar = std::make_unique<CodeEditorFindBar>(*find_);
  b.editor = std::make_unique<ChordProCodeEditor>(state_->controller(), std::move(actions));
  b.editorLayer.add(*b.editor);
  const std::string insertLabel(l10n::BandSongViewMessages(*widgets::catalogOf(*this)).insertChordProDirective());
  b.insertButton.set_image_from_icon_name("list-add-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
  b.insertButton.set_tooltip_text(insertLabel);
  widgets::setAccessible(b.insertButton, insertLabel);
  b.insertButton.set_halign(Gtk::ALIGN_END);
  b.insertButton.set_valign(Gtk::ALIGN_START);
  b.insertButton.set_margin_end(14);
  b.insertButton.set_margin_top(10);
  b.insertButton.get_style_context()->add_class("qzv-insert-directive");
  b.insertButton.signal_clicked().connect([this] {
    // A caret is a valid selection whose ends are equal: base 5 and extent 5 means nothing is
    // selected. Testing for inequality also accepts a selection made backwards, such as base 9 and
    // extent 5.
    const auto& v = state_->controller().value();
    openDirectiveMenu(v.selectionValid() && v.selectionBase != v.selectionExtent, std::nullopt);
  });
  b.editorLayer.add_overlay(b.insertButton);
  b.saving.set_size_request(14, 14);
  b.saving.set_halign(Gtk::ALIGN_END);
  b.saving.set_valign(Gtk::ALIGN_END);
  b.saving.set_margin_end(14);
  b.saving.set_margin_bottom(10);
  b.editorLayer.add_overlay(b.saving);
  // Lets clicks in that corner reach the text beneath the circle.
  b.editorLayer.set_overlay_pass_through(b.saving, true);
  buildReadOnlyNote();
  b.column.pack_start(b.readOnlyNote, Gtk::PACK_SHRINK);
  b.column.pack_start(*b.findBar, Gtk::PACK_SHRINK);
  b.column.pack_start(b.editorLayer, Gtk::PACK_EXPAND_WIDGET);
  b.column.pack_start(b.warnings, Gtk::PACK_SHRINK);
  // From left to right: sidebar, rule, editor column. Only the column expands, so showing the
  // sidebar takes its width from the editor.
  pack_start(b.sidebar, Gtk::PACK_SHRINK);
  pack_start(b.sidebarRule, Gtk::PACK_SHRINK);
  pack_start(b.column, Gtk::PACK_EXPAND_WIDGET);
  // The button only stores the preference. The watch set up in the constructor then calls
  // updateBody, which changes the visible parts.
  b.sidebar.unpinButton().signal_clicked().connect([&services = services_] {
    core::spawn(setDirectiveSidebarPinned(services.get<settings::PreferencesNotifier>(), false));
  });
  b.sidebar.list().picked = [this] { body_->editor->view().grab_focus(); };
  // This has to come before the no-show-all flags below: GTK's show_all skips a flagged widget
  // together with its contents, so their insides would stay hidden when the widget is shown later.
  show_all_children();
  // These parts are shown by state alone. The flag keeps a later show_all on a parent from
  // revealing them all.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&b.sidebar, &b.sidebarRule, &b.insertButton, &b.saving}) {
    w->set_no_show_all(true);
    w->hide();
  }
  b.findBar->set_no_show_all(true);
  b.findBar->sync();
  b.readOnlyNote.set_no_show_all(true);
  b.readOnlyNote.set_visible(readOnly_);
  // Warnings the editor already holds are shown directly; the signal below covers the later ones.
  b.warnings.show(b.editor->warnings());
  connections_.push_back(
      b.editor->signalWarningsChanged().connect([this] { body_->warnings.show(body_->editor->warnings()); }));
  // From here on the new widgets catch up with what was set or happened before they existed: font
  // scale, read-only flag, bottom room and a running save.
  b.editor->setFontScale(c.get<settings::PreferencesNotifier>().state().editorFontScale);
  b.editor->setReadOnly(readOnly_);
  b.editor->setBottomRoom(bottomRoom_);
  showSaving(c.get<library::SongEditor>().state().phase == library::SongEditorState::Phase::busy);
  // The sidebar or the insert button for the screen's state now (the width follows with the first
  // allocation).
  updateBody();
  // Emitted last, so that listeners find a complete and up-to-date body.
  built_.emit();
}

// The hooks connect the find logic to this pane's widgets and services. They run later, possibly
// before a body exists, so those that touch the find bar check body_.
void SongEditPane::makeFind() {
  EditorFind::Hooks hooks;
  hooks.showNotFound = [this] {
    EditorNotice notice;
    notice.text = std::string(l10n::HelpFontsMessages(*widgets::catalogOf(*this)).noMatchFound());
    state_->host().showNotice(std::move(notice));
  };
  hooks.revealOffset = [this](int offset) {
    auto& view = textView();
    view.grab_focus();
    // GTK computes line heights in idle time, and scrolling to a line not yet measured can land in
    // the wrong place. The low priority lets pending layout go first.
    Glib::signal_idle().connect_once(
        [this, offset, alive = lifetime_.token()] {
          if (!alive) return;
          auto& view = textView();
          auto buffer = view.get_buffer();
          // Find offsets count UTF-16 units, while a text buffer counts characters. An emoji
          // outside the basic plane takes two units but one character, so offset 2 just after a
          // leading emoji becomes character 1.
          auto it = buffer->get_iter_at_offset(charOffsetFromUtf16(state_->text(), offset));
          // The margin keeps the match at least a tenth of the visible area away from its edges.
          view.scroll_to(it, 0.1);
        },
        Glib::PRIORITY_LOW);
  };
  // The token is captured by value, so a posted function is dropped when the pane has gone by the
  // time the idle runs.
  hooks.post = [alive = lifetime_.token()](std::function<void()> fn) {
    Glib::signal_idle().connect_once([fn = std::move(fn), alive] {
      if (alive) fn();
    });
  };
  hooks.blocked = [&services = services_] {
    auto& c = services;
    // Every phase other than stopped blocks find, not only running playback.
    return c.get<core::TheaterMode>().state() ||
           audio::playbackTransport().state().phase != audio::PlaybackPhase::stopped;
  };
  find_ = std::make_unique<EditorFind>(*state_, std::move(hooks));
  find_->changed = [this] {
    // Published before the check for a body, so other parts learn of the open bar even when no
    // editor has been built.
    services_.get<FindBarOpen>().set(find_->barOpen());
    if (!body_) return;
    body_->findBar->sync();
    updateBody();
    // Closing returns the keyboard to the text at once. Opening waits for a low-priority idle,
    // when the bar has had its layout, and checks again because the bar may have been closed in
    // between.
    if (!find_->barOpen()) {
      body_->editor->view().grab_focus();
      return;
    }
    Glib::signal_idle().connect_once(
        [this, alive = lifetime_.token()] {
          if (alive && find_->barOpen() && body_) body_->findBar->focusFindField();
        },
        Glib::PRIORITY_LOW);
  };
  // Set here and not in makeHost, which runs before find_ exists.
  state_->host().closeFindBar = [this] {
    if (find_->barOpen()) find_->closeFindBar();
  };
}

// Decides which optional parts are visible from the present state alone, so it can be called after
// any change and in any order. Before the body is built it does nothing, since build() ends with a
// call of its own.
void SongEditPane::updateBody() {
  if (!body_) return;
  auto& b = *body_;
  auto& c = services_;
  const auto& prefs = c.get<settings::PreferencesNotifier>().state();
  SongScreenBodyInputs in;
  // A pane 500 pixels wide reports 500 plus the divider, because the rules expect the width of the
  // whole body. When the editor fills the pane there is no divider to add, and plain 500 is used
  // below.
  in.width = get_allocated_width() + kBodyDividerWidth;  // this pane is the body's editor part
  in.editorShare = 1.0;
  in.editShown = true;
  in.editorFillsPane = fillsPane_;
  if (fillsPane_) in.width = get_allocated_width();
  in.sidebarPinned = prefs.chordProInsertSidebarPinned;
  in.songLoaded = state_->editorSongId().has_value();
  in.playing = audio::playbackTransport().state().phase != audio::PlaybackPhase::stopped;
  in.theater = c.get<core::TheaterMode>().state();
  in.findBarOpen = find_->barOpen();
  // Going from no song to a song, or back, also counts as a change here.
  if (bodySongId_ != state_->editorSongId()) {
    // Another song gets a fresh editor: at its top, with the find state of no earlier song.
    bodySongId_ = state_->editorSongId();
    // The new id is already stored at this point, so should the reset report a change and call
    // updateBody again, the nested call skips this block.
    find_->resetFindState();
    b.editor->get_vadjustment()->set_value(0);
  }
  const auto body = buildSongScreenBody(in);
  // The layout rules know nothing of read-only songs, so that condition is added here and again
  // for the insert button.
  const bool sidebar = (body.sidebarInSplitPane || body.sidebarBesideFullEditor) && !readOnly_;
  b.sidebar.set_visible(sidebar);
  b.sidebarRule.set_visible(sidebar);
  b.sidebar.unpinButton().set_visible(body.sidebarInSplitPane);
  b.insertButton.set_visible(body.insertButton && !readOnly_);
  b.insertButton.set_margin_top(static_cast<int>(body.insertButtonTop));
  // Forgetting the key makes the list fill afresh the next time the sidebar appears, whatever
  // changed while it was hidden.
  if (!sidebar) {
    sidebarKey_.clear();
    return;
  }
  // The list follows the song's chords and whether text is selected.
  const auto& v = state_->controller().value();
  const bool hasSelection = v.selectionValid() && v.selectionBase != v.selectionExtent;
  // The key joins the values the list was built from. With text selected, chords G and C listed, 2
  // steps and a source numbered 1, it holds the lines s, G, C, 2 and 1. Typing lyrics leaves it
  // equal, so the list is not rebuilt at each keystroke.
  std::string key = hasSelection ? "s" : "n";
  for (const auto& name : listChordNamesInText(v.text)) key += "\n" + name;
  const int steps = shownSongTransposeSteps(c);
  key += "\n" + std::to_string(steps);
  key += "\n" + std::to_string(static_cast<int>(library::transposeOffsetSource(c).state()));
  if (key == sidebarKey_) return;
  sidebarKey_ = key;
  b.sidebar.list().setEntries(directiveEntries(hasSelection));
}

// Makes the entries for the sidebar, the floating panel and the menu, so all three offer the same
// list. The song, steps and source are captured by value: applying the transposition uses those in
// effect when the list was made.
std::vector<library::SnippetEntry> SongEditPane::directiveEntries(bool hasSelection) {
  auto& c = services_;
  const auto song = c.get<library::CurrentSong>().state();
  const int steps = shownSongTransposeSteps(c);
  const auto source = library::transposeOffsetSource(c).state();
  const auto& catalog = *widgets::catalogOf(*this);
  const auto reason = currentTransposeSourceHint(c, catalog);
  // On the root navigator, so that the prompt outlives this pane.
  auto apply = [song, steps, source, &services = services_] {
    core::spawn(library::ui::openApplyTransposition(services.get<library::SongActionsController>(),
                                                    song, steps, source),
                "apply transposition", "song");
  };
  return directiveSnippetItems(reason, state_->text(), catalog, hasSelection,
                               c.get<settings::PreferencesNotifier>().state().chordProDirectiveStyle,
                               c.get<core::EditorInsertRequest>(), std::move(apply));
}

void SongEditPane::setFillsPane(bool fills) {
  fillsPane_ = fills;
  // Makes the list refill even if its other inputs are unchanged. Before the body exists the flag
  // alone is kept and build() picks it up.
  sidebarKey_.clear();
  updateBody();
}

void SongEditPane::showDirectivePanel(bool hasSelection) {
  if (!state_->editorSongId()) return;
  // The panel floats in an overlay layer around the pane; without one there is nowhere to put it,
  // and nothing happens.
  auto* layer = widgets::OverlayLayer::of(*this);
  if (!layer) return;
  // Removes a panel that is still open, since the fields below hold only one at a time.
  closeDirectivePanel();
  const auto& catalog = *widgets::catalogOf(*this);
  // The layer is measured once; the panel's place is worked out from this size when it opens.
  const double width = layer->get_allocated_width(), height = layer->get_allocated_height();
  // The window dims under the panel; a click on the dim closes it.
  panelDim_ = std::make_unique<Gtk::EventBox>();
  // The box has no visible window of its own and takes events above its child, so the shade is
  // drawn normally while the clicks still arrive at the box.
  panelDim_->set_visible_window(false);
  panelDim_->set_above_child(true);
  panelDim_->add_events(Gdk::BUTTON_PRESS_MASK);
  auto* shade = Gtk::make_managed<Gtk::DrawingArea>();
  shade->signal_draw().connect([](const Cairo::RefPtr<Cairo::Context>& cr) {
    cr->set_source_rgba(0, 0, 0, 0.54);
    cr->paint();
    return true;
  });
  panelDim_->add(*shade);
  const std::string closeLabel(l10n::CommonMessages(catalog).closeAction());
  widgets::setAccessible(*panelDim_, closeLabel, ATK_ROLE_PUSH_BUTTON);
  panelDim_->signal_button_press_event().connect([this](GdkEventButton*) {
    closeDirectivePanel();
    return true;
  });
  // The card at the top right: the title with a pin and a close button over the directive list.
  panel_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  panel_->get_style_context()->add_class("qzv-popover");
  panel_->set_border_width(10);
  panelList_ = std::make_unique<DirectiveInsertMenu>();
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  auto* title = menuHeaderText(std::string(l10n::BandSongViewMessages(catalog).insertChordPro()));
  auto* pin = Gtk::make_managed<Gtk::Button>();
  const std::string pinText(l10n::BandSongViewMessages(catalog).pinToSidebar());
  pin->set_image_from_icon_name("view-pin-symbolic", Gtk::ICON_SIZE_BUTTON);
  pin->set_relief(Gtk::RELIEF_NONE);
  pin->set_size_request(32, 32);
  pin->set_tooltip_text(pinText);
  widgets::setAccessible(*pin, pinText);
  auto* close = Gtk::make_managed<Gtk::Button>();
  const std::string closeText = commands::labelWithShortcut(closeLabel, {"Esc"});
  close->set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
  close->set_relief(Gtk::RELIEF_NONE);
  close->set_size_request(32, 32);
  close->set_tooltip_text(closeText);
  widgets::setAccessible(*close, closeText);
  header->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  header->pack_start(*pin, Gtk::PACK_SHRINK);
  header->pack_start(*close, Gtk::PACK_SHRINK);
  panel_->pack_start(*header, Gtk::PACK_SHRINK);
  panel_->pack_start(*panelList_, Gtk::PACK_EXPAND_WIDGET);
  panelList_->setEntries(directiveEntries(hasSelection));
  panelList_->picked = [this] { closeDirectivePanel(); };
  close->signal_clicked().connect([this] { closeDirectivePanel(); });
  pin->signal_clicked().connect([this] {
    // The panel leaves first, before the stored pin can bring up the sidebar with the same list.
    closeDirectivePanel();
    core::spawn(setDirectiveSidebarPinned(services_.get<settings::PreferencesNotifier>(), true));
  });
  panel_->signal_key_press_event().connect([this](GdkEventKey* e) {
    // Other keys return false and carry on to their usual handling, so Tab and Enter still work in
    // the panel.
    if (e->keyval != GDK_KEY_Escape) return false;
    closeDirectivePanel();
    return true;
  });
  panelDim_->show_all();
  panel_->show_all();
  panelLayer_ = layer;
  // The layer is kept as a raw pointer, so this token tells closeDirectivePanel whether it may
  // still be used.
  panelLayerAlive_ = layer->aliveToken();
  layer->addFloating(*panelDim_, widgets::Rect{0, 0, width, height});
  // Leaves 16 pixels on both sides. A layer 500 wide gives a card of 190 at x = 294; one of 200
  // gives 168 at x = 16. Below 32 the width becomes 0 and never negative.
  const double cardWidth = std::min(190.0, std::max(0.0, width - 32));
  // A layer 300 high gives a card of 264; one of 400 would give 352 and is held at 280.
  const double cardHeight = std::min(0.88 * height, 280.0);
  layer->addFloating(*panel_, widgets::Rect{std::max(0.0, width - 16 - cardWidth), 48, cardWidth, cardHeight});
  // Key presses travel from the focused widget up through its parents, so focus inside the panel
  // is what lets Escape reach the handler above.
  close->grab_focus();
  fadeWidgets({panel_.get(), panelDim_.get()}, 0, 1, nullptr);
}

// Can be called at any time and more than once: the first call empties panel_, and later ones
// return at once. A new panel can therefore be opened while the old one is still fading.
void SongEditPane::closeDirectivePanel(bool fade) {
  if (!panel_) return;
  // Taken out of the screen's fields at once; the widgets fade out and then leave the layer (and
  // are dropped once the event that closed them is over: a pick or a click runs inside the panel).
  std::shared_ptr<Gtk::Box> card(std::move(panel_));
  std::shared_ptr<DirectiveInsertMenu> list(std::move(panelList_));
  std::shared_ptr<Gtk::EventBox> dim(std::move(panelDim_));
  // During the fade the widgets are still on screen, so they are made insensitive to keep a second
  // click or pick from acting.
  card->set_sensitive(false);
  dim->set_sensitive(false);
  // Holds everything it needs by value and does not use the pane, so it can finish after the pane
  // is destroyed. The layer's token is tested when this runs, which may be a whole fade later.
  auto remove = [card, list, dim, layer = panelLayer_, alive = panelLayerAlive_] {
    if (alive) {
      layer->removeFloating(*card);
      layer->removeFloating(*dim);
    }
    // The empty callback exists for its captures: it keeps the last references until the current
    // event has returned.
    Glib::signal_idle().connect_once([card, list, dim] {});
  };
  if (fade && panelLayerAlive_) {
    fadeWidgets({card.get(), dim.get()}, card->get_opacity(), 0, remove);
  } else {
    remove();
  }
  // Focus was inside the panel, so it goes back to the text and typing can continue.
  if (body_) body_->editor->view().grab_focus();
}

void SongEditPane::openDirectiveMenu(bool hasSelection, std::optional<std::pair<double, double>> at) {
  if (!state_->editorSongId()) return;
  // An editor that fills the pane uses the floating panel; otherwise a menu opens at the given
  // point. The insert button passes no point.
  if (fillsPane_) {
    showDirectivePanel(hasSelection);
    return;
  }
  auto& preferences = services_.get<settings::PreferencesNotifier>();
  const bool pinned = preferences.state().chordProInsertSidebarPinned;
  // The entries are made before the menu opens and do not follow later edits. The pin callback
  // refers to the container's notifier itself, not to the local name, so it remains usable after
  // this method returns.
  lifetime_.spawn(library::ui::showDirectiveSnippetMenu(*this, at, directiveEntries(hasSelection), !pinned,
                                                        [&preferences] { library::ui::pinDirectiveSidebar(preferences); }));
}

SongEditHost SongEditPane::makeHost() {
  SongEditHost h;
  // Low priority comes after GTK's own resize and redraw idles. No lifetime check is made here, so
  // the function passed in has to guard what it uses.
  h.afterNextFrame = [](std::function<void()> fn) {
    Glib::signal_idle().connect_once([fn = std::move(fn)] { fn(); }, Glib::PRIORITY_LOW);
  };
  h.hideCurrentNotice = [this] {
    if (auto* layer = widgets::OverlayLayer::of(*this)) layer->hideSnackBar();
  };
  h.showNotice = [this](EditorNotice n) {
    // The layer is looked up for each notice. A pane that is not inside one drops the notice.
    auto* layer = widgets::OverlayLayer::of(*this);
    if (!layer) return;
    std::optional<std::string> label;
    // An empty label becomes no label at all, so a plain notice is not given a blank action.
    if (!n.actionLabel.empty()) label = n.actionLabel;
    layer->showSnackBar({std::move(n.text), n.duration, std::move(label), std::move(n.action)});
  };
  h.showSaveConflictDialog = [this](std::string title) {
    return library::ui::showSaveConflictDialog(*this, std::move(title));
  };
  h.promptUnsavedChanges = [this](std::vector<std::string> titles) {
    return promptUnsavedChanges(this, std::move(titles));
  };
  // This lambda is a coroutine: `kinds` is copied into its frame, but the captured pane is read
  // through the lambda object, which therefore has to exist while the body runs. The set merges
  // repeated kinds into one.
  h.showAutoremoveNotice = [this](std::vector<chordpro::FieldDirectiveKind> kinds) -> core::Task<std::optional<bool>> {
    std::set<widgets::CpbFieldDirective> moved;
    for (auto k : kinds) {
      switch (k) {
        case chordpro::FieldDirectiveKind::capo: moved.insert(widgets::CpbFieldDirective::capo); break;
        case chordpro::FieldDirectiveKind::playtime: moved.insert(widgets::CpbFieldDirective::playtime); break;
        case chordpro::FieldDirectiveKind::transpose: moved.insert(widgets::CpbFieldDirective::transpose); break;
      }
    }
    co_return co_await widgets::showFieldDirectiveNotice(*this, std::move(moved));
  };
  h.copyToClipboard = [](const std::string& text) { library::ui::copyToClipboardAndStore(text); };
  h.requestEditorFocus = [this] {
    if (body_) body_->editor->view().grab_focus();
  };
  h.theaterMode = [&services = services_] { return services.get<core::TheaterMode>().state(); };
  h.hideLibraryPanelOnNarrowWindow = [this] {
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    auto& sidebar = services_.get<core::SidebarOpen>();
    // The panel is hidden only if the window is under 600 pixels wide, the panel is open and the
    // editor does not fill the pane. In other cases nothing is remembered, so nothing is restored
    // later.
    if (!window || window->get_width() >= kNarrowWindow || !sidebar.state() ||
        services_.get<EditorFillsPane>().state().on) {
      return;
    }
    // Keeps the first remembered value if this runs again before applyPendingScreenFlag has used
    // it.
    if (!hiddenLibraryPanel_) hiddenLibraryPanel_ = sidebar.state();
    sidebar.set(false);
  };
  h.applyPendingScreenFlag = [this] {
    if (!hiddenLibraryPanel_) return;
    const bool value = *hiddenLibraryPanel_;
    // Cleared before the panel is set, so one hiding leads to at most one restore. The value is
    // dropped even when the editor fills the pane and the panel is left as it is.
    hiddenLibraryPanel_.reset();
    if (!services_.get<EditorFillsPane>().state().on) {
      services_.get<core::SidebarOpen>().set(value);
    }
  };
  return h;
}

SheetEditHandles SongEditPane::sheetEditHandles(std::function<std::optional<std::string>()> shownText) {
  // Read anew for each action, since the text, the transposition and the comment setting may have
  // changed since the handles were made. The handles capture this pane and must not be used after
  // it.
  auto context = [this, shownText] {
    auto& c = services_;
    return ChordEditContext{state_->controller().value().text, shownText(), shownSongTransposeSteps(c),
                            c.get<settings::PreferencesNotifier>().state().showHashComments};
  };
  // The chord functions return no value when there is nothing to change; the text is then left
  // alone, as it is when no song is loaded.
  auto apply = [this](const std::optional<EditorValue>& value) {
    if (value && state_->editorSongId()) state_->setEditorValue(*value, true);
  };
  SheetEditHandles h;
  h.dropChord = [context, apply](const ChordDragPayload& payload, int serial, int index) {
    apply(droppedChordValue(context(), payload, serial, index));
  };
  h.removeDraggedChord = [context, apply](const ChordDragPayload& payload) {
    apply(removedDraggedChordValue(context(), payload));
  };
  h.deleteChord = [context, apply](const std::string& chord, int serial) {
    apply(removedChordBySerialValue(context(), chord, serial));
  };
  h.isPointOverEditor = [this](double x, double y) {
    // A hidden or unmapped pane has no meaningful place on screen, so no point counts as over it.
    if (!get_visible() || !get_realized() || !get_mapped()) return false;
    Gtk::Widget* top = get_toplevel();
    int wx = 0, wy = 0, ox = 0, oy = 0;
    if (!top || !top->get_window() || !translate_coordinates(*top, 0, 0, wx, wy)) return false;
    // The pane's corner is first found within its window and then moved by the window's origin,
    // because x and y are compared in screen coordinates.
    top->get_window()->get_origin(ox, oy);
    constexpr double kSlack = 40;
    const double left = ox + wx, topY = oy + wy;
    // With the left edge at 300 and a width of 400, x counts from 260 up to but not including 740.
    // The slack accepts a drag that ends just outside the pane.
    return x >= left - kSlack && x < left + get_allocated_width() + kSlack && y >= topY - kSlack &&
           y < topY + get_allocated_height() + kSlack;
  };
  h.selectChordSource = [this, context](const std::string& chord, int occurrence) {
    if (!state_->editorSongId()) return;
    const auto range = chordOccurrenceSource(context(), chord, occurrence);
    if (!range) return;
    // Works on a copy of the present value and replaces only its two selection ends, so the text
    // stays the same.
    EditorValue value = state_->controller().value();
    value.selectionBase = range->first;
    value.selectionExtent = range->second;
    state_->controller().setValue(std::move(value));
    // The selection is set even when the editor is hidden or not built; only the focus depends on
    // its being visible.
    if (body_ && get_visible()) body_->editor->view().grab_focus();
  };
  h.enabled = [this] {
    // The same theater and playback conditions block find in makeFind; here a loaded song is
    // required as well.
    auto& c = services_;
    return state_->editorSongId().has_value() && !c.get<core::TheaterMode>().state() &&
           audio::playbackTransport().state().phase == audio::PlaybackPhase::stopped;
  };
  return h;
}

}  // namespace qzv::editor::ui
