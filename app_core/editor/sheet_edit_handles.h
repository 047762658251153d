// The song editor's side of chords dragged on the drawn sheet: the editor's pane fills it in and
// the song screen hands it to the sheet, so the editor's widgets need nothing of the song view's
// widgets (the song screen sits above both).
#pragma once

#include <functional>
#include <string>

#include "editor/code_editor_chords.h"

namespace qzv::editor {

// Absent until the screen hands them over (then chips are not draggable and lyrics are no drop
// targets).
struct SheetEditHandles {
  // A chord dropped on the lyric of the shown segment `serial`, `index` characters into it.
  std::function<void(const ChordDragPayload& payload, int serial, int index)> dropChord;
  // A chord of the song dragged away and dropped nowhere that took it.
  std::function<void(const ChordDragPayload& payload)> removeDraggedChord;
  // The chord of the shown segment `serial` removed from the song (the chip's menu).
  std::function<void(const std::string& chord, int serial)> deleteChord;
  // Whether a point of the screen (root coordinates) lies over the code editor or within 40 of it.
  std::function<bool(double x, double y)> isPointOverEditor;
  // Whether editing through the sheet is possible now (theater mode off, the transport stopped).
  std::function<bool()> enabled;
  // Selects the source of a chord occurrence in the editor (a chord picked on the sheet).
  std::function<void(const std::string& chord, int occurrence)> selectChordSource;
};

}  // namespace qzv::editor
