// The drawn song sheet: one Gtk::DrawingArea in a vertical scroller that paints the visible part
// of the laid-out sheet, re-lays it out when its width changes, turns presses on chord chips into
// taps and menus, scrolls wide grid rows sideways on their own, and exposes its blocks (as text)
// and its chord chips (as buttons) to assistive technologies; beside or above it, the strip of the
// song's chord diagrams where the song's display settings ask for one.
#pragma once

#include <gtkmm/drawingarea.h>
#include <gtkmm/gesturelongpress.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "settings/preferences_notifier.h"
#include "song_view/render/sheet_painter.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "database/library_database.h"
#include "chords/chords_dao.h"
#include "editor/code_editor_chords.h"
#include "song_view/render/song_renderer.h"
#include "song_view/screen/diagram_voicing_lists.h"
#include "editor/sheet_edit_handles.h"
#include "song_view/screen/voicing_identity.h"
#include "song_view/ui/song_chord_strip.h"
#include "chords/ui/diagram_views.h"

namespace qzv::settings {
struct AppPreferences;
}

namespace qzv::song_view {

// The actions a chord chip offers; each absent one switches its interaction off.
struct SheetChordActions {
  std::function<void(const std::string& chord, int occurrence)> onChordTap;
  std::function<void(const std::string& chord, int occurrence)> onChordFingeringReset;
  std::function<void(const std::string& chord, int serial)> onChordDelete;
};

using chords::chordChipDragProxy;

class SheetArea : public Gtk::DrawingArea {
 public:
  SheetArea();
  ~SheetArea() override;

  void setContent(std::shared_ptr<const SheetContent> content, core::Argb background);
  void setActions(SheetChordActions actions) { actions_ = std::move(actions); }
  const SheetChordActions& actions() const { return actions_; }
  // The sheet laid out at the area's current width (padding excluded).
  const SheetLayout& currentLayout();
  const SheetContent* content() const { return content_.get(); }
  void setBottomInset(double inset);
  // Room kept below the sheet outside the page modes, so that its last line scrolls clear of the
  // buttons floating over the bottom of the view.
  void setFloatingRoom(double room);
  // In the page modes: the band of the viewport the sheet shows (from the viewport top; a height
  // of 0 reaches the viewport bottom), over the page background. `viewTop` is the scroll offset.
  void setPageWindow(bool on, double top, double height);
  void setViewTop(std::function<double()> viewTop, std::function<double()> viewHeight);
  bool pageWindowShown() const { return pageWindow_; }

  // Whether the loading rings of diagrams are turning (some diagram waits for its chord's shapes).
  bool loadingRingsTurning() const { return loadingTick_ != 0; }

  // Runs a chip's tap as a press and release at its centre would (assistive technologies, tests).
  bool activateChip(std::size_t index);
  // Where a chip (or a block of text) of the layout is drawn, in the sheet's coordinates.
  Gdk::Rectangle itemArea(bool chip, std::size_t index);

  void setEditHandles(editor::SheetEditHandles handles);
  const editor::SheetEditHandles& editHandles() const { return edit_; }
  bool chordsDraggable() const;
  // Whether a point of the screen (root coordinates) lies over the sheet or within 40 of it.
  bool isPointOverSheet(double x, double y) const;
  // The drop caret shown while a chord is dragged over a lyric.
  const std::optional<SheetLayout::DropCaret>& dropHover() const { return hover_; }
  // The line tinted while a chord is dragged over it outside its lyrics.
  const std::optional<LineDropArea>& lineDropHover() const { return lineHover_; }
  // A chord dropped at a point of the area: onto the nearest caret of the lyric there, else
  // behind the words of the line there; false when no line takes it.
  bool dropAt(const editor::ChordDragPayload& payload, double x, double y);

  static constexpr double kPadding = 24.0;

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  bool on_motion_notify_event(GdkEventMotion* event) override;
  bool on_scroll_event(GdkEventScroll* event) override;
  void on_drag_begin(const Glib::RefPtr<Gdk::DragContext>& context) override;
  void on_drag_data_get(const Glib::RefPtr<Gdk::DragContext>& context, Gtk::SelectionData& data, guint info,
                        guint time) override;
  void on_drag_end(const Glib::RefPtr<Gdk::DragContext>& context) override;
  bool on_drag_motion(const Glib::RefPtr<Gdk::DragContext>& context, int x, int y, guint time) override;
  void on_drag_leave(const Glib::RefPtr<Gdk::DragContext>& context, guint time) override;
  bool on_drag_drop(const Glib::RefPtr<Gdk::DragContext>& context, int x, int y, guint time) override;
  void on_drag_data_received(const Glib::RefPtr<Gdk::DragContext>& context, int x, int y,
                             const Gtk::SelectionData& data, guint info, guint time) override;

