// The song screen: the one screen of the song on screen, in the centre column of the home screen.
// Its view half shows the song as a drawn sheet (the song view), keeps the sheet and the playback
// transport in step (autoscroll, page turns, the lead-in, the user's scrolling) and reacts to
// theater mode; its edit half turns it into the ChordPro source editor. Members are grouped by half.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/gesture.h>
#include <gtkmm/image.h>
#include <gtkmm/overlay.h>
#include <gtkmm/paned.h>
#include <gtkmm/stack.h>
#include <gtkmm/togglebutton.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "core/clock.h"
#include "core/connections.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "settings/navigation_state.h"
#include "settings/preference_enums.h"
#include "song_view/screen/transport_follow.h"
#include "editor/ui/song_edit_pane.h"
#include "song_view/sheet_viewer/ui/sheet_viewer.h"
#include "widgets/ui/panel_toggle_button.h"
#include "song_view/ui/song_sheet_view.h"
#include "widgets/ui/ui_scale_exemption.h"

namespace qzv::song_view {

// The text the sheet shows: the text moved by the view's transposition steps, remembered for one
// text and one step count.
class TransposedTextMemo {
 public:
  std::optional<std::string> get(const std::optional<std::string>& text, int steps);

 private:
  std::optional<std::string> text_;
  int steps_ = 0;
  std::optional<std::string> result_;
};

// Where a tap on the theater view lands: the left third steps back in the set list, the right
// third forward; the middle turns a page in the page modes (upper half back, lower half forward)
// and otherwise starts or pauses playback.
enum class TheaterTapZone { previousEntry, nextEntry, previousPage, nextPage, playPause, none };
TheaterTapZone theaterTapZone(double x, double y, double width, double height, bool pageMode);
// A horizontal swipe of at least 250 px/s steps the set list: to the right goes back.
std::optional<int> swipeSetlistStep(std::optional<double> velocity);

class SongScreen : public Gtk::Box {
 public:
  // `services` are the application's; the sheet and the editor take theirs from them.
  explicit SongScreen(core::Container& services);
  ~SongScreen() override;

  // --- View half ---------------------------------------------------------------------------
  SongSheetView& sheetView() { return sheet_; }
  // The score-sheet viewer, shown instead of the sheet for a sheet song.
  SheetViewer& scoreViewer() { return score_; }
  bool scoreShown() const { return shown_.get_visible_child_name() == "score"; }
  // How the sheet and the transport follow each other.
  TransportFollow& viewState() { return *viewState_; }
  // The text the sheet shows now (transposed for display); none without a song.
  const std::optional<std::string>& shownText() const { return shownText_; }
  // How often the sheet was built (typing rebuilds it once per pause).
  int sheetBuilds() const { return sheetBuilds_; }
  // The transposition the sheet was built with last.
  int shownTransposeSteps() const { return shownSteps_; }
  static constexpr std::chrono::milliseconds kPreviewPause{300};
  // The play or pause icon shown over the view for 600 ms after a tap toggled playback.
  bool flashShown() const { return flash_.get_visible(); }
  // A tap on the view (already known to be a tap, in the view's coordinates).
  void onTheaterTap(double x, double y);
  // The editor is shown: edit mode on, playback stopped, theater mode off and no sheet song. The
  // screen publishes it (and the song's shown text) after the frame in which it changed.
  bool editorShownNow();
  // A band's copy of a song is read-only in the editor unless the user may change it.
  bool isBandSongLocked();
  // The set-list screen's request to edit the song on screen: consumed at once; playback stops
  // first (a refused stop leaves the editor closed), then the editor opens.
  void handleEditSongRequest();
  // The editor's caret lies within its visible box.
  bool isCaretInView();
  // Every pointer event of the window, before the controls under the pointer see it: the pointers
  // held down now, and the end of the editor's lost-focus flag once they are released.
  void onGlobalPointer(const GdkEvent& event);
  // The editor lost its focus to a press (a tap on the main tabs takes it during the press) with
  // its caret in view; cleared on the next turn of the loop after the release.
  bool editorFocusLost() const { return editorFocusLost_; }
  std::size_t pointersPressed() const { return pressedPointers_.size(); }

