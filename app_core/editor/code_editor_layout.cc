// The song screen's body layout.
#include "editor/code_editor_layout.h"

#include <algorithm>

namespace qzv::editor {

// Editor, divider and preview share the width exactly: at 801 with a share of 0.45 the editor gets
// 360 and the preview 440. The steps depend on each other: the full-editor sidebar is settled
// before the widths, and the split sidebar after them because it needs editorWidth.
SongScreenBody buildSongScreenBody(const SongScreenBodyInputs& in) {
  SongScreenBody b;
  const double w = in.width;
  b.splitView = in.editShown && !in.editorFillsPane;
  b.sidebarBesideFullEditor = in.editShown && in.editorFillsPane && in.songLoaded &&
                              w - kDirectiveSidebarWidth - kBodyDividerWidth >= kMinEditorBesideSidebar;
  if (!in.editShown) {
    b.previewWidth = w;
    b.editorWidth = (w - kBodyDividerWidth) * in.editorShare;
  } else if (b.splitView) {
    b.previewWidth = (w - kBodyDividerWidth) * (1 - in.editorShare);
    b.editorWidth = (w - kBodyDividerWidth) * in.editorShare;
  } else {
    b.previewWidth = 0;
    // The sidebar and its divider are already subtracted here, so it appears from a width of 371
    // (371 - 151 = 220); in split view editorWidth still contains them.
    b.editorWidth = b.sidebarBesideFullEditor ? w - kDirectiveSidebarWidth - kBodyDividerWidth : w;
  }
  b.sidebarInSplitPane = b.splitView && in.sidebarPinned && in.songLoaded &&
                         b.editorWidth - kDirectiveSidebarWidth - kBodyDividerWidth >= kMinEditorBesideSidebar;
  b.insertButton = !in.playing && !in.theater && in.editShown && in.songLoaded && !in.editorFillsPane &&
                   !b.sidebarInSplitPane;
  b.insertButtonTop = in.findBarOpen ? 56 : 10;
  b.toolGroup = !in.playing && !in.theater && !in.sheetSong;
  b.fillsPaneToggle = b.toolGroup && in.editShown;
  b.editToggleEnabled = in.songLoaded;
  return b;
}

double draggedEditorShare(double share, double dx, double width) {
  if (width <= 0) return share;
  // Dragging right shrinks the editor: 0.45 moved by 80 over 800 gives 0.35.
  return std::clamp(share - dx / width, kEditorShareMin, kEditorShareMax);
}

}  // namespace qzv::editor