 private:
  const SheetLayout& layoutAt(double contentWidth) const;
  void updateLoadingTick();
  void showChipMenu(const ChipArea& chip, GdkEventButton* event);
  void notifyAccessibleChildren();
  bool onDragFailed();
  // Starts dragging a chip: after a press moved past the slop, or lifted by a long press.
  void beginChipDrag(const ChipArea& chip, GdkEvent* event, double x, double y, bool lifted);

  std::shared_ptr<const SheetContent> content_;
  mutable std::optional<SheetLayout> layout_;
  core::Argb background_ = 0;
  double bottomInset_ = 0;
  double floatingRoom_ = 0;
  bool pageWindow_ = false;
  double windowTop_ = 0, windowHeight_ = 0;
  std::function<double()> viewTop_, viewHeight_;
  SheetPainter painter_;
  SheetChordActions actions_;
  ChipPressTracker press_;
  std::optional<ChipArea> pressedChip_;
  std::vector<double> sidewaysOffsets_;
  editor::SheetEditHandles edit_;
  std::optional<ChipArea> draggedChip_;
  bool liftedDrag_ = false;
  Glib::RefPtr<Gtk::GestureLongPress> longPress_;
  std::optional<SheetLayout::DropCaret> hover_;
  std::optional<LineDropArea> lineHover_;
  guint loadingTick_ = 0;
};

class SongSheetView : public Gtk::Stack {
 public:
  explicit SongSheetView(core::Container& services);
  ~SongSheetView() override;

  // Shows the text (already transposed; none when no song is open) with the inputs; a rebuild
  // with unchanged inputs reuses the remembered sheet. Unless the caller set actions of its own, a
  // chord chip opens the fingering chooser for its occurrence and a strip cell for the
  // occurrences it stands for (nothing while theater mode locks the chords); the choice is stored
  // for the song on screen.
  void show(const std::optional<std::string>& text, const SheetInputs& inputs, bool showHashComments);
  void setActions(SheetChordActions actions) {
    customActions_ = true;
    area_.setActions(std::move(actions));
  }
  // The song editor's handles for chords dragged on the sheet (see `SheetEditHandles`).
  void setEditHandles(editor::SheetEditHandles handles) { area_.setEditHandles(std::move(handles)); }
  SheetArea& area() { return area_; }
  Gtk::ScrolledWindow& scroller() { return scroller_; }
  // The strip of chord diagrams where the song's chart position asks for it.
  SongChordStrip& chordStrip() { return strip_; }
  const SongRenderMemo& memo() const { return memo_; }
  // The voicings of the shown text (`ShownSongVoicings`); none while they load.
  const std::shared_ptr<const ShownSongVoicingsState>& voicings() const { return voicings_; }

  // The fingering chooser for one occurrence (apply-to-all offered; its source is selected in the
  // editor first), and for every occurrence of the chord a strip cell stands for.
  void openChooserForOccurrence(const std::string& chord, int occurrence);
  void openChooserForStripCell(const std::string& chord, int occurrence);
  // Stores a fingering choice for the song on screen (its fingering keys only).
  static void storeFingeringChoice(const chordpro::DisplaySettings& settings);

 private:
  struct Shown {
    std::string text;
    SheetInputs inputs;
    bool showHashComments = false;
  };
  void render();
  void queueDiagramRender();
  // The voicings of the shown text from the song on screen's, or none while they load.
  const ShownSongVoicingsState* refreshVoicings();
  bool chordsLocked() const;
  void openChooser(const std::string& chord, int occurrence, bool forStripCell);
  void placeChordStrip(const std::string& text, const SheetInputs& inputs, bool subscripts,
                       const ShownSongVoicingsState* voicings);
  core::Container& services_;
  Gtk::Box sheetPage_;
  Gtk::ScrolledWindow scroller_;
  SheetArea area_;
  SongChordStrip strip_;
  Gtk::ScrolledWindow messageScroller_;
  Gtk::Label message_;
  SongRenderMemo memo_;
  std::optional<Shown> shown_;
  std::shared_ptr<const ShownSongVoicingsState> voicings_;
  sigc::connection voicingsWatch_;
  SheetDiagramVoicings diagramVoicings_;
  sigc::connection diagramRender_;
  bool customActions_ = false;
  // Last, so that chains end before the members they use.
  core::Lifetime lifetime_;
};

// The catalog texts of the sheet for a widget's catalog.
SheetTexts sheetTextsFor(const Gtk::Widget& widget);

// What the sheet takes from its surroundings: the theme's colours, the catalog's texts and the
// layout preferences. The caller adds the song's display settings, key, capo, transposition and
// the chord interactions that are allowed.
SheetInputs sheetInputsFor(const Gtk::Widget& widget, const settings::AppPreferences& preferences);
// The preference fields a drawn sheet shows: those `sheetInputsFor` reads, the "#" comments, and
// the voicing numbers and chord lock the sheet view reads when it draws.
settings::PreferenceFieldSet sheetPreferenceFields();

}  // namespace qzv::song_view