  // --- Edit half ---------------------------------------------------------------------------
  // The source editor beside the sheet, shown in edit mode (Ctrl+E, the editor toggle).
  editor::ui::SongEditPane& editPane() { return editPane_; }
  // The editor's share of the width beside the sheet.
  double editorShare() const { return editorShare_; }
  // The floating tools: the edit-mode toggle and, in edit mode, the toggle that lets the editor
  // take the sheet's place (the library panel hidden meanwhile).
  Gtk::ToggleButton& editToggle() { return editToggle_; }
  Gtk::ToggleButton& fillsPaneToggle() { return fillsToggle_; }
  bool editorFillsPane() const;
  void toggleEditorFillsPane();
  // Back in the songs section: the editor gets the focus again when it had it on leaving.
  void restoreEditorFocus();

 private:
  class SheetHost;

  core::Container& services_;

  // --- View half ---------------------------------------------------------------------------
  // Builds the sheet for the transposition in effect, or for the steps the transposition's watch
  // was told (passed on, not read back).
  void build();
  void build(int steps);
  void onSongChanged();
  void onPreferencesChanged();
  void togglePlaybackFromTap();
  void stepSetlistIfActive(int delta);
  void onNavigationTabChanged(settings::TabType previous, settings::TabType next);
  // Scroll mirroring in edit mode: the editor's scroll moves the sheet, the user's scroll of the
  // sheet moves the editor.
  void onEditorScroll();
  void mirrorViewOntoEditor();
  // After the current frame: the editor-shown flag, the shown song text and the sheet's geometry,
  // where they changed.
  void publishAfterFrame();
  // Runs `fn` after the current frame while the screen lives.
  void afterFrame(std::function<void()> fn);

  Gtk::Overlay content_;
  // The sheet, or the score viewer for a sheet song.
  Gtk::Stack shown_;
  // The rendered song has a zoom of its own: the UI scale does not size it again.
  widgets::UiScaleExemption unscaled_;
  SongSheetView sheet_;
  SheetViewer score_;
  Gtk::Image flash_;
  core::Timer flashTimer_;
  TransposedTextMemo transposed_;
  // The untransposed text the sheet was built from, and the pause after typing that rebuilds it.
  std::optional<std::string> shownSource_;
  core::Timer previewTimer_;
  int sheetBuilds_ = 0;
  std::optional<std::string> shownText_;
  // The transposition the sheet was last built with.
  int shownSteps_ = 0;
  // The song row the sheet was built from last.
  std::optional<library::Song> builtRow_;
  std::optional<std::string> songId_;
  std::optional<std::string> playbackJson_;
  settings::TheaterAdvanceMode advanceMode_;
  std::unique_ptr<SheetHost> host_;
  std::unique_ptr<TransportFollow> viewState_;
  std::vector<Glib::RefPtr<Gtk::Gesture>> gestures_;
  core::Connections viewWatches_;
  settings::TabType section_;
  // The editor had the keyboard focus with its caret in view when the songs section was left
  // (`editorFocus` as the screen last saw it).
  bool refocusEditorOnReturn_ = false;
  bool editorFocusLost_ = false;
  // The pointers down anywhere in the window (mouse buttons and touches), and the last event the
  // route handled (an event reaches it once for each widget it passes).
  std::set<std::uintptr_t> pressedPointers_;
  std::tuple<int, std::uint32_t, std::uintptr_t> lastPointerEvent_{};
  gulong pointerHook_ = 0;
  core::Timer focusLostClear_;
  sigc::connection windowFocusWatch_;
  bool editorHadFocus_ = false;
  bool publishPending_ = false;
  bool transportStopped_ = true;
  bool mirroringEditor_ = false;
  // The editor song whose band lock was last applied.
  std::optional<std::string> lockCheckedFor_;
  bool lockCheckPending_ = false;

  // --- Edit half ---------------------------------------------------------------------------
  void showEditMode(bool on);
  // The divider at the editor's share of the width, and the share kept within its limits when the
  // user drags the divider.
  void placeDivider();
  void clampEditorShare();
  void updateTools();

  Gtk::Paned split_{Gtk::ORIENTATION_HORIZONTAL};
  editor::ui::SongEditPane editPane_;
  double editorShare_ = 0.45;
  bool placing_ = false;
  Gtk::Overlay body_;
  Gtk::Box tools_{Gtk::ORIENTATION_VERTICAL, 6};
  widgets::PanelToggleButton fillsToggle_{widgets::PanelToggleKind::expand};
  widgets::PanelToggleButton editToggle_{widgets::PanelToggleKind::editor};
  bool syncingTools_ = false;
  // Shows the editor in the sheet's place or beside it, as the screen-wide choice says.
  void showFillsPane();
  sigc::connection editModeWatch_;

  // Last, so that chains end before the members they use.
  core::Lifetime lifetime_;
};

}  // namespace qzv::song_view
