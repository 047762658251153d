// The song screen's body for one width: the preview of the song and, in edit mode, the code
// editor beside it or in its place, the directive sidebar (pinned beside the split editor, or
// beside the editor that fills the pane), the floating insert-directive button and the tool group
// that switches the views. Pure: it decides widths and which parts are present.
#pragma once

namespace qzv::editor {

inline constexpr double kDirectiveSidebarWidth = 150;
inline constexpr double kBodyDividerWidth = 1;
inline constexpr double kMinEditorBesideSidebar = 220;
inline constexpr double kEditorShareMin = 0.1;
inline constexpr double kEditorShareMax = 0.9;
inline constexpr double kEditorShareStart = 0.45;

struct SongScreenBodyInputs {
  double width = 0;
  bool editShown = false;         // edit mode on, transport stopped, no theater, not a sheet song
  bool editorFillsPane = false;   // the editor takes the preview's place
  bool sidebarPinned = false;     // "chordpro_insert_sidebar_pinned"
  bool songLoaded = false;
  bool playing = false;
  bool theater = false;
  bool sheetSong = false;
  bool findBarOpen = false;
  double editorShare = kEditorShareStart;
};

struct SongScreenBody {
  bool splitView = false;             // preview and editor side by side
  bool sidebarBesideFullEditor = false;
  bool sidebarInSplitPane = false;
  double previewWidth = 0;
  double editorWidth = 0;             // the editor pane with its sidebar
  bool insertButton = false;
  double insertButtonTop = 10;
  bool toolGroup = false;             // the floating tool group
  bool fillsPaneToggle = false;       // the group's editor-fills-pane toggle
  bool editToggleEnabled = false;
  bool operator==(const SongScreenBody&) const = default;
};

SongScreenBody buildSongScreenBody(const SongScreenBodyInputs& in);

// The editor's share after dragging the divider by `dx` over a body `width` wide (the editor lies
// right of the divider), kept within 0.1 to 0.9.
double draggedEditorShare(double share, double dx, double width);

}  // namespace qzv::editor
